// The stack and heap interface: growth, tuples, strings, foreign blocks, limits, dumps.
#include "runtime/arena.hpp"
#include "vm_fixture.hpp"

namespace velta::testing {
namespace {

using HeapTest = VmTest;

// The stack block starts at 128 slots; the push that fills slot 127, the last of them, already
// doubles it to 256.
TEST_F(HeapTest, StackGrowsAtThe128thPush) {
  ASSERT_EQ(blockLength(vm, ctx->stack), 128u);
  for (int i = 0; i < 127; i++) vmPush(ctx, mkInt(i));
  EXPECT_EQ(blockLength(vm, ctx->stack), 128u);
  vmPush(ctx, mkInt(127));
  EXPECT_EQ(ctx->sp, 127);
  EXPECT_EQ(blockLength(vm, ctx->stack), 256u);
  // The growth is logged to the fixture's error log with the new length.
  EXPECT_NE(errors.text().find("## bigger stack 256\n"), std::string::npos);
  // Growing keeps every earlier value at its old index.
  for (int i = 0; i < 128; i++) ASSERT_EQ(vmSlot(ctx, i), mkInt(i));
  vmDrop(ctx, 128);
  EXPECT_EQ(ctx->sp, -1);
  EXPECT_EQ(vmSlot(ctx, 0), NIL) << "dropped slots are reset to nil";
}

TEST_F(HeapTest, MakeTupleTakesTopValuesDeepestFirst) {
  vmPush(ctx, mkInt(9));
  // With one value on the stack, a tuple of 0 takes nothing and is pushed above it, so sp goes
  // from 0 to 1.
  Value empty = vmMakeTuple(ctx, 0);
  ASSERT_NE(empty, 0);
  EXPECT_EQ(ctx->sp, 1);
  EXPECT_EQ(blockLength(vm, empty), 0u);
  vmDrop(ctx, 1);

  vmPush(ctx, mkInt(1));
  vmPush(ctx, NIL);
  vmPush(ctx, mkInt(3));
  // The three values at slots 1 to 3 are replaced by the tuple at slot 1; the deepest becomes
  // element 0, and slot 2, now above the top, reads as nil.
  Value t = vmMakeTuple(ctx, 3);
  EXPECT_EQ(ctx->sp, 1);
  EXPECT_EQ(vmTop(ctx), t);
  EXPECT_EQ(vmSlot(ctx, 0), mkInt(9));
  EXPECT_EQ(vmSlot(ctx, 2), NIL);
  ASSERT_EQ(blockLength(vm, t), 3u);
  EXPECT_EQ(arraySlots(vm, t)[0], mkInt(1));
  EXPECT_EQ(arraySlots(vm, t)[1], NIL);
  EXPECT_EQ(arraySlots(vm, t)[2], mkInt(3));
}

TEST_F(HeapTest, StringsCarryCountBytesAndNul) {
  struct Case {
    const char* bytes;
    int count;
    uint32_t words;
  } cases[] = {{"", 0, 2}, {"abc", 3, 2}, {"abcd", 4, 3}, {"a\0b", 3, 2}};
  for (const Case& c : cases) {
    Value s = vmPushString(c.count, ctx, c.bytes);
    ASSERT_NE(s, 0);
    EXPECT_EQ(blockKind(vm, s), KIND_STRING);
    EXPECT_EQ(blockLength(vm, s), c.words) << c.count;
    EXPECT_EQ(stringLength(vm, s), c.count);
    EXPECT_EQ(std::memcmp(stringBytes(vm, s), c.bytes, size_t(c.count)), 0);
    // A NUL follows the bytes at index count even when the source has none there.
    EXPECT_EQ(stringBytes(vm, s)[c.count], 0);
  }
  Value c = vmPushCString("hello", ctx);
  EXPECT_EQ(stringLength(vm, c), 5);
}

TEST_F(HeapTest, RequestsBeyondTheBlockLimitGiveNoBlock) {
  ::testing::internal::CaptureStdout();
  // A 1<<30 array, a 0x7FFFFFFF string and a negative count all give 0 instead of a block; the
  // first failure is printed to stdout with 1073741824, that is 1<<30, as checked below.
  EXPECT_EQ(heapAlloc(KIND_ARRAY, int64_t(1) << 30, vm), 0);
  EXPECT_EQ(heapAlloc(KIND_STRING, 0x7FFFFFFF, vm), 0);
  EXPECT_EQ(heapAlloc(KIND_ARRAY, -1, vm), 0);
  int sp = ctx->sp;
  // A 2^32-byte string fails too, yet the push still leaves nil on the stack.
  EXPECT_EQ(vmPushString(int64_t(1) << 32, ctx, nullptr), 0);
  EXPECT_EQ(ctx->sp, sp + 1) << "a failed push still leaves one value";
  EXPECT_EQ(vmTop(ctx), NIL);
  std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("malloc 1073741824 returns null\n"), std::string::npos) << out;
}

// The finaliser adds one to the int that the host pointer names, so a test can count
// finalisations.
const ForeignType COUNTED{"counted", [](VmInstance*, void* host) { ++*static_cast<int*>(host); }, nullptr};
const ForeignType OTHER{"other", nullptr, nullptr};

TEST_F(HeapTest, ForeignBlockKeepsItsHostFields) {
  int record = 0;
  Value f = vmPushForeign(ctx, &record, &COUNTED);
  ASSERT_NE(f, 0);
  EXPECT_EQ(blockHeader(vm, f), 14u);
  ForeignPayload p = foreignGet(vm, f);
  EXPECT_EQ(p.host, &record);
  EXPECT_EQ(p.type, &COUNTED);
  vmDrop(ctx, 1);
  // After the drop nothing roots the block; the two cycles collect it and run its finaliser.
  finishCycle();
  finishCycle();
  EXPECT_EQ(record, 1) << "finalised once, while the record still exists";
}

// Natives reach a record only through its own type; a killed object is dead
// for them and for the collector.
TEST_F(HeapTest, ForeignRecordsAreFoundByTypeAndKilledOnce) {
  int record = 0;
  Value f = vmPushForeign(ctx, &record, &COUNTED);
  Value s = vmPushCString("not a record", ctx);
  EXPECT_EQ(foreignHost(vm, f, COUNTED), &record);
  EXPECT_EQ(foreignHost(vm, f, OTHER), nullptr);
  EXPECT_EQ(foreignHost(vm, s, COUNTED), nullptr);
  EXPECT_EQ(foreignHost(vm, NIL, COUNTED), nullptr);
  EXPECT_EQ(foreignHost(vm, mkInt(7), COUNTED), nullptr);
  // Kill checks the type as foreignHost does; with the wrong type it leaves the record alone and
  // returns false.
  EXPECT_FALSE(foreignKill(vm, f, OTHER));
  // A kill with the right type runs the finaliser at once; afterwards a second kill fails and
  // lookups give null.
  EXPECT_TRUE(foreignKill(vm, f, COUNTED));
  EXPECT_EQ(record, 1);
  EXPECT_FALSE(foreignKill(vm, f, COUNTED));
  EXPECT_EQ(foreignHost(vm, f, COUNTED), nullptr);
  vmDrop(ctx, 2);
  finishCycle();
  finishCycle();
  EXPECT_EQ(record, 1) << "the collector does not finalise a dead object again";
}

TEST_F(HeapTest, FreedMemoryIsReused) {
  finishCycle();
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 20000; i++) (void)heapAlloc(KIND_ARRAY, 1 + i % 7, vm);
    (void)heapAlloc(KIND_ARRAY, 100000, vm);
    finishCycle();
    finishCycle();
  }
  // The first four rounds of garbage bring the arena to its working size; later rounds of the same
  // pattern must fit in freed ranges, leaving used() unchanged.
  uint64_t used = vm->arena.used();
  for (int round = 0; round < 4; round++) {
    for (int i = 0; i < 20000; i++) (void)heapAlloc(KIND_ARRAY, 1 + i % 7, vm);
    (void)heapAlloc(KIND_ARRAY, 100000, vm);
    finishCycle();
    finishCycle();
  }
  EXPECT_EQ(vm->arena.used(), used);
}

