// The event loop: one event per turn, until the program stops or no source is left.
#include "runtime/eventloop.hpp"

#include <sys/epoll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "platform/signals.hpp"

namespace velta {

namespace {

enum class Turn { Dispatched, Quit, Nothing };

bool popMessage(HookWindow* hook, HookMessage* out) {
  std::lock_guard<std::mutex> guard(hook->lock);
  if (hook->queue.empty()) return false;
  *out = hook->queue.front();
  hook->queue.pop_front();
  return true;
}

// Waits for one event (a queued message or a ready descriptor) and dispatches it.
Turn nextEvent(VmInstance* vm, HookWindow* hook) {
  if (platform::interruptRequested()) return Turn::Quit;
  HookMessage m;
  // Under a flood of messages, every other turn looks at the descriptors first.
  hook->fairTurn = !hook->fairTurn;
  if (!hook->fairTurn && popMessage(hook, &m)) {
    hookDispatch(vm, m.message, m.p1, m.p2);
    return Turn::Dispatched;
  }
  std::fflush(stdout);
  std::fflush(stderr);
  epoll_event ev;
  int timeout = hook->fairTurn ? 0 : -1;
  int n = epoll_wait(hook->epollFd, &ev, 1, timeout);
  if (n < 0 && errno != EINTR) return Turn::Quit;
  if (platform::interruptRequested()) return Turn::Quit;
  if (n <= 0) return Turn::Nothing;
  if (ev.data.fd == hook->wakeFd) {
    uint64_t count;
    ssize_t r = read(hook->wakeFd, &count, sizeof count);
    (void)r;
    if (popMessage(hook, &m)) {
      hookDispatch(vm, m.message, m.p1, m.p2);
      // Other messages may be queued behind this one: keep the wake-up armed.
      std::lock_guard<std::mutex> guard(hook->lock);
      if (!hook->queue.empty()) {
        uint64_t one = 1;
        r = write(hook->wakeFd, &one, sizeof one);
      }
      return Turn::Dispatched;
    }
    return Turn::Nothing;
  }
  for (const HookWindow::Watch& w : hook->watches) {
    if (w.fd == ev.data.fd) {
      // The handler may unwatch descriptors: copy what it needs first.
      HookWindow::Watch watch = w;
      watch.handler(vm, watch.userData, watch.fd, ev.events);
      return Turn::Dispatched;
    }
  }
  return Turn::Nothing;
}

}  // namespace

void runMessageLoop(VmInstance* vm) {
  logPrint(vm, LOG_MACHINE, "entering loop\n");
  HookWindow* hook = vm->hookWindow;
  for (;;) {
    if (vm->stopCode != 0) break;
    if (eventLiveListEmpty(vm)) {
      vm->stopCode = 1;
      break;
    }
    if (!hook || nextEvent(vm, hook) == Turn::Quit) return;
  }
  logPrint(vm, LOG_MACHINE, "end of line\n");
}

}  // namespace velta
