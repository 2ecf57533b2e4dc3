// The interpreter loop: dispatch, calls and returns, native calls, and the
// collector slices interleaved with execution.
//
// When a function is first called, each of its instruction starts gets a
// handler (runtime/sequences): the instruction's own, or one that runs it
// together with the few instructions after it when they form a frequent
// sequence of the table there. Each sequence's handler starts with its GUARD:
// where the plain instructions would not behave the same (the slice ends
// within it, the stack would grow, an operand is missing), its first
// instruction runs alone. A sequence counts as the instructions it stands
// for. Jumps, returns and error reports keep using code offsets.
#include "runtime/interpreter.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/signals.hpp"
#include "runtime/collector.hpp"
#include "runtime/heap.hpp"
#include "runtime/opcodes.hpp"
#include "runtime/program.hpp"
#include "runtime/sequences.hpp"

// Handlers are labels reached by computed goto (GCC and Clang).
#ifndef __GNUC__
#error "the interpreter needs labels as values"
#endif

namespace velta {

static_assert(std::endian::native == std::endian::little, "operands are read as host words");

namespace {

// A division of an integer by a constant byte d as a multiply and a shift,
// as fast as an add where a divide instruction takes tens of cycles:
// |n| * m >> shift = |n| / d for every |n| < 2^31, since m * d exceeds
// 2^shift by at most d <= 2^(shift - 31).
struct DivisorMagic {
  uint64_t m = 0;
  int shift = 0;
};
struct DivisorMagics {
  DivisorMagic of[256] = {};
  constexpr DivisorMagics() {
    for (uint32_t d = 1; d < 256; d++) {
      int l = 0;
      while ((uint32_t(1) << l) < d) l++;
      of[d] = {(uint64_t(1) << (31 + l)) / d + 1, 31 + l};
    }
  }
};
constexpr DivisorMagics DIVISOR_MAGICS;

// n / d as C divides (towards zero) for a divisor d other than 0; 31-bit
// integers, so no quotient overflows.
inline int32_t constQuotient(int32_t n, int32_t d) {
  if (uint32_t(d) >= 256) return n / d;
  const DivisorMagic& g = DIVISOR_MAGICS.of[d];
  uint64_t magnitude = n < 0 ? uint64_t(-int64_t(n)) : uint64_t(n);
  auto q = int32_t((magnitude * g.m) >> g.shift);
  return n < 0 ? -q : q;
}

inline int32_t operandWord(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline bool isArray(const VmInstance* vm, Value v) { return isRef(v) && blockKind(vm, v) == KIND_ARRAY; }

// While marking, greys the references among the values, in their order: one
// test each, unrolled (half the time of a program that allocates little is
// spent marking).
template <class... Values>
[[gnu::always_inline]] inline void greyPushed(bool marking, VmInstance* vm, Values... values) {
  if (marking) [[unlikely]]
    (barrierIf(true, vm, values), ...);
}

// ---- slow paths -------------------------------------------------------------

// Grows the stack until `more` values can be pushed while keeping one slot
// free; false (and memoryFailed) when it cannot grow.
bool growStack(ExecContext* ctx, int more) {
  VmInstance* vm = ctx->vm;
  while (int64_t(ctx->sp) + more >= int64_t(blockLength(vm, ctx->stack)) - 1) {
    Value old = ctx->stack;
    vmGrowStack(ctx);
    if (ctx->stack == old) {
      vm->memoryFailed = true;
      return false;
    }
  }
  return true;
}

// Each error report ends with where the failing code lies (sourcemap.hpp).
int nativeStackError(ExecContext* ctx, bool viaExec, int link, int argCount, int expected, int W, int fp, int64_t at) {
  Logger* log = ctx->vm->logger;
  if (viaExec) {
    interpreterPrint(log, "native %x (code=%d) pp=%d, should be %d\n", unsigned(link), argCount, ctx->sp, expected);
    stackDump(ctx);
    interpreterPrint(log, "(locals=%2d callstack=%3d) : op=%2d :\n", W, fp, int(OP_EXEC));
  } else {
    interpreterPrint(log, "native %x pp=%d, should be %d\n", unsigned(link), ctx->sp, expected);
  }
  logWhere(ctx->vm, at);
  return ERR_RETURN;
}

int returnError(ExecContext* ctx, int fp, int function, int64_t at) {
  interpreterPrint(ctx->vm->logger, "bytecode pp=%d, should be %d\n", ctx->sp, fp + 1);
  interpreterPrint(ctx->vm->logger, "fun=%x\n", unsigned(function));
  logWhere(ctx->vm, at);
  return ERR_RETURN;
}

int divisionError(VmInstance* vm, const char* message, int64_t at) {
  interpreterPrint(vm->logger, "%s", message);
  logWhere(vm, at);
  return ERR_DIVISION;
}

int illegalOpcode(VmInstance* vm, int op, int offset) {
  interpreterPrint(vm->logger, "\nInterpreter : RUNTIME ERROR = Illegal Opcode %d at %d\n", op, offset);
  logWhere(vm, offset - 1);
  vm->stopCode = 1;
  return ERR_OPERAND;
}

// Code that reaches into its frame, or names a local, global, string or
// function that does not exist, stops the machine like an illegal opcode.
int corruptCode(VmInstance* vm, const char* what, int offset) {
  interpreterPrint(vm->logger, "\nInterpreter : RUNTIME ERROR = %s at %d\n", what, offset);
  logWhere(vm, offset - 1);
  vm->stopCode = 1;
  return ERR_OPERAND;
}

}  // namespace

int runInterpreter(ExecContext* ctx, uint64_t instructionCap) {
  VmInstance* const vm = ctx->vm;
  ProgramContext* const program = vm->program;
  const uint8_t* const code = program->codeBase;
  // Blocks never move: the globals' slots can be held across allocations.
  // The other tables are read from the program where they are used: fewer
  // values live through every handler leave registers to the dispatch.
  Value* const globals = isRef(program->globals) ? arraySlots(vm, program->globals) : nullptr;

  // Every handler's label, by handler number: the instructions, then the
  // sequences in table order.
#define LABEL_OF_OPCODE(code, id, name, form, pops, pushes, flow, partner) &&L_##id,
#define LABEL_OF_SEQUENCE(name, condition, ...) &&L_H_##name,
  static const void* const targets[HANDLER_COUNT] = {
      VELTA_OPCODES(LABEL_OF_OPCODE) &&L_illegal, VELTA_SEQUENCES(LABEL_OF_SEQUENCE)};
#undef LABEL_OF_OPCODE
#undef LABEL_OF_SEQUENCE
  if (program->handlersFor != code && !prepareHandlers(program, &&first_call)) return ERR_MEMORY;
  const ProgramContext::CallTarget* const calls = program->callTargets.data();
  // The handler of the instruction at pc, without keeping `code` at hand.
  const uintptr_t handlerBias = uintptr_t(program->handlers.get()) - sizeof(void*) * uintptr_t(code);
#define HANDLER_AT(at) (*reinterpret_cast<const void* const*>(handlerBias + sizeof(void*) * uintptr_t(at)))

  // Registers. The stack block moves when it grows, so `s` and `limit` are
  // reloaded (LOAD) after anything that can allocate or call out, and `sp` is
  // written back (SAVE) before it. `pc` points at the instruction being run. Stack indices are host-width so that they index without widening.
  const uint8_t* pc = code - 1;  // the run's own call comes before the code
  ptrdiff_t fp = -1;  // saved-fp slot of the current frame
  ptrdiff_t W = 0;    // local 0 of the current frame
  Value* s;           // stack slots
  ptrdiff_t sp;       // top slot
  ptrdiff_t limit;    // stack length - 1: a push that reaches it grows the stack
  bool marking;       // the collector is marking: stored references need the barrier
  int budget = 1;   // length of the current collector slice
  int slice = 1;    // instructions left in it
  uint64_t executed = 0;  // instructions of the slices already ended
  // Shared by the instructions that jump to a common tail below.
  int32_t count = 0;
  int link = 0;
  int callee = 0;
  bool viaExec = false;
  const uint8_t* errorAt = code;  // where an error report says it happened

// The collector's phase only changes inside calls out, so LOAD also
// refreshes `marking`, which BARRIER tests instead of the phase.
#define SAVE() (ctx->sp = int(sp))
#define LOAD()                                             \
  (sp = ctx->sp, s = arraySlots(vm, ctx->stack),           \
   limit = ptrdiff_t(blockLength(vm, ctx->stack)) - 1, marking = vm->gcPhase == GC_MARKING)
#define BARRIER(v) barrierIf(marking, vm, (v))
// The k operands of an instruction lie above the frame. Errors name the offset
// after the opcode, or after the operand for the shared tails.
#define NEED_AT(k, at)                     \
  do {                                     \
    if (sp - (k) < fp) [[unlikely]] {      \
      errorAt = (at);                      \
      goto underflow;                      \
    }                                      \
  } while (0)
#define NEED(k) NEED_AT(k, pc + 1)
#define BAD_OPERAND()  \
  do {                 \
    errorAt = pc + 1;  \
    goto bad_operand;  \
  } while (0)
#define ENSURE(k)                                        \
  do {                                                   \
    if (sp + (k) >= limit) [[unlikely]] {                \
      SAVE();                                            \
      if (!growStack(ctx, (k))) goto out_of_memory;      \
      LOAD();                                            \
    }                                                    \
  } while (0)
// A push of a value that may be a reference; PUSH_WORD for integers, floats and nil.
#define PUSH_WORD(v)                              \
  do {                                            \
    s[++sp] = (v);                                \
    if (sp >= limit) [[unlikely]] {               \
      SAVE();                                     \
      if (!growStack(ctx, 0)) goto out_of_memory; \
      LOAD();                                     \
    }                                             \
  } while (0)
#define PUSH(v)          \
  do {                   \
    Value pushed_ = (v); \
    BARRIER(pushed_);    \
    PUSH_WORD(pushed_);  \
  } while (0)
#define POP_INTO(var) \
  do {                \
    var = s[sp];      \
    sp--;             \
  } while (0)
// Two operands replaced by one word that is never a reference.
#define BINARY(expr)                 \
  {                                  \
    NEED(2);                         \
    Value a = s[sp - 1], b = s[sp];  \
    s[sp - 1] = (expr);              \
    sp--;                   \
    NEXT_AFTER(1);                   \
  }
#define UNARY(expr)   \
  {                   \
    NEED(1);          \
    Value a = s[sp];  \
    s[sp] = (expr);   \
    NEXT_AFTER(1);    \
  }
// Sequence h runs as one only when none of its instructions ends the slice,
// its pushes stay below the limit and the values it reads are there (its row
// in runtime/sequences.hpp gives all three); otherwise its first instruction
// runs alone. Terms that cannot fail are left out at compile time.
#define GUARD(h)                                                                                   \
  do {                                                                                             \
    constexpr Sequence q_ = sequenceOf(h);                                                         \
    if ((q_.count > 1 && slice < q_.count) || (q_.push > 0 && sp + q_.push >= limit) ||            \
        (q_.dynamic == Count::CALLEE_ARGS && sp - (calls[pc[q_.countAt]].nargs + q_.depth) < fp) || \
        (q_.dynamic == Count::OPERAND && sp - (pc[q_.countAt] + q_.depth) < fp) ||                  \
        (q_.dynamic == Count::NONE && q_.depth > 0 && sp - q_.depth < fp)) [[unlikely]]             \
      GOTO_PLAIN(q_.ops[0]);                                                                       \
    slice -= q_.count - 1;                                                                         \
  } while (0)
// A jump to the handler of the instruction op, a constant: the switch folds
// to one direct jump.
#define PLAIN_CASE(code, id, name, form, pops, pushes, flow, partner) \
  case id:                                                            \
    goto L_##id;
#define GOTO_PLAIN(op)        \
  switch (op) {               \
    VELTA_OPCODES(PLAIN_CASE) \
    default:                  \
      goto L_illegal;         \
  }
#define LOCAL(at) s[W + pc[at]]
// Whether the slot index at s[at] names no local of the frame (sloci fails).
#define BAD_SLOT(at) (uint32_t(intOf(s[at])) >= uint32_t(fp - 2 - W))
// Values that the plain sequence would push (locals, or the copy a dup
// makes), read in place: greyed as those pushes would, in their order, so
// that marking, and so the collector's cycle lines, stay the same.
#define GREY_PUSHED(...) greyPushed(marking, vm, __VA_ARGS__)

#define CASE(id) L_##id:
#define HANDLER(id) L_##id:
#define NEXT() goto* HANDLER_AT(pc)
// Counts the instruction just run, ends the slice, and runs the one at pc.
#define DISPATCH()                 \
  do {                             \
    if (--slice == 0) [[unlikely]] \
      goto collect;                \
    NEXT();                        \
  } while (0)
#define NEXT_AFTER(n) \
  do {                \
    pc += (n);        \
    DISPATCH();       \
  } while (0)

  LOAD();
  budget = slice = vm->gcStress ? 1 : (vm->stepBudget > 0 ? vm->stepBudget : 1);
  goto L_OP_EXEC;  // the first instruction calls the value on top of the stack

#define ARITH(X, id, expr) CASE(OP_##id) BINARY(expr)
  VELTA_ARITH(ARITH, _)
#undef ARITH

  CASE(OP_CALL) {
    NEED(2);
    Value f = s[sp - 1], t = s[sp];
    if (f == NIL) {
      s[sp - 1] = NIL;
      sp--;
      NEXT_AFTER(1);
    }
    int n = isArray(vm, t) ? int(blockLength(vm, t)) : 0;
    if (n > 1) ENSURE(n - 1);
    // f's slot and t's take t0 ... tn-1 f.
    const Value* from = n ? arraySlots(vm, t) : nullptr;
    ptrdiff_t base = sp - 1, top = base + n;
    for (int i = 0; i < n; i++) {
      s[base + i] = from[i];
      BARRIER(from[i]);
    }
    s[top] = f;
    BARRIER(f);
    sp = top;
    NEXT_AFTER(1);
  }

  CASE(OP_CALLR) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) BAD_OPERAND();
    sp--;
    pc += 1;
    goto callr;
  }
  CASE(OP_CALLR_B) {
    count = pc[1];
    pc += 2;
    goto callr;
  }
  // Moves the function value above its arguments and calls it at once.
  HANDLER(H_CALLR_EXEC) {
    GUARD(H_CALLR_EXEC);
    count = pc[1];
    pc += 2;
    goto callr_exec;
  }

