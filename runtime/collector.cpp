// The incremental collector's state machine.
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

namespace velta {

// Work is counted in wrapping 32-bit arithmetic.
static inline void addWork(VmInstance* vm, int work) {
  vm->cycleWork = static_cast<int32_t>(static_cast<uint32_t>(vm->cycleWork) + static_cast<uint32_t>(work));
}

void gcBeginCycle(VmInstance* vm) {
  vm->sweepCursor = vm->allBlocks;
  vm->allBlocks = 0;
  vm->wordsAtCycleStart = vm->wordCount;
  vm->blocksAtCycleStart = vm->blockCount;
  uint32_t black = vm->blackColour;
  vm->blackColour = vm->whiteColour;
  vm->whiteColour = black;
  vm->gcPhase = GC_MARKING;
  vm->greyList = 0;
  vm->cycleFreed = 0;
  vm->cycleWork = 0;
  vm->cycleEnded = 0;
  if (vm->roots) {
    blockWords(vm, vm->roots)[1] = 0;
    vm->greyList = static_cast<uint32_t>(vm->roots);
  }
  for (ExecContext* c = vm->mainContext; c; c = c->next) {
    blockWords(vm, c->stack)[1] = vm->greyList;
    vm->greyList = static_cast<uint32_t>(c->stack);
  }
}

// Slots scanned per marking step. A larger array is coloured black when popped
// and scanned over several steps; values stored meanwhile are greyed by the
// barrier, and values copied out of its unscanned part by the push that copies
// them, so nothing it holds is missed.
constexpr uint32_t SCAN_PIECE = 256;

// Greys the white blocks that slots from ... to-1 refer to.
static inline void greySlots(VmInstance* vm, const Value* slots, uint32_t from, uint32_t to) {
  const uint32_t white = vm->whiteColour;
  uint32_t grey = vm->greyList;
  for (uint32_t i = from; i < to; i++) {
    Value v = slots[i];
    if (!isRef(v)) continue;
    uint32_t* c = blockWords(vm, v);
    if (c[1] == white) {
      c[1] = grey;
      grey = static_cast<uint32_t>(v);
    }
  }
  vm->greyList = grey;
}

// The slots of an array that can hold values: all of them, except for a
// context's stack, whose slots above the top are dead (returns leave them as
// they were; a push overwrites one before it is read again).
static uint32_t liveSlots(VmInstance* vm, Value ref, uint32_t length) {
  for (ExecContext* c = vm->mainContext; c; c = c->next)
    if (c->stack == ref) return uint32_t(c->sp + 1) < length ? uint32_t(c->sp + 1) : length;
  return length;
}

static void scanPiece(VmInstance* vm) {
  uint32_t* b = blockWords(vm, static_cast<Value>(vm->scanBlock));
  Value* slots = reinterpret_cast<Value*>(b + HEADER_WORDS);
  uint32_t from = vm->scanNext, n = liveSlots(vm, static_cast<Value>(vm->scanBlock), b[0] >> 2);
  if (from > n) from = n;
  uint32_t to = n - from > SCAN_PIECE ? from + SCAN_PIECE : n;
  greySlots(vm, slots, from, to);
  if (to == n)
    vm->scanBlock = 0;
  else
    vm->scanNext = to;
}

static void markStep(VmInstance* vm) {
  if (vm->scanBlock) {
    scanPiece(vm);
    return;
  }
  Value ref = static_cast<Value>(vm->greyList);
  uint32_t* b = blockWords(vm, ref);
  vm->greyList = b[1];
  b[1] = vm->blackColour;
  uint32_t header = b[0];
  switch (header & 3) {
    case KIND_ARRAY: {
      uint32_t n = liveSlots(vm, ref, header >> 2);
      if (n <= SCAN_PIECE) {
        greySlots(vm, reinterpret_cast<Value*>(b + HEADER_WORDS), 0, n);
        break;
      }
      vm->scanBlock = static_cast<uint32_t>(ref);
      vm->scanNext = 0;
      scanPiece(vm);
      break;
    }
    case KIND_FOREIGN: {
      ForeignPayload p = foreignGet(vm, ref);
      if (p.host && p.type->marker) p.type->marker(vm, p.host);
      break;
    }
    default:
      break;
  }
}

static uint32_t physicalWords(uint32_t header) {
  return HEADER_WORDS + ((header & 3) == KIND_FOREIGN ? FOREIGN_PAYLOAD_WORDS : header >> 2);
}

static void sweepStep(VmInstance* vm) {
  Value ref = static_cast<Value>(vm->sweepCursor);
  uint32_t* b = blockWords(vm, ref);
  vm->sweepCursor = b[2];
  // Sweeping walks a list in allocation order, not address order: fetch the next block early.
  if (b[2]) __builtin_prefetch(vm->heapBase + b[2] - 1, 1);
  if (b[1] == vm->blackColour) {
    b[2] = vm->allBlocks;
    vm->allBlocks = static_cast<uint32_t>(ref);
    return;
  }
  uint32_t header = b[0];
  vm->cycleFreed++;
  vm->blockCount--;
  vm->wordCount -= static_cast<int32_t>(header >> 2);
  if ((header & 3) == KIND_FOREIGN) {
    ForeignPayload p = foreignGet(vm, ref);
    if (p.host && p.type->finaliser) p.type->finaliser(vm, p.host);
  }
  vm->arena.free(static_cast<uint32_t>(ref) - 1, physicalWords(header));
}

static void endCycle(VmInstance* vm) {
  int32_t budget = vm->cycleWork / (vm->cycleFreed + 1);
  vm->stepBudget = budget < 10 ? 10 : budget > 1000 ? 1000 : budget;
  vm->cycleEnded = 1;
  if (vm->logger->shows(LOG_MACHINE)) {
    int percent = vm->blocksAtCycleStart
                      ? static_cast<int>(static_cast<float>(vm->cycleFreed) * 100.0f /
                                         static_cast<float>(vm->blocksAtCycleStart))
                      : vm->cycleFreed * 100;
    bool mega = vm->wordCount >= 0x40000;
    logPrint(vm, LOG_MACHINE, mega ? "#GC : %d(%d/%d->%d) %dM %d%c\n" : "#GC : %d(%d/%d->%d) %dk %d%c\n",
             vm->cycleWork, vm->cycleFreed, vm->blocksAtCycleStart, vm->stepBudget,
             mega ? vm->wordCount >> 18 : vm->wordCount >> 8, percent, '%');
  }
  gcBeginCycle(vm);
}

void gcStep(int work, VmInstance* vm) {
  addWork(vm, work);
  if (vm->gcPhase == GC_MARKING) {
    if (vm->greyList == 0 && vm->scanBlock == 0)
      vm->gcPhase = GC_SWEEPING;
    else
      markStep(vm);
  } else if (vm->sweepCursor) {
    sweepStep(vm);
  } else {
    endCycle(vm);
  }
}

// Exactly gcStep(1) repeated, without the call and dispatch per block.
void gcFinishCycle(VmInstance* vm) {
  while (vm->gcPhase == GC_MARKING) {
    addWork(vm, 1);
    if (vm->greyList == 0 && vm->scanBlock == 0)
      vm->gcPhase = GC_SWEEPING;
    else
      markStep(vm);
  }
  while (vm->sweepCursor) {
    addWork(vm, 1);
    sweepStep(vm);
  }
  addWork(vm, 1);
  endCycle(vm);
}

}  // namespace velta
