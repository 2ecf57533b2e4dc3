// Async-signal-safe interrupt handling.
#include "platform/signals.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>

namespace velta::platform {

namespace {
std::atomic<int> wakeDescriptor{-1};

void onInterrupt(int) {
  interruptFlag.store(true, std::memory_order_relaxed);
  int fd = wakeDescriptor.load(std::memory_order_relaxed);
  if (fd >= 0) {
    uint64_t one = 1;
    ssize_t r = write(fd, &one, sizeof one);
    (void)r;
  }
}
}  // namespace

void installInterruptHandler(int wakeFd) {
  wakeDescriptor.store(wakeFd, std::memory_order_relaxed);
  struct sigaction sa = {};
  sa.sa_handler = onInterrupt;
  sigemptyset(&sa.sa_mask);
  // No SA_RESTART: a call blocked on a slow device returns (EINTR) and its
  // caller sees the request, so that an interrupt always stops the machine.
  sa.sa_flags = 0;
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

void clearInterrupt() { interruptFlag.store(false, std::memory_order_relaxed); }

}  // namespace velta::platform
