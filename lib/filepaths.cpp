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

#include "platform/signals.hpp"
#include "platform/system.hpp"
#include "runtime/collector.hpp"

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

bool collectForDescriptors(VmInstance* vm) {
  if (errno != EMFILE && errno != ENFILE) return false;
  gcCollectAll(vm);
  return true;
}

int openFd(VmInstance* vm, const std::string& path, int flags, platform::FileKind kind) {
  int fd = platform::openFile(path, flags, kind);
  if (fd < 0 && collectForDescriptors(vm)) fd = platform::openFile(path, flags, kind);
  return fd;
}

int openCreating(VmInstance* vm, const std::string& path, int flags) {
  int fd = openFd(vm, path, flags, platform::FileKind::Writable);
  if (fd >= 0) return fd;
  (void)makeParentDirs(*vm->paths, path);  // whatever it made, the second open decides
  return openFd(vm, path, flags, platform::FileKind::Writable);
}

int openRegular(VmInstance* vm, const std::string& path) {
  return openFd(vm, path, O_RDONLY, platform::FileKind::Regular);
}

bool writeAll(int fd, const void* bytes, size_t count) {
  auto* p = static_cast<const char*>(bytes);
  // A write cut short by a signal returns what it wrote, not EINTR: the
  // request is looked at before each write, so the next one does not wait.
  while (count > 0 && !platform::interruptRequested()) {
    ssize_t n = ::write(fd, p, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    count -= size_t(n);
  }
  return count == 0;
}

int64_t readAll(int fd, void* buffer, size_t count) {
  auto* p = static_cast<char*>(buffer);
  size_t done = 0;
  while (done < count) {
    if (platform::interruptRequested()) return -1;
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
int createTemporary(VmInstance* vm, const std::string& target, std::string& name) {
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
    int fd = openFd(vm, name, O_WRONLY | O_CREAT | O_EXCL, platform::FileKind::Regular);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

// The file that a write to `path` reaches: symbolic links followed, each
// relative to its own directory, to a name that is not a link (and may not
// exist yet). None for a loop (more links than the system itself would
// follow) or a link or directory on the way that cannot be read.
std::optional<std::string> finalTarget(std::string target) {
  for (int hops = 0; hops <= 40; hops++) {
    struct stat st;
    if (lstat(target.c_str(), &st) != 0) return errno == ENOENT ? std::optional(target) : std::nullopt;
    if (!S_ISLNK(st.st_mode)) return target;
    char text[PATH_MAX];
    ssize_t n = readlink(target.c_str(), text, sizeof text);
    if (n <= 0 || size_t(n) == sizeof text) return std::nullopt;
    std::string link(text, size_t(n));
    target = link[0] == '/' ? link : target.substr(0, target.rfind('/') + 1) + link;
  }
  return std::nullopt;
}

}  // namespace

int replaceFile(VmInstance* vm, const std::string& path, const std::function<bool(int fd)>& fill) {
  std::optional<std::string> resolved = finalTarget(path);
  if (!resolved) return -1;
  const std::string& target = *resolved;
  struct stat st;
  bool exists = stat(target.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) return -1;
  // A file with other names is written in place, so that every name keeps
  // reaching it; so is a device. The open refuses pipes and sockets.
  if (exists && (!S_ISREG(st.st_mode) || st.st_nlink > 1)) {
    int fd = openFd(vm, target, O_WRONLY | O_TRUNC, platform::FileKind::Writable);
    if (fd < 0) return -1;
    bool ok = fill(fd);
    return close(fd) == 0 && ok ? 0 : -1;
  }
  std::string temporary;
  int fd = createTemporary(vm, target, temporary);
  if (fd < 0) {
    (void)makeParentDirs(*vm->paths, target);
    fd = createTemporary(vm, target, temporary);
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
