// Async-signal-safe interrupt handling.
#include "platform/signals.hpp"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdint>
#include <cstdio>

namespace velta::platform {

namespace {
std::atomic<int> wakeDescriptor{-1};

void onInterrupt(int signal) {
  int none = 0;
  interruptSignal.compare_exchange_strong(none, signal, std::memory_order_relaxed);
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

void clearInterrupt() {
  interruptFlag.store(false, std::memory_order_relaxed);
  interruptSignal.store(0, std::memory_order_relaxed);
}

void endAsInterrupted() {
  int signal = interruptSignalNumber();
  if (!signal) return;
  std::fflush(nullptr);
  struct sigaction sa = {};
  sa.sa_handler = SIG_DFL;
  sigemptyset(&sa.sa_mask);
  sigaction(signal, &sa, nullptr);
  raise(signal);
  _exit(128 + signal);  // the signal was blocked
}

}  // namespace velta::platform
