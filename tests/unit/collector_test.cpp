// Collector invariants: colours, the barrier, foreign blocks, pacing, forced and final collections.
#include <cstdio>
#include <vector>

#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

// A host record whose finaliser and marker report to the test.
struct Probe {
  bool freed = false;
  int marks = 0;
  Value held = NIL;  // a value only this record keeps alive
};

void probeFinaliser(VmInstance*, void* host) { static_cast<Probe*>(host)->freed = true; }
void probeMarker(VmInstance* vm, void* host) {
  auto* p = static_cast<Probe*>(host);
  p->marks++;
  writeBarrier(vm, p->held);
}

const ForeignType PROBE{"probe", probeFinaliser, nullptr};
const ForeignType MARKED_PROBE{"marked probe", probeFinaliser, probeMarker};
const ForeignType PLAIN{"plain", nullptr, nullptr};

using CollectorTest = VmTest;

TEST_F(CollectorTest, BlockBornDuringMarkingSurvivesOnlyItsOwnCycle) {
  Probe probe;
  vmPushForeign(ctx, &probe, &PROBE);
  vmDrop(ctx, 1);
  finishCycle();
  EXPECT_FALSE(probe.freed) << "born black: kept by the cycle it was born in";
  finishCycle();
  EXPECT_TRUE(probe.freed);
}

TEST_F(CollectorTest, BarrierKeepsValueStoredIntoScannedArray) {
  for (bool store : {true, false}) {
    Probe probe;
    Value array = heapAlloc(KIND_ARRAY, 1, vm);
    vmPush(ctx, array);
    Value foreign = vmPushForeign(ctx, &probe, &PROBE);
    finishCycle();  // both survive; in the new cycle both are white
    vmSlot(ctx, ctx->sp) = NIL;  // the probe is now held by nothing the collector sees
    while (vm->greyList) gcStep(1, vm);  // scan everything reachable; still marking
    ASSERT_EQ(vm->gcPhase, 1);
    ASSERT_EQ(blockWords(vm, array)[1], vm->blackColour);
    if (store) storeSlot(foreign, vm, 0, array);
    finishCycle();
    EXPECT_EQ(probe.freed, !store) << (store ? "stored after the scan" : "never stored");
    vmDrop(ctx, 2);
    finishCycle();
    finishCycle();
    EXPECT_TRUE(probe.freed);
  }
}

// Returns leave the slots of their frames as they were: the collector scans a
// stack only up to its top, so what lies above keeps nothing alive.
TEST_F(CollectorTest, SlotsAboveTheStackTopKeepNothingAlive) {
  Probe above, below;
  vmPushForeign(ctx, &below, &PROBE);
  vmPushForeign(ctx, &above, &PROBE);
  ctx->sp--;  // as a return does: the slot still holds the block
  finishCycle();
  finishCycle();
  EXPECT_TRUE(above.freed);
  EXPECT_FALSE(below.freed);
  vmPush(ctx, NIL);  // a push overwrites the dead slot before anything reads it
  EXPECT_EQ(vmTop(ctx), NIL);
  vmDrop(ctx, 2);
  finishCycle();
  finishCycle();
  EXPECT_TRUE(below.freed);
}

// A stack that grows while it is being scanned in pieces is left unscanned:
// its copy greyed every live value, and the old block's slots above the top
// are dead and may name freed blocks (read under the sanitizers as a use of
// freed memory).
TEST_F(CollectorTest, StackGrowingWhileScannedLeavesItsOldBlock) {
  constexpr int DEAD = 1000, LIVE = 300;
  int base = ctx->sp;
  std::vector<Probe> probes(DEAD);
  for (Probe& p : probes) vmPushForeign(ctx, &p, &PLAIN);
  ctx->sp -= DEAD;  // as returns do: the slots still name the blocks
  finishCycle();
  finishCycle();  // the blocks are freed; their references stay above the top
  for (int i = 0; i < LIVE; i++) vmPush(ctx, NIL);
  Value old = ctx->stack;
  while (vm->scanBlock != uint32_t(old)) {
    ASSERT_EQ(vm->gcPhase, 1) << "the stack is scanned in this cycle";
    gcStep(1, vm);
  }
  while (ctx->stack == old) vmPush(ctx, NIL);
  EXPECT_NE(vm->scanBlock, uint32_t(old));
  finishCycle();
  finishCycle();
  vmDrop(ctx, ctx->sp - base);
}

