// TCP servers, TCP connections and UDP endpoints over non-blocking IPv4
// sockets in the loop's epoll set, and blocking name look-ups.
//
// Every open socket is in the event table under its kind and a serial number
// of its own (not its descriptor), so a descriptor the system reuses never
// reaches the callbacks of the socket that had it before. Readiness becomes
// the notifications programs expect: an accept per pending connection, reads
// of at most 4096 bytes each, one empty read at the end of the stream (or one
// nil after an error), and one write notification after a connect or an
// accept and after a send that did not take everything.
#include "net/sockets.hpp"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

constexpr int RECEIVE_BYTES = 4096;
// Reads delivered for one readiness before the loop serves other sources.
constexpr int READS_PER_TURN = 16;

enum SocketType { SOCKET_SERVER = 0, SOCKET_TCP = 1, SOCKET_UDP = 2 };

struct SocketPackage {
  VmInstance* vm = nullptr;
  int kind[3] = {};  // event kinds of servers, connections, UDP endpoints
  uint32_t serialCounter = 0;
  char buffer[RECEIVE_BYTES] = {};
};

// The host record behind a TcpServer, Tcp or Udp.
struct SocketRecord {
  int type;
  int fd;
  int port;          // host order: listening port, peer port, bound UDP port (0 when unbound)
  uint32_t address;  // network order: bound address (0 for any) or the peer
  Value callback1 = NIL;  // accept, read or receive
  Value callback2 = NIL;  // write (connections)
  SocketPackage* package = nullptr;
  uint32_t serial = 0;      // the handle in the event table
  uint32_t watched = 0;     // epoll events asked of the loop, 0 when not watched
  bool connecting = false;  // connect started, neither completed nor refused
  int connectError = 0;     // a refusal the system reported at once, delivered by the loop
  bool wantWrite = false;   // a write notification is owed
  bool readDone = false;    // the end of the stream or an error was delivered
};

void socketKill(VmInstance* vm, void* host) {
  auto* s = static_cast<SocketRecord*>(host);
  logPrint(vm, LOG_DEBUG, "kill socket %d (%d)\n", s->fd, s->type);
  // Out of the loop before the descriptor can be reused.
  if (s->watched) loopUnwatchFd(vm, s->fd);
  close(s->fd);
  delete s;
}

void socketMark(VmInstance* vm, void* host) {
  auto* s = static_cast<SocketRecord*>(host);
  writeBarrier(vm, s->callback1);
  writeBarrier(vm, s->callback2);
}

const ForeignType SOCKET_TYPES[3] = {
    {"TcpServer", socketKill, socketMark},
    {"Tcp", socketKill, socketMark},
    {"Udp", socketKill, socketMark},
};

SocketRecord* newRecord(SocketPackage* p, int type, int fd, int port, uint32_t address) {
  auto* s = new SocketRecord;
  s->type = type;
  s->fd = fd;
  s->port = port;
  s->address = address;
  s->package = p;
  s->serial = ++p->serialCounter;
  return s;
}

// ---- addresses ----------------------------------------------------------------------

// "a.b.c.d:port" or "port". A port alone means `portAlone` (any local address
// or 127.0.0.1). The port is read as a decimal integer after optional blanks
// and a sign, up to the first non-digit; a port outside 0 … 65535 or an
// address that is not an IPv4 address is refused.
bool parseAddress(std::string_view text, uint32_t portAlone, uint32_t* address, int* port) {
  size_t colon = text.find(':');
  std::string_view portText = text;
  *address = htonl(portAlone);
  if (colon != std::string_view::npos) {
    std::string host(text.substr(0, colon));
    in_addr a;
    if (inet_aton(host.c_str(), &a) == 0) return false;
    *address = a.s_addr;
    portText = text.substr(colon + 1);
  }
  size_t i = 0;
  while (i < portText.size() && (portText[i] == ' ' || portText[i] == '\t')) i++;
  bool negative = false;
  if (i < portText.size() && (portText[i] == '-' || portText[i] == '+')) negative = portText[i++] == '-';
  int64_t n = 0;
  while (i < portText.size() && portText[i] >= '0' && portText[i] <= '9' && n <= 65535) n = n * 10 + (portText[i++] - '0');
  if (negative && n != 0) return false;
  if (n > 65535) return false;
  *port = int(n);
  return true;
}

