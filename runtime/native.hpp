// The native side of a call: typed access to a native's arguments, the one way
// to leave its result, and builders that keep new blocks reachable.
#pragma once
#include <cstdint>
#include <cstring>
#include <string_view>

#include "runtime/heap.hpp"

namespace velta {

// A byte string argument: its bytes (NUL-terminated) and byte count; no bytes for nil.
struct StrArg {
  const char* bytes = nullptr;
  int32_t length = 0;
  explicit operator bool() const { return bytes != nullptr; }
  std::string_view view() const { return {bytes, static_cast<size_t>(length)}; }
};

// Whether v is a reference to a block of this kind.
inline bool isBlockOf(const VmInstance* vm, Value v, BlockKind kind) { return isRef(v) && blockKind(vm, v) == kind; }
// Elements of lists and tables that a native reads as strings: anything else
// (only a forged program makes one) counts as nil.
inline bool isString(const VmInstance* vm, Value v) { return isBlockOf(vm, v, KIND_STRING); }

// List cells are two-slot arrays [head, tail]; any non-reference ends a list.
// A reference that is no cell (only a forged program makes one) reads as nil.
inline bool isCell(const VmInstance* vm, Value v) {
  return isRef(v) && blockHeader(vm, v) >= mkHeader(2, KIND_ARRAY) && blockKind(vm, v) == KIND_ARRAY;
}
inline Value cellHead(const VmInstance* vm, Value cell) { return isCell(vm, cell) ? arraySlots(vm, cell)[0] : NIL; }
inline Value cellTail(const VmInstance* vm, Value cell) { return isCell(vm, cell) ? arraySlots(vm, cell)[1] : NIL; }
// The cell after this one, or 0 at the end of the list.
inline Value nextCell(const VmInstance* vm, Value cell) {
  Value t = cellTail(vm, cell);
  return isCell(vm, t) ? t : 0;
}

// The arguments of a native taking n of them, first argument deepest:
//
//   stack  ... | arg 0 | arg 1 | ... | arg n-1 | temporaries ...
//                ^ base                ^ sp on entry
//
// Slots are read through the context each time: a push may move the stack to a
// bigger block. Blocks never move, so bytes read from a block stay valid while
// the block is reachable. Any allocation may run the collector: a new block
// must be kept on the stack (keep, newArray, newString, ListBuilder) before the
// next allocation. ret() drops every temporary with the arguments.
class NativeArgs {
 public:
  NativeArgs(ExecContext* ctx, int n) : ctx_(ctx), base_(ctx->sp - n + 1) {}

  ExecContext* ctx() const { return ctx_; }
  VmInstance* vm() const { return ctx_->vm; }

  Value operator[](int i) const { return arraySlots(ctx_->vm, ctx_->stack)[base_ + i]; }
  bool isNil(int i) const { return (*this)[i] == NIL; }
  // Integer argument; nil reads as 0 (its tag bit cleared).
  int32_t i(int i) const { return intOf((*this)[i]); }
  // The word shifted right without sign: a 31-bit unsigned integer.
  uint32_t u31(int i) const { return static_cast<uint32_t>((*this)[i]) >> 1; }
  float f(int i) const { return floatOf((*this)[i]); }
  // The block of a reference argument of any kind (for polymorphic
  // arguments), or 0 when it is nil (or not a reference).
  Value ref(int i) const {
    Value v = (*this)[i];
    return isRef(v) ? v : 0;
  }
  // Typed arguments. A bytecode file carries no types, so a block of another
  // kind than the type says reads as nil: one header read per argument.
  StrArg str(int i) const {
    Value v = (*this)[i];
    if (!isKind(v, KIND_STRING)) return {};
    return {stringBytes(ctx_->vm, v), stringLength(ctx_->vm, v)};
  }
  // An array (a tab, tuple, list cell or struct), or 0. Index it within its
  // blockLength: a tuple type does not promise a length either.
  Value array(int i) const {
    Value v = (*this)[i];
    return isKind(v, KIND_ARRAY) ? v : 0;
  }
  // The record of a live foreign object of `type`, or none.
  template <class T>
  T* foreign(int i, const ForeignType& type) const {
    return static_cast<T*>(foreignHost(ctx_->vm, (*this)[i], type));
  }

