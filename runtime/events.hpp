// The event table: event sources (a kind and a host handle) mapped to the
// program's values for them, and the contract by which packages run callbacks.
#pragma once
#include <cstdint>

#include "runtime/heap.hpp"

namespace velta {

// Slots 0..255 of the event table are hash buckets, slot 256 the live list.
// Each list is a chain of cells [record, rest]; a record is
// [program value F, kind, handle & 0xFFFF, (handle >> 16) & 0xFFFF, hash].
constexpr int EVENT_LIVE_LIST = 256;
enum EventRecordSlot { EVENT_VALUE = 0, EVENT_KIND, EVENT_HANDLE_LOW, EVENT_HANDLE_HIGH, EVENT_HASH };

int eventHash(uint32_t handle, int kind);
// F must be on top of the context's stack; the stack is left unchanged.
// Returns F, or nil when the record could not be allocated.
Value eventRegister(uint32_t handle, ExecContext* ctx, int kind);
// The record of (kind, handle), or 0 (none).
Value eventFind(int kind, uint32_t handle, VmInstance* vm);
// Unlinks the first cell holding `record` from the list in `listSlot`: 0, or -1 when absent.
int eventRemove(VmInstance* vm, Value record, int listSlot);
// Removes the record from the live list and from its bucket.
void eventForget(VmInstance* vm, Value record);
bool eventLiveListEmpty(VmInstance* vm);
// A kind for a package that delivers events.
inline int takeEventKind(VmInstance* vm) { return vm->nextEventKind++; }

// Runs a callback on the callback context: its `nargs` arguments are already
// pushed; pushes `function`, runs the interpreter and pops everything again.
// Returns 0 with the result in *result (when given), or the run's error code.
// After an error the stack is reset to where it was before the arguments, so
// a callback that always fails cannot grow the stack.
int callbackRun(VmInstance* vm, int nargs, Value function, Value* result);

}  // namespace velta
