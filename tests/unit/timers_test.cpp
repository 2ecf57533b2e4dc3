// The event table, the hook queue and loop, and timer scheduling.
#include "host/timers.hpp"

#include <thread>
#include <vector>

#include "runtime/eventloop.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

using EventTest = VmTest;

// eventHash turns a handle and a kind into a bucket number. The loop walks kind-1 handles up from
// 0 until one lands in the same bucket as handle 7 of kind 0. Each lookup must then match on both
// kind and handle, not on the bucket alone.
TEST_F(EventTest, CollidingSourcesShareABucketAndAreBothFound) {
  // Find two sources of different kinds whose hashes collide.
  uint32_t other = 0;
  int h = eventHash(7, 0);
  while (eventHash(other, 1) != h) other++;
  vmPush(ctx, mkInt(100));
  ASSERT_EQ(eventRegister(7, ctx, 0), mkInt(100));
  // The second value is written into the slot at sp instead of pushed, so both registrations read
  // their value from the same place.
  vmSlot(ctx, ctx->sp) = mkInt(200);
  ASSERT_EQ(eventRegister(other, ctx, 1), mkInt(200));
  EXPECT_EQ(ctx->sp, 0) << "the stack is left as it was";
  Value a = eventFind(0, 7, vm), b = eventFind(1, other, vm);
  ASSERT_TRUE(a && b);
  EXPECT_EQ(arraySlots(vm, a)[EVENT_VALUE], mkInt(100));
  EXPECT_EQ(arraySlots(vm, b)[EVENT_VALUE], mkInt(200));
  // Handle 7 under kind 1 shares the bucket but is not found, because the kind is part of the
  // match.
  EXPECT_EQ(eventFind(1, 7, vm), 0);
  eventForget(vm, a);
  EXPECT_EQ(eventFind(0, 7, vm), 0);
  EXPECT_NE(eventFind(1, other, vm), 0);
  EXPECT_FALSE(eventLiveListEmpty(vm));
  // eventForget has already taken a off the live list, so removing it again reports -1.
  EXPECT_EQ(eventRemove(vm, a, EVENT_LIVE_LIST), -1) << "already gone";
  eventForget(vm, b);
  EXPECT_TRUE(eventLiveListEmpty(vm));
}

TEST_F(EventTest, HashOfLargeHandlesUsesArithmeticShifts) {
  // handle + kind * 16 = 0x80000000: the shifts extend the sign.
  EXPECT_EQ(eventHash(0x7FFFFFF0u, 1), int((0x80000000u + 0xFFFF8000u + 0xFFFFFF80u + 0xFF800000u) & 0xFF));
  // x = 0x12345 + 2 * 16 = 0x12365, and the shifts by 16, 24 and 8 give 0x1, 0x0 and 0x123.
  EXPECT_EQ(eventHash(0x12345, 2), int((0x12365u + 0x1u + 0x0u + 0x123u) & 0xFF));
}

TEST_F(EventTest, MessagesFromAnotherThreadArriveInOrder) {
  ASSERT_EQ(createHookWindow(vm), OK);
  struct Seen {
    std::vector<intptr_t> values;
  } seen;
  int id = addMessageHandler(
      vm, &seen, [](VmInstance* v, void* user, int, intptr_t p1, intptr_t) {
        auto* s = static_cast<Seen*>(user);
        s->values.push_back(p1);
        // Setting the stop code after the thousandth message is what ends runMessageLoop; until
        // then the live source below keeps the loop waiting.
        if (s->values.size() == 1000) v->stopCode = 1;
        return 1;
      });
  EXPECT_EQ(id, 1024);
  vmPush(ctx, mkInt(1));  // a live source keeps the loop waiting
  // Without a live source the loop ends at once, as the next test shows, possibly before any
  // message has been posted.
  eventRegister(1, ctx, takeEventKind(vm));
  std::thread poster([&] {
    for (int i = 0; i < 1000; i++) hookPost(vm->hookWindow, id, i, 0);
  });
  runMessageLoop(vm);
  poster.join();
  ASSERT_EQ(seen.values.size(), 1000u);
  // Messages cross from the poster thread to the loop and are still handled in posting order.
  for (int i = 0; i < 1000; i++) ASSERT_EQ(seen.values[size_t(i)], i);
  EXPECT_NE(errors.text().find("entering loop\nend of line\n"), std::string::npos);
}

TEST_F(EventTest, LoopWithoutSourcesEndsWithStopCodeOne) {
  ASSERT_EQ(createHookWindow(vm), OK);
  runMessageLoop(vm);
  EXPECT_EQ(vm->stopCode, 1);
  // Stress runs add collector cycle lines before these.
  std::string text = errors.text();
  // Cutting the log at "entering" skips anything written earlier.
  EXPECT_EQ(text.substr(text.find("entering")), "entering loop\nend of line\n");
}

// ---- timers ---------------------------------------------------------------

uint32_t fakeNow = 0;
uint32_t fakeClock() { return fakeNow; }

class TimerTest : public VmTest {
 protected:
  // The machine must exist before the manager points at it, and current must be set before any
  // fire function can run.
  void SetUp() override {
    VmTest::SetUp();
    m = timerManagerCreate();
    m->vm = vm;
    m->now = fakeClock;
    fakeNow = 1000;
    current = this;
  }
  void TearDown() override {
    timerManagerFree(m);
    VmTest::TearDown();
  }

