// Block allocation and the stack interface used by the interpreter and natives.
#include <cstdio>
#include <cstdlib>

#include "runtime/collector.hpp"
#include "runtime/heap.hpp"

namespace velta {

Value heapAllocSlow(uint32_t kind, int64_t length, VmInstance* vm, bool nilSlots) {
  if (vm->gcStress) gcStep(1, vm);
  if (forcedCollectionDue(vm)) {
    logPrint(vm, LOG_DEBUG, "force gc\n");
    gcFinishCycle(vm);
    gcFinishCycle(vm);
  }
  uint32_t off = 0;
  // Beyond the block limit there is no block, exactly as when memory runs out.
  if (length >= 0 && length <= MAX_BLOCK_WORDS) {
    uint32_t payload = kind == KIND_FOREIGN ? FOREIGN_PAYLOAD_WORDS : uint32_t(length);
    off = vm->arena.alloc(HEADER_WORDS + payload);
  }
  if (!off) {
    printf("malloc %d returns null\n", static_cast<int>(length));
    return 0;
  }
  return heapInitBlock(vm, off, kind, uint32_t(length), nilSlots);
}

void clearDeadSlots(VmInstance* vm, Value stack, int sp) {
  Value* slots = arraySlots(vm, stack);
  for (uint32_t i = uint32_t(sp + 1), n = blockLength(vm, stack); i < n; i++) slots[i] = NIL;
}

void vmGrowStack(ExecContext* ctx) {
  VmInstance* vm = ctx->vm;
  uint32_t length = blockLength(vm, ctx->stack);
  if (length > MAX_STACK_SLOTS / 2) return;  // the next push finds the stack full
  Value grown = heapAlloc(KIND_ARRAY, int64_t(length) * 2, vm);
  if (!grown) return;  // the next push finds the stack full
  Value* from = arraySlots(vm, ctx->stack);
  Value* to = arraySlots(vm, grown);
  // The new stack is born black: its copied values must be grey or black too.
  for (int i = 0; i <= ctx->sp; i++) {
    to[i] = from[i];
    writeBarrier(vm, from[i]);
  }
  // A scan of the old stack in pieces ends here: the copy greyed every live
  // value, and the old slots above the top are dead and may name freed blocks.
  if (vm->scanBlock == static_cast<uint32_t>(ctx->stack)) vm->scanBlock = 0;
  // No longer a context's stack, the old block is scanned whole if it is grey:
  // its dead slots above the top (pops leave them) must not name freed blocks.
  clearDeadSlots(vm, ctx->stack, ctx->sp);
  ctx->stack = grown;
  logPrint(vm, LOG_DEBUG, "## bigger stack %d\n", static_cast<int>(length * 2));
}

Value vmPushFull(ExecContext* ctx, Value v) {
  (void)v;
  ctx->vm->memoryFailed = true;
  return NIL;
}

Value vmMakeTuple(ExecContext* ctx, int n) {
  VmInstance* vm = ctx->vm;
  Value tuple = heapAllocToFill(n, vm);
  if (!tuple) {
    vmDrop(ctx, n);
    vmPush(ctx, NIL);
    return 0;
  }
  Value* from = arraySlots(vm, ctx->stack) + (ctx->sp - n + 1);
  Value* to = arraySlots(vm, tuple);
  for (int i = 0; i < n; i++) {
    to[i] = from[i];
    writeBarrier(vm, from[i]);
  }
  vmDrop(ctx, n);
  vmPush(ctx, tuple);
  return tuple;
}

Value vmPushString(int64_t count, ExecContext* ctx, const void* bytes) {
  VmInstance* vm = ctx->vm;
  Value s = count >= 0 ? heapAlloc(KIND_STRING, (count >> 2) + 2, vm) : 0;
  if (!s) {
    if (count < 0) printf("malloc %d returns null\n", static_cast<int>(count));
    vmPush(ctx, NIL);
    return 0;
  }
  uint32_t* payload = blockWords(vm, s) + HEADER_WORDS;
  payload[0] = static_cast<uint32_t>(count);
  payload[blockLength(vm, s) - 1] = 0;  // NUL and padding
  if (bytes) std::memcpy(payload + 1, bytes, size_t(count));
  reinterpret_cast<char*>(payload + 1)[count] = 0;
  vmPush(ctx, s);
  return s;
}

Value vmPushCString(const char* text, ExecContext* ctx) {
  return vmPushString(int64_t(std::strlen(text)), ctx, text);
}

Value vmPushForeign(ExecContext* ctx, void* host, const ForeignType* type) {
  VmInstance* vm = ctx->vm;
  Value f = heapAlloc(KIND_FOREIGN, FOREIGN_LENGTH, vm);
  if (!f) {
    if (type->finaliser) type->finaliser(vm, host);
    vmPush(ctx, NIL);
    return 0;
  }
  // Filled before the push: a push may grow the stack and run a marking step.
  foreignSet(vm, f, ForeignPayload{host, type});
  vmPush(ctx, f);
  return f;
}

bool foreignKill(VmInstance* vm, Value v, const ForeignType& type) {
  void* host = foreignHost(vm, v, type);
  if (!host) return false;
  foreignSet(vm, v, ForeignPayload{nullptr, &type});
  if (type.finaliser) type.finaliser(vm, host);
  return true;
}

int registerRoot(VmInstance* vm, Value block) {
  ExecContext* ctx = vm->mainContext;
  if (ctx) vmPush(ctx, block);  // reachable while the root array is allocated
  Value root = heapAlloc(KIND_ARRAY, 2, vm);
  if (ctx) vmDrop(ctx, 1);
  if (!root) return ERR_MEMORY;
  storeSlot(block, vm, 0, root);
  storeSlot(vm->roots ? vm->roots : NIL, vm, 1, root);
  vm->roots = root;
  return OK;
}

// ---- stack dump -----------------------------------------------------------

static void dumpValue(VmInstance* vm, Value v, bool nested) {
  if (v == NIL) {
    logPrint(vm, LOG_DEBUG, " nil");
  } else if (!isRef(v)) {
    logPrint(vm, LOG_DEBUG, " %d", intOf(v));
  } else {
    uint32_t address = static_cast<uint32_t>(v) - 1;
    switch (blockKind(vm, v)) {
      case KIND_ARRAY:
        logPrint(vm, LOG_DEBUG, " (%x)[", address);
        if (nested) {
          logPrint(vm, LOG_DEBUG, " ...");
        } else {
          for (uint32_t i = 0, n = blockLength(vm, v); i < n; i++) dumpValue(vm, arraySlots(vm, v)[i], true);
        }
        logPrint(vm, LOG_DEBUG, " ]");
        break;
      case KIND_STRING: {
        char text[129];
        uint32_t n = blockLength(vm, v) * 4;
        if (n > 128) n = 128;
        const uint8_t* p = reinterpret_cast<const uint8_t*>(blockWords(vm, v) + HEADER_WORDS);
        for (uint32_t i = 0; i < n; i++) text[i] = p[i] >= 32 && p[i] <= 127 ? char(p[i]) : '.';
        text[n] = 0;
        logPrint(vm, LOG_DEBUG, " %s", text);
        break;
      }
      default:
        logPrint(vm, LOG_DEBUG, " (%x)foreign", address);
        break;
    }
  }
}

void stackDump(ExecContext* ctx) {
  VmInstance* vm = ctx->vm;
  if (!vm->logger->shows(LOG_DEBUG)) return;
  int n = ctx->sp + 1 > 10 ? 10 : ctx->sp + 1;
  logPrint(vm, LOG_DEBUG, "\nStack : %d/%d\n", n, ctx->sp);
  for (int i = ctx->sp - n + 1; i <= ctx->sp; i++) {
    logPrint(vm, LOG_DEBUG, ">%3d : ", i);
    dumpValue(vm, vmSlot(ctx, i), false);
    logPrint(vm, LOG_DEBUG, "\n");
  }
}

}  // namespace velta
