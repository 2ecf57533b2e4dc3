// Linux implementations of the host facts.
#include "platform/system.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <climits>
#include <cstdlib>
#include <fstream>

#include "platform/sha256.hpp"

namespace velta::platform {

namespace {

// Only trailing newlines, carriage returns and spaces go; leading text is kept.
std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

// Reads XDG_DOCUMENTS_DIR from the user-dirs file ("$HOME/..." or an absolute path).
std::string userDirsEntry(const std::string& home) {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string file = (config && *config ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    // Only a line beginning exactly with the key counts, and the first such line wins; indented or
    // commented lines are skipped.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string v = line.substr(key.size());
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    // With HOME /h, "$HOME/Papers" becomes /h/Papers; other variables are left as written.
    if (v.compare(0, 5, "$HOME") == 0) v = home + v.substr(5);
    return v;
  }
  return "";
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool makeDirs(const std::string& path) {
  struct stat st;
  // An existing path succeeds only as a directory; otherwise parents are made first, stopping at
  // the root where the slash is at 0.
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  size_t slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0 && !makeDirs(path.substr(0, slash))) return false;
  // EEXIST accepts a path that appeared between the stat and the mkdir.
  return mkdir(path.c_str(), 0755) == 0 || errno == EEXIST;
}

}  // namespace

std::string documentsFolder() {
  const char* home = std::getenv("HOME");
  std::string dir;
  const char* env = std::getenv("XDG_DOCUMENTS_DIR");
  // The variable wins over the user-dirs file, which wins over $HOME/Documents; with neither
  // variable nor HOME, the result is empty.
  if (env && *env) {
    dir = env;
  } else if (home && *home) {
    dir = userDirsEntry(home);
    if (dir.empty()) dir = std::string(home) + "/Documents";
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  // A relative path, or one that cannot be made, yields an empty string.
  if (dir.empty() || dir[0] != '/' || !makeDirs(dir)) return "";
  return dir;
}

std::string appSpecificMachineId(const std::string& machineIdText) {
  // Velta's own application id: every program sees the same identifier on a
  // machine, and no other application can match it to theirs.
  static constexpr uint8_t APP_ID[16] = {0x7b, 0xb7, 0xb8, 0x4f, 0xcc, 0xcb, 0x40, 0xd5,
                                         0xb0, 0xe9, 0xe2, 0x0d, 0x92, 0x61, 0x87, 0x71};
  // The text must be exactly 32 hex digits, read as the 16-byte HMAC key.
  if (machineIdText.size() != 32) return "";
  uint8_t key[16];
  for (int i = 0; i < 16; i++) {
    int hi = hexValue(machineIdText[2 * i]), lo = hexValue(machineIdText[2 * i + 1]);
    if (hi < 0 || lo < 0) return "";
    key[i] = uint8_t(hi << 4 | lo);
  }
  // HMAC: SHA-256 of (key ^ opad) and SHA-256 of (key ^ ipad) and the message.
  uint8_t pad[Sha256::BLOCK] = {};
  // The key fills the first 16 bytes and the rest of the block stays zero, as HMAC pads a short
  // key.
  std::memcpy(pad, key, sizeof key);
  for (uint8_t& b : pad) b ^= 0x36;
  uint8_t mac[Sha256::DIGEST];
  Sha256 inner;
  inner.update(pad, sizeof pad);
  inner.update(APP_ID, sizeof APP_ID);
  inner.final(mac);
  // XOR with 0x36 and 0x5c at once turns key^ipad into key^opad in place, without copying the key
  // again.
  for (uint8_t& b : pad) b ^= 0x36 ^ 0x5c;
  Sha256 outer;
  outer.update(pad, sizeof pad);
  outer.update(mac, sizeof mac);
  outer.final(mac);
  // Only the first 16 of the 32 MAC bytes are used; 0xa7 at index 6 becomes 0x47, 0xff at index 8
  // becomes 0xbf.
  mac[6] = (mac[6] & 0x0f) | 0x40;  // a version 4, variant 1 UUID
  mac[8] = (mac[8] & 0x3f) | 0x80;
  char text[37];
  std::snprintf(text, sizeof text,
                "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], mac[6], mac[7], mac[8], mac[9], mac[10],
                mac[11], mac[12], mac[13], mac[14], mac[15]);
  return text;
}

std::string machineId() {
  std::ifstream in("/etc/machine-id");
  std::string id;
  std::getline(in, id);
  return appSpecificMachineId(trim(id));
}

bool isDirectory(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string executablePath() {
  char buffer[4096];
  // readlink adds no terminator, so the string is built from the n bytes it reported.
  ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  if (n <= 0) return "";
  return std::string(buffer, size_t(n));
}

bool systemRandom(void* buffer, size_t length) {
  auto* p = static_cast<uint8_t*>(buffer);
  while (length > 0) {
    // getrandom can return fewer bytes than asked; the loop resumes after them and retries on
    // EINTR.
    ssize_t n = getrandom(p, length, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    length -= size_t(n);
  }
  return true;
}

// The whole file plus a final NUL, or null. Read to its end rather than
// trusting a size, and refused when it is not a regular file.
void* allocLargePages(size_t* size) {
  *size = (*size + LARGE_PAGE - 1) & ~(LARGE_PAGE - 1);
  // *size was rounded up to a multiple of LARGE_PAGE, which aligned_alloc requires, and the caller
  // gets that larger capacity back.
  void* memory = std::aligned_alloc(LARGE_PAGE, *size);
  if (memory) madvise(memory, *size, MADV_HUGEPAGE);
  return memory;
}

int openFile(const std::string& path, int flags, FileKind kind, mode_t mode) {
  int fd;
  // O_NONBLOCK keeps the open from hanging on a FIFO with no writer; interrupted opens are
  // retried.
  do fd = open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) return -1;
  struct stat st;
  bool accepted = fstat(fd, &st) == 0 &&
                  (S_ISREG(st.st_mode) || (kind == FileKind::Writable && S_ISCHR(st.st_mode)));
  // Blocking is restored after the check so later reads and writes wait normally; a refused kind
  // reports EINVAL.
  if (!accepted || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) {
    close(fd);
    errno = EINVAL;
    return -1;
  }
  return fd;
}

char* readRegularFile(const std::string& path, size_t* size) {
  int fd = openFile(path, O_RDONLY, FileKind::Regular);
  if (fd < 0) return nullptr;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_size >= INT_MAX) {
    close(fd);
    return nullptr;
  }
  // One byte more than the reported size holds the final NUL.
  size_t capacity = static_cast<size_t>(st.st_size) + 1;
  size_t length = 0;
  // A big file (a generated source, a bytecode file) goes to large pages.
  auto* buffer = static_cast<char*>(capacity >= LARGE_PAGE / 2 ? allocLargePages(&capacity) : std::malloc(capacity));
  bool done = false;
  while (buffer && !done) {
    ssize_t n;
    if (length + 1 < capacity) {
      n = read(fd, buffer + length, capacity - 1 - length);
    } else {
      // Full at the size fstat gave: a one-byte probe tells whether the file grew.
      char probe;
      n = read(fd, &probe, 1);
      // A 10-byte file gives capacity 11: one read fills 10, then a probe returning 0 ends the
      // loop; a probed byte doubles the buffer to 22 instead.
      if (n == 1) {
        char* bigger = capacity < INT_MAX / 2 ? static_cast<char*>(std::realloc(buffer, capacity * 2)) : nullptr;
        if (!bigger) break;
        buffer = bigger;
        capacity *= 2;
        buffer[length] = probe;
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    done = n == 0;
    length += static_cast<size_t>(n);
  }
  close(fd);
  // Only reaching end of file counts; a read error or failed growth frees the buffer and returns
  // null.
  if (!done) {
    std::free(buffer);
    return nullptr;
  }
  buffer[length] = 0;
  if (size) *size = length;
  return buffer;
}

uint32_t tickCount() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Truncated to 32 bits, the count wraps after 2^32 milliseconds, about 49.7 days; the monotonic
  // clock ignores changes to the wall time.
  return static_cast<uint32_t>(uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000);
}

}  // namespace velta::platform