  CASE(OP_DFTAB) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) BAD_OPERAND();
    sp--;
    pc += 1;
    goto dftab;
  }
  CASE(OP_DFTAB_B) {
    count = pc[1];
    pc += 2;
    goto dftab;
  }

  CASE(OP_DIV) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if ((b >> 1) == 0) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCdiv : division by zero\n", pc - code);
    }
    s[sp - 1] = mkInt((a >> 1) / (b >> 1));
    sp--;
    NEXT_AFTER(1);
  }
  CASE(OP_DIVF) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if (floatOf(b) == 0.0f) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCdivf : division by zero\n", pc - code);
    }
    s[sp - 1] = mkFloat(floatOf(a) / floatOf(b));
    sp--;
    NEXT_AFTER(1);
  }

  CASE(OP_DROP) {
    NEED(1);
    sp--;
    NEXT_AFTER(1);
  }
  HANDLER(H_DROP_LOC) {
    GUARD(H_DROP_LOC);
    Value v = s[W + pc[2]];
    BARRIER(v);
    s[sp] = v;
    NEXT_AFTER(3);
  }
  HANDLER(H_DROP_INT) {
    GUARD(H_DROP_INT);
    s[sp] = mkInt(pc[2]);
    NEXT_AFTER(3);
  }
  // The slot of a `set` and the local its value starts from.
  HANDLER(H_INT_LOC) {
    GUARD(H_INT_LOC);
    Value v = LOCAL(3);
    BARRIER(v);
    s[sp + 1] = mkInt(pc[1]);
    s[sp + 2] = v;
    sp += 2;
    NEXT_AFTER(4);
  }
  CASE(OP_DUP) {
    NEED(1);
    PUSH(s[sp]);
    NEXT_AFTER(1);
  }

  CASE(OP_ELSE) {
    NEED(1);
    Value c;
    POP_INTO(c);
    pc += isTrue(c) ? 5 : 1 + operandWord(pc + 1);  // offsets count from the operand
    DISPATCH();
  }

  CASE(OP_EOR) BINARY((a ^ b) & ~1)

  CASE(OP_EXEC) {
    NEED(1);
    Value f = s[sp];
    // A partial application [g, x] gives x as the last argument of g.
    while (isRef(f)) {
      if (blockKind(vm, f) != KIND_ARRAY || blockLength(vm, f) < 2) {
        f = s[sp] = NIL;  // not a function value: called like nil
        break;
      }
      const Value* pair = arraySlots(vm, f);
      Value g = pair[0];
      s[sp] = pair[1];
      BARRIER(pair[1]);
      PUSH(g);
      f = g;
    }
    if (f == NIL) {
      if (fp < 0) goto done;  // the run's own call did nothing
      NEXT_AFTER(1);
    }
    sp--;
    int32_t k = intOf(f);
    if (k < 0) {
      link = -1 - k;
      if (uint32_t(link) >= program->linkTable.size()) BAD_OPERAND();
      viaExec = true;
      pc += 1;
      goto native;
    }
    if (uint32_t(k) >= program->callTargets.size()) BAD_OPERAND();  // one per function
    NEED(calls[k].nargs);
    callee = k;
    pc += 1;
    // Only the run's own call has no frame; a call in code that is not in
    // tail position keeps the caller's frame.
    if (fp >= 0 && isTailCall(program, size_t(pc - 1 - code))) goto tail_call;
    goto call;
  }

  // Calls of a known function, in tail position or not; the second form
  // pushes a local as the last argument first.
