// The interpreter loop: dispatch, calls and returns, native calls, and the
// collector slices interleaved with execution.
#include "runtime/interpreter.hpp"

#include <bit>
#include <cstring>

#include "platform/signals.hpp"
#include "runtime/collector.hpp"
#include "runtime/opcodes.hpp"
#include "runtime/program.hpp"

// Computed goto where the compiler has it; define VELTA_SWITCH_DISPATCH to use
// the portable switch instead.
#if defined(__GNUC__) && !defined(VELTA_SWITCH_DISPATCH)
#define VELTA_COMPUTED_GOTO 1
#endif

namespace velta {

static_assert(std::endian::native == std::endian::little, "operands are read as host words");

namespace {

// The dispatch table lists the instructions in table order.
constexpr bool opcodesInOrder() {
  constexpr int codes[] = {
#define VELTA_OPCODE_CODE(code, id, name, form) code,
      VELTA_OPCODES(VELTA_OPCODE_CODE)
#undef VELTA_OPCODE_CODE
  };
  for (int i = 0; i < OPCODE_COUNT; i++)
    if (codes[i] != i) return false;
  return sizeof codes / sizeof codes[0] == OPCODE_COUNT;
}
static_assert(opcodesInOrder());

inline int32_t operandWord(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline bool isArray(const VmInstance* vm, Value v) { return isRef(v) && blockKind(vm, v) == KIND_ARRAY; }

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

int nativeStackError(ExecContext* ctx, bool viaExec, int link, int argCount, int expected, int W, int fp) {
  Logger* log = ctx->vm->logger;
  if (viaExec) {
    interpreterPrint(log, "native %x (code=%d) pp=%d, should be %d\n", unsigned(link), argCount, ctx->sp, expected);
    stackDump(ctx);
    interpreterPrint(log, "(locals=%2d callstack=%3d) : op=%2d :", W, fp, int(OP_EXEC));
  } else {
    interpreterPrint(log, "native %x pp=%d, should be %d\n", unsigned(link), ctx->sp, expected);
  }
  return ERR_RETURN;
}

int returnError(ExecContext* ctx, int fp, int function) {
  interpreterPrint(ctx->vm->logger, "bytecode pp=%d, should be %d\n", ctx->sp, fp + 1);
  interpreterPrint(ctx->vm->logger, "fun=%x\n", unsigned(function));
  return ERR_RETURN;
}

int divisionError(VmInstance* vm, const char* message) {
  interpreterPrint(vm->logger, "%s", message);
  return ERR_DIVISION;
}

int illegalOpcode(VmInstance* vm, int op, int offset) {
  interpreterPrint(vm->logger, "\nInterpreter : RUNTIME ERROR = Illegal Opcode %d at %d\n", op, offset);
  vm->stopCode = 1;
  return ERR_OPERAND;
}

// Code that reaches into its frame, or names a local, global, string or
// function that does not exist, stops the machine like an illegal opcode.
int corruptCode(VmInstance* vm, const char* what, int offset) {
  interpreterPrint(vm->logger, "\nInterpreter : RUNTIME ERROR = %s at %d\n", what, offset);
  vm->stopCode = 1;
  return ERR_OPERAND;
}

}  // namespace

int runInterpreter(ExecContext* ctx, uint64_t instructionCap) {
  VmInstance* const vm = ctx->vm;
  const ProgramContext* const program = vm->program;
  const uint8_t* const code = program->codeBase;
  const FunctionRecord* const functions = program->functionTable.data();
  const uint32_t functionCount = uint32_t(program->functionTable.size());
  NativeEntry* const* const links = program->linkTable.data();
  const uint32_t linkCount = uint32_t(program->linkTable.size());
  const uint8_t* const* const strings = program->stringTable.data();
  const uint32_t stringCount = uint32_t(program->stringTable.size());
  const uint64_t* const tailCalls = program->tailCalls.data();
  // Blocks never move: the globals' slots can be held across allocations.
  Value* const globals = isRef(program->globals) ? arraySlots(vm, program->globals) : nullptr;
  const uint32_t globalCount = uint32_t(program->globalCount);

  // Registers. The stack block moves when it grows, so `s` and `limit` are
  // reloaded (LOAD) after anything that can allocate or call out, and `sp` is
  // written back (SAVE) before it.
  // Stack indices are host-width so that they index without widening.
  const uint8_t* pc = code;
  ptrdiff_t fp = -1;  // saved-fp slot of the current frame
  ptrdiff_t W = 0;    // local 0 of the current frame
  int fn = 0;         // current function
  Value* s;           // stack slots
  ptrdiff_t sp;       // top slot
  ptrdiff_t limit;    // stack length - 1: a push that reaches it grows the stack
  bool marking;       // the collector is marking: stored references need the barrier
  int budget = 1;   // length of the current collector slice
  int slice = 1;    // instructions left in it
  uint64_t executed = 0;  // instructions of the slices already ended
  uint8_t op = OP_EXEC;  // the first instruction calls the value on top of the stack
  // Shared by the instructions that jump to a common tail below.
  int32_t count = 0;
  int link = 0;
  bool viaExec = false;

// The collector's phase only changes inside calls out, so LOAD also
// refreshes `marking`; BARRIER is writeBarrier with that test made first.
#define SAVE() (ctx->sp = int(sp))
#define LOAD()                                             \
  (sp = ctx->sp, s = arraySlots(vm, ctx->stack),           \
   limit = ptrdiff_t(blockLength(vm, ctx->stack)) - 1, marking = vm->gcPhase == 1)
#define BARRIER(v)            \
  do {                        \
    if (marking) [[unlikely]] \
      writeBarrier(vm, (v));  \
  } while (0)
// The k operands of an instruction lie above the frame.
#define NEED(k)                            \
  do {                                     \
    if (sp - (k) < fp) [[unlikely]]        \
      goto underflow;                      \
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
    s[sp--] = NIL;    \
  } while (0)
// Two operands replaced by one word that is never a reference.
#define BINARY(expr)                 \
  {                                  \
    NEED(2);                         \
    Value a = s[sp - 1], b = s[sp];  \
    s[sp - 1] = (expr);              \
    s[sp--] = NIL;                   \
    DISPATCH();                      \
  }
// A comparison followed by `else`, as every `if` compiles, takes the branch at
// once: the result is never pushed, and the `else` is still counted as an
// instruction of its own (fused only when it does not end the slice).
#define COMPARE(cond)                                 \
  {                                                   \
    NEED(2);                                          \
    Value a = s[sp - 1], b = s[sp];                   \
    bool holds = (cond);                              \
    s[sp--] = NIL;                                    \
    if (*pc == OP_ELSE && slice > 1) {                \
      s[sp--] = NIL;                                  \
      slice--;                                        \
      pc += holds ? 5 : 1 + operandWord(pc + 1);      \
      DISPATCH();                                     \
    }                                                 \
    s[sp] = mkInt(holds);                             \
    DISPATCH();                                       \
  }
#define UNARY(expr)   \
  {                   \
    NEED(1);          \
    Value a = s[sp];  \
    s[sp] = (expr);   \
    DISPATCH();       \
  }

#ifdef VELTA_COMPUTED_GOTO
#define CASE(id) L_##id:
#define NEXT() goto* dispatchTable[op]
#define VELTA_OPCODE_LABEL(code, id, name, form) &&L_##id,
#define ILLEGAL1 &&L_illegal,
#define ILLEGAL4 ILLEGAL1 ILLEGAL1 ILLEGAL1 ILLEGAL1
#define ILLEGAL16 ILLEGAL4 ILLEGAL4 ILLEGAL4 ILLEGAL4
#define ILLEGAL64 ILLEGAL16 ILLEGAL16 ILLEGAL16 ILLEGAL16
  // Every byte outside 0 ... 66 (as a signed byte: also the negative ones) is illegal.
  static void* const dispatchTable[] = {VELTA_OPCODES(VELTA_OPCODE_LABEL) ILLEGAL64 ILLEGAL64 ILLEGAL16 ILLEGAL16
                                            ILLEGAL16 ILLEGAL4 ILLEGAL4 ILLEGAL4 ILLEGAL1};
  static_assert(sizeof dispatchTable / sizeof dispatchTable[0] == 256);
#undef VELTA_OPCODE_LABEL
#else
#define CASE(id) case id:
#define NEXT() goto dispatch
#endif
// Fetches the next opcode, counts the instruction and ends the slice.
#define DISPATCH()                         \
  do {                                     \
    op = *pc++;                            \
    if (--slice == 0) [[unlikely]]         \
      goto collect;                        \
    NEXT();                                \
  } while (0)

  LOAD();
  budget = slice = vm->gcStress ? 1 : (vm->stepBudget > 0 ? vm->stepBudget : 1);
  NEXT();

#ifndef VELTA_COMPUTED_GOTO
dispatch:
  switch (op) {
#endif

  CASE(OP_ADD) BINARY(Value(uint32_t(a & ~1) + uint32_t(b & ~1)))
  CASE(OP_ADDF) BINARY(mkFloat(floatOf(a) + floatOf(b)))
  CASE(OP_AND) BINARY(a & b & ~1)

  CASE(OP_CALL) {
    NEED(2);
    Value f = s[sp - 1], t = s[sp];
    if (f == NIL) {
      s[sp - 1] = NIL;
      s[sp--] = NIL;
      DISPATCH();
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
    while (sp > top) s[sp--] = NIL;
    sp = top;
    DISPATCH();
  }

  CASE(OP_CALLR) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) goto bad_operand;
    s[sp--] = NIL;
    goto callr;
  }
  CASE(OP_CALLR_B) {
    count = *pc++;
    goto callr;
  }

  CASE(OP_DFTAB) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) goto bad_operand;
    s[sp--] = NIL;
    goto dftab;
  }
  CASE(OP_DFTAB_B) {
    count = *pc++;
    goto dftab;
  }

