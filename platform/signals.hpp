// Interrupt requests (SIGINT, SIGTERM) turned into a flag and a wake-up of the event loop.
#pragma once
#include <atomic>

namespace velta::platform {

// Process-wide by nature: a signal handler has no other way to reach its state.
inline std::atomic<bool> interruptFlag{false};
inline std::atomic<int> interruptSignal{0};  // the signal of the first request

// Installs handlers for SIGINT and SIGTERM that set the interrupt flag and
// write one 64-bit 1 to `wakeFd` (an eventfd), which may be -1.
void installInterruptHandler(int wakeFd);
// True once an interrupt was requested; cheap enough to test once per slice.
inline bool interruptRequested() { return interruptFlag.load(std::memory_order_relaxed); }
// The signal that requested the interrupt, 0 when none did.
inline int interruptSignalNumber() { return interruptSignal.load(std::memory_order_relaxed); }
// Forgets a request (tests, and a new instance in the same process).
void clearInterrupt();
// After an interrupt, ends the process as that signal would, so that the shell
// sees 130 (SIGINT) or 143 (SIGTERM) and scripts stop; returns otherwise.
void endAsInterrupted();

}  // namespace velta::platform