#define CALL_KNOWN(id, way)                                \
  HANDLER(id) {                                            \
    GUARD(id);    \
    callee = pc[1];                                        \
    pc += 3;                                               \
    goto way;                                              \
  }
#define CALL_KNOWN_WITH_LOCAL(id, way)                            \
  HANDLER(id) {                                                   \
    GUARD(id);      \
    Value v = LOCAL(1);                                           \
    BARRIER(v);                                                   \
    s[++sp] = v;                                                  \
    callee = pc[3];                                               \
    pc += 5;                                                      \
    goto way;                                                     \
  }
  CALL_KNOWN(H_CALL, call)
  CALL_KNOWN(H_TAILCALL, tail_call)
  CALL_KNOWN_WITH_LOCAL(H_LOC_CALL, call)
  CALL_KNOWN_WITH_LOCAL(H_LOC_TAILCALL, tail_call)
  // Two locals as the last arguments.
#define CALL_KNOWN_WITH_LOCALS(id, way)                           \
  HANDLER(id) {                                                   \
    GUARD(id);      \
    Value a = LOCAL(1), b = LOCAL(3);                             \
    BARRIER(a);                                                   \
    BARRIER(b);                                                   \
    s[sp + 1] = a;                                                \
    s[sp + 2] = b;                                                \
    sp += 2;                                                      \
    callee = pc[5];                                               \
    pc += 7;                                                      \
    goto way;                                                     \
  }
  CALL_KNOWN_WITH_LOCALS(H_LOC_LOC_CALL, call)
  CALL_KNOWN_WITH_LOCALS(H_LOC_LOC_TAILCALL, tail_call)
  // A local plus or minus a byte constant as the last argument.
#define CALL_KNOWN_WITH_SUM(id, way, expr)                        \
  HANDLER(id) {                                                   \
    GUARD(id);      \
    Value a = LOCAL(1), b = mkInt(pc[3]);                         \
    GREY_PUSHED(a);                                               \
    s[++sp] = (expr);                                             \
    callee = pc[6];                                               \
    pc += 8;                                                      \
    goto way;                                                     \
  }