  CASE(OP_DIV) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if ((b >> 1) == 0) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCdiv : division by zero\n");
    }
    s[sp - 1] = mkInt((a >> 1) / (b >> 1));
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_DIVF) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if (floatOf(b) == 0.0f) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCdivf : division by zero\n");
    }
    s[sp - 1] = mkFloat(floatOf(a) / floatOf(b));
    s[sp--] = NIL;
    DISPATCH();
  }

  CASE(OP_DROP) {
    NEED(1);
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_DUP) {
    NEED(1);
    PUSH(s[sp]);
    DISPATCH();
  }

  CASE(OP_ELSE) {
    NEED(1);
    Value c;
    POP_INTO(c);
    pc += isTrue(c) ? 4 : operandWord(pc);  // offsets count from the operand
    DISPATCH();
  }

  CASE(OP_EOR) BINARY((a ^ b) & ~1)
  CASE(OP_EQ) COMPARE(a == b)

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
      DISPATCH();
    }
    s[sp--] = NIL;
    int32_t k = intOf(f);
    if (k < 0) {
      link = -1 - k;
      if (uint32_t(link) >= linkCount) goto bad_operand;
      viaExec = true;
      goto native;
    }
    if (uint32_t(k) >= functionCount) goto bad_operand;
    const FunctionRecord& callee = functions[k];
    NEED(callee.nargs);
    Value returnOffset, savedFp;
    uint32_t site = uint32_t(pc - code) - 1;  // the exec itself
    if (fp >= 0 && ((tailCalls[site >> 6] >> (site & 63)) & 1)) {
      // Tail call: the callee takes over the current frame, its arguments
      // moved down to local 0 (always downwards, so in order).
      returnOffset = s[fp - 1];
      savedFp = s[fp];
      ptrdiff_t from = sp - callee.nargs + 1;
      for (int i = 0; i < callee.nargs; i++) {
        s[W + i] = s[from + i];
        BARRIER(s[W + i]);
      }
      while (sp >= W + callee.nargs) s[sp--] = NIL;
    } else {
      returnOffset = mkInt(int32_t(pc - code));
      savedFp = mkInt(int32_t(fp));
    }
    ENSURE(callee.nlocals - callee.nargs + 3);
    for (int i = callee.nargs; i < callee.nlocals; i++) s[++sp] = NIL;
    s[++sp] = mkInt(k);
    s[++sp] = returnOffset;
    s[++sp] = savedFp;
    fp = sp;
    W = fp - callee.nlocals - 2;
    fn = k;
    pc = code + callee.offset + FUNCTION_HEADER_BYTES;
    DISPATCH();
  }

  CASE(OP_EXECN) {
    link = operandWord(pc);  // checked against the link table at load time
    pc += 4;
    viaExec = false;
    goto native;
  }

  CASE(OP_FETCH) {
    NEED(2);
    Value blk = s[sp - 1], i = s[sp], v = NIL;
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    s[sp - 1] = v;
    BARRIER(v);
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_FETCH_B) {
    NEED(1);
    uint32_t i = *pc++;
    Value blk = s[sp], v = NIL;
    if (isArray(vm, blk) && i < blockLength(vm, blk)) v = arraySlots(vm, blk)[i];
    s[sp] = v;
    BARRIER(v);
    DISPATCH();
  }
  CASE(OP_FIRST) {
    NEED(1);
    Value blk = s[sp];
    PUSH(isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL);
    DISPATCH();
  }
  CASE(OP_FLOAT) {
    Value bits = Value(uint32_t(operandWord(pc)) & ~1u);
    pc += 4;
    PUSH_WORD(bits);
    DISPATCH();
  }

  CASE(OP_GE) COMPARE((a & ~1) >= (b & ~1))
  CASE(OP_GEF) COMPARE(floatOf(a) >= floatOf(b))
  CASE(OP_GOTO) {
    pc += operandWord(pc);
    DISPATCH();
  }
  CASE(OP_GT) COMPARE(a > b)
  CASE(OP_GTF) COMPARE(floatOf(a) > floatOf(b))

  CASE(OP_INT) {
    Value n = mkInt(operandWord(pc));
    pc += 4;
    PUSH_WORD(n);
    DISPATCH();
  }
  CASE(OP_INT_B) {
    Value n = mkInt(*pc++);
    PUSH_WORD(n);
    DISPATCH();
  }

  CASE(OP_LE) COMPARE(a <= b)
  CASE(OP_LEF) COMPARE(floatOf(a) <= floatOf(b))
  CASE(OP_LT) COMPARE(a < b)
  CASE(OP_LTF) COMPARE(floatOf(a) < floatOf(b))

  CASE(OP_MKTAB) {
    NEED(1);
    int32_t n = intOf(s[sp]);
    SAVE();
    Value blk = heapAlloc(KIND_ARRAY, n, vm);  // none for a negative or huge n: nil
    LOAD();
    s[sp] = blk ? blk : NIL;
    DISPATCH();
  }
  CASE(OP_MKTAB_B) {
    int32_t n = *pc++;
    SAVE();
    Value blk = heapAlloc(KIND_ARRAY, n, vm);
    LOAD();
    PUSH_WORD(blk ? blk : NIL);  // born black: no barrier needed
    DISPATCH();
  }

  CASE(OP_MOD) {
    NEED(2);
    Value a = s[sp - 1], b = s[sp];
    if ((b >> 1) == 0) [[unlikely]] {
      SAVE();
      return divisionError(vm, "BCmod : division by zero\n");
    }
    s[sp - 1] = mkInt((a >> 1) % (b >> 1));
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_MUL) BINARY(Value(uint32_t(b & ~1) * uint32_t(a >> 1)))
  CASE(OP_MULF) BINARY(mkFloat(floatOf(a) * floatOf(b)))
  CASE(OP_NE) COMPARE(a != b)
  // Nil counts as 0, as in `add`: its negation must not be an odd word.
  CASE(OP_NEG) UNARY(Value(0u - uint32_t(a & ~1)))
  CASE(OP_NEGF) UNARY(mkFloat(-floatOf(a)))
  CASE(OP_NIL) {
    PUSH_WORD(NIL);
    DISPATCH();
  }
  CASE(OP_NON) UNARY(mkInt(!isTrue(a)))
  CASE(OP_NOP) { DISPATCH(); }
  CASE(OP_NOT) UNARY(Value(~uint32_t(a) & ~1u))
  CASE(OP_OR) BINARY((a | b) & ~1)

  CASE(OP_RET) {
    if (sp != fp + 1) [[unlikely]] {
      SAVE();
      return returnError(ctx, int(fp), fn);
    }
    Value result = s[sp];
    ptrdiff_t callerFp = intOf(s[fp]);
    int32_t returnOffset = intOf(s[fp - 1]);
    s[W] = result;
    BARRIER(result);
    while (sp > W) s[sp--] = NIL;
    fp = callerFp;
    if (fp < 0) goto done;
    fn = intOf(s[fp - 2]);
    W = fp - functions[fn].nlocals - 2;
    pc = code + returnOffset;
    DISPATCH();
  }

  CASE(OP_RGLOB) {
    NEED(1);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= globalCount) goto bad_operand;
    s[sp] = globals[i];
    BARRIER(s[sp]);
    DISPATCH();
  }
  CASE(OP_RGLOB_B) {
    Value v = globals[*pc++];  // checked at load time
    PUSH(v);
    DISPATCH();
  }
  CASE(OP_RLOC) {
    NEED(1);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) goto bad_operand;  // fp - 2 - W locals
    s[sp] = s[W + i];
    BARRIER(s[sp]);
    DISPATCH();
  }
  CASE(OP_RLOC_B) {
    Value v = s[W + pc[0]];  // checked at load time
    // A local and then a small constant (the operands of most arithmetic and
    // comparisons) are pushed together when the `int.b` does not end the slice
    // and both fit below the limit.
    if (pc[1] == OP_INT_B && slice > 1 && sp + 2 < limit) {
      BARRIER(v);
      s[sp + 1] = v;
      s[sp + 2] = mkInt(pc[2]);
      sp += 2;
      pc += 3;
      slice--;
      DISPATCH();
    }
    pc++;
    PUSH(v);
    DISPATCH();
  }

  CASE(OP_SGLOB) {
    NEED(2);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= globalCount) goto bad_operand;
    globals[i] = s[sp - 1];
    BARRIER(globals[i]);
    s[sp--] = NIL;
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_SGLOB_B) {
    NEED(1);
    uint32_t i = *pc++;
    POP_INTO(globals[i]);
    BARRIER(globals[i]);
    DISPATCH();
  }
  CASE(OP_SGLOBI) {
    NEED(2);
    int32_t i = intOf(s[sp - 1]);
    if (uint32_t(i) >= globalCount) goto bad_operand;
    Value v = s[sp];
    globals[i] = v;
    BARRIER(v);
    s[sp - 1] = v;
    s[sp--] = NIL;
    DISPATCH();
  }

  CASE(OP_SHL) BINARY(mkInt(int32_t(uint32_t(a >> 1) << ((b >> 1) & 31))))
  CASE(OP_SHR) BINARY(mkInt((a >> 1) >> ((b >> 1) & 31)))

  CASE(OP_SLOC) {
    NEED(2);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) goto bad_operand;
    s[W + i] = s[sp - 1];
    BARRIER(s[W + i]);
    s[sp--] = NIL;
    s[sp--] = NIL;
    DISPATCH();
  }
  CASE(OP_SLOC_B) {
    NEED(1);
    uint32_t i = *pc++;
    POP_INTO(s[W + i]);
    BARRIER(s[W + i]);
    DISPATCH();
  }
  CASE(OP_SLOCI) {
    NEED(2);
    int32_t i = intOf(s[sp - 1]);
    if (uint32_t(i) >= uint32_t(fp - 2 - W)) goto bad_operand;
    Value v = s[sp];
    s[W + i] = v;
    BARRIER(v);
    s[sp - 1] = v;
    s[sp--] = NIL;
    DISPATCH();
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
    s[sp--] = NIL;
    s[sp--] = NIL;
    DISPATCH();
  }

  CASE(OP_STRING) {
    NEED(1);
    count = intOf(s[sp]);
    if (uint32_t(count) >= stringCount) goto bad_operand;
    s[sp--] = NIL;
    goto string_constant;
  }
  CASE(OP_STRING_B) {
    count = *pc++;  // checked at load time
    goto string_constant;
  }

  CASE(OP_SUB) BINARY(Value(uint32_t(a & ~1) - uint32_t(b & ~1)))
  CASE(OP_SUBF) BINARY(mkFloat(floatOf(a) - floatOf(b)))

  CASE(OP_UPDT) {
    NEED(3);
    count = intOf(s[sp]);
    s[sp--] = NIL;
    goto updt;
  }
  CASE(OP_UPDT_B) {
    count = *pc++;
    goto updt;
  }

  CASE(OP_SKIP) {
    NEED(1);
    count = intOf(s[sp]);
    if (count < 0) goto bad_operand;
    s[sp--] = NIL;
    goto skip;
  }
  CASE(OP_SKIP_B) {
    count = *pc++;
    goto skip;
  }

