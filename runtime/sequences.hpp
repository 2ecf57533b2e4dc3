// The fused sequences: frequent runs of instructions that the interpreter runs
// as one handler. One table (VELTA_SEQUENCES) lists them; from it come the
// handler numbers, the interpreter's label table, the matcher that chooses a
// handler for each instruction start, and each handler's guard (how many
// instructions it counts, how far it pushes and how deep it reads, computed
// from the opcode table's stack effects).
//
// A sequence runs as one only where its instructions would do exactly the
// same alone: none ends the collector slice, none reaches the stack limit,
// none fails. Where its guard does not hold, its first instruction runs alone.
// A new sequence is one row here and one handler in runtime/interpreter.cpp.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/opcodes.hpp"
#include "runtime/program.hpp"

namespace velta {

// Names spell the instructions they match, one word per instruction:
//   LOC rloc.b   INT int.b   WORD int   FIELD fetch.b   TUPLE dftab.b
//   CALL int.b f; exec (f a function)   TAILCALL the same in tail position
//   TAG first; int.b t; eq (a match arm's test)   GOTO_RET a goto to a ret
//   HD, TL, SQRT execn of the native run inline
// and the other instructions by their names (ADD, ELSE, SLOC for sloc.b, ...).
// MATCH is a chain of TAG_ELSE tests run as one lookup; PAIR the two fields of
// a matched pair taken into locals.

// The operations of the families, with their value from a and b (the
// interpreter's handlers expand the value; the table only the name):
// F(X, operation, value).
#define VELTA_INT_COMPARES(F, X) \
  F(X, EQ, a == b) F(X, NE, a != b) F(X, LT, a < b) F(X, LE, a <= b) F(X, GT, a > b) F(X, GE, (a & ~1) >= (b & ~1))
#define VELTA_FLOAT_COMPARES(F, X)                                                                    \
  F(X, LTF, floatOf(a) < floatOf(b)) F(X, LEF, floatOf(a) <= floatOf(b)) F(X, GTF, floatOf(a) > floatOf(b)) \
  F(X, GEF, floatOf(a) >= floatOf(b))
#define VELTA_COMPARES(F, X) VELTA_INT_COMPARES(F, X) VELTA_FLOAT_COMPARES(F, X)
#define VELTA_INT_ARITH(F, X)                                                                      \
  F(X, ADD, Value(uint32_t(a & ~1) + uint32_t(b & ~1))) F(X, SUB, Value(uint32_t(a & ~1) - uint32_t(b & ~1))) \
  F(X, MUL, Value(uint32_t(b & ~1) * uint32_t(a >> 1))) F(X, AND, a & b & ~1)
#define VELTA_FLOAT_ARITH(F, X)                                                                  \
  F(X, ADDF, mkFloat(floatOf(a) + floatOf(b))) F(X, SUBF, mkFloat(floatOf(a) - floatOf(b))) \
  F(X, MULF, mkFloat(floatOf(a) * floatOf(b)))
#define VELTA_ARITH(F, X) VELTA_INT_ARITH(F, X) VELTA_FLOAT_ARITH(F, X)
// With a constant right operand; a division only by a constant other than 0.
#define VELTA_CONST_OPS(F, X)                                     \
  VELTA_INT_ARITH(F, X) F(X, DIV, mkInt(constQuotient(a >> 1, b >> 1))) \
  F(X, MOD, mkInt(int32_t(int64_t(a >> 1) - int64_t(constQuotient(a >> 1, b >> 1)) * (b >> 1))))

// The families' rows.
#define VELTA_SEQ_CMP(X, id, value)                          \
  X(id##_ELSE, ANY, OP_##id, OP_ELSE)                        \
  X(LOC_LOC_##id##_ELSE, ANY, OP_RLOC_B, OP_RLOC_B, OP_##id, OP_ELSE)
#define VELTA_SEQ_INT_CMP(X, id, value)                                  \
  X(LOC_INT_##id##_ELSE, ANY, OP_RLOC_B, OP_INT_B, OP_##id, OP_ELSE)     \
  X(LOC_WORD_##id##_ELSE, ANY, OP_RLOC_B, OP_INT, OP_##id, OP_ELSE)      \
  X(INT_##id##_ELSE, ANY, OP_INT_B, OP_##id, OP_ELSE)                    \
  X(INT_##id, ANY, OP_INT_B, OP_##id)
// A loop's test: the value of the previous turn is dropped when the body
// runs, or (a loop with a step) the goto over the step follows.
#define VELTA_SEQ_LOOP_TEST(X, id, value)                                              \
  X(LOC_INT_##id##_ELSE_DROP, ANY, OP_RLOC_B, OP_INT_B, OP_##id, OP_ELSE, OP_DROP)  \
  X(LOC_WORD_##id##_ELSE_DROP, ANY, OP_RLOC_B, OP_INT, OP_##id, OP_ELSE, OP_DROP)   \
  X(LOC_LOC_##id##_ELSE_DROP, ANY, OP_RLOC_B, OP_RLOC_B, OP_##id, OP_ELSE, OP_DROP) \
  X(LOC_INT_##id##_ELSE_GOTO, ANY, OP_RLOC_B, OP_INT_B, OP_##id, OP_ELSE, OP_GOTO)  \
  X(LOC_WORD_##id##_ELSE_GOTO, ANY, OP_RLOC_B, OP_INT, OP_##id, OP_ELSE, OP_GOTO)   \
  X(LOC_LOC_##id##_ELSE_GOTO, ANY, OP_RLOC_B, OP_RLOC_B, OP_##id, OP_ELSE, OP_GOTO)
#define VELTA_SEQ_ARITH(X, id, value)                                                                \
  X(LOC_LOC_##id, ANY, OP_RLOC_B, OP_RLOC_B, OP_##id)                                                \
  X(LOC_##id##_SLOC, ANY, OP_RLOC_B, OP_##id, OP_SLOC_B)                                             \
  X(LOC_##id, ANY, OP_RLOC_B, OP_##id)                                                               \
  X(id##_RET, ANY, OP_##id, OP_RET)                                                                  \
  X(id##_GOTO_RET, TO_RET, OP_##id, OP_GOTO)                                                         \
  X(id##_SLOC, ANY, OP_##id, OP_SLOC_B)                                                              \
  X(id##_SLOCI, ANY, OP_##id, OP_SLOCI)                                                              \
  X(id##_STORE_DROP, ANY, OP_##id, OP_STORE, OP_DROP)                                                \
  X(LOC_FIELD_LOC_FIELD_##id##_SLOC, ANY, OP_RLOC_B, OP_FETCH_B, OP_RLOC_B, OP_FETCH_B, OP_##id, OP_SLOC_B)
#define VELTA_SEQ_CONST(X, id, value)                                           \
  X(INT_##id##_SLOCI_GOTO, NOT_BY_ZERO, OP_INT_B, OP_##id, OP_SLOCI, OP_GOTO)   \
  X(WORD_##id##_SLOCI_GOTO, NOT_BY_ZERO, OP_INT, OP_##id, OP_SLOCI, OP_GOTO)    \
  X(INT_##id##_SLOCI, NOT_BY_ZERO, OP_INT_B, OP_##id, OP_SLOCI)           \
  X(WORD_##id##_SLOCI, NOT_BY_ZERO, OP_INT, OP_##id, OP_SLOCI)            \
  X(LOC_INT_##id, NOT_BY_ZERO, OP_RLOC_B, OP_INT_B, OP_##id)          \
  X(INT_##id, NOT_BY_ZERO, OP_INT_B, OP_##id)                         \
  X(WORD_##id, NOT_BY_ZERO, OP_INT, OP_##id)

// X(name, condition, instructions...). Where several rows match at one
// instruction, the first listed wins. Conditions:
//   ANY          the instructions alone decide
//   CALL         the int.b before the exec names a function
//   TAILCALL     the same, and the exec is a tail call
//   TO_RET       the last instruction is a goto to a ret (counted too)
//   NOT_BY_ZERO  the constant is not 0 when the operation divides
//   HD, TL, SQRT the execn calls that native
//   ALONE        the second instruction starts no sequence of its own
//   TO_TEST_INT, TO_TEST_WORD, TO_TEST_LOC
//                the goto leads to a loop's test: rloc.b; int.b, int or rloc.b;
//                lt; else; drop (counted too)
//   TO_STEP_TEST_INT, TO_STEP_TEST_WORD, TO_STEP_TEST_LOC
//                the same for a loop with a step, whose test jumps over the
//                step: rloc.b; int.b, int or rloc.b; lt; else; goto, to a drop
//                (counted too)
//   CHAIN        the else leads to another tag test (a match over tags)
// clang-format off
#define VELTA_SEQUENCES(X)                                                                      \
  /* a value returned */                                                                        \
  X(NIL_RET, ANY, OP_NIL, OP_RET)                                                               \
  X(NIL_GOTO_RET, TO_RET, OP_NIL, OP_GOTO)                                                      \
  X(INT_RET, ANY, OP_INT_B, OP_RET)                                                             \
  X(INT_GOTO_RET, TO_RET, OP_INT_B, OP_GOTO)                                                    \
  X(LOC_RET, ANY, OP_RLOC_B, OP_RET)                                                            \
  X(LOC_GOTO_RET, TO_RET, OP_RLOC_B, OP_GOTO)                                                   \
  X(TUPLE_RET, ANY, OP_DFTAB_B, OP_RET)                                                         \
  X(TUPLE_GOTO_RET, TO_RET, OP_DFTAB_B, OP_GOTO)                                                \
  X(GOTO_RET, TO_RET, OP_GOTO)                                                                  \
  /* calls of a known function, the last arguments pushed first */                              \
  X(TAILCALL, TAILCALL, OP_INT_B, OP_EXEC)                                                      \
  X(CALL, CALL, OP_INT_B, OP_EXEC)                                                              \
  X(LOC_TAILCALL, TAILCALL, OP_RLOC_B, OP_INT_B, OP_EXEC)                                       \
  X(LOC_CALL, CALL, OP_RLOC_B, OP_INT_B, OP_EXEC)                                               \
  X(LOC_LOC_TAILCALL, TAILCALL, OP_RLOC_B, OP_RLOC_B, OP_INT_B, OP_EXEC)                        \
  X(LOC_LOC_CALL, CALL, OP_RLOC_B, OP_RLOC_B, OP_INT_B, OP_EXEC)                                \
  X(LOC_INT_ADD_TAILCALL, TAILCALL, OP_RLOC_B, OP_INT_B, OP_ADD, OP_INT_B, OP_EXEC)             \
  X(LOC_INT_ADD_CALL, CALL, OP_RLOC_B, OP_INT_B, OP_ADD, OP_INT_B, OP_EXEC)                     \
  X(LOC_INT_SUB_TAILCALL, TAILCALL, OP_RLOC_B, OP_INT_B, OP_SUB, OP_INT_B, OP_EXEC)             \
  X(LOC_INT_SUB_CALL, CALL, OP_RLOC_B, OP_INT_B, OP_SUB, OP_INT_B, OP_EXEC)                     \
  X(CALLR_EXEC, ANY, OP_CALLR_B, OP_EXEC)                                                       \
  /* natives run inline */                                                                      \
  X(HD, HD, OP_EXECN)                                                                           \
  X(TL, TL, OP_EXECN)                                                                           \
  X(SQRT, SQRT, OP_EXECN)                                                                       \
  X(LOC_HD, HD, OP_RLOC_B, OP_EXECN)                                                            \
  X(LOC_TL, TL, OP_RLOC_B, OP_EXECN)                                                            \
  X(LOC_SQRT, SQRT, OP_RLOC_B, OP_EXECN)                                                        \
  /* tests and loops */                                                                         \
  X(LOC_MATCH, CHAIN, OP_RLOC_B, OP_FIRST, OP_INT_B, OP_EQ, OP_ELSE)                            \
  X(LOC_TAG_ELSE, ANY, OP_RLOC_B, OP_FIRST, OP_INT_B, OP_EQ, OP_ELSE)                           \
  X(MATCH, CHAIN, OP_FIRST, OP_INT_B, OP_EQ, OP_ELSE)                                           \
  X(TAG_ELSE, ANY, OP_FIRST, OP_INT_B, OP_EQ, OP_ELSE)                                          \
  X(LOC_NIL_EQ_ELSE, ANY, OP_RLOC_B, OP_NIL, OP_EQ, OP_ELSE)                                    \
  X(LOC_NIL_NE_ELSE_DROP, ANY, OP_RLOC_B, OP_NIL, OP_NE, OP_ELSE, OP_DROP)                      \
  X(LOC_NIL_NE_ELSE, ANY, OP_RLOC_B, OP_NIL, OP_NE, OP_ELSE)                                    \
  /* the step of `for x in l`: the tail, and its head into x */                                 \
  X(LIST_STEP, ANY, OP_RLOC_B, OP_FETCH_B, OP_DUP, OP_SLOC_B, OP_FETCH_B, OP_SLOC_B, OP_GOTO)    \
  VELTA_INT_COMPARES(VELTA_SEQ_LOOP_TEST, X)                                                    \
  VELTA_COMPARES(VELTA_SEQ_CMP, X)                                                              \
  VELTA_INT_COMPARES(VELTA_SEQ_INT_CMP, X)                                                      \
  /* a counter's step and the loop's test it jumps back to (counted too) */                      \
  X(FOR_STEP_INT, TO_TEST_INT, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)                 \
  X(FOR_STEP_WORD, TO_TEST_WORD, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)               \
  X(FOR_STEP_LOC, TO_TEST_LOC, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)                 \
  X(STEP_TEST_INT, TO_STEP_TEST_INT, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)           \
  X(STEP_TEST_WORD, TO_STEP_TEST_WORD, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)         \
  X(STEP_TEST_LOC, TO_STEP_TEST_LOC, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)           \
  X(LOC_INT_ADD_SLOC_GOTO, ANY, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B, OP_GOTO)                \
  X(LOC_INT_ADD_SLOC, ANY, OP_RLOC_B, OP_INT_B, OP_ADD, OP_SLOC_B)                              \
  X(SLOC_GOTO, ANY, OP_SLOC_B, OP_GOTO)                                                         \
  /* arithmetic */                                                                              \
  X(LOC_LOC_MULF_ADDF_STORE_DROP, ANY, OP_RLOC_B, OP_RLOC_B, OP_MULF, OP_ADDF, OP_STORE, OP_DROP) \
  X(LOC_LOC_MULF_ADDF, ANY, OP_RLOC_B, OP_RLOC_B, OP_MULF, OP_ADDF)                             \
  X(LOC_LOC_MULF_SUBF_STORE_DROP, ANY, OP_RLOC_B, OP_RLOC_B, OP_MULF, OP_SUBF, OP_STORE, OP_DROP) \
  X(LOC_LOC_MULF_SUBF, ANY, OP_RLOC_B, OP_RLOC_B, OP_MULF, OP_SUBF)                             \
  VELTA_ARITH(VELTA_SEQ_ARITH, X)                                                               \
  VELTA_CONST_OPS(VELTA_SEQ_CONST, X)                                                           \
  X(LOC_LOC_DIV, ANY, OP_RLOC_B, OP_RLOC_B, OP_DIV)                                             \
  X(LOC_LOC_MOD, ANY, OP_RLOC_B, OP_RLOC_B, OP_MOD)                                             \
  /* locals, fields and tables */                                                               \
  X(LOC_INT_LOC_FIELD, ANY, OP_RLOC_B, OP_INT_B, OP_RLOC_B, OP_FETCH_B)                         \
  X(LOC_INT, ANY, OP_RLOC_B, OP_INT_B)                                                          \
  X(LOC_FIELD, ANY, OP_RLOC_B, OP_FETCH_B)                                                      \
  X(LOC_LOC_FETCH_SLOC, ANY, OP_RLOC_B, OP_RLOC_B, OP_FETCH, OP_SLOC_B)                         \
  X(LOC_LOC_FETCH, ANY, OP_RLOC_B, OP_RLOC_B, OP_FETCH)                                         \
  X(FETCH_SLOC, ANY, OP_FETCH, OP_SLOC_B)                                                       \
  X(DUP_FIELD_SLOC, ANY, OP_DUP, OP_FETCH_B, OP_SLOC_B)                                         \
  X(PAIR, ANY, OP_FETCH_B, OP_DUP, OP_FETCH_B, OP_SLOC_B, OP_DUP, OP_FETCH_B, OP_SLOC_B, OP_DROP) \
  X(STORE_DROP, ANY, OP_STORE, OP_DROP)                                                         \
  X(DROP_LOC, ALONE, OP_DROP, OP_RLOC_B)                                                        \
  X(DROP_INT, ALONE, OP_DROP, OP_INT_B)                                                         \
  X(INT_LOC, ALONE, OP_INT_B, OP_RLOC_B)                                                        \
  X(SLOCI_DROP, ANY, OP_SLOCI, OP_DROP)                                                         \
  X(SLOCI_GOTO, ANY, OP_SLOCI, OP_GOTO)                                                         \
  X(INT_TUPLE, ANY, OP_INT_B, OP_DFTAB_B)
// clang-format on

// Handlers are numbered like the instructions, then H_ILLEGAL, then the
// sequences in table order.
enum Handler : int32_t {
  H_ILLEGAL = OPCODE_COUNT,
#define VELTA_SEQ_HANDLER(name, condition, ...) H_##name,
  VELTA_SEQUENCES(VELTA_SEQ_HANDLER)
#undef VELTA_SEQ_HANDLER
  HANDLER_COUNT
};
constexpr int FIRST_SEQUENCE = H_ILLEGAL + 1;
constexpr int SEQUENCE_COUNT = HANDLER_COUNT - FIRST_SEQUENCE;

enum class Condition : uint8_t {
  ANY, CALL, TAILCALL, TO_RET, NOT_BY_ZERO, HD, TL, SQRT, ALONE, CHAIN,
  TO_TEST_INT, TO_TEST_WORD, TO_TEST_LOC, TO_STEP_TEST_INT, TO_STEP_TEST_WORD, TO_STEP_TEST_LOC
};

// Where a sequence's guard takes a count that only the code gives: none, the
// called function's arguments (CALL, TAILCALL), or the byte operand of the
// instruction whose stack effect the opcode table gives as VAR + k.
enum class Count : uint8_t { NONE, CALLEE_ARGS, OPERAND };

constexpr int MAX_SEQUENCE_LENGTH = 8;

// The instructions of a loop's test that a counter's step runs too: the
// test and the drop after it, or with a step, the test, its goto over the
// step and the drop there.
constexpr int LOOP_TEST_LENGTH = 5;
constexpr int STEP_TEST_LENGTH = 6;
constexpr bool leadsToStepTest(Condition c) {
  return c == Condition::TO_STEP_TEST_INT || c == Condition::TO_STEP_TEST_WORD || c == Condition::TO_STEP_TEST_LOC;
}
constexpr bool leadsToLoopTest(Condition c) {
  return c == Condition::TO_TEST_INT || c == Condition::TO_TEST_WORD || c == Condition::TO_TEST_LOC ||
         leadsToStepTest(c);
}

struct Sequence {
  Handler handler;
  Condition condition;
  uint8_t length;  // instructions matched
  Opcode ops[MAX_SEQUENCE_LENGTH];
  // The guard: instructions counted (a goto to a ret adds the ret), values
  // pushed above the start at most, and values below the start read at most:
  // `depth`, or with a count n (CALLEE_ARGS: of the function named by the
  // byte at pc[countAt]; OPERAND: the byte at pc[countAt]) n + depth.
  int count = 0;
  int push = 0;
  int depth = 0;
  Count dynamic = Count::NONE;
  int countAt = 0;
  int fixedDepth = 0;  // read below the start by the instructions without a count
};

namespace detail {

// Natives run inline take one argument.
constexpr int INLINE_ARGS = 1;

template <size_t N>
constexpr Sequence row(Handler handler, Condition condition, const Opcode (&ops)[N]) {
  static_assert(N >= 1 && N <= MAX_SEQUENCE_LENGTH);
  Sequence q{handler, condition, uint8_t(N), {}};
  for (size_t k = 0; k < N; k++) q.ops[k] = ops[k];
  q.count = int(N) + (condition == Condition::TO_RET ? 1 : 0);
  // Walk the stack effects: d is the depth relative to the start.
  bool inlineNative = condition == Condition::HD || condition == Condition::TL || condition == Condition::SQRT;
  bool knownCall = condition == Condition::CALL || condition == Condition::TAILCALL;
  int d = 0, at = 1;
  for (size_t k = 0; k < N; k++) {
    const OpcodeInfo& info = OPCODE_INFO[ops[k]];
    int pops = info.pops, pushes = info.pushes;
    if (info.flow == FLOW_CALL && !inlineNative) {
      // A call leaves the sequence: what it reads is its callee's concern,
      // except for a known function, whose arguments the guard checks.
      if (knownCall) {
        q.dynamic = Count::CALLEE_ARGS;
        q.countAt = at - 2;  // the operand of the int.b just before
        q.depth = pops - VAR - d;
      }
      break;
    }
    if (pops >= VAR) {
      int n = inlineNative ? INLINE_ARGS : 0;
      if (!inlineNative) {
        q.dynamic = Count::OPERAND;
        q.countAt = at;
        q.depth = pops - VAR - d;
      }
      pops = pops - VAR + n;
      if (pushes >= VAR) pushes = pushes - VAR + n;
    }
    if (pops - d > q.fixedDepth) q.fixedDepth = pops - d;
    d += pushes - pops;
    if (d > q.push) q.push = d;
    at += instructionLength(ops[k]);
  }
  if (leadsToLoopTest(condition)) {
    // The test pushes two values and compares them; its drop takes the
    // value below.
    q.count += leadsToStepTest(condition) ? STEP_TEST_LENGTH : LOOP_TEST_LENGTH;
    if (d + 2 > q.push) q.push = d + 2;
    if (1 - d > q.fixedDepth) q.fixedDepth = 1 - d;
  }
  if (q.dynamic == Count::NONE) q.depth = q.fixedDepth;
  return q;
}

}  // namespace detail

inline constexpr Sequence SEQUENCES[SEQUENCE_COUNT] = {
#define VELTA_SEQ_ROW(name, condition, ...) detail::row(H_##name, Condition::condition, {__VA_ARGS__}),
    VELTA_SEQUENCES(VELTA_SEQ_ROW)
#undef VELTA_SEQ_ROW
};

constexpr const Sequence& sequenceOf(Handler h) { return SEQUENCES[h - FIRST_SEQUENCE]; }

// With a count, the guard checks only n + depth: the counted values must lie
// deepest.
constexpr bool countsLieDeepest() {
  for (const Sequence& q : SEQUENCES)
    if (q.dynamic != Count::NONE && q.fixedDepth > 0 && q.fixedDepth > q.depth) return false;
  return true;
}
static_assert(countsLieDeepest());

// Whether the `exec` at code offset pos is a tail call (the loader marks them).
inline bool isTailCall(const ProgramContext* program, size_t pos) {
  return (program->tailCalls[pos >> 6] >> (pos & 63)) & 1;
}

// The handler for the instruction at ins[i] of a function whose instruction
// starts are ins (the loader has checked operands and jump targets): the
// instruction's own, or the first sequence of the table that matches there.
Handler chooseHandler(const ProgramContext* program, const std::vector<uint32_t>& ins, size_t i);

// An empty handler table for the program's code, and where each function's
// code ends; false when memory runs out. Until a function's handlers are
// chosen, a call of it leads to the code's end, whose handler is `firstCall`
// (the pages of the table stay untouched until used).
bool prepareHandlers(ProgramContext* program, const void* firstCall);

// Chooses the handlers of function k (and builds its chains of tag tests),
// entering target[h] for the handler h of each of its instruction starts.
void buildHandlers(ProgramContext* program, int k, const void* const* target);

}  // namespace velta
