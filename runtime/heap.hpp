// Heap blocks and the stack: block access, allocation, foreign objects, and
// the interface through which the interpreter and every native allocate and
// store (each store through the collector's barrier).
#pragma once
#include <cstdarg>
#include <cstdint>

#include "runtime/collector.hpp"

namespace velta {

// ---- block access -------------------------------------------------------

inline uint32_t* blockWords(const VmInstance* vm, Value ref) { return blockAt(vm->heapBase, ref); }
inline uint32_t blockHeader(const VmInstance* vm, Value ref) { return blockWords(vm, ref)[0]; }
inline uint32_t blockLength(const VmInstance* vm, Value ref) { return blockHeader(vm, ref) >> 2; }
inline uint32_t blockKind(const VmInstance* vm, Value ref) { return blockHeader(vm, ref) & 3; }
inline Value* arraySlots(const VmInstance* vm, Value ref) {
  return reinterpret_cast<Value*>(blockWords(vm, ref) + HEADER_WORDS);
}
inline int32_t stringLength(const VmInstance* vm, Value ref) {
  return static_cast<int32_t>(blockWords(vm, ref)[HEADER_WORDS]);
}
inline char* stringBytes(const VmInstance* vm, Value ref) {
  return reinterpret_cast<char*>(blockWords(vm, ref) + HEADER_WORDS + 1);
}

// The kind of host record a foreign block holds. The finaliser releases the
// record and runs once: when the collector frees the block, or when a destroy
// native kills the object (foreignKill). The marker greys the program values
// the record holds; none when it holds none. Natives find a record only
// through its type (foreignHost), so a value of another kind, forged by a
// bytecode file that carries no types, reads as nil.
struct ForeignType {
  const char* name;
  Finaliser finaliser;
  Marker marker;
};

// Foreign payload at host width (unaligned-safe): the record, none once the
// object is dead, and its type.
struct ForeignPayload {
  void* host;
  const ForeignType* type;
};
static_assert(sizeof(ForeignPayload) == 4 * FOREIGN_PAYLOAD_WORDS);
inline ForeignPayload foreignGet(const VmInstance* vm, Value ref) {
  ForeignPayload p;
  std::memcpy(&p, blockWords(vm, ref) + HEADER_WORDS, sizeof p);
  return p;
}
inline void foreignSet(const VmInstance* vm, Value ref, const ForeignPayload& p) {
  std::memcpy(blockWords(vm, ref) + HEADER_WORDS, &p, sizeof p);
}
// The record of v when v is a live foreign object of `type`, else none.
inline void* foreignHost(const VmInstance* vm, Value v, const ForeignType& type) {
  if (!isRef(v) || blockKind(vm, v) != KIND_FOREIGN) return nullptr;
  ForeignPayload p = foreignGet(vm, v);
  return p.type == &type ? p.host : nullptr;
}
// Kills a live foreign object of `type` now: the record is forgotten before
// its finaliser runs, so nothing reaches it again. False when v is not one.
bool foreignKill(VmInstance* vm, Value v, const ForeignType& type);

// ---- allocation ---------------------------------------------------------------

// The forced collection: when a cycle has let the block count double past a
// quarter megaword of heap, the allocator finishes two cycles before going on.
inline bool forcedCollectionDue(const VmInstance* vm) {
  return int64_t(vm->blockCount) > 2 * int64_t(vm->blocksAtCycleStart) && vm->wordCount > 0x40000;
}

// Allocates a block of `length` payload words (array slots nil), born black,
// at the head of allBlocks. Returns 0 (none) on failure, after printing
// "malloc %d returns null\n". Any allocation may run collector steps.
[[nodiscard]] inline Value heapAlloc(uint32_t kind, int64_t length, VmInstance* vm);
// The same for an array whose caller fills every slot before anything else
// runs (no collector step or allocation in between): its slots are not set to nil.
[[nodiscard]] inline Value heapAllocToFill(int64_t length, VmInstance* vm);

// Everything but the common case: stress steps, forced collections, foreign
// blocks, large or impossible sizes, a full size class.
[[nodiscard]] Value heapAllocSlow(uint32_t kind, int64_t length, VmInstance* vm, bool nilSlots);

// Links a fresh range at `off` into the block list as a block, born black;
// an array's slots are set to nil unless its caller fills them (nilSlots false).
inline Value heapInitBlock(VmInstance* vm, uint32_t off, uint32_t kind, uint32_t length, bool nilSlots) {
  uint32_t* b = reinterpret_cast<uint32_t*>(vm->heapBase + off);
  b[0] = mkHeader(length, BlockKind(kind));
  b[1] = vm->blackColour;
  b[2] = vm->allBlocks;
  Value ref = static_cast<Value>(off + 1);
  vm->allBlocks = static_cast<uint32_t>(ref);
  vm->blockCount++;
  vm->wordCount += static_cast<int32_t>(length);
  if (kind == KIND_ARRAY && nilSlots) {
    // Two nil slots per store: most arrays are pairs and small tuples.
    uint8_t* slots = reinterpret_cast<uint8_t*>(b + HEADER_WORDS);
    constexpr uint64_t NIL_PAIR = (uint64_t(NIL) << 32) | uint32_t(NIL);
    uint32_t i = 0;
    for (; i + 2 <= length; i += 2) std::memcpy(slots + 4 * i, &NIL_PAIR, 8);
    if (i < length) reinterpret_cast<Value*>(slots)[i] = NIL;
  }
  return ref;
}

[[gnu::always_inline]] inline Value heapAllocBlock(uint32_t kind, int64_t length, VmInstance* vm, bool nilSlots) {
  // The slow path's forced collection needs both of its conditions.
  if (vm->gcStress || forcedCollectionDue(vm) ||
      kind == KIND_FOREIGN ||
      static_cast<uint64_t>(length) > Arena::SMALL_WORDS - HEADER_WORDS) [[unlikely]]
    return heapAllocSlow(kind, length, vm, nilSlots);
  uint32_t off = vm->arena.allocSmall(HEADER_WORDS + static_cast<uint32_t>(length));
  if (!off) [[unlikely]]
    return heapAllocSlow(kind, length, vm, nilSlots);
  return heapInitBlock(vm, off, kind, static_cast<uint32_t>(length), nilSlots);
}

inline Value heapAlloc(uint32_t kind, int64_t length, VmInstance* vm) {
  return heapAllocBlock(kind, length, vm, true);
}
inline Value heapAllocToFill(int64_t length, VmInstance* vm) {
  return heapAllocBlock(KIND_ARRAY, length, vm, false);
}

void vmGrowStack(ExecContext* ctx);
// Sets the slots of a stack block above sp to nil: a block that stops being a
// context's stack is scanned whole, and the slots above a top are left stale.
void clearDeadSlots(VmInstance* vm, Value stack, int sp);

// Only reached when the stack could not grow: the value is dropped and the
// instance remembers the failure (memoryFailed).
Value vmPushFull(ExecContext* ctx, Value v);

inline Value vmPush(ExecContext* ctx, Value v) {
  VmInstance* vm = ctx->vm;
  uint32_t length = blockLength(vm, ctx->stack);
  if (static_cast<uint32_t>(ctx->sp + 1) >= length) [[unlikely]]
    return vmPushFull(ctx, v);
  arraySlots(vm, ctx->stack)[++ctx->sp] = v;
  writeBarrier(vm, v);
  if (static_cast<uint32_t>(ctx->sp) >= length - 1) vmGrowStack(ctx);
  return v;
}

inline void vmDrop(ExecContext* ctx, int n) {
  Value* slots = arraySlots(ctx->vm, ctx->stack);
  while (n-- > 0) slots[ctx->sp--] = NIL;
}

inline Value& vmSlot(ExecContext* ctx, int index) { return arraySlots(ctx->vm, ctx->stack)[index]; }
inline Value vmTop(ExecContext* ctx) { return vmSlot(ctx, ctx->sp); }

inline void storeSlot(Value v, VmInstance* vm, int index, Value array) {
  arraySlots(vm, array)[index] = v;
  writeBarrier(vm, v);
}

// The top n values become one array (deepest first). Returns the array, or 0
// when it cannot be allocated (then the n values are replaced by nil).
Value vmMakeTuple(ExecContext* ctx, int n);
// Pushes a byte string of `count` bytes (copied when `bytes` is given). When it
// cannot be allocated, pushes nil and returns 0.
Value vmPushString(int64_t count, ExecContext* ctx, const void* bytes);
Value vmPushCString(const char* text, ExecContext* ctx);
// Pushes a foreign block of `type` over `host`. When it cannot be allocated,
// pushes nil, runs the finaliser at once (nothing would ever reach the host
// record) and returns 0.
Value vmPushForeign(ExecContext* ctx, void* host, const ForeignType* type);
// Adds `block` at the head of the root chain.
int registerRoot(VmInstance* vm, Value block);

void stackDump(ExecContext* ctx);

// Keeps the context's stack depth: whatever a native pushes to keep blocks
// reachable while it allocates more is dropped when the guard ends.
class StackGuard {
 public:
  explicit StackGuard(ExecContext* ctx) : ctx_(ctx), sp_(ctx->sp) {}
  ~StackGuard() { vmDrop(ctx_, ctx_->sp - sp_); }
  StackGuard(const StackGuard&) = delete;
  StackGuard& operator=(const StackGuard&) = delete;
 private:
  ExecContext* ctx_;
  int sp_;
};

}  // namespace velta
