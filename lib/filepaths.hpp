// How the file natives turn a program's path text into a file: form checks,
// resolution against the program's current directory, opening with one retry
// after creating missing directories, and whole-file replacement.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system.hpp"
#include "runtime/instance.hpp"
#include "runtime/paths.hpp"
#include "runtime/value.hpp"

namespace velta {

// Longest byte string a block can hold (blocks are at most 1 GiB).
constexpr int64_t MAX_STRING_BYTES = (int64_t(MAX_BLOCK_WORDS) - 2) * 4 + 3;

enum class PathForm {
  File,  // non-empty, not ending with "/"
  Dir,   // empty, or ending with "/"
  Any,   // no form check
};

// The program's path: backslashes turned into "/" (unless keepBackslashes), the
// form checked, then resolved against the current directory. None when refused.
std::optional<std::string> programPath(const PathContext& paths, std::string text, PathForm form,
                                       bool keepBackslashes = false);

// As programPath, for a path that is about to be opened: it must also be rooted
// at "/", since a drive-letter form ("C:/...") would otherwise be taken by the
// system relative to the process's directory rather than the program's.
std::optional<std::string> openablePath(const PathContext& paths, std::string text, PathForm form);

// A descriptor closed when it goes out of scope.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {}
  ~OwnedFd();
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_;
};

// True when the last call failed for lack of descriptors (EMFILE, ENFILE),
// after a full collection, which closes the Files that the program dropped:
// the caller then tries once more.
bool collectForDescriptors(VmInstance* vm);
// platform::openFile, tried once more after a collection when descriptors ran out.
int openFd(VmInstance* vm, const std::string& path, int flags, platform::FileKind kind);
// Opens for writing (flags: O_WRONLY with O_CREAT, O_TRUNC or O_APPEND) a
// regular file or a character device, never a pipe or socket; when that
// fails, creates the missing directories on the way and tries once more.
int openCreating(VmInstance* vm, const std::string& path, int flags);
// Opens a regular file for reading; anything else (a directory, a device, a
// pipe) is refused with -1.
int openRegular(VmInstance* vm, const std::string& path);

// Writes every byte (partial writes continued): false on any failure, and at
// an interrupt.
bool writeAll(int fd, const void* bytes, size_t count);
// Reads until count bytes or the end: the number read, or -1 on failure and
// at an interrupt.
int64_t readAll(int fd, void* buffer, size_t count);

// Gives a file new content written by fill(fd), which returns false on failure.
// Symbolic links are followed to their final target, which is the file
// replaced; a loop or an unreadable link is -1. A new or regular target is
// written as a temporary file beside it and renamed over it once complete, so
// a failure leaves the old content and no partial file; its mode and owner
// are kept. A regular file with other hard links, and a character device, are
// written in place (a failure may then leave part of the content); a pipe, a
// socket or a directory is refused. Missing directories are created once when
// the first open fails. 0 on success, else -1. Writes stop at an interrupt.
int replaceFile(VmInstance* vm, const std::string& path, const std::function<bool(int fd)>& fill);

}  // namespace velta
