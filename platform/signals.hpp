// Interrupt requests (SIGINT, SIGTERM) turned into a flag and a wake-up of the event loop.
#pragma once
#include <atomic>

namespace velta::platform {

// Process-wide by nature: a signal handler has no other way to reach its state.
inline std::atomic<bool> interruptFlag{false};

// Installs handlers for SIGINT and SIGTERM that set the interrupt flag and
// write one 64-bit 1 to `wakeFd` (an eventfd), which may be -1.
void installInterruptHandler(int wakeFd);
// True once an interrupt was requested; cheap enough to test once per slice.
inline bool interruptRequested() { return interruptFlag.load(std::memory_order_relaxed); }
// Forgets a request (tests, and a new instance in the same process).
void clearInterrupt();

}  // namespace velta::platform