sockaddr_in socketAddress(uint32_t address, int port) {
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = address;
  a.sin_port = htons(uint16_t(port));
  return a;
}

std::string dotted(uint32_t address) {
  char text[INET_ADDRSTRLEN];
  in_addr a{address};
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

std::string addressAndPort(uint32_t address, int port) { return dotted(address) + ":" + std::to_string(port); }

// ---- the loop's view of a socket ------------------------------------------------------

void onServerReady(VmInstance* vm, void* host, int fd, uint32_t events);
void onTcpReady(VmInstance* vm, void* host, int fd, uint32_t events);
void onUdpReady(VmInstance* vm, void* host, int fd, uint32_t events);

// Asks the loop for exactly the events the socket still owes its program; a
// socket with nothing left to report leaves the epoll set, so that a hung-up
// descriptor does not wake the loop forever.
bool updateWatch(VmInstance* vm, SocketRecord* s) {
  uint32_t want = 0;
  if (s->type == SOCKET_TCP) {
    if (!s->readDone) want |= EPOLLIN;
    if (s->wantWrite || s->connecting) want |= EPOLLOUT;
  } else if (s->type == SOCKET_SERVER || s->port != 0) {
    want = EPOLLIN;  // an unbound UDP endpoint only sends
  }
  if (want == s->watched) return true;
  if (!want) {
    loopUnwatchFd(vm, s->fd);
  } else if (!s->watched) {
    FdHandler handler = s->type == SOCKET_SERVER ? onServerReady : s->type == SOCKET_TCP ? onTcpReady : onUdpReady;
    if (loopWatchFd(vm, s->fd, want, handler, s) != OK) return false;
  } else {
    loopModifyFd(vm, s->fd, want);
  }
  s->watched = want;
  return true;
}

// The program value and record of a registered socket, found again by its
// serial: after every callback, which may have closed it.
SocketRecord* findSocket(SocketPackage* p, int type, uint32_t serial, Value* object) {
  VmInstance* vm = p->vm;
  Value r = eventFind(p->kind[type], serial, vm);
  if (!r) return nullptr;
  *object = arraySlots(vm, r)[EVENT_VALUE];
  return static_cast<SocketRecord*>(foreignHost(vm, *object, SOCKET_TYPES[type]));
}

int pendingError(int fd) {
  int err = 0;
  socklen_t length = sizeof err;
  getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length);
  return err;
}

// Calls a connection's read callback with the bytes (nil when none).
void deliverRead(SocketPackage* p, uint32_t serial, const char* bytes, int64_t count) {
  VmInstance* vm = p->vm;
  Value tcp;
  SocketRecord* s = findSocket(p, SOCKET_TCP, serial, &tcp);
  if (!s || s->callback1 == NIL) return;
  ExecContext* ctx = vm->callbackContext;
  vmPush(ctx, tcp);
  if (bytes)
    vmPushString(count, ctx, bytes);
  else
    vmPush(ctx, NIL);
  (void)callbackRun(vm, 2, s->callback1, nullptr);
}

void deliverWrite(SocketPackage* p, uint32_t serial) {
  VmInstance* vm = p->vm;
  Value tcp;
  SocketRecord* s = findSocket(p, SOCKET_TCP, serial, &tcp);
  if (!s || s->callback2 == NIL) return;
  vmPush(vm->callbackContext, tcp);
  (void)callbackRun(vm, 1, s->callback2, nullptr);
}

// A refused connect, a reset or another failure: one nil to the read callback,
// and nothing more from this socket.
void deliverFailure(VmInstance* vm, SocketRecord* s, int err) {
  SocketPackage* p = s->package;
  logPrint(vm, LOG_RESOURCE, "Sockets : NetError %d\n", err);
  s->connecting = false;
  s->wantWrite = false;
  s->readDone = true;
  updateWatch(vm, s);
  deliverRead(p, s->serial, nullptr, 0);
}