#ifndef VELTA_COMPUTED_GOTO
  default:
    goto L_illegal;
  }
#endif

  // ---- tails shared by the wide and narrow forms --------------------------

callr:  // f a1 ... an -> a1 ... an f, or nil in place of all when f is nil
  NEED(count + 1);
  {
    ptrdiff_t at = sp - count;
    Value f = s[at];
    if (f == NIL) {
      while (sp > at) s[sp--] = NIL;
    } else {
      for (ptrdiff_t i = at; i < sp; i++) {
        s[i] = s[i + 1];
        BARRIER(s[i]);
      }
      s[sp] = f;
    }
  }
  DISPATCH();

dftab:  // v1 ... vn -> [v1 ... vn]
  NEED(count);
  SAVE();
  vmMakeTuple(ctx, count);
  LOAD();
  if (vm->memoryFailed) goto out_of_memory;
  DISPATCH();

string_constant:  // a fresh copy of string constant `count`
  {
    const uint8_t* constant = strings[count];
    SAVE();
    vmPushString(operandWord(constant), ctx, constant + 4);
    LOAD();
  }
  if (vm->memoryFailed) goto out_of_memory;
  DISPATCH();

updt:  // blk v -> blk, storing v in slot `count` when there is one
  NEED(2);
  {
    Value blk = s[sp - 1];
    if (isArray(vm, blk) && uint32_t(count) < blockLength(vm, blk)) {
      arraySlots(vm, blk)[count] = s[sp];
      BARRIER(s[sp]);
    }
    s[sp--] = NIL;
  }
  DISPATCH();

