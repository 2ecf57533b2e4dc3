// Host facts and services that stand in for the desktop system's own: the
// documents folder, the machine identifier, the executable's path, the
// cryptographic random source and the tick count.
#pragma once
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace velta::platform {

// The user's documents folder (XDG_DOCUMENTS_DIR, the XDG user-dirs file, else
// $HOME/Documents), created if missing; empty when there is none.
std::string documentsFolder();
// This machine's identifier for Velta: derived from /etc/machine-id, which
// must not be shown to others, as HMAC-SHA-256 keyed with the machine id over
// Velta's application id, made a version 4 UUID ("xxxxxxxx-xxxx-4xxx-...",
// lower case), the same as `systemd-id128 machine-id --app-specific=`.
// Empty when there is no valid machine id.
std::string machineId();
// The same from a machine id given as its 32 hex digits; empty when malformed.
std::string appSpecificMachineId(const std::string& machineIdText);
// Whether the path names a directory.
bool isDirectory(const std::string& path);
// The running executable's full path; empty when it cannot be read.
std::string executablePath();
// Fills the buffer from the kernel's random source; false when it cannot.
bool systemRandom(void* buffer, size_t length);
// What openFile accepts at the path once it is open.
enum class FileKind {
  Regular,   // a regular file only
  Writable,  // a regular file, or a character device (/dev/null, a terminal)
};
// open(2) with close-on-exec and no controlling terminal, that never waits:
// a named pipe without a peer fails at once, and any file of another kind than
// `kind` (a pipe, a socket, a directory) is closed again and refused with
// EINVAL. The descriptor is left in blocking mode. -1 with errno on failure.
int openFile(const std::string& path, int flags, FileKind kind, mode_t mode = 0666);
// The whole of a regular file plus a final NUL (free() it), its length in
// *size when asked; none when it cannot be read or is not a regular file.
char* readRegularFile(const std::string& path, size_t* size);
// The size of a large page, and memory on large pages: *size is rounded up to
// whole large pages; free() it; none when it cannot be had. Where a first
// touch of each 4 KB page costs a fault, buffers of megabytes belong there.
inline constexpr size_t LARGE_PAGE = size_t(2) << 20;
void* allocLargePages(size_t* size);
// Milliseconds of a monotonic clock, cut to 32 bits so that it wraps.
uint32_t tickCount();

}  // namespace velta::platform