// A large array is marked a piece per step: each step stays short, and what
// it holds is kept whether it was there from the start, stored into the part
// not yet scanned, or moved from there to the stack before the scan reached it.
TEST_F(CollectorTest, LargeArrayIsMarkedInPiecesAndKeepsWhatItHolds) {
  constexpr int N = 5000;
  Probe kept, stored, moved;
  Value array = heapAlloc(KIND_ARRAY, N, vm);
  vmPush(ctx, array);
  vmPushForeign(ctx, &kept, &PROBE);
  storeSlot(vmTop(ctx), vm, N - 1, array);
  vmPushForeign(ctx, &moved, &PROBE);
  storeSlot(vmTop(ctx), vm, N - 2, array);
  vmDrop(ctx, 2);
  Value foreign = vmPushForeign(ctx, &stored, &PROBE);
  finishCycle();  // all survive and are white in the new cycle
  vmSlot(ctx, ctx->sp) = NIL;
  int steps = 0;
  while (vm->gcPhase == 1 && blockWords(vm, array)[1] != vm->blackColour) gcStep(1, vm), steps++;
  ASSERT_EQ(vm->scanBlock, uint32_t(array)) << "the array is being scanned";
  storeSlot(foreign, vm, N - 3, array);              // into the unscanned part
  vmPush(ctx, arraySlots(vm, array)[N - 2]);         // out of it, onto the stack
  storeSlot(NIL, vm, N - 2, array);                  // and gone from the array
  while (vm->gcPhase == 1) gcStep(1, vm), steps++;
  EXPECT_GT(steps, N / 256) << "one piece per step";
  finishCycle();
  EXPECT_FALSE(kept.freed);
  EXPECT_FALSE(stored.freed);
  EXPECT_FALSE(moved.freed);
  vmDrop(ctx, 3);
  finishCycle();
  finishCycle();
  EXPECT_TRUE(kept.freed && stored.freed && moved.freed);
}

TEST_F(CollectorTest, ForeignBlocksWithAndWithoutFinaliserOrMarker) {
  Probe plain, marked;
  int32_t before = vm->blockCount;
  vmPushForeign(ctx, &plain, &PLAIN);
  vmPushForeign(ctx, &marked, &MARKED_PROBE);
  // The marked record alone holds a second probe.
  Probe inner;
  vmPushForeign(ctx, &inner, &PROBE);
  marked.held = vmTop(ctx);
  vmDrop(ctx, 1);
  finishCycle();
  finishCycle();
  EXPECT_GT(marked.marks, 0);
  EXPECT_FALSE(inner.freed) << "reached only through the marker";
  vmDrop(ctx, 2);
  finishCycle();
  finishCycle();
  EXPECT_TRUE(marked.freed);
  EXPECT_TRUE(inner.freed);
  EXPECT_FALSE(plain.freed) << "no finaliser: nothing is called";
  EXPECT_EQ(vm->blockCount, before);
}

TEST_F(CollectorTest, CycleWithoutRootsOrContextsMarksOnceThenSweepsAll) {
  finishCycle();
  ExecContext* main = vm->mainContext;
  vm->mainContext = vm->callbackContext = nullptr;
  vm->roots = 0;
  vm->eventTable = vm->logRoot = NIL;
  finishCycle();  // ends the cycle whose roots were already grey
  ASSERT_EQ(vm->greyList, 0u);
  int32_t blocks = vm->blockCount;
  ASSERT_GT(blocks, 0);
  gcStep(1, vm);
  EXPECT_EQ(vm->gcPhase, 2) << "one marking step";
  for (int32_t i = 0; i < blocks; i++) gcStep(1, vm);
  EXPECT_EQ(vm->blockCount, 0);
  EXPECT_EQ(vm->wordCount, 0);
  EXPECT_EQ(vm->gcPhase, 2);
  gcStep(1, vm);
  EXPECT_EQ(vm->gcPhase, 1) << "the next cycle has begun";
  EXPECT_EQ(vm->cycleFreed, 0);
  delete main;
}

struct BudgetCase {
  int work;
  int freed;
  bool bigHeap;
  int budget;
  const char* line;  // expected cycle line, or null
};