  // Keeps a value reachable until ret().
  Value keep(Value v) { return vmPush(ctx_, v); }
  // A new array of n nil slots kept on the stack, or 0 when it cannot be made.
  Value newArray(int64_t n) {
    Value a = n >= 0 ? heapAlloc(KIND_ARRAY, n, ctx_->vm) : 0;
    if (a) vmPush(ctx_, a);
    return a;
  }
  // A new byte string kept on the stack (bytes copied when given), or 0.
  Value newString(int64_t count, const void* bytes) {
    if (count < 0) return 0;
    Value s = vmPushString(count, ctx_, bytes);
    if (!s) vmDrop(ctx_, 1);
    return s;
  }
  // The top k values (deepest first) become one tuple kept on the stack, or 0.
  Value makeTuple(int k) {
    Value t = vmMakeTuple(ctx_, k);
    if (!t) vmDrop(ctx_, 1);
    return t;
  }

  // Leaves v in the deepest argument slot (pushed when the native has no
  // argument), drops every other argument and temporary, and returns 0.
  int ret(Value v) {
    if (ctx_->sp < base_) {
      vmPush(ctx_, v);
    } else {
      vmDrop(ctx_, ctx_->sp - base_);
      storeSlot(v, ctx_->vm, base_, ctx_->stack);
    }
    return OK;
  }
  int retNil() { return ret(NIL); }
  int retInt(int32_t n) { return ret(mkInt(n)); }
  // A new string of the given bytes, or nil when it cannot be made.
  int retString(const void* bytes, int64_t count) {
    Value s = newString(count, bytes);
    return ret(s ? s : NIL);
  }
  int retCString(const char* text) { return retString(text, static_cast<int64_t>(std::strlen(text))); }
  // The top k values become the result tuple (nil when it cannot be made).
  int retTuple(int k) {
    Value t = makeTuple(k);
    return ret(t ? t : NIL);
  }

 private:
  bool isKind(Value v, BlockKind kind) const { return isBlockOf(ctx_->vm, v, kind); }

  ExecContext* ctx_;
  int base_;
};

// Builds a list one cell per allocation, keeping its first cell on the stack.
// Values handed to append or prepend need not be reachable: they are kept
// while the cell is allocated. A failed allocation makes the list nil.
class ListBuilder {
 public:
  explicit ListBuilder(ExecContext* ctx) : ctx_(ctx), slot_(ctx->sp + 1) {
    vmPush(ctx, NIL);
    failed_ = ctx->sp != slot_;  // the stack could not grow
  }

  // Adds a cell at the end.
  bool append(Value head) {
    Value cell = newCell(head, NIL);
    if (!cell) return false;
    if (last_)
      storeSlot(cell, ctx_->vm, 1, last_);
    else
      storeSlot(cell, ctx_->vm, slot_, ctx_->stack);
    last_ = cell;
    return true;
  }
  // Adds a cell at the front.
  bool prepend(Value head) {
    Value cell = newCell(head, list());
    if (!cell) return false;
    if (!last_) last_ = cell;
    storeSlot(cell, ctx_->vm, slot_, ctx_->stack);
    return true;
  }
  // The first cell, or nil.
  Value list() const { return failed_ ? NIL : vmSlot(ctx_, slot_); }
  bool failed() const { return failed_; }

 private:
  Value newCell(Value head, Value tail) {
    if (failed_) return 0;
    int sp = ctx_->sp;
    vmPush(ctx_, head);
    Value cell = heapAlloc(KIND_ARRAY, 2, ctx_->vm);
    vmDrop(ctx_, ctx_->sp - sp);
    if (!cell) {
      failed_ = true;
      storeSlot(NIL, ctx_->vm, slot_, ctx_->stack);
      return 0;
    }
    // The cell is born black: the barrier greys what it now refers to.
    storeSlot(head, ctx_->vm, 0, cell);
    storeSlot(tail, ctx_->vm, 1, cell);
    return cell;
  }

  ExecContext* ctx_;
  int slot_;
  Value last_ = 0;
  bool failed_ = false;
};

}  // namespace velta
