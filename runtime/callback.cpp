// The callback contract shared by every package that delivers events.
#include "runtime/events.hpp"
#include "runtime/interpreter.hpp"

namespace velta {

int callbackRun(VmInstance* vm, int nargs, Value function, Value* result) {
  ExecContext* ctx = vm->callbackContext;
  int base = ctx->sp - nargs;
  vmPush(ctx, function);
  int err = runInterpreter(ctx);
  if (err == OK && result) *result = ctx->sp > base ? vmTop(ctx) : NIL;
  vmDrop(ctx, ctx->sp - base);
  return err;
}

}  // namespace velta
