// The hook queue and the loop's descriptor set.
#include "runtime/hookqueue.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/signals.hpp"

namespace velta {

namespace {

// Uninstalls the interrupt handler before closing its eventfd, then closes only the descriptors
// that were opened (still -1 otherwise), so it also tears down a window left half built by
// createHookWindow.
void destroyHookWindow(VmInstance* vm) {
  HookWindow* hook = vm->hookWindow;
  if (!hook) return;
  platform::installInterruptHandler(-1);
  if (hook->epollFd >= 0) close(hook->epollFd);
  if (hook->wakeFd >= 0) close(hook->wakeFd);
  delete hook;
  vm->hookWindow = nullptr;
}

}  // namespace

// Any handlers left from an earlier window are freed and numbering restarts at 1024, so message
// numbers stay unique within the new list.
int createHookWindow(VmInstance* vm) {
  for (MessageHandler* m = vm->messageHandlers; m;) {
    MessageHandler* next = m->next;
    delete m;
    m = next;
  }
  vm->messageHandlers = nullptr;
  vm->nextMessageId = 1024;

  auto* hook = new HookWindow;
  hook->vm = vm;
  hook->epollFd = epoll_create1(EPOLL_CLOEXEC);
  hook->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  epoll_event ev = {};
  ev.events = EPOLLIN;
  ev.data.fd = hook->wakeFd;
  // Any of the three steps may fail; the partly built window is stored first because
  // destroyHookWindow finds it through vm->hookWindow. The failure returns 1, not an error code.
  if (hook->epollFd < 0 || hook->wakeFd < 0 || epoll_ctl(hook->epollFd, EPOLL_CTL_ADD, hook->wakeFd, &ev) < 0) {
    logPrint(vm, LOG_DEBUG, "cannot open window : %d\n", errno);
    vm->hookWindow = hook;
    destroyHookWindow(vm);
    return 1;
  }
  vm->hookWindow = hook;
  // vmFree reaches this file's teardown only through this pointer.
  vm->destroyHookWindow = destroyHookWindow;
  // Interrupts write to the same eventfd as hookPost, so one wait on epoll wakes for either.
  platform::installInterruptHandler(hook->wakeFd);
  return OK;
}

void hookPost(HookWindow* hook, int message, intptr_t p1, intptr_t p2) {
  bool wasEmpty;
  {
    std::lock_guard<std::mutex> guard(hook->lock);
    wasEmpty = hook->queue.empty();
    hook->queue.push_back({message, p1, p2});
  }
  // The loop drains the queue before it sleeps again: only the first message needs a wake-up.
  if (wasEmpty) {
    uint64_t one = 1;
    // The eventfd counter only needs to become nonzero; a failed write is ignored.
    ssize_t r = write(hook->wakeFd, &one, sizeof one);
    (void)r;
  }
}

bool hookDispatch(VmInstance* vm, int message, intptr_t p1, intptr_t p2) {
  if (vm->stopCode != 0) return false;
  // The search stops at the first handler that returns nonzero.
  for (MessageHandler* m = vm->messageHandlers; m; m = m->next)
    if (m->messageId == message && m->handler(vm, m->userData, message, p1, p2)) return true;
  return false;
}

int addMessageHandler(VmInstance* vm, void* userData, MessageHandlerFn handler) {
  // Numbers only grow, and new handlers go at the tail, so hookDispatch offers messages in
  // registration order.
  int id = vm->nextMessageId++;
  MessageHandler** tail = &vm->messageHandlers;
  while (*tail) tail = &(*tail)->next;
  *tail = new MessageHandler{userData, id, handler, nullptr};
  return id;
}

int loopWatchFd(VmInstance* vm, int fd, uint32_t events, FdHandler handler, void* userData) {
  HookWindow* hook = vm->hookWindow;
  if (!hook) return -1;
  epoll_event ev = {};
  ev.events = events;
  ev.data.fd = fd;
  // The watch is recorded only after epoll accepts the descriptor; -1 otherwise, as when there is
  // no window.
  if (epoll_ctl(hook->epollFd, EPOLL_CTL_ADD, fd, &ev) < 0) return -1;
  hook->watches.push_back({fd, handler, userData});
  return OK;
}

void loopModifyFd(VmInstance* vm, int fd, uint32_t events) {
  if (!vm->hookWindow) return;
  epoll_event ev = {};
  ev.events = events;
  ev.data.fd = fd;
  // Errors from epoll are ignored, as when the descriptor was never watched.
  epoll_ctl(vm->hookWindow->epollFd, EPOLL_CTL_MOD, fd, &ev);
}

void loopUnwatchFd(VmInstance* vm, int fd) {
  HookWindow* hook = vm->hookWindow;
  if (!hook) return;
  // Only the first watch with this descriptor is erased.
  epoll_ctl(hook->epollFd, EPOLL_CTL_DEL, fd, nullptr);
  for (size_t i = 0; i < hook->watches.size(); i++) {
    if (hook->watches[i].fd == fd) {
      hook->watches.erase(hook->watches.begin() + long(i));
      break;
    }
  }
}

}  // namespace velta
