// The virtual machine instance, its execution contexts, and the stack and heap
// interface through which the interpreter and every native allocate and store.
#pragma once
#include <cstdint>

#include "runtime/arena.hpp"
#include "runtime/errors.hpp"
#include "runtime/logger.hpp"
#include "runtime/value.hpp"

namespace velta {

struct VmInstance;
struct ExecContext;
struct PathContext;
struct ProgramContext;
struct HookWindow;
struct NativeRow;
namespace compiler { struct CompilerState; }

using Finaliser = void (*)(VmInstance*, void* host);
using Marker = void (*)(VmInstance*, void* host);
using CleanupFn = void (*)(VmInstance*, void* arg);
using MessageHandlerFn = int (*)(VmInstance*, void* userData, int message, intptr_t p1, intptr_t p2);

struct ExecContext {
  VmInstance* vm;
  Value stack;  // array block
  int sp;       // index of the top slot, -1 when empty
  ExecContext* next;
};

struct MessageHandler {
  void* userData;
  int messageId;
  MessageHandlerFn handler;
  MessageHandler* next;
};

struct CleanupHook {
  CleanupFn function;
  void* argument;
  CleanupHook* next;
};

// State of the fallback random generator (drand48's recurrence on 64 bits).
struct PrngState {
  uint64_t s = 0x1234ABCD330Eull;
};

struct VmInstance {
  uint32_t allBlocks = 0;      // blocks allocated since the current cycle began
  uint32_t sweepCursor = 0;    // the previous cycle's blocks still to sweep
  Value roots = 0;             // first root block [root, next], 0 when none
  int gcPhase = 0;             // 1 marking, 2 sweeping
  uint32_t greyList = 0;       // first grey block, 0 when none
  int32_t blockCount = 0;
  int32_t wordCount = 0;
  int32_t stepBudget = 20;
  int32_t blocksAtCycleStart = 0;
  int32_t wordsAtCycleStart = 0;
  int32_t cycleWork = 0;
  int32_t cycleFreed = 0;
  int32_t cycleEnded = 0;
  uint32_t blackColour = 2;
  uint32_t whiteColour = 3;
  ExecContext* mainContext = nullptr;
  ExecContext* callbackContext = nullptr;
  int stopCode = 0;
  int verbose = 0;
  int dump = 0;
  Value logRoot = NIL;         // [error file, output file]
  Value eventTable = NIL;      // 257 slots
  int nextEventKind = 0;
  int hasWindowSupport = 0;
  HookWindow* hookWindow = nullptr;
  MessageHandler* messageHandlers = nullptr;
  int nextMessageId = 1024;
  CleanupHook* cleanupHooks = nullptr;
  void* instanceHandle = nullptr;
  PathContext* paths = nullptr;
  Logger* logger = nullptr;
  compiler::CompilerState* compiler = nullptr;
  ProgramContext* program = nullptr;

  // Host-side state.
  uint8_t* heapBase = nullptr;  // == arena.base(), cached for block access
  Arena arena;
  PrngState prng;
  bool gcStress = false;        // a collector step before every allocation
  // A large array is marked in pieces: the one being scanned and its next slot.
  uint32_t scanBlock = 0;
  uint32_t scanNext = 0;
  bool memoryFailed = false;    // a stack could not grow; the interpreter reports -1
  // Owners outside the runtime release these at teardown.
  void (*freeCompiler)(compiler::CompilerState*) = nullptr;
  // Declares a native to the compiler while sources are being compiled: 0 or -5.
  int (*declareNative)(VmInstance*, const NativeRow&) = nullptr;
  void (*destroyHookWindow)(VmInstance*) = nullptr;
};

// Creates an instance: heap, first collector cycle, main context, compiler
// state, program context, event table and log root. Returns none when the
// heap cannot be reserved.
VmInstance* vmCreate(PathContext* paths, Logger* logger);
// Frees everything, finalising every foreign object.
void vmFree(VmInstance* vm);

// ---- block access -------------------------------------------------------

inline uint32_t* blockWords(const VmInstance* vm, Value ref) {
  return reinterpret_cast<uint32_t*>(vm->heapBase + (static_cast<uint32_t>(ref) - 1));
}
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

// ---- write barrier ------------------------------------------------------

// Greys the block of reference v if it is white; only while marking.
[[gnu::always_inline]] inline void greyIfWhite(VmInstance* vm, Value v) {
  uint32_t* b = blockWords(vm, v);
  if (b[1] == vm->whiteColour) {
    b[1] = vm->greyList;
    vm->greyList = static_cast<uint32_t>(v);
  }
}

// While marking, a stored reference to a white block greys that block
// (insertion barrier; the container's colour is not consulted).
inline void writeBarrier(VmInstance* vm, Value v) {
  if (isRef(v) && vm->gcPhase == 1) greyIfWhite(vm, v);
}

// ---- heap and stack interface ---------------------------------------------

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
  if (vm->gcStress ||
      (int64_t(vm->blockCount) > 2 * int64_t(vm->blocksAtCycleStart) && vm->wordCount > 0x40000) ||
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

inline void logPrint(VmInstance* vm, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
inline void logPrint(VmInstance* vm, int level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logPrintV(vm->logger, level, format, args);
  va_end(args);
}

void addCleanupHook(VmInstance* vm, CleanupFn function, void* argument);

}  // namespace velta
