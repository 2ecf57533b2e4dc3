// The JSON and XML natives of the string package, and the stack on which
// their readers build trees.
#pragma once
#include <cstdint>

#include "runtime/native.hpp"

namespace velta::json {

// Deepest nesting the readers accept (deeper text reads as nil) and the
// writer follows (deeper values print as "??"). Both work without host
// recursion; the limit keeps self-containing trees and hostile text finite.
constexpr int MAX_DEPTH = 10000;

// lib/json.cpp
int strtojson(ExecContext* ctx, void*);
int jsontostr(ExecContext* ctx, void*);
int jsonstring(ExecContext* ctx, void*);
// lib/xml.cpp
int strtoxml(ExecContext* ctx, void*);

// Builds a tree bottom-up on a context's stack, so that every finished piece
// stays reachable while the next block is allocated. Each call returns false
// when memory (or stack) runs out; the reader then drops back to where it
// started with dropTo and gives nil.
class TreeStack {
 public:
  explicit TreeStack(ExecContext* ctx) : ctx_(ctx), vm_(ctx->vm) {}

  int sp() const { return ctx_->sp; }
  void dropTo(int sp) { vmDrop(ctx_, ctx_->sp - sp); }

  bool push(Value v) {
    int sp = ctx_->sp;
    vmPush(ctx_, v);
    return ctx_->sp == sp + 1;
  }
  bool pushString(const void* bytes, int64_t n);
  // The top value v becomes the constructor value [tag v].
  bool wrap(int tag);
  // Pushes the constant constructor [tag].
  bool pushConstant(int tag);
  // The top n values (deepest first) become one array.
  bool tuple(int n);
  // The top n values (deepest first) become a list in that order.
  bool list(int n);

 private:
  ExecContext* ctx_;
  VmInstance* vm_;
};

}  // namespace velta::json