void onTcpReady(VmInstance* vm, void* host, int fd, uint32_t events) {
  auto* s = static_cast<SocketRecord*>(host);
  SocketPackage* p = s->package;
  uint32_t serial = s->serial;
  Value object;
  if (s->connecting) {
    int err = s->connectError;
    if (!err && (events & (EPOLLERR | EPOLLHUP))) err = pendingError(fd);
    if (!err && (events & EPOLLHUP)) err = ECONNRESET;
    if (err) {
      logPrint(vm, LOG_RESOURCE, "Sockets : tcp event on %d\n", fd);
      deliverFailure(vm, s, err);
      return;
    }
    if (!(events & EPOLLOUT)) return;
    s->connecting = false;  // connected: the first write notification says so
  }
  if ((events & EPOLLOUT) && s->wantWrite) {
    s->wantWrite = false;
    updateWatch(vm, s);
    logPrint(vm, LOG_RESOURCE, "Sockets : tcp event on %d\n", fd);
    logPrint(vm, LOG_RESOURCE, "Sockets : Write event\n");
    deliverWrite(p, serial);
    s = findSocket(p, SOCKET_TCP, serial, &object);
    if (!s) return;
  }
  if (!(events & (EPOLLIN | EPOLLHUP | EPOLLERR))) return;
  for (int turn = 0; turn < READS_PER_TURN && s && !s->readDone; turn++) {
    ssize_t n = recv(fd, p->buffer, RECEIVE_BYTES, 0);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    logPrint(vm, LOG_RESOURCE, "Sockets : tcp event on %d\n", fd);
    if (n < 0) {
      deliverFailure(vm, s, errno);
      return;
    }
    logPrint(vm, LOG_RESOURCE, "Sockets : Read event\n");
    if (n == 0) {
      // The end of the stream is said once; the socket stays open for sends.
      s->readDone = true;
      updateWatch(vm, s);
    }
    deliverRead(p, serial, p->buffer, n);
    if (n < RECEIVE_BYTES) return;  // drained for now: level-triggered epoll says when more comes
    s = findSocket(p, SOCKET_TCP, serial, &object);
  }
}

void onServerReady(VmInstance* vm, void* host, int fd, uint32_t events) {
  auto* server = static_cast<SocketRecord*>(host);
  SocketPackage* p = server->package;
  logPrint(vm, LOG_RESOURCE, "Sockets : server event on %d\n", fd);
  if (events & EPOLLERR) {
    (void)pendingError(fd);
    return;
  }
  logPrint(vm, LOG_RESOURCE, "Sockets : server accept\n");
  sockaddr_in peer;
  socklen_t length = sizeof peer;
  int c = accept4(fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return;
  SocketRecord* s = newRecord(p, SOCKET_TCP, c, ntohs(peer.sin_port), peer.sin_addr.s_addr);
  s->wantWrite = true;  // a new connection can be written to at once
  if (!updateWatch(vm, s)) {
    close(c);
    delete s;
    return;
  }
  ExecContext* ctx = vm->callbackContext;
  StackGuard guard(ctx);
  Value serverObject;
  if (!findSocket(p, SOCKET_SERVER, server->serial, &serverObject)) {
    socketKill(vm, s);
    return;
  }
  vmPush(ctx, serverObject);
  Value tcp = vmPushForeign(ctx, s, &SOCKET_TYPES[SOCKET_TCP]);
  if (!tcp) return;
  if (eventRegister(s->serial, ctx, p->kind[SOCKET_TCP]) == NIL) {
    foreignKill(vm, tcp, SOCKET_TYPES[SOCKET_TCP]);
    return;
  }
  if (server->callback1 != NIL) (void)callbackRun(vm, 2, server->callback1, nullptr);
}

void onUdpReady(VmInstance* vm, void* host, int fd, uint32_t events) {
  auto* s = static_cast<SocketRecord*>(host);
  SocketPackage* p = s->package;
  uint32_t serial = s->serial;
  if (events & EPOLLERR) (void)pendingError(fd);  // consumed and ignored
  for (int turn = 0; turn < READS_PER_TURN; turn++) {
    sockaddr_in from = {};
    socklen_t length = sizeof from;
    // MSG_TRUNC: the datagram's real size, so a larger one is not taken as whole.
    ssize_t n = recvfrom(fd, p->buffer, RECEIVE_BYTES, MSG_TRUNC, reinterpret_cast<sockaddr*>(&from), &length);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n < 0 && errno == EINTR) continue;
    std::string sender = addressAndPort(from.sin_addr.s_addr, ntohs(from.sin_port));
    if (n > RECEIVE_BYTES)
      logPrint(vm, LOG_RESOURCE, "Sockets : Udp datagram of %d bytes from %s over %d bytes\n", int(n),
               sender.c_str(), RECEIVE_BYTES);
    Value udp;
    s = findSocket(p, SOCKET_UDP, serial, &udp);
    if (!s) return;
    if (s->callback1 != NIL) {
      ExecContext* ctx = vm->callbackContext;
      vmPush(ctx, udp);
      if (n >= 0 && n <= RECEIVE_BYTES)
        vmPushString(n, ctx, p->buffer);
      else
        vmPush(ctx, NIL);  // a failed receive or a datagram larger than the buffer
      vmPushString(int64_t(sender.size()), ctx, sender.data());
      (void)callbackRun(vm, 3, s->callback1, nullptr);
    }
    if (n < 0) return;
  }
}

