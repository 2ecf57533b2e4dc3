// The timer package: program timers served by one periodic system timer.
#pragma once
#include <cstdint>

#include "runtime/registry.hpp"

namespace velta {

constexpr int TIMER_SLOTS = 4096;

struct TimerManager;
using Clock = uint32_t (*)();
// Called when a slot is due: fire(slot, user data) → 1 after a call, 0 when dropped.
using TimerFireFn = int (*)(int slot, void* userData);

struct TimerManager {
  VmInstance* vm = nullptr;
  int periodMin = 1, periodMax = 1000000;  // what the system timer can do
  int capacity = TIMER_SLOTS;
  // The slot tables (112 KB) start zeroed without being written: the manager
  // lives on fresh pages (timerManagerCreate), which the kernel provides only
  // where slots get used (a program with no timer never touches them); one on
  // the stack is made with {}.
  int32_t period[TIMER_SLOTS];  // ms, 0 = free slot
  uint32_t due[TIMER_SLOTS];    // tick count of the next firing
  void* userData[TIMER_SLOTS];
  uint32_t serial[TIMER_SLOTS];
  TimerFireFn fire[TIMER_SLOTS];
  int top = 0;                       // slots in use are below it
  uint32_t serialCounter = 0;
  int timerFd = -1;                  // the periodic system timer
  int tickPeriod = 0;                // its period in ms, 0 when none runs
  int messageId = 0;
  bool posted = false;               // a tick message is pending
  int eventKind = 0;
  Clock now = nullptr;               // the tick count (injectable for tests)
};

// A manager on pages of its own (calloc would clear memory it had before), or
// none when they cannot be mapped.
TimerManager* timerManagerCreate();
void timerManagerFree(TimerManager* m);

// The Timer type and the timer natives; its user data is the manager, which
// takes an event kind and the tick message's handler.
extern const NativePackage TIMER_PACKAGE;

// The tick period for the current slots: the shortest period / 8, clamped to
// 10 … 10000 ms; 0 when no slot is active.
int timerTickPeriod(const TimerManager* m);
// Starts, changes or stops the system timer to match the slots.
void timerReschedule(TimerManager* m);
// Takes a slot for `period` ms (clamped to at least 10): the slot, or -1 when all are used.
int timerTake(TimerManager* m, int period, TimerFireFn fire, void* userData);
// Frees a slot.
void timerFreeSlot(TimerManager* m, int slot);
// Fires every due slot, in order; the message handler of the tick.
int timerTick(VmInstance* vm, void* manager, int message, intptr_t p1, intptr_t p2);

}  // namespace velta