skip:  // x1 ... xn v -> v
  NEED(count + 1);
  if (count > 0) {
    s[sp - count] = s[sp];
    BARRIER(s[sp]);
    for (int i = 0; i < count; i++) s[sp--] = NIL;
  }
  DISPATCH();

native:  // calls link `link`; its arguments are on top of the stack
  {
    NativeEntry* entry = links[link];
    NEED(entry->argCount);
    ptrdiff_t expected = sp - entry->argCount + 1;
    SAVE();
    int rc = entry->function(ctx, entry->userData);
    LOAD();
    if (rc != 0) return rc;
    if (vm->memoryFailed) goto out_of_memory;
    if (sp != expected) return nativeStackError(ctx, viaExec, link, entry->argCount, int(expected), int(W), int(fp));
    if (vm->stopCode) return OK;  // abandons the rest of this run
    if (fp < 0) goto done;         // the run's own call was this native
  }
  DISPATCH();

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

L_illegal:
  SAVE();
  return illegalOpcode(vm, int(int8_t(op)), int(pc - code));

underflow:
  SAVE();
  return corruptCode(vm, "Stack Underflow", int(pc - code));

bad_operand:
  SAVE();
  return corruptCode(vm, "Bad Operand", int(pc - code));

out_of_memory:
  vm->memoryFailed = false;  // reported once, as this run's result
  SAVE();
  return ERR_MEMORY;

#undef SAVE
#undef BARRIER
#undef LOAD
#undef NEED
#undef ENSURE
#undef PUSH_WORD
#undef PUSH
#undef POP_INTO
#undef BINARY
#undef COMPARE
#undef UNARY
#undef CASE
#undef NEXT
#undef DISPATCH
#undef ILLEGAL1
#undef ILLEGAL4
#undef ILLEGAL16
#undef ILLEGAL64
}

}  // namespace velta