TEST_F(HeapTest, StackDumpShowsTheTopTenSlots) {
  for (int i = 0; i < 9; i++) vmPush(ctx, mkInt(i));
  vmPush(ctx, NIL);
  vmPush(ctx, mkInt(-5));
  // The literal is split because a hex escape is greedy: "\x01c" would be the single byte 0x1C.
  Value s = vmPushString(4, ctx, "ab\x01" "c");
  vmPush(ctx, mkInt(1));
  Value inner = vmMakeTuple(ctx, 0);
  vmPush(ctx, vmSlot(ctx, 11));  // s again
  (void)inner;
  // The tuple takes slots 12 to 14 (1, the empty tuple, s) and sits at slot 12 on top.
  Value t = vmMakeTuple(ctx, 3);
  // Only the text that the dump appends is compared.
  std::string before = errors.text();
  stackDump(ctx);
  char expected[512];
  // The dump lists the ten highest slots, 3 to 12; a tuple shows as its value minus one in hex, a
  // nested tuple's contents as "...", and the unprintable byte in s as a dot.
  std::snprintf(expected, sizeof expected,
                "\nStack : 10/12\n"
                ">  3 :  3\n>  4 :  4\n>  5 :  5\n>  6 :  6\n>  7 :  7\n>  8 :  8\n"
                ">  9 :  nil\n"
                "> 10 :  -5\n"
                "> 11 :  ....ab.c....\n"
                "> 12 :  (%x)[ 1 (%x)[ ... ] ....ab.c.... ]\n",
                uint32_t(t) - 1, uint32_t(inner) - 1);
  EXPECT_EQ(errors.text().substr(before.size()), expected);
  (void)s;
}

}  // namespace
}  // namespace velta::testing

#ifdef VELTA_ASAN
// Free ranges are poisoned for the sanitizer; the poison must go with the
// arena, or a later mapping at the same addresses (a font file mapped by a
// library) reads as a use of freed memory.
TEST(ArenaTest, LeavesNoPoisonBehind) {
  uint8_t* base;
  uint64_t used;
  {
    velta::Arena arena;
    ASSERT_TRUE(arena.ok());
    uint32_t small = arena.alloc(8), large = arena.alloc(4096);
    arena.alloc(8);  // keeps the freed ranges from joining the free space at the top
    arena.free(small, 8);
    arena.free(large, 4096);
    // The range is read while the arena lives so it can be checked after the destructor has run.
    base = arena.base();
    used = arena.used();
    ASSERT_NE(__asan_region_is_poisoned(base, used), nullptr);
  }
  // Destroying the arena must clear the poison over the whole range it used.
  EXPECT_EQ(__asan_region_is_poisoned(base, used), nullptr);
}
#endif