TEST_F(CollectorTest, BudgetFollowsWorkPerFreedBlockAndIsClamped) {
  const BudgetCase cases[] = {
      {5000, 9, false, 500, "#GC : 5000(9/14->500) 1k 64%\n"},
      {50, 9, false, 10, nullptr},
      {20000, 9, false, 1000, nullptr},
      {9, 0, false, 10, "#GC : 9(0/5->10) 1k 0%\n"},
      {1000, 0, false, 1000, nullptr},
      {5000, 9, true, 500, "#GC : 5000(9/15->500) 1M 60%\n"},
  };
  vm->gcStress = false;  // exact step counts
  for (const BudgetCase& c : cases) {
    finishCycle();
    finishCycle();
    for (int i = 0; i < c.freed; i++) (void)heapAlloc(KIND_ARRAY, 1, vm);
    if (c.bigHeap) vmPush(ctx, heapAlloc(KIND_ARRAY, 0x40000, vm));
    finishCycle();  // the garbage survives the cycle it was born in, white now
    while (!(vm->gcPhase == 2 && vm->sweepCursor == 0)) gcStep(0, vm);
    vm->cycleWork = c.work - 1;
    std::string before = errors.text();
    gcStep(1, vm);
    EXPECT_EQ(vm->stepBudget, c.budget) << c.work << "/" << c.freed;
    if (c.line) {
      EXPECT_EQ(errors.text().substr(before.size()), c.line);
    }
    if (c.bigHeap) vmDrop(ctx, 1);
  }
}

TEST_F(CollectorTest, LargeGarbageForcesTwoFullCollections) {
  vm->gcStress = false;  // stress steps would collect the garbage before it piles up
  finishCycle();
  int32_t baseline = vm->blockCount;
  for (int i = 0; i < 20; i++) ASSERT_NE(heapAlloc(KIND_ARRAY, 0x4000, vm), 0);
  EXPECT_NE(errors.text().find("force gc\n"), std::string::npos);
  EXPECT_LT(vm->blockCount, baseline + 20);
}

TEST_F(CollectorTest, TeardownFinalisesEveryForeignBlock) {
  Probe onStack, rooted, garbage;
  vmPushForeign(ctx, &onStack, &PROBE);
  vmPushForeign(ctx, &rooted, &PROBE);
  storeSlot(vmTop(ctx), vm, 0, vm->logRoot);
  vmDrop(ctx, 1);
  vmPushForeign(ctx, &garbage, &PROBE);
  vmDrop(ctx, 1);
  vmFree(vm);
  vm = nullptr;
  EXPECT_TRUE(onStack.freed);
  EXPECT_TRUE(rooted.freed);
  EXPECT_TRUE(garbage.freed);
}

// Builds a list [0, 1, ..., n-1] of strings with collector work interleaved,
// then checks every cell: a missing root or barrier shows as a freed or reused block.
void buildAndCheckList(VmInstance* vm, ExecContext* ctx, int n) {
  int base = ctx->sp;
  vmPush(ctx, NIL);
  for (int i = n - 1; i >= 0; i--) {
    char text[16];
    std::snprintf(text, sizeof text, "s%d", i);
    vmPushCString(text, ctx);
    // swap: [tail, head] -> [head, tail]
    Value head = vmSlot(ctx, ctx->sp), tail = vmSlot(ctx, ctx->sp - 1);
    vmSlot(ctx, ctx->sp - 1) = head;
    vmSlot(ctx, ctx->sp) = tail;
    ASSERT_NE(vmMakeTuple(ctx, 2), 0);
    (void)heapAlloc(KIND_ARRAY, 3, vm);  // garbage between the cells
    gcStep(1, vm);
  }
  for (int k = 0; k < 3; k++) gcFinishCycle(vm);
  Value list = vmSlot(ctx, base + 1);
  for (int i = 0; i < n; i++) {
    ASSERT_TRUE(isRef(list));
    ASSERT_EQ(blockKind(vm, list), KIND_ARRAY);
    Value head = arraySlots(vm, list)[0];
    char text[16];
    std::snprintf(text, sizeof text, "s%d", i);
    ASSERT_STREQ(stringBytes(vm, head), text);
    list = arraySlots(vm, list)[1];
  }
  EXPECT_EQ(list, NIL);
  vmDrop(ctx, 1);
}

TEST_F(CollectorTest, ListSurvivesInterleavedCollection) {
  buildAndCheckList(vm, ctx, 3000);
  vm->gcStress = true;
  buildAndCheckList(vm, ctx, 1000);
}

}  // namespace
}  // namespace velta::testing
