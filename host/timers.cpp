// Program timers: slots, the shared periodic system timer, and the natives.
#include "host/timers.hpp"

#include <sys/epoll.h>
#include <sys/mman.h>
#include <sys/timerfd.h>

#include <new>
#include <unistd.h>

#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "platform/system.hpp"
#include "runtime/registry.hpp"

namespace velta {

namespace {

// Host record behind a Timer value.
struct TimerRecord {
  // Index into the manager's slot tables, or negative when none was taken.
  int slot;
  TimerManager* manager;
  // The program function run on each firing; timerMark keeps it alive while the record lives.
  Value callback;
};

// Declared ahead because timerStartNative passes it to timerTake.
int timerFire(int slot, void* userData);

void timerRelease(VmInstance*, void* host) {
  auto* record = static_cast<TimerRecord*>(host);
  TimerManager* m = record->manager;
  // A slot at or above top has already been freed and trimmed off. timerFreeSlot also reschedules
  // the system timer.
  if (record->slot >= 0 && record->slot < m->top) timerFreeSlot(m, record->slot);
  delete record;
}

void timerMark(VmInstance* vm, void* host) { writeBarrier(vm, static_cast<TimerRecord*>(host)->callback); }

const ForeignType TIMER_TYPE{"timer", timerRelease, timerMark};

// The system timer ticked: post one tick message unless one is pending.
void onTimerFd(VmInstance* vm, void* userData, int fd, uint32_t) {
  auto* m = static_cast<TimerManager*>(userData);
  uint64_t expirations;
  // Reading the 8-byte expiration count empties the timerfd so it stops being readable. The count
  // itself is unused, because timerTick catches up missed firings from the due times.
  ssize_t r = read(fd, &expirations, sizeof expirations);
  (void)r;
  // timerTick clears posted, so however many ticks arrive before the message is handled, only one
  // is queued.
  if (!m->posted) {
    m->posted = true;
    hookPost(vm->hookWindow, m->messageId, 0, 0);
  }
}

void stopSystemTimer(TimerManager* m) {
  if (m->timerFd >= 0) {
    // The fd is unwatched before it is closed, so the loop never holds a closed descriptor.
    loopUnwatchFd(m->vm, m->timerFd);
    close(m->timerFd);
  }
  m->timerFd = -1;
  // tickPeriod 0 is how timerReschedule knows no system timer runs.
  m->tickPeriod = 0;
}

bool startSystemTimer(TimerManager* m, int periodMs) {
  int fd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
  if (fd < 0) return false;
  itimerspec interval = {};
  // For example, 1250 ms gives 1 s and 250000000 ns. The first expiry equals the interval, so the
  // first tick comes one period after the start.
  interval.it_interval.tv_sec = periodMs / 1000;
  interval.it_interval.tv_nsec = long(periodMs % 1000) * 1000000;
  interval.it_value = interval.it_interval;
  // On failure the fd is closed and tickPeriod stays 0, so the next reschedule tries again.
  if (timerfd_settime(fd, 0, &interval, nullptr) < 0 || loopWatchFd(m->vm, fd, EPOLLIN, onTimerFd, m) != OK) {
    close(fd);
    return false;
  }
  m->timerFd = fd;
  m->tickPeriod = periodMs;
  return true;
}

void cleanupTimers(VmInstance*, void* arg) {
  auto* m = static_cast<TimerManager*>(arg);
  // The system timer is stopped before the manager is unmapped, because onTimerFd receives the
  // manager as its user data.
  stopSystemTimer(m);
  timerManagerFree(m);
}

// ---- natives ----------------------------------------------------------------

int timerStartNative(ExecContext* ctx, void* userData) {
  auto* m = static_cast<TimerManager*>(userData);
  VmInstance* vm = ctx->vm;
  // The period lies one slot below the callback on the stack.
  Value periodArg = vmSlot(ctx, ctx->sp - 1);
  Value callback = vmSlot(ctx, ctx->sp);
  int slot = -1;
  // A nil period or one below 1 takes no slot; timerTake raises 1 to 9 to 10.
  if (periodArg != NIL && intOf(periodArg) >= 1) slot = timerTake(m, intOf(periodArg), timerFire, m);
  if (slot < 0) {
    // Drops the callback and overwrites the period with nil, so nil replaces both arguments.
    vmDrop(ctx, 1);
    vmSlot(ctx, ctx->sp) = NIL;
    return OK;
  }
  auto* record = new TimerRecord{slot, m, callback};
  Value timer = vmPushForeign(ctx, record, &TIMER_TYPE);
  // Registers the slot as an event of this manager's kind; timerFire and timerStop find the Timer
  // by slot through it.
  if (timer) eventRegister(uint32_t(slot), ctx, m->eventKind);
  // The Timer replaces the two arguments.
  Value result = vmTop(ctx);
  // The top is read before the drop, then the arguments and the Timer collapse into the one result
  // slot.
  vmDrop(ctx, 2);
  vmSlot(ctx, ctx->sp) = result;
  writeBarrier(vm, result);
  return OK;
}

int timerStopNative(ExecContext* ctx, void* userData) {
  auto* m = static_cast<TimerManager*>(userData);
  VmInstance* vm = ctx->vm;
  Value timer = vmTop(ctx);
  auto* record = static_cast<TimerRecord*>(foreignHost(vm, timer, TIMER_TYPE));
  if (!record) return OK;
  // The event is forgotten first, so a later timerFire for this slot finds nothing and returns 0.
  if (Value r = eventFind(m->eventKind, uint32_t(record->slot), vm)) eventForget(vm, r);
  foreignKill(vm, timer, TIMER_TYPE);
  return OK;
}

int timerFire(int slot, void* userData) {
  auto* m = static_cast<TimerManager*>(userData);
  VmInstance* vm = m->vm;
  Value r = eventFind(m->eventKind, uint32_t(slot), vm);
  // The Timer is gone: 0, and no call is made.
  if (!r) return 0;
  Value timer = arraySlots(vm, r)[EVENT_VALUE];
  auto* record = static_cast<TimerRecord*>(foreignHost(vm, timer, TIMER_TYPE));
  if (!record || record->callback == NIL) return 0;
  // The Timer is the callback's one argument; the callback's result is ignored.
  vmPush(vm->callbackContext, timer);
  (void)callbackRun(vm, 1, record->callback, nullptr);
  return 1;
}

}  // namespace

int timerTickPeriod(const TimerManager* m) {
  int shortest = 0;
  for (int i = 0; i < m->top; i++)
    if (m->period[i] && (!shortest || m->period[i] < shortest)) shortest = m->period[i];
  if (!shortest) return 0;
  // For example, periods 1000 and 400 give 50. A period of 40 gives 5, raised to 10; 200000 gives
  // 25000, lowered to 10000.
  int tick = shortest / 8;
  return tick < 10 ? 10 : tick > 10000 ? 10000 : tick;
}

void timerReschedule(TimerManager* m) {
  int tick = timerTickPeriod(m);
  // A changed period stops the timer so the next line restarts it at the new one; a needed period
  // of 0 only stops it.
  if (m->tickPeriod && m->tickPeriod != tick) stopSystemTimer(m);
  if (!m->tickPeriod && tick) startSystemTimer(m, tick);
}

int timerTake(TimerManager* m, int period, TimerFireFn fire, void* userData) {
  // 3 ms becomes 10.
  if (period < 10) period = 10;
  int slot = 0;
  while (slot < m->top && m->period[slot]) slot++;
  if (slot == m->top) {
    if (m->top >= m->capacity) return -1;
    m->top++;
  }
  // The serial lets timerTick tell whether a slot was freed and taken again during its own firing.
  m->serial[slot] = m->serialCounter++;
  m->period[slot] = period;
  m->userData[slot] = userData;
  m->fire[slot] = fire;
  // The due time may wrap around 32 bits; timerTick compares it by signed difference.
  m->due[slot] = m->now() + uint32_t(period);
  timerReschedule(m);
  return slot;
}

void timerFreeSlot(TimerManager* m, int slot) {
  m->period[slot] = 0;
  while (m->top > 0 && m->period[m->top - 1] == 0) m->top--;
  timerReschedule(m);
}

int timerTick(VmInstance* vm, void* manager, int, intptr_t, intptr_t) {
  auto* m = static_cast<TimerManager*>(manager);
  uint32_t now1 = m->now() + 1;
  for (int slot = 0; slot < m->top; slot++) {
    // A callback that stopped the machine: nothing more fires in this tick.
    if (vm->stopCode) break;
    // A slot fires once its due time is at most now + 1; the signed difference tolerates
    // wraparound.
    if (!m->period[slot] || int32_t(now1 - m->due[slot]) < 0) continue;
    uint32_t serial = m->serial[slot];
    m->fire[slot](slot, m->userData[slot]);
    // Reschedules only if the callback left the same timer in the slot, not stopped (period 0) or
    // retaken (new serial).
    if (slot < m->top && m->period[slot] && m->serial[slot] == serial) {
      uint32_t period = uint32_t(m->period[slot]);
      // Skips missed firings by whole periods: due 100, period 30, now1 165 gives 65 / 30 + 1 = 3,
      // so due becomes 190.
      m->due[slot] += period * ((now1 - m->due[slot]) / period + 1);
    }
  }
  // Lets onTimerFd post the next tick message.
  m->posted = false;
  return 1;
}

TimerManager* timerManagerCreate() {
  void* p = mmap(nullptr, sizeof(TimerManager), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  // Placement new runs the member initialisers; the slot arrays have none and keep the mapping's
  // zeros.
  return p == MAP_FAILED ? nullptr : new (p) TimerManager;
}

void timerManagerFree(TimerManager* m) {
  // Built with placement new, so it is destroyed explicitly before unmapping.
  m->~TimerManager();
  munmap(m, sizeof(TimerManager));
}

namespace {

int makeTimerManager(VmInstance* vm, void** userData) {
  TimerManager* m = timerManagerCreate();
  if (!m) return ERR_MEMORY;
  m->vm = vm;
  m->now = platform::tickCount;
  m->eventKind = takeEventKind(vm);
  // timerTick handles the message that onTimerFd posts.
  m->messageId = addMessageHandler(vm, m, timerTick);
  *userData = m;
  return OK;
}

const NativeRow TIMER_ROWS[] = {
    typeDecl("Timer", 0, "a periodic timer"),
    fn("timerStart", "fun[I fun[Timer]I]Timer", timerStartNative, "calls f with the Timer every period ms; nil when the period is below 1 or no slot is free"),
    fn("timerStop", "fun[Timer]Timer", timerStopNative, "stops the timer; returns it"),
};

}  // namespace

// makeTimerManager gives the manager as user data to every timer native; cleanupTimers frees it.
extern const NativePackage TIMER_PACKAGE{"timers", TIMER_ROWS, makeTimerManager, cleanupTimers};

}  // namespace velta
