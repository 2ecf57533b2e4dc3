// The hook queue: the private message channel from host threads and drivers to
// the loop thread, and the set of file descriptors the event loop watches.
#pragma once
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "runtime/heap.hpp"

namespace velta {

// Called on the loop thread when a watched descriptor is ready; `events` are epoll bits.
using FdHandler = void (*)(VmInstance* vm, void* userData, int fd, uint32_t events);

struct HookMessage {
  int message;
  intptr_t p1, p2;
};

struct HookWindow {
  VmInstance* vm = nullptr;
  int epollFd = -1;
  int wakeFd = -1;  // eventfd: a message was posted, or an interrupt arrived
  std::mutex lock;
  std::deque<HookMessage> queue;  // guarded by lock

  struct Watch {
    int fd;
    FdHandler handler;
    void* userData;
  };
  std::vector<Watch> watches;  // loop thread only
  bool fairTurn = false;       // alternates messages and descriptors under load
};

// Creates the hook queue (empties the handler list, message numbers from 1024)
// and installs the interrupt handler: 0, or 1 when it cannot be created.
[[nodiscard]] int createHookWindow(VmInstance* vm);

// Thread-safe: queues (message, p1, p2) for the loop thread and wakes it.
void hookPost(HookWindow* hook, int message, intptr_t p1, intptr_t p2);

// Offers a message to the handlers registered for its number, in list order,
// unless the machine is stopping. True when one handled it.
bool hookDispatch(VmInstance* vm, int message, intptr_t p1, intptr_t p2);

// A private message number and its handler (user data, message, p1, p2).
int addMessageHandler(VmInstance* vm, void* userData, MessageHandlerFn handler);

// Watched descriptors of the loop (sockets, timers, the display connection).
[[nodiscard]] int loopWatchFd(VmInstance* vm, int fd, uint32_t events, FdHandler handler, void* userData);
void loopModifyFd(VmInstance* vm, int fd, uint32_t events);
void loopUnwatchFd(VmInstance* vm, int fd);

}  // namespace velta