// ---- natives ------------------------------------------------------------------------

// Pushes the object over a new record, asks the loop for its events and
// registers it: the object, or nil (everything released) when one step fails.
Value openSocketObject(NativeArgs& arg, SocketPackage* p, SocketRecord* s) {
  VmInstance* vm = arg.vm();
  const ForeignType& type = SOCKET_TYPES[s->type];
  Value object = vmPushForeign(arg.ctx(), s, &type);
  if (!object) return NIL;
  if (!updateWatch(vm, s) || eventRegister(s->serial, arg.ctx(), p->kind[s->type]) == NIL) {
    foreignKill(vm, object, type);
    return NIL;
  }
  return object;
}

int openSocket(int type) {
  return socket(AF_INET, (type == SOCKET_UDP ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
}

int tcpserverCreate(ExecContext* ctx, void* data) {
  auto* p = static_cast<SocketPackage*>(data);
  NativeArgs arg(ctx, 2);
  StrArg text = arg.str(0);
  uint32_t address;
  int port;
  if (!text || !parseAddress(text.view(), INADDR_ANY, &address, &port)) return arg.retNil();
  int fd = openSocket(SOCKET_SERVER);
  if (fd < 0) return arg.retNil();
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a = socketAddress(address, port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
    logPrint(arg.vm(), LOG_RESOURCE, "Sockets : Tcp port %d on %x busy\n", port, address);
    close(fd);
    return arg.retNil();
  }
  if (listen(fd, 256) < 0) {
    logPrint(arg.vm(), LOG_RESOURCE, "Sockets : Tcp port %d listen error\n", port);
    close(fd);
    return arg.retNil();
  }
  SocketRecord* s = newRecord(p, SOCKET_SERVER, fd, port, address);
  s->callback1 = arg[1];
  logPrint(arg.vm(), LOG_DEBUG, "Sockets : create Tcp server %x:%d (socket=%d)\n", address, port, fd);
  return arg.ret(openSocketObject(arg, p, s));
}

int tcpOpen(ExecContext* ctx, void* data) {
  auto* p = static_cast<SocketPackage*>(data);
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  uint32_t address;
  int port;
  if (!text || !parseAddress(text.view(), INADDR_LOOPBACK, &address, &port)) return arg.retNil();
  int fd = openSocket(SOCKET_TCP);
  if (fd < 0) return arg.retNil();
  sockaddr_in a = socketAddress(address, port);
  int err = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 ? errno : 0;
  // Over loopback the system may refuse at once; the program still gets its
  // Tcp now and hears of the refusal from the loop, as from a remote peer.
  if (err && err != EINPROGRESS && err != ECONNREFUSED) {
    close(fd);
    return arg.retNil();
  }
  SocketRecord* s = newRecord(p, SOCKET_TCP, fd, port, address);
  s->connecting = true;
  s->connectError = err == ECONNREFUSED ? err : 0;
  s->wantWrite = true;
  Value tcp = openSocketObject(arg, p, s);
  if (tcp != NIL) logPrint(arg.vm(), LOG_DEBUG, "create socket %d to %s\n", fd, text.bytes);
  return arg.ret(tcp);
}

template <int Slot>
int tcpCallback(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (auto* s = arg.foreign<SocketRecord>(0, SOCKET_TYPES[SOCKET_TCP])) {
    (Slot == 1 ? s->callback1 : s->callback2) = arg[1];
    writeBarrier(arg.vm(), arg[1]);
  }
  return arg.ret(arg[0]);
}

int tcpSend(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* s = arg.foreign<SocketRecord>(0, SOCKET_TYPES[SOCKET_TCP]);
  StrArg data = arg.str(1);
  int32_t from = arg.i(2);  // nil reads as 0
  if (!s || !data || from < 0 || from >= data.length) return arg.retNil();
  ssize_t n = send(s->fd, data.bytes + from, size_t(data.length - from), MSG_NOSIGNAL);
  if (n < 0) {
    // Still connecting, or no room: the write callback says when to go on.
    if (errno != EAGAIN && errno != EWOULDBLOCK && !(s->connecting && errno == ENOTCONN)) return arg.retNil();
    n = 0;
  }
  if (n < data.length - from) {
    s->wantWrite = true;
    updateWatch(arg.vm(), s);
  }
  return arg.retInt(from + int32_t(n));
}

enum class Part { AddressAndPort, Address, Port };

template <Part P>
int tcpRemote(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* s = arg.foreign<SocketRecord>(0, SOCKET_TYPES[SOCKET_TCP]);
  if (!s) return arg.retNil();
  if (P == Part::Port) return arg.retInt(s->port);
  std::string text = P == Part::Address ? dotted(s->address) : addressAndPort(s->address, s->port);
  return arg.retString(text.data(), int64_t(text.size()));
}

// The destroy natives: out of the event table, finalised now, left dead.
template <int Type>
int destroySocket(ExecContext* ctx, void* data) {
  auto* p = static_cast<SocketPackage*>(data);
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  if (auto* s = arg.foreign<SocketRecord>(0, SOCKET_TYPES[Type])) {
    if (Value r = eventFind(p->kind[Type], s->serial, vm)) eventForget(vm, r);
    foreignKill(vm, arg[0], SOCKET_TYPES[Type]);
  }
  return arg.ret(arg[0]);
}

int hostName(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  char name[256];
  if (gethostname(name, sizeof name) != 0) return arg.retCString("localhost");
  name[sizeof name - 1] = 0;
  return arg.retCString(name);
}

int hostByName(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg name = arg.str(0);
  if (!name) return arg.retNil();
  addrinfo hints = {};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;  // one entry per address
  addrinfo* found = nullptr;
  ListBuilder list(ctx);
  if (getaddrinfo(name.bytes, nullptr, &hints, &found) == 0) {
    for (addrinfo* i = found; i; i = i->ai_next) {
      std::string text = dotted(reinterpret_cast<sockaddr_in*>(i->ai_addr)->sin_addr.s_addr);
      Value s = vmPushString(int64_t(text.size()), ctx, text.data());
      list.append(s);
      vmDrop(ctx, 1);
    }
    freeaddrinfo(found);
  }
  return arg.ret(list.list());
}

int hostByAddress(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  in_addr a;
  if (!text || inet_aton(text.bytes, &a) == 0) return arg.retNil();
  sockaddr_in address = socketAddress(a.s_addr, 0);
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<sockaddr*>(&address), sizeof address, host, sizeof host, nullptr, 0, NI_NAMEREQD) != 0)
    return arg.retNil();
  return arg.retCString(host);
}