 public:
  // Fire functions see the test through `current`.
  static inline TimerTest* current = nullptr;
  // Captureless fire functions reach the protected vm through this.
  VmInstance* instance() { return vm; }
  TimerManager* m = nullptr;
  std::vector<int> fired;
};

TEST_F(TimerTest, TickPeriodIsAnEighthOfTheShortestClamped) {
  struct Case {
    std::vector<int> periods;
    int tick;
  } cases[] = {{{5}, 10}, {{1000}, 125}, {{100000}, 10000}, {{}, 0}, {{1000, 80}, 10}, {{2000, 4000}, 250}};
  for (const Case& c : cases) {
    // A zeroed manager for each case keeps earlier timers out of the shortest period.
    TimerManager fresh{};
    fresh.now = fakeClock;
    fresh.vm = vm;
    for (int p : c.periods) timerTake(&fresh, p, nullptr, nullptr);
    EXPECT_EQ(timerTickPeriod(&fresh), c.tick);
  }
}

int record(int slot, void*) {
  TimerTest::current->fired.push_back(slot);
  return 1;
}

TEST_F(TimerTest, DueSlotsFireInOrderAndSkipMissedPeriods) {
  int a = timerTake(m, 100, record, nullptr);
  int b = timerTake(m, 5, record, nullptr);  // clamped to 10
  EXPECT_EQ(m->period[b], 10);
  fakeNow = 1009;  // now + 1 reaches b's due time only
  timerTick(vm, m, 0, 0, 0);
  EXPECT_EQ(fired, std::vector<int>{b});
  EXPECT_EQ(m->due[b], 1020u);
  // now + 1 is 1356. a, due at 1100, fires once and moves to 1400: the first due time past 1356 in
  // steps of 100. b, due at 1020, moves to 1360 in steps of 10.
  fakeNow = 1355;  // a is late by 256 ms: it fires once, and its next due time skips the missed ones
  fired.clear();
  timerTick(vm, m, 0, 0, 0);
  // Slots fire in slot order, not due order: b was due earlier, but a holds slot 0.
  EXPECT_EQ(fired, (std::vector<int>{a, b}));
  EXPECT_EQ(m->due[a], 1400u);
  EXPECT_EQ(m->due[b], 1360u);
}

TEST_F(TimerTest, CallbacksThatStopOrReuseSlots) {
  struct Case {
    const char* name;
    TimerFireFn fire;
  };
  // It is static so the captureless stopOther can read it.
  static int other = -1;
  // Stops its own timer.
  auto stopSelf = [](int slot, void*) {
    timerFreeSlot(current->m, slot);
    return 1;
  };
  // Stops itself and starts a new timer, which takes the same slot.
  auto replace = [](int slot, void*) {
    timerFreeSlot(current->m, slot);
    int again = timerTake(current->m, 500, record, nullptr);
    EXPECT_EQ(again, slot);
    return 1;
  };
  // Stops the other timer.
  auto stopOther = [](int, void*) {
    timerFreeSlot(current->m, other);
    return 1;
  };
  {
    int s = timerTake(m, 100, stopSelf, nullptr);
    fakeNow = 1100;
    timerTick(vm, m, 0, 0, 0);
    EXPECT_EQ(m->period[s], 0);
    EXPECT_EQ(m->top, 0) << "trailing free slots are given back";
  }
  {
    int s = timerTake(m, 100, replace, nullptr);
    fakeNow = 1200;
    timerTick(vm, m, 0, 0, 0);
    EXPECT_EQ(m->period[s], 500);
    // A slot whose timer was replaced inside its own callback keeps the new due time, 1200 + 500,
    // and is not rescheduled by the tick.
    EXPECT_EQ(m->due[s], 1700u) << "the new timer keeps its own due time";
    timerFreeSlot(m, s);
  }
  {
    int s = timerTake(m, 100, stopOther, nullptr);
    other = timerTake(m, 100, record, nullptr);
    fakeNow = 1300;
    fired.clear();
    timerTick(vm, m, 0, 0, 0);
    // s holds slot 0 and fires first, freeing the other slot before the tick reaches it.
    EXPECT_TRUE(fired.empty()) << "a stopped timer does not fire in the same tick";
    EXPECT_EQ(m->period[other], 0);
    EXPECT_EQ(m->due[s], 1400u);
  }
}

TEST_F(TimerTest, NothingFiresAfterTheMachineIsStopped) {
  auto stop = [](int slot, void*) {
    current->instance()->stopCode = 1;
    current->fired.push_back(slot);
    return 1;
  };
  int a = timerTake(m, 50, stop, nullptr);
  timerTake(m, 50, record, nullptr);
  fakeNow = 1050;
  // After the stop code is set, the tick walks no further slots, so the second timer with the same
  // due time never fires.
  timerTick(vm, m, 0, 0, 0);
  EXPECT_EQ(fired, std::vector<int>{a});
  EXPECT_FALSE(m->posted);
}

TEST_F(TimerTest, SlotsRunOutAt4096) {
  // Slots are handed out upward from 0; the request after TIMER_SLOTS of them gets -1.
  for (int i = 0; i < TIMER_SLOTS; i++) ASSERT_EQ(timerTake(m, 1000, record, nullptr), i);
  EXPECT_EQ(timerTake(m, 1000, record, nullptr), -1);
  timerFreeSlot(m, 17);
  EXPECT_EQ(timerTake(m, 1000, record, nullptr), 17) << "the lowest free slot is reused";
}

}  // namespace
}  // namespace velta::testing
