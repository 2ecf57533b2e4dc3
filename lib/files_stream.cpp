// The File type: an open byte stream with byte, block and seek operations, which
// can also stand in for the log's error and output destinations.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>

#include "lib/filepaths.hpp"
#include "lib/files.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

// The host record of a File. The Logger may refer to its stream (errorFile,
// outputFile); the record owns it.
struct FileRecord {
  FILE* stream;
};

// Runs once per File: at fileClose, or when the collector frees the object.
// The stream leaves the log before it closes, so the log never writes to it again.
void fileForget(VmInstance* vm, void* host) {
  auto* record = static_cast<FileRecord*>(host);
  Logger* log = vm->logger;
  if (log->errorFile == record->stream) log->errorFile = nullptr;
  if (log->outputFile == record->stream) log->outputFile = nullptr;
  std::fclose(record->stream);
  logPrint(vm, LOG_DEBUG, "Forget file %d\n", ptrLow(record));
  delete record;
}

const ForeignType FILE_TYPE{"file", fileForget, nullptr};

// The open stream of a File argument; none for nil or a closed File.
FILE* streamArg(const NativeArgs& arg, int i) {
  auto* record = arg.foreign<FileRecord>(i, FILE_TYPE);
  return record ? record->stream : nullptr;
}

enum class Mode { Read, Write, Append };

template <Mode M>
int fileOpen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  if (!text) return arg.retNil();
  std::optional<std::string> path = openablePath(*arg.vm()->paths, text.bytes, PathForm::File);
  if (!path) return arg.retNil();
  int fd = M == Mode::Read ? openRegular(arg.vm(), *path)
                           : openCreating(arg.vm(), *path, O_WRONLY | O_CREAT | (M == Mode::Write ? O_TRUNC : O_APPEND));
  if (fd < 0) return arg.retNil();
  FILE* stream = fdopen(fd, M == Mode::Read ? "r" : M == Mode::Write ? "w" : "a");
  if (!stream) {
    close(fd);
    return arg.retNil();
  }
  Value file = vmPushForeign(ctx, new FileRecord{stream}, &FILE_TYPE);
  return arg.ret(file ? file : NIL);
}

// A byte 0 to 255, or -1 at the end.
int fileGetc(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  FILE* stream = streamArg(arg, 0);
  if (!stream) return arg.retNil();
  int c = std::fgetc(stream);
  return arg.retInt(c == EOF ? -1 : c);
}

// Up to n bytes; nil when nothing was read. Any n is a bound, not a request:
// no more is read than the largest string holds.
int fileRead(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  FILE* stream = streamArg(arg, 0);
  int64_t n = std::min<int64_t>(arg.i(1), MAX_STRING_BYTES);
  if (!stream || arg.isNil(1) || n <= 0) return arg.retNil();
  // Read in pieces, so that a large n on a short file costs only what is there.
  std::string bytes;
  while (int64_t(bytes.size()) < n) {
    size_t have = bytes.size();
    size_t piece = size_t(std::min<int64_t>(n - int64_t(have), 1 << 20));
    bytes.resize(have + piece);
    size_t got = std::fread(bytes.data() + have, 1, piece, stream);
    bytes.resize(have + got);
    if (got < piece) break;
  }
  if (bytes.empty()) return arg.retNil();
  return arg.retString(bytes.data(), int64_t(bytes.size()));
}

// Positions are 31-bit integers read without sign.
int fileSeek(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (FILE* stream = streamArg(arg, 0)) std::fseek(stream, long(arg.u31(1)), SEEK_SET);
  return arg.ret(arg[0]);
}

// 0 once every byte has reached the system, -1 when a write failed.
int fileWrite(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  FILE* stream = streamArg(arg, 0);
  StrArg data = arg.str(1);
  if (!stream || !data) return arg.retNil();
  // Through the descriptor, after what the log left in the buffer: stdio
  // would go on after a write cut short by an interrupt and wait again.
  bool ok = std::fflush(stream) == 0 && writeAll(fileno(stream), data.bytes, size_t(data.length));
  if (!ok) std::clearerr(stream);  // a later write is judged on its own
  return arg.retInt(ok ? 0 : -1);
}

// The shared destroy operation: finalise now and leave a dead object, which later
// natives see as closed and the collector has nothing left to release in.
int fileClose(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value file = arg.ref(0);
  if (!file) return arg.retNil();
  VmInstance* vm = arg.vm();
  if (arg.foreign<FileRecord>(0, FILE_TYPE)) {
    for (int slot = 0; slot < 2; slot++)
      if (arraySlots(vm, vm->logRoot)[slot] == file) storeSlot(NIL, vm, slot, vm->logRoot);
    foreignKill(vm, file, FILE_TYPE);
  }
  return arg.ret(file);
}

// Slot 0 of logRoot and errorFile, or slot 1 and outputFile. A nil (or closed)
// File restores the standard stream; logRoot keeps an installed File alive.
template <int Slot>
int echoFile(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  FILE* stream = streamArg(arg, 0);
  (Slot == 0 ? vm->logger->errorFile : vm->logger->outputFile) = stream;
  storeSlot(arg.ref(0) ? arg[0] : NIL, vm, Slot, vm->logRoot);
  return arg.ret(arg[0]);
}

const NativeRow FILE_STREAM_ROWS[] = {
    typeDecl("File", 0, "an open file, closed when collected"),
    fn("fileOpenR", "fun[S]File", fileOpen<Mode::Read>, "opens the file for reading"),
    fn("fileOpenW", "fun[S]File", fileOpen<Mode::Write>, "opens the file for writing, truncating it"),
    fn("fileOpenA", "fun[S]File", fileOpen<Mode::Append>, "opens the file for appending"),
    fn("fileGetc", "fun[File]I", fileGetc, "the next byte, 0 to 255, or -1 at the end"),
    fn("fileRead", "fun[File I]S", fileRead, "up to n bytes from the file; nil at the end"),
    fn("fileSeek", "fun[File I]File", fileSeek, "moves to position p from the start; returns the File"),
    fn("fileWrite", "fun[File S]I", fileWrite, "writes the string and flushes; 0"),
    fn("fileClose", "fun[File]I", fileClose, "closes the file now"),
    fn("echosystemfile", "fun[File]File", echoFile<0>, "sends log messages (all but program output) to the File instead of standard error"),
    fn("echouserfile", "fun[File]File", echoFile<1>, "sends program output to the File instead of standard output"),
};

}  // namespace

extern const NativePackage FILE_STREAM_PACKAGE{"file streams", FILE_STREAM_ROWS};

}  // namespace velta
