// Child processes: a command line started with posix_spawnp (never a shell),
// its standard input written through a pipe, its standard output and error
// read from one pipe.
//
// Input a child does not take at once is kept and written as the pipe drains:
// by the event loop, in which the Exec stays a live source until everything
// is written, and while execRead waits for output. So a program that sends a
// child more than a pipe holds before reading its answer does not deadlock.
#include "net/processes.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/epoll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/native.hpp"
#include "runtime/paths.hpp"

namespace velta {

namespace {

constexpr int READ_BYTES = 1024;

struct ProcessPackage {
  VmInstance* vm = nullptr;
  int kind = 0;  // event kind of children with input still to write
  uint32_t serialCounter = 0;
};

// The host record of an Exec.
struct ExecRecord {
  ProcessPackage* package = nullptr;
  uint32_t serial = 0;   // the handle in the event table while input is pending
  pid_t pid = -1;        // -1 once reaped or handed to a reaper
  int input = -1;        // the child's standard input; -1 once closed
  int output = -1;       // its standard output and error; -1 after the end
  std::string pending;   // input accepted but not yet written
  size_t pendingAt = 0;
  bool closeInput = false;  // close the input once the pending bytes are written
  bool watched = false;     // the input is in the loop, in the event table
};

// Leaves no zombie: the child is taken now if it is done, else by a reaper.
// After the end of its output a child is usually exiting: it gets a moment.
void reap(ExecRecord* e, int graceMs) {
  if (e->pid < 0) return;
  for (int waited = 0; waitpid(e->pid, nullptr, WNOHANG) == 0; waited++) {
    if (waited >= graceMs) {
      platform::reapLater(e->pid);
      break;
    }
    usleep(1000);
  }
  e->pid = -1;
}

void closeInput(VmInstance* vm, ExecRecord* e) {
  if (e->input < 0) return;
  if (e->watched) loopUnwatchFd(vm, e->input);
  e->watched = false;
  close(e->input);
  e->input = -1;
  e->pending.clear();
  e->pendingAt = 0;
}

void execForget(VmInstance* vm, void* host) {
  auto* e = static_cast<ExecRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget exec %d\n", ptrLow(e));
  closeInput(vm, e);
  if (e->output >= 0) close(e->output);
  reap(e, 0);
  delete e;
}

const ForeignType EXEC_TYPE{"Exec", execForget, nullptr};

// Writes what the pipe takes now. False when the child's input is gone.
bool writePending(VmInstance* vm, ExecRecord* e) {
  while (e->pendingAt < e->pending.size()) {
    ssize_t n = write(e->input, e->pending.data() + e->pendingAt, e->pending.size() - e->pendingAt);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    if (n <= 0) {
      closeInput(vm, e);  // the child closed its input or ended: nobody will read the rest
      return false;
    }
    e->pendingAt += size_t(n);
  }
  e->pending.clear();
  e->pendingAt = 0;
  if (e->closeInput) closeInput(vm, e);
  return true;
}

// After a write: out of the loop and the event table once nothing is pending.
void settleInput(VmInstance* vm, ExecRecord* e) {
  if (e->watched && e->pending.empty()) {
    if (e->input >= 0) loopUnwatchFd(vm, e->input);
    e->watched = false;
  }
  if (!e->watched)
    if (Value r = eventFind(e->package->kind, e->serial, vm)) eventForget(vm, r);
}

void onInputReady(VmInstance* vm, void* host, int, uint32_t) {
  auto* e = static_cast<ExecRecord*>(host);
  writePending(vm, e);
  settleInput(vm, e);
}

int aboveStandard(int fd) {
  if (fd > 2) return fd;
  int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// Both ends close-on-exec and clear of 0 to 2, whatever the machine's own standard files are.
bool makePipe(int ends[2]) {
  if (pipe2(ends, O_CLOEXEC) < 0) return false;
  ends[0] = aboveStandard(ends[0]);
  ends[1] = aboveStandard(ends[1]);
  if (ends[0] >= 0 && ends[1] >= 0) return true;
  if (ends[0] >= 0) close(ends[0]);
  if (ends[1] >= 0) close(ends[1]);
  return false;
}

// Starts the child with `toChild` as its standard input and `fromChild` as its
// standard output and error, in the program's current directory: its pid, or -1.
pid_t spawnChild(const std::vector<std::string>& words, int toChild, int fromChild, const PathContext* paths) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t files;
  posix_spawn_file_actions_init(&files);
  posix_spawn_file_actions_adddup2(&files, toChild, 0);
  posix_spawn_file_actions_adddup2(&files, fromChild, 1);
  posix_spawn_file_actions_adddup2(&files, fromChild, 2);
  // Descriptors the machine inherited without close-on-exec stop here too.
  posix_spawn_file_actions_addclosefrom_np(&files, 3);
  if (paths && !paths->currentDir.empty()) posix_spawn_file_actions_addchdir_np(&files, paths->currentDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  platform::spawnDefaults(&attr, 0);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &files, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&files);
  return err == 0 ? pid : -1;
}

int execStart(ExecContext* ctx, void* data) {
  auto* p = static_cast<ProcessPackage*>(data);
  NativeArgs arg(ctx, 1);
  StrArg line = arg.str(0);
  if (!line) return arg.retNil();
  std::vector<std::string> words = platform::splitCommandLine(line.bytes);  // up to the first NUL
  if (words.empty()) return arg.retNil();
  int in[2], out[2];
  if (!makePipe(in)) return arg.retNil();
  if (!makePipe(out)) {
    close(in[0]);
    close(in[1]);
    return arg.retNil();
  }
  pid_t pid = spawnChild(words, in[0], out[1], arg.vm()->paths);
  close(in[0]);
  close(out[1]);
  if (pid < 0) {
    close(in[1]);
    close(out[0]);
    return arg.retNil();
  }
  fcntl(in[1], F_SETFL, O_NONBLOCK);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  auto* e = new ExecRecord;
  e->package = p;
  e->serial = ++p->serialCounter;
  e->pid = pid;
  e->input = in[1];
  e->output = out[0];
  Value exec = vmPushForeign(ctx, e, &EXEC_TYPE);
  return arg.ret(exec ? exec : NIL);
}

int execSend(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  VmInstance* vm = arg.vm();
  auto* e = arg.foreign<ExecRecord>(0, EXEC_TYPE);
  if (!e || e->input < 0) return arg.retNil();
  StrArg data = arg.str(1);
  if (!data) {
    // The end of the child's input, once what it was sent is written.
    e->closeInput = true;
    if (e->pending.empty()) closeInput(vm, e);
    settleInput(vm, e);
    return arg.retNil();
  }
  int32_t from = arg.i(2);
  if (from < 0 || from >= data.length) return arg.retNil();
  e->pending.append(data.bytes + from, size_t(data.length - from));
  if (!writePending(vm, e)) {
    settleInput(vm, e);
    return arg.retNil();
  }
  if (!e->pending.empty() && !e->watched) {
    // The loop writes the rest and lives on until it is written.
    if (loopWatchFd(vm, e->input, EPOLLOUT, onInputReady, e) == OK) {
      e->watched = true;
      vmPush(ctx, arg[0]);
      eventRegister(e->serial, ctx, e->package->kind);
    }
  }
  return arg.retInt(data.length);
}

int execRead(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  auto* e = arg.foreign<ExecRecord>(0, EXEC_TYPE);
  if (!e || e->output < 0) return arg.retNil();
  char buffer[READ_BYTES];
  for (;;) {
    ssize_t n = read(e->output, buffer, sizeof buffer);
    if (n > 0) return arg.retString(buffer, n);
    if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
    // Waits for output, writing pending input meanwhile: the child may need it first.
    pollfd fds[2] = {{e->output, POLLIN, 0}, {e->input, POLLOUT, 0}};
    bool writing = e->input >= 0 && !e->pending.empty();
    if (poll(fds, writing ? 2 : 1, -1) < 0 && errno == EINTR && platform::interruptRequested())
      return arg.retNil();
    if (writing && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
      writePending(vm, e);
      settleInput(vm, e);
    }
  }
  // The end of the output: the child is done with us.
  close(e->output);
  e->output = -1;
  reap(e, 50);
  return arg.retNil();
}

int makeProcessPackage(VmInstance* vm, void** userData) {
  auto* p = new ProcessPackage;
  p->vm = vm;
  p->kind = takeEventKind(vm);
  *userData = p;
  return OK;
}

void freeProcessPackage(VmInstance*, void* userData) { delete static_cast<ProcessPackage*>(userData); }

const NativeRow PROCESS_ROWS[] = {
    typeDecl("Exec", 0, "a child process with pipes to its input and from its output"),
    fn("execStart", "fun[S]Exec", execStart,
     "starts a command line (split into arguments, no shell); standard error joins the output; nil if it cannot start"),
    fn("execSend", "fun[Exec S I]I", execSend,
     "writes the string from an offset to the child's input (the offset reached); nil closes its input"),
    fn("execRead", "fun[Exec]S", execRead,
     "waits for the child's output: up to 1024 bytes, nil at its end"),
    typeDecl("Rs", 0, "an open serial port"),
    fn("rsOpen", "fun[S I I I I I I]Rs", rsOpen,
     "opens a serial device exclusively in raw mode: name, baud, data bits, parity (0-4), stop bits (0 one, 1 one and a half, 2 two)"),
    fn("rsClose", "fun[Rs]Rs", rsClose, "closes the port"),
    fn("rsSend", "fun[Rs S I]I", rsSend,
     "writes the string from an offset: the offset reached, nil when nothing was written"),
    fn("rsRead", "fun[Rs]S", rsRead, "up to 1024 bytes that have arrived, or nil at once when none"),
};

}  // namespace

extern const NativePackage PROCESS_PACKAGE{"processes and serial ports", PROCESS_ROWS, makeProcessPackage,
                                           freeProcessPackage};

}  // namespace velta