int udpCreate(ExecContext* ctx, void* data) {
  auto* p = static_cast<SocketPackage*>(data);
  NativeArgs arg(ctx, 2);
  StrArg text = arg.str(0);
  uint32_t address = INADDR_ANY;
  int port = 0;
  if (text && !parseAddress(text.view(), INADDR_ANY, &address, &port)) return arg.retNil();
  int fd = openSocket(SOCKET_UDP);
  if (fd < 0) return arg.retNil();
  if (port != 0) {
    sockaddr_in a = socketAddress(address, port);
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
      logPrint(arg.vm(), LOG_RESOURCE, "Sockets : Udp port %d on %x busy\n", port, address);
      close(fd);
      return arg.retNil();
    }
  }
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &one, sizeof one);
  logPrint(arg.vm(), LOG_DEBUG, "Sockets : create Udp %x:%d (socket=%d)\n", address, port, fd);
  SocketRecord* s = newRecord(p, SOCKET_UDP, fd, port, address);
  s->callback1 = arg[1];
  return arg.ret(openSocketObject(arg, p, s));
}

int udpSendTo(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* s = arg.foreign<SocketRecord>(0, SOCKET_TYPES[SOCKET_UDP]);
  StrArg data = arg.str(1), text = arg.str(2);
  if (!s || !data || !text) return arg.retNil();
  uint32_t address;
  int port;
  if (parseAddress(text.view(), INADDR_LOOPBACK, &address, &port)) {
    sockaddr_in a = socketAddress(address, port);
    sendto(s->fd, data.bytes, size_t(data.length), MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  return arg.retInt(0);
}

int makeSocketPackage(VmInstance* vm, void** userData) {
  auto* p = new SocketPackage;
  p->vm = vm;
  for (int& kind : p->kind) kind = takeEventKind(vm);
  *userData = p;
  return OK;
}

void freeSocketPackage(VmInstance*, void* userData) { delete static_cast<SocketPackage*>(userData); }

const NativeRow SOCKET_ROWS[] = {
    typeDecl("TcpServer", 0, "a listening TCP socket"),
    typeDecl("Tcp", 0, "a TCP connection, opened or accepted"),
    fn("tcpserverCreate", "fun[S fun[TcpServer Tcp]I]TcpServer", tcpserverCreate,
     "listens on \"ip:port\" or \"port\"; the callback receives each accepted connection"),
    fn("tcpserverDestroy", "fun[TcpServer]TcpServer", destroySocket<SOCKET_SERVER>,
     "stops listening; accepted connections stay open"),
    fn("tcpOpen", "fun[S]Tcp", tcpOpen,
     "connects to \"ip:port\" (a port alone: 127.0.0.1); a refusal reaches the read callback as nil"),
    fn("tcpCbRead", "fun[Tcp fun[Tcp S]I]Tcp", tcpCallback<1>,
     "sets the read callback: bytes received, \"\" at the end of the stream, nil on error"),
    fn("tcpCbWrite", "fun[Tcp fun[Tcp]I]Tcp", tcpCallback<2>,
     "sets the write callback: called when the connection can take more bytes"),
    fn("tcpSend", "fun[Tcp S I]I", tcpSend,
     "sends the string from an offset; the offset reached, or nil on error"),
    fn("tcpRemoteAddr", "fun[Tcp]S", tcpRemote<Part::AddressAndPort>, "the peer as \"ip:port\""),
    fn("tcpRemoteIp", "fun[Tcp]S", tcpRemote<Part::Address>, "the peer's dotted address"),
    fn("tcpRemotePort", "fun[Tcp]I", tcpRemote<Part::Port>, "the peer's port"),
    fn("tcpClose", "fun[Tcp]Tcp", destroySocket<SOCKET_TCP>, "closes the connection"),
    fn("gethostname", "fun[]S", hostName, "this host's name"),
    fn("gethostbyname", "fun[S]list S", hostByName,
     "the IPv4 addresses of a host name (blocking look-up)"),
    fn("gethostbyaddr", "fun[S]S", hostByAddress,
     "the host name of a dotted IPv4 address (blocking look-up), or nil"),
    typeDecl("Udp", 0, "a UDP endpoint"),
    fn("udpCreate", "fun[S fun[Udp S S]I]Udp", udpCreate,
     "a UDP endpoint bound to \"ip:port\" or \"port\" (nil: send only); the callback receives datagram and sender"),
    fn("udpDestroy", "fun[Udp]Udp", destroySocket<SOCKET_UDP>, "closes the endpoint"),
    fn("udpSendTo", "fun[Udp S S]I", udpSendTo, "sends one datagram to \"ip:port\"; 0"),
};

}  // namespace

extern const NativePackage SOCKET_PACKAGE{"sockets", SOCKET_ROWS, makeSocketPackage, freeSocketPackage};

}  // namespace velta
