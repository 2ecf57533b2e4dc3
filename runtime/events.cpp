// The event table and the callback contract.
#include "runtime/events.hpp"


namespace velta {

// Bucket index 0..255 for a handle and kind: for handle 1 and kind 2, x is 33, every shift is 0,
// and the index is 33.
int eventHash(uint32_t handle, int kind) {
  // Unsigned sums, arithmetic shifts: the same bits as signed arithmetic, without overflow.
  uint32_t x = handle + static_cast<uint32_t>(kind) * 16u;
  int32_t s = static_cast<int32_t>(x);
  uint32_t h = x + static_cast<uint32_t>(s >> 16) + static_cast<uint32_t>(s >> 24) + static_cast<uint32_t>(s >> 8);
  return static_cast<int>(h & 0xFF);
}

// Pushes a new cell [top value, table[slot]] and stores it at table[slot]; pops the value.
static bool linkCell(ExecContext* ctx, int slot) {
  VmInstance* vm = ctx->vm;
  vmPush(ctx, arraySlots(vm, vm->eventTable)[slot]);
  Value cell = vmMakeTuple(ctx, 2);
  // A failed allocation leaves the slot as it was, yet the value is still popped.
  if (cell) storeSlot(cell, vm, slot, vm->eventTable);
  vmDrop(ctx, 1);
  return cell != 0;
}

// Builds the five-value record, links it into the live list and then into its hash bucket; returns
// the callback, or NIL when either link fails.
Value eventRegister(uint32_t handle, ExecContext* ctx, int kind) {
  VmInstance* vm = ctx->vm;
  Value f = vmTop(ctx);
  int hash = eventHash(handle, kind);
  vmPush(ctx, f);
  vmPush(ctx, mkInt(kind));
  vmPush(ctx, mkInt(int32_t(handle & 0xFFFF)));
  vmPush(ctx, mkInt(int32_t((handle >> 16) & 0xFFFF)));
  vmPush(ctx, mkInt(hash));
  Value record = vmMakeTuple(ctx, 5);
  if (!record) {
    vmDrop(ctx, 1);
    return NIL;
  }
  vmPush(ctx, record);
  bool live = linkCell(ctx, EVENT_LIVE_LIST);
  vmPush(ctx, record);
  bool bucket = live && linkCell(ctx, hash);
  vmDrop(ctx, 1);
  if (!bucket) {
    // A failed bucket link unlinks the record from the live list again, so it is in both lists or
    // neither.
    if (live) eventRemove(vm, record, EVENT_LIVE_LIST);
    return NIL;
  }
  return f;
}

// Walks the bucket chain for the first record with this kind and both handle halves; gives 0, not
// NIL, when none matches.
Value eventFind(int kind, uint32_t handle, VmInstance* vm) {
  Value low = mkInt(int32_t(handle & 0xFFFF)), high = mkInt(int32_t((handle >> 16) & 0xFFFF));
  for (Value cell = arraySlots(vm, vm->eventTable)[eventHash(handle, kind)]; cell != NIL;
       cell = arraySlots(vm, cell)[1]) {
    Value record = arraySlots(vm, cell)[0];
    Value* r = arraySlots(vm, record);
    if (r[EVENT_KIND] == mkInt(kind) && r[EVENT_HANDLE_LOW] == low && r[EVENT_HANDLE_HIGH] == high) return record;
  }
  return 0;
}

// Splices out the first cell holding record, through the previous cell's tail slot or the table
// slot; 0 when found, -1 otherwise.
int eventRemove(VmInstance* vm, Value record, int listSlot) {
  Value previous = 0;
  for (Value cell = arraySlots(vm, vm->eventTable)[listSlot]; cell != NIL; cell = arraySlots(vm, cell)[1]) {
    if (arraySlots(vm, cell)[0] == record) {
      Value rest = arraySlots(vm, cell)[1];
      if (previous)
        storeSlot(rest, vm, 1, previous);
      else
        storeSlot(rest, vm, listSlot, vm->eventTable);
      return 0;
    }
    previous = cell;
  }
  return -1;
}

void eventForget(VmInstance* vm, Value record) {
  eventRemove(vm, record, EVENT_LIVE_LIST);
  // The bucket is found from the hash the record stored at registration.
  eventRemove(vm, record, intOf(arraySlots(vm, record)[EVENT_HASH]));
}

bool eventLiveListEmpty(VmInstance* vm) { return arraySlots(vm, vm->eventTable)[EVENT_LIVE_LIST] == NIL; }

}  // namespace velta