#define CALLS_WITH_SUM(id, expr)                              \
  CALL_KNOWN_WITH_SUM(H_LOC_INT_##id##_CALL, call, expr)          \
  CALL_KNOWN_WITH_SUM(H_LOC_INT_##id##_TAILCALL, tail_call, expr)
  CALLS_WITH_SUM(ADD, Value(uint32_t(a & ~1) + uint32_t(b)))
  CALLS_WITH_SUM(SUB, Value(uint32_t(a & ~1) - uint32_t(b)))
#undef CALL_KNOWN
#undef CALL_KNOWN_WITH_LOCAL
#undef CALL_KNOWN_WITH_LOCALS
#undef CALL_KNOWN_WITH_SUM
#undef CALLS_WITH_SUM

  CASE(OP_EXECN) {
    link = operandWord(pc + 1);  // checked against the link table at load time
    viaExec = false;
    pc += 5;
    goto native;
  }
  // hd and tl of the value on top, or of a local: slot 0 or 1 of a cell. Any
  // other value (a string, a foreign object, a shorter array: only a forged
  // program makes one) gives nil, as the natives do.
#define IS_CELL(l) (isArray(vm, l) && blockLength(vm, l) >= 2)
#define CELL(id, slot)                                 \
  HANDLER(id) {                                        \
    GUARD(id);                                         \
    Value l = s[sp];                                   \
    s[sp] = IS_CELL(l) ? arraySlots(vm, l)[slot] : NIL;  \
    BARRIER(s[sp]);                                    \
    NEXT_AFTER(5);                                     \
  }
#define LOCAL_CELL(id, slot)                                \
  HANDLER(id) {                                             \
    GUARD(id);                         \
    Value l = LOCAL(1);                                     \
    GREY_PUSHED(l);                                         \
    Value v = IS_CELL(l) ? arraySlots(vm, l)[slot] : NIL;     \
    BARRIER(v);                                             \
    s[++sp] = v;                                            \
    NEXT_AFTER(7);                                          \
  }
  CELL(H_HD, 0)
  CELL(H_TL, 1)
  LOCAL_CELL(H_LOC_HD, 0)
  LOCAL_CELL(H_LOC_TL, 1)
#undef CELL
#undef LOCAL_CELL
#undef IS_CELL
  HANDLER(H_SQRT) {
    GUARD(H_SQRT);
    s[sp] = floatSqrt(s[sp]);
    NEXT_AFTER(5);
  }
  HANDLER(H_LOC_SQRT) {
    GUARD(H_LOC_SQRT);
    GREY_PUSHED(LOCAL(1));
    s[++sp] = floatSqrt(LOCAL(1));
    NEXT_AFTER(7);
  }
  // Run alone when the divisor is 0, for the error.
#define LOCALS_DIVIDE(id, op)                   \
  HANDLER(id) {                                 \
    GUARD(id);             \
    Value a = LOCAL(1), b = LOCAL(3);           \
    GREY_PUSHED(a, b);                          \
    if ((b >> 1) == 0) {                        \
      slice += sequenceOf(id).count - 1;        \
      goto L_OP_RLOC_B;                         \
    }                                           \
    s[++sp] = mkInt((a >> 1) op(b >> 1));       \
    NEXT_AFTER(5);                              \
  }
  LOCALS_DIVIDE(H_LOC_LOC_DIV, /)
  LOCALS_DIVIDE(H_LOC_LOC_MOD, %)
#undef LOCALS_DIVIDE

  CASE(OP_FETCH) {
    NEED(2);
    Value blk = s[sp - 1], i = s[sp], v = NIL;
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    s[sp - 1] = v;
    BARRIER(v);
    sp--;
    NEXT_AFTER(1);
  }
  CASE(OP_FETCH_B) {
    NEED(1);
    uint32_t i = pc[1];
    Value blk = s[sp], v = NIL;
    if (isArray(vm, blk) && i < blockLength(vm, blk)) v = arraySlots(vm, blk)[i];
    s[sp] = v;
    BARRIER(v);
    NEXT_AFTER(2);
  }
  HANDLER(H_LOC_FIELD) {
    GUARD(H_LOC_FIELD);
    uint32_t i = pc[3];
    Value blk = LOCAL(1), v = NIL;
    GREY_PUSHED(blk);
    if (isArray(vm, blk) && i < blockLength(vm, blk)) v = arraySlots(vm, blk)[i];
    BARRIER(v);
    s[++sp] = v;
    NEXT_AFTER(4);
  }
  // The fields of the pair a tuple holds at slot i, into locals a and b; the
  // tuple is dropped. Greys what the fetches and dups would push, in order.
  HANDLER(H_PAIR) {
    GUARD(H_PAIR);
    Value t = s[sp], pair = NIL, x = NIL, y = NIL;
    if (isArray(vm, t) && pc[1] < blockLength(vm, t)) pair = arraySlots(vm, t)[pc[1]];
    if (isArray(vm, pair)) {
      uint32_t n = blockLength(vm, pair);
      if (pc[4] < n) x = arraySlots(vm, pair)[pc[4]];
      if (pc[9] < n) y = arraySlots(vm, pair)[pc[9]];
    }
    GREY_PUSHED(pair, x, y);
    s[W + pc[6]] = x;
    s[W + pc[11]] = y;
    sp--;
    NEXT_AFTER(13);
  }
  HANDLER(H_DUP_FIELD_SLOC) {
    GUARD(H_DUP_FIELD_SLOC);
    uint32_t i = pc[2];
    Value blk = s[sp], v = NIL;
    GREY_PUSHED(blk);  // as the dup's push
    if (isArray(vm, blk) && i < blockLength(vm, blk)) v = arraySlots(vm, blk)[i];
    s[W + pc[4]] = v;
    BARRIER(v);
    NEXT_AFTER(5);
  }

  CASE(OP_FIRST) {
    NEED(1);
    Value blk = s[sp];
    PUSH(isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL);
    NEXT_AFTER(1);
  }
  // A match arm: the tag of the tuple on top (kept) against a constant.
  HANDLER(H_TAG_ELSE) {
    GUARD(H_TAG_ELSE);
    Value blk = s[sp];
    Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;
    pc += tag == mkInt(pc[2]) ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }
  HANDLER(H_LOC_TAG_ELSE) {
    GUARD(H_LOC_TAG_ELSE);
    Value blk = LOCAL(1);
    BARRIER(blk);
    s[++sp] = blk;
    Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;
    pc += tag == mkInt(pc[4]) ? 11 : 7 + operandWord(pc + 7);
    DISPATCH();
  }

  // A chain of tag tests: the first arm whose tag matches, or where none does.
  // The guard counts the tests up to that arm.
#define MATCH_ARM(blk)                                                                        \
  const ProgramContext::MatchChain& chain = program->matchChains[program->matchAt[pc - code]]; \
  Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;    \
  const ProgramContext::MatchTarget& to =                                                     \
      !(tag & 1) && uint32_t(tag >> 1) < chain.byTag.size() ? chain.byTag[tag >> 1] : chain.otherwise; \
  uint32_t dest = to.dest, n = to.count;
  HANDLER(H_LOC_MATCH) {
    Value blk = LOCAL(1);
    MATCH_ARM(blk)
    if (slice < int(n) || sp + sequenceOf(H_LOC_MATCH).push >= limit) goto L_OP_RLOC_B;
    slice -= int(n) - 1;
    BARRIER(blk);
    s[++sp] = blk;
    pc = code + dest;
    DISPATCH();
  }
  HANDLER(H_MATCH) {
    if (sp - sequenceOf(H_MATCH).depth < fp) goto L_OP_FIRST;
    Value blk = s[sp];
    MATCH_ARM(blk)
    if (slice < int(n) || sp + sequenceOf(H_MATCH).push >= limit) goto L_OP_FIRST;
    slice -= int(n) - 1;
    pc = code + dest;
    DISPATCH();
  }
#undef MATCH_ARM

  // A value and the return after it (directly or through a goto).
#define VALUE_RETURN(id, value)           \
  HANDLER(id) {                           \
    GUARD(id);             \
    Value v = (value);                    \
    BARRIER(v);                           \
    s[++sp] = v;                          \
    goto ret;                             \
  }
  VALUE_RETURN(H_NIL_RET, NIL)
  VALUE_RETURN(H_NIL_GOTO_RET, NIL)
  VALUE_RETURN(H_INT_RET, mkInt(pc[1]))
  VALUE_RETURN(H_INT_GOTO_RET, mkInt(pc[1]))
  VALUE_RETURN(H_LOC_RET, LOCAL(1))
  VALUE_RETURN(H_LOC_GOTO_RET, LOCAL(1))
#undef VALUE_RETURN

  CASE(OP_FLOAT) {
    Value bits = Value(uint32_t(operandWord(pc + 1)) & ~1u);
    PUSH_WORD(bits);
    NEXT_AFTER(5);
  }

  CASE(OP_GOTO) {
    pc += 1 + operandWord(pc + 1);
    DISPATCH();
  }
  HANDLER(H_GOTO_RET) {
    GUARD(H_GOTO_RET);
    goto ret;
  }

  CASE(OP_INT) {
    Value n = mkInt(operandWord(pc + 1));
    PUSH_WORD(n);
    NEXT_AFTER(5);
  }
  CASE(OP_INT_B) {
    Value n = mkInt(pc[1]);
    PUSH_WORD(n);
    NEXT_AFTER(2);
  }

#define COMPARE(X, id, cond) \
  CASE(OP_##id) BINARY(mkInt(cond))
  VELTA_COMPARES(COMPARE, _)
#undef COMPARE

  // A comparison and the `else` that tests it: the result is never pushed.
#define COMPARE_ELSE(X, id, cond)                                \
  HANDLER(H_##id##_ELSE) {                                    \
    GUARD(H_##id##_ELSE);                             \
    Value a = s[sp - 1], b = s[sp];                           \
    sp--;                                            \
    sp--;                                            \
    pc += (cond) ? 6 : 2 + operandWord(pc + 2);        \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_LOC_LOC_##id##_ELSE) {                                 \
    GUARD(H_LOC_LOC_##id##_ELSE);                           \
    Value a = LOCAL(1), b = LOCAL(3);                         \
    GREY_PUSHED(a, b);                                        \
    pc += (cond) ? 10 : 6 + operandWord(pc + 6);       \
    DISPATCH();                                               \
  }
  VELTA_COMPARES(COMPARE_ELSE, _)
#undef COMPARE_ELSE
#define LOCAL_CONST_COMPARE_ELSE(X, id, cond)                    \
  HANDLER(H_LOC_INT_##id##_ELSE) {                                 \
    GUARD(H_LOC_INT_##id##_ELSE);                           \
    Value a = LOCAL(1), b = mkInt(pc[3]);              \
    GREY_PUSHED(a);                                    \
    pc += (cond) ? 10 : 6 + operandWord(pc + 6);       \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_LOC_WORD_##id##_ELSE) {                                 \
    GUARD(H_LOC_WORD_##id##_ELSE);                           \
    Value a = LOCAL(1), b = mkInt(operandWord(pc + 3)); \
    GREY_PUSHED(a);                                     \
    pc += (cond) ? 13 : 9 + operandWord(pc + 9);       \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_INT_##id##_ELSE) {                                 \
    GUARD(H_INT_##id##_ELSE);                            \
    Value a = s[sp], b = mkInt(pc[1]);                 \
    sp--;                                            \
    pc += (cond) ? 8 : 4 + operandWord(pc + 4);        \
    DISPATCH();                                               \
  }
  VELTA_INT_COMPARES(LOCAL_CONST_COMPARE_ELSE, _)
#undef LOCAL_CONST_COMPARE_ELSE
  // A loop's test and, when the body runs, the drop of the previous turn's
  // value; leaving the loop counts one instruction less.
#define LOOP_TEST(X, id, cond)                                   \
  HANDLER(H_LOC_INT_##id##_ELSE_DROP) {                          \
    GUARD(H_LOC_INT_##id##_ELSE_DROP);                           \
    Value a = LOCAL(1), b = mkInt(pc[3]);                        \
    GREY_PUSHED(a);                                              \
    LOOP_TURN(cond, 11, 6)                                       \
  }                                                              \
  HANDLER(H_LOC_WORD_##id##_ELSE_DROP) {                         \
    GUARD(H_LOC_WORD_##id##_ELSE_DROP);                          \
    Value a = LOCAL(1), b = mkInt(operandWord(pc + 3));          \
    GREY_PUSHED(a);                                              \
    LOOP_TURN(cond, 14, 9)                                       \
  }                                                              \
  HANDLER(H_LOC_LOC_##id##_ELSE_DROP) {                          \
    GUARD(H_LOC_LOC_##id##_ELSE_DROP);                           \
    Value a = LOCAL(1), b = LOCAL(3);                            \
    GREY_PUSHED(a, b);                                           \
    LOOP_TURN(cond, 11, 6)                                       \
  }                                                              \
  HANDLER(H_LOC_INT_##id##_ELSE_GOTO) {                          \
    GUARD(H_LOC_INT_##id##_ELSE_GOTO);                           \
    Value a = LOCAL(1), b = mkInt(pc[3]);                        \
    GREY_PUSHED(a);                                              \
    STEP_TURN(cond, 11, 6)                                       \
  }                                                              \
  HANDLER(H_LOC_WORD_##id##_ELSE_GOTO) {                         \
    GUARD(H_LOC_WORD_##id##_ELSE_GOTO);                          \
    Value a = LOCAL(1), b = mkInt(operandWord(pc + 3));          \
    GREY_PUSHED(a);                                              \
    STEP_TURN(cond, 14, 9)                                       \
  }                                                              \
  HANDLER(H_LOC_LOC_##id##_ELSE_GOTO) {                          \
    GUARD(H_LOC_LOC_##id##_ELSE_GOTO);                           \
    Value a = LOCAL(1), b = LOCAL(3);                            \
    GREY_PUSHED(a, b);                                           \
    STEP_TURN(cond, 11, 6)                                       \
  }
#define STEP_TURN(cond, next, jumpAt)                       \
  if (cond) {                                               \
    pc += (next) + operandWord(pc + (next)); /* the goto's */ \
  } else {                                                  \
    slice++;                                                \
    pc += (jumpAt) + operandWord(pc + (jumpAt));            \
  }                                                         \
  DISPATCH();
#define LOOP_TURN(cond, next, jumpAt)              \
  if (cond) {                                      \
    sp--;                                          \
    pc += (next);                                  \
  } else {                                         \
    slice++;                                       \
    pc += (jumpAt) + operandWord(pc + (jumpAt));   \
  }                                                \
  DISPATCH();
  VELTA_INT_COMPARES(LOOP_TEST, _)
#undef LOOP_TEST
#undef LOOP_TURN
#undef STEP_TURN
  // The value on top compared with a byte constant, the result kept.
#define CONST_COMPARE(X, id, cond)                   \
  HANDLER(H_INT_##id) {                            \
    GUARD(H_INT_##id);                \
    Value a = s[sp], b = mkInt(pc[1]);            \
    s[sp] = mkInt(cond);                          \
    NEXT_AFTER(3);                                \
  }
  VELTA_INT_COMPARES(CONST_COMPARE, _)
#undef CONST_COMPARE
  HANDLER(H_LOC_NIL_EQ_ELSE) {
    GUARD(H_LOC_NIL_EQ_ELSE);
    GREY_PUSHED(LOCAL(1));
    pc += LOCAL(1) == NIL ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }
  HANDLER(H_LOC_NIL_NE_ELSE_DROP) {
    GUARD(H_LOC_NIL_NE_ELSE_DROP);
    GREY_PUSHED(LOCAL(1));
    if (LOCAL(1) != NIL) {
      sp--;
      pc += 10;
    } else {
      slice++;  // the drop is not reached
      pc += 5 + operandWord(pc + 5);
    }
    DISPATCH();
  }
  // rloc.b h; fetch.b i; dup; sloc.b h2; fetch.b j; sloc.b x; goto: greys what
  // the plain instructions push and store, in order.
  HANDLER(H_LIST_STEP) {
    GUARD(H_LIST_STEP);
    Value l = LOCAL(1), t = NIL, x = NIL;
    uint32_t i = pc[3], j = pc[8];
    if (isArray(vm, l) && i < blockLength(vm, l)) t = arraySlots(vm, l)[i];
    if (isArray(vm, t) && j < blockLength(vm, t)) x = arraySlots(vm, t)[j];
    GREY_PUSHED(l, t, x);
    s[W + pc[6]] = t;
    s[W + pc[10]] = x;
    pc += 12 + operandWord(pc + 12);
    DISPATCH();
  }
  HANDLER(H_LOC_NIL_NE_ELSE) {
    GUARD(H_LOC_NIL_NE_ELSE);
    GREY_PUSHED(LOCAL(1));
    pc += LOCAL(1) != NIL ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }

  // Two operands from locals, or a local and a small constant, give one word.
#define LOCALS_ARITH(X, id, expr)           \
  HANDLER(H_LOC_LOC_##id) {                   \
    GUARD(H_LOC_LOC_##id);      \
    Value a = LOCAL(1), b = LOCAL(3);    \
    GREY_PUSHED(a, b);                   \
    s[++sp] = (expr);                    \
    NEXT_AFTER(5);                       \
  }
  VELTA_ARITH(LOCALS_ARITH, _)
#undef LOCALS_ARITH
  // The value on top and a local; an operation whose result goes to a local,
  // or into a table slot as a statement.
#define ARITH_WITH(X, id, expr)                                                       \
  HANDLER(H_LOC_##id) {                                                              \
    GUARD(H_LOC_##id);                                                \
    Value a = s[sp], b = LOCAL(1);                                                 \
    GREY_PUSHED(b);                                                                \
    s[sp] = (expr);                                                                \
    NEXT_AFTER(3);                                                                 \
  }                                                                                \
  HANDLER(H_LOC_##id##_SLOC) {                                                       \
    GUARD(H_LOC_##id##_SLOC);                                                \
    Value a = s[sp], b = LOCAL(1);                                                 \
    GREY_PUSHED(b);                                                                \
    sp--;                                                                 \
    s[W + pc[4]] = (expr);                                                         \
    NEXT_AFTER(5);                                                                 \
  }                                                                                \
  HANDLER(H_##id##_SLOC) {                                                         \
    GUARD(H_##id##_SLOC);                                                  \
    Value a = s[sp - 1], b = s[sp];                                                \
    sp--;                                                                 \
    sp--;                                                                 \
    s[W + pc[2]] = (expr);                                                         \
    NEXT_AFTER(3);                                                                 \
  }                                                                                \
  HANDLER(H_##id##_SLOCI) {                                                        \
    if (sp - 3 >= fp && BAD_SLOT(sp - 2)) goto L_OP_##id; /* the sloci fails alone */ \
    GUARD(H_##id##_SLOCI);                                                         \
    Value a = s[sp - 1], b = s[sp];                                                \
    Value v = (expr);                                                              \
    s[W + intOf(s[sp - 2])] = v;                                                   \
    s[sp - 2] = v;                                                                 \
    sp -= 2;                                                                       \
    NEXT_AFTER(2);                                                                 \
  }                                                                                \
  HANDLER(H_##id##_STORE_DROP) {                                                   \
    GUARD(H_##id##_STORE_DROP);                                                  \
    Value a = s[sp - 1], b = s[sp], blk = s[sp - 3], i = s[sp - 2];                \
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) \
      arraySlots(vm, blk)[intOf(i)] = (expr);                                      \
    sp--;                                                                 \
    sp--;                                                                 \
    sp--;                                                                 \
    sp--;                                                                 \
    NEXT_AFTER(3);                                                                 \
  }
  VELTA_ARITH(ARITH_WITH, _)
#undef ARITH_WITH
  // An operation whose result is returned at once (directly or through a goto).
#define ARITH_RETURN(id, expr)           \
  HANDLER(id) {                          \
    GUARD(id);        \
    Value a = s[sp - 1], b = s[sp];      \
    s[--sp] = (expr);                    \
    goto ret;                            \
  }
#define ARITH_RETURNS(X, id, expr) ARITH_RETURN(H_##id##_RET, expr) ARITH_RETURN(H_##id##_GOTO_RET, expr)
  VELTA_ARITH(ARITH_RETURNS, _)
#undef ARITH_RETURN
#undef ARITH_RETURNS
  // Two fields (of tables in locals) combined into a local.
#define FIELDS_INTO(X, id, expr)                                                             \
  HANDLER(H_LOC_FIELD_LOC_FIELD_##id##_SLOC) {                                                         \
    GUARD(H_LOC_FIELD_LOC_FIELD_##id##_SLOC);                                                       \
    Value x = LOCAL(1), y = LOCAL(5);                                                     \
    uint32_t i = pc[3], j = pc[7];                                                        \
    Value a = isArray(vm, x) && i < blockLength(vm, x) ? arraySlots(vm, x)[i] : NIL;      \
    Value b = isArray(vm, y) && j < blockLength(vm, y) ? arraySlots(vm, y)[j] : NIL;      \
    GREY_PUSHED(x, a, y, b);                                                              \
    s[W + pc[10]] = (expr);                                                               \
    NEXT_AFTER(11);                                                                       \
  }
  VELTA_ARITH(FIELDS_INTO, _)
#undef FIELDS_INTO
  HANDLER(H_INT_TUPLE) {
    GUARD(H_INT_TUPLE);
    s[++sp] = mkInt(pc[1]);
    count = pc[3];
    pc += 4;
    goto dftab;
  }
  // A tuple made and returned at once (directly or through a goto).
#define TUPLE_RETURN(id)                     \
  HANDLER(id) {                              \
    GUARD(id);     \
    count = pc[1];                           \
    pc += 2;                                 \
    goto dftab_ret;                              \
  }
  TUPLE_RETURN(H_TUPLE_RET)
  TUPLE_RETURN(H_TUPLE_GOTO_RET)
#undef TUPLE_RETURN
  // The operands of `set t.i = t.i op x`: the table, the slot and the field.
  HANDLER(H_LOC_INT_LOC_FIELD) {
    GUARD(H_LOC_INT_LOC_FIELD);
    Value t = LOCAL(1);
    BARRIER(t);
    uint32_t j = pc[7];
    Value blk = LOCAL(5), v = NIL;
    GREY_PUSHED(blk);
    if (isArray(vm, blk) && j < blockLength(vm, blk)) v = arraySlots(vm, blk)[j];
    BARRIER(v);
    s[sp + 1] = t;
    s[sp + 2] = mkInt(pc[3]);
    s[sp + 3] = v;
    sp += 3;
    NEXT_AFTER(8);
  }
  HANDLER(H_LOC_LOC_FETCH_SLOC) {
    GUARD(H_LOC_LOC_FETCH_SLOC);
    Value blk = LOCAL(1), i = LOCAL(3), v = NIL;
    GREY_PUSHED(blk, i);
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    s[W + pc[6]] = v;
    BARRIER(v);
    NEXT_AFTER(7);
  }
  HANDLER(H_LOC_LOC_FETCH) {
    GUARD(H_LOC_LOC_FETCH);
    Value blk = LOCAL(1), i = LOCAL(3), v = NIL;
    GREY_PUSHED(blk, i);
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    BARRIER(v);
    s[++sp] = v;
    NEXT_AFTER(5);
  }
  HANDLER(H_FETCH_SLOC) {
    GUARD(H_FETCH_SLOC);
    Value blk = s[sp - 1], i = s[sp], v = NIL;
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    sp--;
    sp--;
    s[W + pc[2]] = v;
    BARRIER(v);
    NEXT_AFTER(3);
  }
  // A product of two locals added to or taken from the value on top.
#define MULF_INTO(id, op)                                                           \
  HANDLER(id) {                                                                     \
    GUARD(id);                                                                      \
    GREY_PUSHED(LOCAL(1), LOCAL(3));                                                \
    Value product = mkFloat(floatOf(LOCAL(1)) * floatOf(LOCAL(3)));                 \
    s[sp] = mkFloat(floatOf(s[sp]) op floatOf(product));                            \
    NEXT_AFTER(6);                                                                  \
  }
  MULF_INTO(H_LOC_LOC_MULF_ADDF, +)
  MULF_INTO(H_LOC_LOC_MULF_SUBF, -)
#undef MULF_INTO
  // The same with the sum stored into a table slot as a statement (the table
  // and the slot lie below the value on top).
#define MULF_STORE(id, op)                                                          \
  HANDLER(id) {                                                                     \
    GUARD(id);                                                                      \
    GREY_PUSHED(LOCAL(1), LOCAL(3));                                                \
    Value product = mkFloat(floatOf(LOCAL(1)) * floatOf(LOCAL(3)));                 \
    Value v = mkFloat(floatOf(s[sp]) op floatOf(product));                          \
    Value blk = s[sp - 2], i = s[sp - 1];                                           \
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk))  \
      arraySlots(vm, blk)[intOf(i)] = v;                                            \
    sp -= 3;                                                                        \
    NEXT_AFTER(8);                                                                  \
  }
  MULF_STORE(H_LOC_LOC_MULF_ADDF_STORE_DROP, +)
  MULF_STORE(H_LOC_LOC_MULF_SUBF_STORE_DROP, -)
#undef MULF_STORE
#define LOCAL_CONST_ARITH(X, id, expr)             \
  HANDLER(H_LOC_INT_##id) {                          \
    GUARD(H_LOC_INT_##id);             \
    Value a = LOCAL(1), b = mkInt(pc[3]); \
    GREY_PUSHED(a);                       \
    s[++sp] = (expr);                           \
    NEXT_AFTER(5);                              \
  }
  VELTA_CONST_OPS(LOCAL_CONST_ARITH, _)
#undef LOCAL_CONST_ARITH
  // The value on top and a constant.
#define CONST_ARITH(X, id, expr)                       \
  HANDLER(H_INT_##id) {                              \
    GUARD(H_INT_##id);                  \
    Value a = s[sp], b = mkInt(pc[1]);              \
    s[sp] = (expr);                                 \
    NEXT_AFTER(3);                                  \
  }                                                 \
  HANDLER(H_WORD_##id) {                              \
    GUARD(H_WORD_##id);                    \
    Value a = s[sp], b = mkInt(operandWord(pc + 1)); \
    s[sp] = (expr);                                 \
    NEXT_AFTER(6);                                  \
  }
  VELTA_CONST_OPS(CONST_ARITH, _)
#undef CONST_ARITH
  // The same as the value of a `set` of a local (the slot lies below), and
  // with the goto that ends a loop's body. `first` is the constant's
  // instruction, run alone where the set would fail.
#define SET_CONST(h, first, constant, expr)             \
  if (sp - 2 >= fp && BAD_SLOT(sp - 1)) goto L_##first; \
  GUARD(h);                                             \
  Value a = s[sp], b = (constant);                      \
  Value v = (expr);                                     \
  s[W + intOf(s[sp - 1])] = v;                          \
  s[--sp] = v;
#define CONST_ARITH_SET(X, id, expr)                                              \
  HANDLER(H_INT_##id##_SLOCI) {                                                   \
    SET_CONST(H_INT_##id##_SLOCI, OP_INT_B, mkInt(pc[1]), expr)                   \
    NEXT_AFTER(4);                                                                \
  }                                                                               \
  HANDLER(H_INT_##id##_SLOCI_GOTO) {                                              \
    SET_CONST(H_INT_##id##_SLOCI_GOTO, OP_INT_B, mkInt(pc[1]), expr)              \
    pc += 5 + operandWord(pc + 5);                                                \
    DISPATCH();                                                                   \
  }                                                                               \
  HANDLER(H_WORD_##id##_SLOCI) {                                                  \
    SET_CONST(H_WORD_##id##_SLOCI, OP_INT, mkInt(operandWord(pc + 1)), expr)      \
    NEXT_AFTER(7);                                                                \
  }                                                                               \
  HANDLER(H_WORD_##id##_SLOCI_GOTO) {                                             \
    SET_CONST(H_WORD_##id##_SLOCI_GOTO, OP_INT, mkInt(operandWord(pc + 1)), expr) \
    pc += 8 + operandWord(pc + 8);                                                \
    DISPATCH();                                                                   \
  }
  VELTA_CONST_OPS(CONST_ARITH_SET, _)
#undef CONST_ARITH_SET
#undef SET_CONST

  CASE(OP_MKTAB) {
    NEED(1);
    int32_t n = intOf(s[sp]);
    SAVE();
    Value blk = heapAlloc(KIND_ARRAY, n, vm);  // none for a negative or huge n: nil
    LOAD();
    s[sp] = blk ? blk : NIL;
    NEXT_AFTER(1);
  }
  CASE(OP_MKTAB_B) {
    int32_t n = pc[1];
    SAVE();
    Value blk = heapAlloc(KIND_ARRAY, n, vm);
    LOAD();
    PUSH_WORD(blk ? blk : NIL);  // born black: no barrier needed
    NEXT_AFTER(2);
  }

  CASE(OP_MOD) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if ((b >> 1) == 0) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCmod : division by zero\n", pc - code);
    }
    s[sp - 1] = mkInt((a >> 1) % (b >> 1));
    sp--;
    NEXT_AFTER(1);
  }
  // Nil counts as 0, as in `add`: its negation must not be an odd word.
  CASE(OP_NEG) UNARY(Value(0u - uint32_t(a & ~1)))
  CASE(OP_NEGF) UNARY(mkFloat(-floatOf(a)))
  CASE(OP_NIL) {
    PUSH_WORD(NIL);
    NEXT_AFTER(1);
  }
  CASE(OP_NON) UNARY(mkInt(!isTrue(a)))
  CASE(OP_NOP) { NEXT_AFTER(1); }
  CASE(OP_NOT) UNARY(Value(~uint32_t(a) & ~1u))
  CASE(OP_OR) BINARY((a | b) & ~1)

  CASE(OP_RET) {
  ret:
    if (sp != fp + 1) [[unlikely]] {
      SAVE();
      return returnError(ctx, int(fp), intOf(s[fp - 2]), pc - code);
    }
    Value result = s[sp];
    ptrdiff_t callerFp = intOf(s[fp]);
    int32_t returnOffset = intOf(s[fp - 1]);
    s[W] = result;
    BARRIER(result);
    sp = W;  // the frame's slots above are dead: the collector only scans to the top
    fp = callerFp;
    if (fp < 0) goto done;
    W = fp - calls[intOf(s[fp - 2])].nlocals - 2;
    pc = code + returnOffset;
    DISPATCH();
  }

  CASE(OP_RGLOB) {
    NEED(1);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(program->globalCount)) BAD_OPERAND();
    s[sp] = globals[i];
    BARRIER(s[sp]);
    NEXT_AFTER(1);
  }
  CASE(OP_RGLOB_B) {
    Value v = globals[pc[1]];  // checked at load time
    PUSH(v);
    NEXT_AFTER(2);
  }
  CASE(OP_RLOC) {
    NEED(1);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) BAD_OPERAND();  // fp - 2 - W locals
    s[sp] = s[W + i];
    BARRIER(s[sp]);
    NEXT_AFTER(1);
  }
  CASE(OP_RLOC_B) {
    Value v = LOCAL(1);  // checked at load time
    PUSH(v);
    NEXT_AFTER(2);
  }
  // A local and then a small constant (the operands of most arithmetic and
  // comparisons).
  HANDLER(H_LOC_INT) {
    GUARD(H_LOC_INT);
    Value v = LOCAL(1);
    BARRIER(v);
    s[sp + 1] = v;
    s[sp + 2] = mkInt(pc[3]);
    sp += 2;
    NEXT_AFTER(4);
  }

  CASE(OP_SGLOB) {
    NEED(2);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(program->globalCount)) BAD_OPERAND();
    globals[i] = s[sp - 1];
    BARRIER(globals[i]);
    sp--;
    sp--;
    NEXT_AFTER(1);
  }
  CASE(OP_SGLOB_B) {
    NEED(1);
    uint32_t i = pc[1];
    POP_INTO(globals[i]);
    BARRIER(globals[i]);
    NEXT_AFTER(2);
  }
  CASE(OP_SGLOBI) {
    NEED(2);
    int32_t i = intOf(s[sp - 1]);
    if (uint32_t(i) >= uint32_t(program->globalCount)) BAD_OPERAND();
    Value v = s[sp];
    globals[i] = v;
    BARRIER(v);
    s[sp - 1] = v;
    sp--;
    NEXT_AFTER(1);
  }

  CASE(OP_SHL) BINARY(mkInt(int32_t(uint32_t(a >> 1) << ((b >> 1) & 31))))
  CASE(OP_SHR) BINARY(mkInt((a >> 1) >> ((b >> 1) & 31)))

  CASE(OP_SLOC) {
    NEED(2);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) BAD_OPERAND();
    s[W + i] = s[sp - 1];
    BARRIER(s[W + i]);
    sp--;
    sp--;
    NEXT_AFTER(1);
  }
  CASE(OP_SLOC_B) {
    NEED(1);
    uint32_t i = pc[1];
    POP_INTO(s[W + i]);
    BARRIER(s[W + i]);
    NEXT_AFTER(2);
  }
  HANDLER(H_SLOC_GOTO) {
    GUARD(H_SLOC_GOTO);
    POP_INTO(s[W + pc[1]]);
    BARRIER(s[W + pc[1]]);
    pc += 3 + operandWord(pc + 3);
    DISPATCH();
  }
  // A counter's step and the loop's test at the goto's target, with the drop
  // when the body runs again: t points at the test, whose bound is read by
  // `bound` and whose else's word lies at t + jumpAt. The body starts at
  // `body`, past its drop; leaving the loop, `missed` of the instructions
  // counted are not reached (the drop, and a goto over the step).
#define FOR_STEP(id, bound, jumpAt, body, missed)                       \
  HANDLER(id) {                                                         \
    GUARD(id);                                                          \
    Value a = LOCAL(1);                                                 \
    GREY_PUSHED(a);                                                     \
    s[W + pc[6]] = Value(uint32_t(a & ~1) + uint32_t(mkInt(pc[3])));    \
    const uint8_t* t = pc + 8 + operandWord(pc + 8);                    \
    Value x = s[W + t[1]], y = (bound);                                 \
    GREY_PUSHED(x, y);                                                  \
    if (x < y) {                                                        \
      sp--;                                                             \
      pc = (body);                                                      \
    } else {                                                            \
      slice += (missed);                                                \
      pc = t + (jumpAt) + operandWord(t + (jumpAt));                    \
    }                                                                   \
    DISPATCH();                                                         \
  }
  FOR_STEP(H_FOR_STEP_INT, mkInt(t[3]), 6, t + 11, 1)
  FOR_STEP(H_FOR_STEP_WORD, mkInt(operandWord(t + 3)), 9, t + 14, 1)
  FOR_STEP(H_FOR_STEP_LOC, s[W + t[3]], 6, t + 11, 1)
  // With a step, the test's goto (its word at t + 11 or t + 14) leads over
  // the step to the body's drop.
  FOR_STEP(H_STEP_TEST_INT, mkInt(t[3]), 6, t + 11 + operandWord(t + 11) + 1, 2)
  FOR_STEP(H_STEP_TEST_WORD, mkInt(operandWord(t + 3)), 9, t + 14 + operandWord(t + 14) + 1, 2)
  FOR_STEP(H_STEP_TEST_LOC, s[W + t[3]], 6, t + 11 + operandWord(t + 11) + 1, 2)
#undef FOR_STEP
  HANDLER(H_LOC_INT_ADD_SLOC_GOTO) {
    GUARD(H_LOC_INT_ADD_SLOC_GOTO);
    Value a = LOCAL(1), b = mkInt(pc[3]);
    GREY_PUSHED(a);
    s[W + pc[6]] = Value(uint32_t(a & ~1) + uint32_t(b & ~1));
    pc += 8 + operandWord(pc + 8);
    DISPATCH();
  }
  // The usual step of a loop counter: a local plus a small constant into a local.
  HANDLER(H_LOC_INT_ADD_SLOC) {
    GUARD(H_LOC_INT_ADD_SLOC);
    Value a = LOCAL(1), b = mkInt(pc[3]);
    GREY_PUSHED(a);
    s[W + pc[6]] = Value(uint32_t(a & ~1) + uint32_t(b & ~1));
    NEXT_AFTER(7);
  }

  // `set` of a local as a statement, and as the last one of a loop's body.
  HANDLER(H_SLOCI_DROP) {
    if (sp - 2 >= fp && BAD_SLOT(sp - 1)) goto L_OP_SLOCI;  // fails alone
    GUARD(H_SLOCI_DROP);
    Value v = s[sp];
    s[W + intOf(s[sp - 1])] = v;
    BARRIER(v);
    sp -= 2;
    NEXT_AFTER(2);
  }
  HANDLER(H_SLOCI_GOTO) {
    if (sp - 2 >= fp && BAD_SLOT(sp - 1)) goto L_OP_SLOCI;
    GUARD(H_SLOCI_GOTO);
    Value v = s[sp];
    s[W + intOf(s[sp - 1])] = v;
    BARRIER(v);
    s[sp - 1] = v;
    sp--;
    pc += 2 + operandWord(pc + 2);
    DISPATCH();
  }
  CASE(OP_SLOCI) {
    NEED(2);
    int32_t i = intOf(s[sp - 1]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) BAD_OPERAND();
    Value v = s[sp];
    s[W + i] = v;
    BARRIER(v);
    s[sp - 1] = v;
    sp--;
    NEXT_AFTER(1);
  }

  CASE(OP_STORE) {
    NEED(3);
    Value blk = s[sp - 2], i = s[sp - 1], v = s[sp];
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) {
      arraySlots(vm, blk)[intOf(i)] = v;
      BARRIER(v);
    }
    s[sp - 2] = v;
    BARRIER(v);
    sp--;
    sp--;
    NEXT_AFTER(1);
  }

  HANDLER(H_STORE_DROP) {
    GUARD(H_STORE_DROP);
    Value blk = s[sp - 2], i = s[sp - 1], v = s[sp];
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) {
      arraySlots(vm, blk)[intOf(i)] = v;
      BARRIER(v);
    }
    sp--;
    sp--;
    sp--;
    NEXT_AFTER(2);
  }

  CASE(OP_STRING) {
    NEED(1);
    count = intOf(s[sp]);
    if (uint32_t(count) >= program->stringTable.size()) BAD_OPERAND();
    sp--;
    pc += 1;
    goto string_constant;
  }
  CASE(OP_STRING_B) {
    count = pc[1];  // checked at load time
    pc += 2;
    goto string_constant;
  }

  CASE(OP_UPDT) {
    NEED(3);
    count = intOf(s[sp]);
    sp--;
    pc += 1;
    goto updt;
  }
  CASE(OP_UPDT_B) {
    count = pc[1];
    pc += 2;
    goto updt;
  }

  CASE(OP_SKIP) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) BAD_OPERAND();
    sp--;
    pc += 1;
    goto skip;
  }
  CASE(OP_SKIP_B) {
    count = pc[1];
    pc += 2;
    goto skip;
  }

  // ---- tails shared by the wide and narrow forms --------------------------
  // pc is already at the next instruction, whose offset errors name.

  // The tails below come in two forms: on to the next instruction, or on
  // to the instruction fused after them (no flag lives through dispatch).
#define CALLR_TAIL()                        \
  NEED_AT(count + 1, pc);                   \
  {                                         \
    ptrdiff_t at = sp - count;              \
    Value f = s[at];                        \
    if (f == NIL) {                         \
      sp = at;                              \
    } else {                                \
      for (ptrdiff_t i = at; i < sp; i++) { \
        s[i] = s[i + 1];                    \
        BARRIER(s[i]);                      \
      }                                     \
      s[sp] = f;                            \
    }                                       \
  }
callr:  // f a1 ... an -> a1 ... an f, or nil in place of all when f is nil
  CALLR_TAIL()
  DISPATCH();
callr_exec:
  CALLR_TAIL()
  goto L_OP_EXEC;
#undef CALLR_TAIL

#define DFTAB_TAIL()                                                           \
  NEED_AT(count, pc);                                                          \
  {                                                                            \
    SAVE();                                                                    \
    Value tuple = heapAllocToFill(count, vm); /* the values stay meanwhile */ \
    LOAD();                                                                    \
    if (!tuple) {                                                              \
      SAVE();                                                                  \
      vmDrop(ctx, count);                                                      \
      vmPush(ctx, NIL);                                                        \
      LOAD();                                                                  \
      if (vm->memoryFailed) goto out_of_memory;                                \
    } else {                                                                   \
      Value* to = arraySlots(vm, tuple);                                       \
      ptrdiff_t from = sp - count + 1;                                         \
      for (int i = 0; i < count; i++) {                                        \
        to[i] = s[from + i];                                                   \
        BARRIER(to[i]);                                                        \
      }                                                                        \
      sp = from - 1;                                                           \
      PUSH_WORD(tuple); /* born black */                                       \
    }                                                                          \
  }
dftab:  // v1 ... vn -> [v1 ... vn]
  DFTAB_TAIL()
  DISPATCH();
dftab_ret:
  DFTAB_TAIL()
  goto ret;
#undef DFTAB_TAIL

string_constant:  // a fresh copy of string constant `count`
  {
    const uint8_t* constant = program->stringTable[size_t(count)];
    SAVE();
    vmPushString(operandWord(constant), ctx, constant + 4);
    LOAD();
  }
  if (vm->memoryFailed) goto out_of_memory;
  DISPATCH();

updt:  // blk v -> blk, storing v in slot `count` when there is one
  NEED_AT(2, pc);
  {
    Value blk = s[sp - 1];
    if (isArray(vm, blk) && uint32_t(count) < blockLength(vm, blk)) {
      arraySlots(vm, blk)[count] = s[sp];
      BARRIER(s[sp]);
    }
    sp--;
  }
  DISPATCH();

skip:  // x1 ... xn v -> v
  NEED_AT(count + 1, pc);
  if (count > 0) {
    s[sp - count] = s[sp];
    BARRIER(s[sp]);
    sp -= count;
  }
  DISPATCH();

native:  // calls link `link`; its arguments are on top of the stack
  {
    NativeEntry* entry = program->linkTable[size_t(link)];
    NEED_AT(entry->argCount, pc);
    ptrdiff_t expected = sp - entry->argCount + 1;
    SAVE();
    int rc = entry->function(ctx, entry->userData);
    LOAD();
    if (rc != 0) return rc;
    if (vm->memoryFailed) goto out_of_memory;
    if (sp != expected) return nativeStackError(ctx, viaExec, link, entry->argCount, int(expected), int(W), int(fp), pc - code - 1);
    if (vm->stopCode) return OK;  // abandons the rest of this run
    if (fp < 0) goto done;         // the run's own call was this native
  }
  DISPATCH();

  // Calls of function `callee` whose arguments are on top of the stack; pc is
  // where the callee returns to.
tail_call:
  {
    const ProgramContext::CallTarget& c = calls[callee];
    // The callee takes over the current frame, its arguments moved down to
    // local 0 (always downwards, so in order).
    int32_t nargs = c.nargs;
    Value returnOffset = s[fp - 1], savedFp = s[fp];
    ptrdiff_t from = sp - nargs + 1;
    for (int i = 0; i < nargs; i++) {
      s[W + i] = s[from + i];
      BARRIER(s[W + i]);
    }
    sp = W + nargs - 1;
    ENSURE(c.added());
    for (int i = 3; i < c.added(); i++) s[++sp] = NIL;
    s[++sp] = mkInt(callee);
    s[++sp] = returnOffset;
    s[++sp] = savedFp;
    fp = sp;
    W = fp - c.nlocals - 2;
    pc = c.entry;
  }
  DISPATCH();

call:
  {
    const ProgramContext::CallTarget& c = calls[callee];
    ENSURE(c.added());
    for (int i = 3; i < c.added(); i++) s[++sp] = NIL;
    s[++sp] = mkInt(callee);
    s[++sp] = mkInt(int32_t(pc - code));
    s[++sp] = mkInt(int32_t(fp));
    fp = sp;
    W = fp - c.nlocals - 2;
    pc = c.entry;
  }
  DISPATCH();

  // The first call of a function (its entry is still the code's end): its
  // handlers are chosen now (the frame names it), then its code runs.
first_call:
  callee = int(intOf(s[fp - 2]));
  buildHandlers(program, callee, targets);
  pc = calls[callee].entry;
  NEXT();

  // ---- the end of a slice and the ends of a run ---------------------------

collect:
  SAVE();
  gcStep(budget, vm);  // markers and finalisers run here
  LOAD();
  executed += uint64_t(budget);
  // An interrupt (or the caller's cap) stops the program as `exit` would.
  if (platform::interruptRequested() || (instructionCap && executed >= instructionCap)) [[unlikely]] {
    if (!vm->stopCode) vm->stopCode = 1;
    goto done;
  }
  budget = slice = vm->gcStress ? 1 : (vm->stepBudget > 0 ? vm->stepBudget : 1);
  NEXT();

done:
  SAVE();
  return OK;

  // The error exits are marked cold, which leaves the registers to the
  // dispatch loop's stack and frame indices.
L_illegal: __attribute__((cold));
  SAVE();
  return illegalOpcode(vm, int(int8_t(*pc)), int(pc - code + 1));

underflow: __attribute__((cold));
  SAVE();
  return corruptCode(vm, "Stack Underflow", int(errorAt - code));

bad_operand: __attribute__((cold));
  SAVE();
  return corruptCode(vm, "Bad Operand", int(errorAt - code));

out_of_memory: __attribute__((cold));
  vm->memoryFailed = false;  // reported once, as this run's result
  SAVE();
  logWhere(vm, pc - code);
  return ERR_MEMORY;

#undef SAVE
#undef BARRIER
#undef LOAD
#undef NEED_AT
#undef NEED
#undef BAD_OPERAND
#undef ENSURE
#undef PUSH_WORD
#undef PUSH
#undef POP_INTO
#undef BINARY
#undef UNARY
#undef GUARD
#undef PLAIN_CASE
#undef GOTO_PLAIN
#undef GREY_PUSHED
#undef LOCAL
#undef BAD_SLOT
#undef CASE
#undef HANDLER
#undef NEXT
#undef DISPATCH
#undef NEXT_AFTER
#undef HANDLER_AT
}

}  // namespace velta
