// The incremental mark-and-sweep collector.
//
// Invariant: while marking, a black block never points to a white one. Every
// store of a value into a stack slot, array slot, global or the event table
// goes through writeBarrier (below), which greys a white target; blocks
// allocated during a cycle are born black.
//
// Colours are two alternating values exchanged at each cycle start, so that the
// survivors of the last cycle (black then) are white for the new one untouched.
// A grey block's colour word is the link to the next grey block (0 ends it).
//
// A cycle: marking (one grey block scanned per step) -> sweeping (one block of
// the previous cycle's list per step) -> cycle line -> next cycle. Roots are the
// root chain and the stack block of every execution context; values held by host
// records are reached through the markers of their foreign blocks.
//
// Finalisers run inside sweeping steps: they release host resources and must not
// allocate heap blocks.
#pragma once
#include <algorithm>
#include "runtime/instance.hpp"

namespace velta {

// ---- the write barrier: every store of a reference goes through these ------

// Greys the block of reference v if it is white; only while marking.
[[gnu::always_inline]] inline void greyIfWhite(VmInstance* vm, Value v) {
  uint32_t* b = blockAt(vm->heapBase, v);
  if (b[1] == vm->whiteColour) {
    b[1] = vm->greyList;
    vm->greyList = static_cast<uint32_t>(v);
  }
}

// While marking, a stored reference to a white block greys that block
// (insertion barrier; the container's colour is not consulted). The
// interpreter keeps `marking` in a register, since the phase only changes
// inside its calls out.
[[gnu::always_inline]] inline void barrierIf(bool marking, VmInstance* vm, Value v) {
  if (marking && isRef(v)) [[unlikely]]
    greyIfWhite(vm, v);
}
inline void writeBarrier(VmInstance* vm, Value v) { barrierIf(vm->gcPhase == GC_MARKING, vm, v); }

// ---- steps ------------------------------------------------------------------

void gcBeginCycle(VmInstance* vm);
// One unit of work (one block scanned or swept, or the end of the cycle),
// accounting `work` instructions to the cycle.
void gcStep(int work, VmInstance* vm);
// Runs the current cycle to its end; the next cycle has begun when it returns.
void gcFinishCycle(VmInstance* vm);
// Frees every block unreachable now: the cycle under way may already have
// marked a block dropped late, so it is finished and a whole cycle follows.
inline void gcCollectAll(VmInstance* vm) {
  gcFinishCycle(vm);
  gcFinishCycle(vm);
}

// Foreign objects holding memory outside the heap report it here (negative
// when freed). A program that makes and drops large ones allocates few blocks,
// so no cycle would come to free them: once the bytes made since the last
// forced collection pass the larger of 256 MiB and the bytes that collection
// left held, gcCollectForForeignBytes collects all. Call it where a
// collection may run.
inline void gcForeignBytes(VmInstance* vm, int64_t bytes) {
  vm->foreignBytesHeld += bytes;
  if (bytes > 0) vm->foreignBytesSinceCycle += bytes;
}
inline void gcCollectForForeignBytes(VmInstance* vm) {
  constexpr int64_t FLOOR = int64_t(256) << 20;
  if (vm->foreignBytesSinceCycle <= std::max(FLOOR, vm->foreignBytesKept)) return;
  gcCollectAll(vm);
  vm->foreignBytesSinceCycle = 0;
  vm->foreignBytesKept = vm->foreignBytesHeld;
}

}  // namespace velta
