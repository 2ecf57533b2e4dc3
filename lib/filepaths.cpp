// Path rules and the opening, reading and replacing of files for the file natives.
#include "lib/filepaths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/system.hpp"

namespace velta {

std::optional<std::string> programPath(const PathContext& paths, std::string text, PathForm form,
                                       bool keepBackslashes) {
  if (!keepBackslashes) text = toSlashes(std::move(text));
  bool endsWithSlash = !text.empty() && text.back() == '/';
  if (form == PathForm::File && (text.empty() || endsWithSlash)) return std::nullopt;
  if (form == PathForm::Dir && !text.empty() && !endsWithSlash) return std::nullopt;
  return resolvePath(text, paths);
}

std::optional<std::string> openablePath(const PathContext& paths, std::string text, PathForm form) {
  std::optional<std::string> path = programPath(paths, std::move(text), form);
  if (path && (path->empty() || (*path)[0] != '/')) return std::nullopt;
  return path;
}

OwnedFd::~OwnedFd() {
  if (fd_ >= 0) close(fd_);
}

int openFd(const std::string& path, int flags, mode_t mode) {
  int fd;
  do fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  while (fd < 0 && errno == EINTR);
  return fd;
}

int openCreating(const PathContext& paths, const std::string& path, int flags) {
  int fd = openFd(path, flags);
  if (fd >= 0) return fd;
  (void)makeParentDirs(paths, path);  // whatever it made, the second open decides
  return openFd(path, flags);
}

int openRegular(const std::string& path) {
  // Non-blocking, so that a named pipe without a writer is refused rather than waited for.
  int fd = openFd(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return -1;
  }
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

bool writeAll(int fd, const void* bytes, size_t count) {
  auto* p = static_cast<const char*>(bytes);
  while (count > 0) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
  }
  return true;
}

int64_t readAll(int fd, void* buffer, size_t count) {
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::read(fd, p + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += size_t(n);
  }
  return int64_t(done);
}

namespace {

// Creates a new file beside the target, named after it with a random suffix.
int createTemporary(const std::string& target, std::string& name) {
  size_t slash = target.rfind('/');
  std::string dir = target.substr(0, slash + 1);
  std::string base = target.substr(slash + 1);
  for (int attempt = 0; attempt < 16; attempt++) {
    uint64_t r;
    if (!platform::systemRandom(&r, sizeof r)) {
      timespec now;
      clock_gettime(CLOCK_REALTIME, &now);
      r = uint64_t(now.tv_nsec) * 0x9E3779B97F4A7C15ull + uint64_t(getpid()) + uint64_t(attempt);
    }
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%012llx", static_cast<unsigned long long>(r & 0xFFFFFFFFFFFFull));
    name = dir + "." + base + suffix;
    int fd = openFd(name, O_WRONLY | O_CREAT | O_EXCL);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

}  // namespace

int replaceFile(const PathContext& paths, const std::string& path, const std::function<bool(int fd)>& fill) {
  std::string target = path;
  struct stat st;
  // A link is replaced where it points, so that the link itself survives.
  if (lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    if (char* real = ::realpath(path.c_str(), nullptr)) {
      target = real;
      std::free(real);
    }
  }
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return -1;
  if (exists && !S_ISREG(st.st_mode)) {
    int fd = openFd(target, O_WRONLY | O_TRUNC);
    if (fd < 0) return -1;
    bool ok = fill(fd);
    return close(fd) == 0 && ok ? 0 : -1;
  }
  std::string temporary;
  int fd = createTemporary(target, temporary);
  if (fd < 0) {
    (void)makeParentDirs(paths, target);
    fd = createTemporary(target, temporary);
    if (fd < 0) return -1;
  }
  if (exists) {
    // Best effort: an unprivileged program cannot give a file away. The mode
    // comes second, since a change of owner clears the set-id bits.
    (void)fchown(fd, st.st_uid, st.st_gid);
    (void)fchmod(fd, st.st_mode & 07777);
  }
  bool ok = fill(fd);
  ok = close(fd) == 0 && ok;
  if (ok && ::rename(temporary.c_str(), target.c_str()) == 0) return 0;
  ::unlink(temporary.c_str());
  return -1;
}

}  // namespace velta
