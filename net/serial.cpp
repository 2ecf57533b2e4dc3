// Serial ports: a device opened exclusively in raw mode with the program's
// line settings; writes wait at most 100 ms plus 100 ms per byte, reads take
// what has arrived and never wait.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "net/processes.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

constexpr int READ_BYTES = 1024;

struct RsRecord {
  int fd;
};

void rsForget(VmInstance* vm, void* host) {
  auto* r = static_cast<RsRecord*>(host);
  logPrint(vm, LOG_DEBUG, "Forget rs %d\n", r->fd);
  close(r->fd);
  delete r;
}

const ForeignType RS_TYPE{"Rs", rsForget, nullptr};

speed_t speedOf(int baud) {
  static constexpr struct {
    int baud;
    speed_t speed;
  } SPEEDS[] = {{50, B50},         {75, B75},         {110, B110},       {134, B134},       {150, B150},
                {200, B200},       {300, B300},       {600, B600},       {1200, B1200},     {1800, B1800},
                {2400, B2400},     {4800, B4800},     {9600, B9600},     {19200, B19200},   {38400, B38400},
                {57600, B57600},   {115200, B115200}, {230400, B230400}, {460800, B460800}, {500000, B500000},
                {576000, B576000}, {921600, B921600}, {1000000, B1000000}, {1152000, B1152000},
                {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
                {3500000, B3500000}, {4000000, B4000000}};
  for (const auto& s : SPEEDS)
    if (s.baud == baud) return s.speed;
  return B0;
}

// The line settings in the desktop system's encoding: data bits 5 to 8;
// parity 0 none, 1 odd, 2 even, 3 mark, 4 space; stop bits 0 one, 1 one and
// a half (the UART's reading of two stop bits with 5 data bits), 2 two.
// False for what the line cannot do.
bool setLine(termios* t, int baud, int bits, int parity, int stop) {
  speed_t speed = speedOf(baud);
  if (speed == B0 || bits < 5 || bits > 8) return false;
  cfmakeraw(t);
  cfsetispeed(t, speed);
  cfsetospeed(t, speed);
  static constexpr tcflag_t SIZES[] = {CS5, CS6, CS7, CS8};
  t->c_cflag = (t->c_cflag & ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS)) | SIZES[bits - 5] | CLOCAL | CREAD;
  switch (parity) {
    case 0: break;
    case 1: t->c_cflag |= PARENB | PARODD; break;
    case 2: t->c_cflag |= PARENB; break;
    case 3: t->c_cflag |= PARENB | CMSPAR | PARODD; break;
    case 4: t->c_cflag |= PARENB | CMSPAR; break;
    default: return false;
  }
  if (stop == 2 || (stop == 1 && bits == 5))
    t->c_cflag |= CSTOPB;
  else if (stop != 0)
    return false;
  if (parity) t->c_iflag |= INPCK;
  t->c_iflag &= ~(IXON | IXOFF | IXANY);  // no XON/XOFF either way
  t->c_cc[VMIN] = 0;                      // reads return at once with what has arrived
  t->c_cc[VTIME] = 0;
  return true;
}

int64_t nowMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

int rsOpen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 7);
  VmInstance* vm = arg.vm();
  StrArg name = arg.str(0);
  if (!name) return arg.retNil();
  int fd = open(name.bytes, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  // Exclusive: no second open of the device (TIOCEXCL), and no other holder of the lock.
  if (fd >= 0 && (ioctl(fd, TIOCEXCL) < 0 || flock(fd, LOCK_EX | LOCK_NB) < 0)) {
    close(fd);
    fd = -1;
  }
  if (fd < 0) {
    logPrint(vm, LOG_DEBUG, "Cannot open rs %s\n", name.bytes);
    return arg.retNil();
  }
  termios t;
  if (tcgetattr(fd, &t) < 0) {
    logPrint(vm, LOG_DEBUG, "Cannot read rs state\n");
    close(fd);
    return arg.retNil();
  }
  // Each setting is taken as a byte, as the system's line settings hold them.
  if (!setLine(&t, arg.i(1), arg.i(2) & 0xFF, arg.i(3) & 0xFF, arg.i(4) & 0xFF) || tcsetattr(fd, TCSANOW, &t) < 0) {
    logPrint(vm, LOG_DEBUG, "Cannot write rs state\n");
    close(fd);
    return arg.retNil();
  }
  logPrint(vm, LOG_DEBUG, "Rs : open '%s' on %d\n", name.bytes, fd);
  Value rs = vmPushForeign(ctx, new RsRecord{fd}, &RS_TYPE);
  return arg.ret(rs ? rs : NIL);
}

int rsClose(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  foreignKill(arg.vm(), arg[0], RS_TYPE);
  return arg.ret(arg[0]);
}

int rsSend(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* r = arg.foreign<RsRecord>(0, RS_TYPE);
  StrArg data = arg.str(1);
  int32_t from = arg.i(2);
  if (!r || !data || from < 0 || from >= data.length) return arg.retNil();
  const char* bytes = data.bytes + from;
  size_t count = size_t(data.length - from);
  int64_t deadline = nowMs() + 100 + 100 * int64_t(count);
  size_t written = 0;
  while (written < count) {
    ssize_t n = write(r->fd, bytes + written, count - written);
    if (n > 0) {
      written += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) break;
    // The line is busy: wait for room until the time-out, which ends the write with what went.
    int64_t left = deadline - nowMs();
    if (left <= 0) break;
    pollfd p = {r->fd, POLLOUT, 0};
    if (poll(&p, 1, int(left > 1000000 ? 1000000 : left)) == 0) break;
  }
  if (written == 0) return arg.retNil();
  return arg.retInt(from + int32_t(written));
}

int rsRead(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* r = arg.foreign<RsRecord>(0, RS_TYPE);
  if (!r) return arg.retNil();
  char buffer[READ_BYTES];
  ssize_t n = read(r->fd, buffer, sizeof buffer);
  if (n <= 0) return arg.retNil();
  return arg.retString(buffer, n);
}

}  // namespace velta
