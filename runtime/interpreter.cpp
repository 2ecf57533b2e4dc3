// The interpreter loop: dispatch, calls and returns, native calls, and the
// collector slices interleaved with execution.
//
// When a function is first called, each of its instruction starts gets a
// handler: the instruction's own, or one that runs it together with the few
// instructions after it when they form a frequent sequence (a comparison and
// its branch, a local and a constant, a call of a known function, a chain of
// tag tests, `hd`, `tl` and `sqrt`). A sequence runs as one only when the plain
// instructions would behave the same: no instruction of it ends the collector
// slice, it cannot reach the stack limit, and it cannot fail; otherwise its
// first instruction runs alone. It counts as the instructions it stands for.
// Jumps, returns and error reports keep using code offsets.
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

// Families of fused sequences, by operation: X(name, value from a and b).
#define VELTA_COMPARES_INT(X) X(EQ, a == b) X(NE, a != b) X(LT, a < b) X(LE, a <= b) X(GT, a > b) \
  X(GE, (a & ~1) >= (b & ~1))
#define VELTA_COMPARES_FLOAT(X) X(LTF, floatOf(a) < floatOf(b)) X(LEF, floatOf(a) <= floatOf(b)) \
  X(GTF, floatOf(a) > floatOf(b)) X(GEF, floatOf(a) >= floatOf(b))
#define VELTA_COMPARES(X) VELTA_COMPARES_INT(X) VELTA_COMPARES_FLOAT(X)
#define VELTA_ARITH_INT(X) X(ADD, Value(uint32_t(a & ~1) + uint32_t(b & ~1))) \
  X(SUB, Value(uint32_t(a & ~1) - uint32_t(b & ~1))) X(MUL, Value(uint32_t(b & ~1) * uint32_t(a >> 1))) \
  X(AND, a & b & ~1)
#define VELTA_ARITH_FLOAT(X) X(ADDF, mkFloat(floatOf(a) + floatOf(b))) \
  X(SUBF, mkFloat(floatOf(a) - floatOf(b))) X(MULF, mkFloat(floatOf(a) * floatOf(b)))
#define VELTA_ARITH(X) VELTA_ARITH_INT(X) VELTA_ARITH_FLOAT(X)
// With a constant right operand; a division only by a constant other than 0.
#define VELTA_CONST_OPS(X) VELTA_ARITH_INT(X) X(DIV, mkInt(constQuotient(a >> 1, b >> 1))) \
  X(MOD, mkInt(int32_t(int64_t(a >> 1) - int64_t(constQuotient(a >> 1, b >> 1)) * (b >> 1))))

// Handlers are numbered like the instructions, then come the sequences run as
// one (named by the instructions they stand for).
enum Handler : int32_t {
  H_ILLEGAL = OPCODE_COUNT,
  // calls and returns
  H_CALLK,               // int.b f; exec
  H_CALLK_TAIL,
  H_LOC_CALLK,           // rloc.b a; int.b f; exec
  H_LOC_CALLK_TAIL,
  H_LL_CALLK,            // rloc.b a; rloc.b b; int.b f; exec
  H_LL_CALLK_TAIL,
  H_LI_ADD_CALLK,        // rloc.b a; int.b c; add; int.b f; exec
  H_LI_ADD_CALLK_TAIL,
  H_LI_SUB_CALLK,
  H_LI_SUB_CALLK_TAIL,
  H_CALLR_EXEC,          // callr.b n; exec
  H_GOTO_RET,            // goto to a ret
  H_NIL_RET,             // nil; ret
  H_NIL_GOTO_RET,        // nil; goto to a ret
  H_INT_RET,             // int.b c; ret
  H_INT_GOTO_RET,
  H_LOC_RET,             // rloc.b a; ret
  H_LOC_GOTO_RET,
  H_DFTAB_RET,           // dftab.b n; ret
  H_DFTAB_GOTO_RET,
  // natives run inline
  H_HD,                  // execn hd
  H_TL,                  // execn tl
  H_SQRT,                // execn sqrt
  H_LOC_HD,              // rloc.b a; execn hd
  H_LOC_TL,
  H_LOC_SQRT,
  H_LL_DIV,              // rloc.b a; rloc.b b; div (run alone when b is 0)
  H_LL_MOD,
  // locals, fields and tables
  H_RLOC_INT,            // rloc.b a; int.b c
  H_LOC_FETCH,           // rloc.b a; fetch.b i
  H_LL_FETCH,            // rloc.b a; rloc.b b; fetch
  H_LL_FETCH_SLOC,       // rloc.b a; rloc.b b; fetch; sloc.b d
  H_FETCH_SLOC,          // fetch; sloc.b d
  H_DUP_FETCH_SLOC,      // dup; fetch.b i; sloc.b j
  H_PAIR_FIELDS,         // fetch.b i; dup; fetch.b j; sloc.b a; dup; fetch.b k; sloc.b b; drop
  H_FIELD_UPDATE,        // rloc.b a; int.b i; rloc.b b; fetch.b j
  H_STORE_DROP,          // store; drop
  H_DROP_RLOC,           // drop; rloc.b a
  H_INT_DFTAB,           // int.b c; dftab.b n
  // loops and tests
  H_SLOC_GOTO,           // sloc.b d; goto
  H_LI_ADD_SLOC,         // rloc.b a; int.b c; add; sloc.b d
  H_LI_ADD_SLOC_GOTO,    // the same, then goto
  H_LOC_NIL_EQ_ELSE,     // rloc.b a; nil; eq; else
  H_LOC_NIL_NE_ELSE,     // rloc.b a; nil; ne; else
  H_LOC_TAG_ELSE,        // rloc.b a; first; int.b t; eq; else
  H_TAG_ELSE,            // first; int.b t; eq; else
  H_LOC_MATCH,           // H_LOC_TAG_ELSE whose else leads to more such tests
  H_MATCH,               // H_TAG_ELSE likewise
  // float products
  H_LL_MULF_ADDF,        // rloc.b a; rloc.b b; mulf; addf
  H_LL_MULF_SUBF,
  H_LL_MULF_ADDF_STORE,  // rloc.b a; rloc.b b; mulf; addf; store; drop
  H_LL_MULF_SUBF_STORE,
  // families: CMP then else, with two locals (LL), a local and a byte or a
  // word constant (LI, LW), the value on top and a byte constant (CI)
#define VELTA_HANDLER_CMP(id, cond) H_##id##_ELSE, H_LL_##id##_ELSE,
  VELTA_COMPARES(VELTA_HANDLER_CMP)
#undef VELTA_HANDLER_CMP
#define VELTA_HANDLER_LIC(id, cond) H_LI_##id##_ELSE, H_LW_##id##_ELSE, H_CI_##id##_ELSE, H_CB_##id,
  VELTA_COMPARES_INT(VELTA_HANDLER_LIC)
#undef VELTA_HANDLER_LIC
  // OP with two locals (LL), the value on top and a local (L), into a local
  // (SLOC), into a table slot as a statement (STORE_DROP), of two fields into
  // a local (FIELDS), of the value on top and a local into a local (L_SLOC),
  // as the value returned (RET, or GOTO_RET through a goto)
#define VELTA_HANDLER_ARITH(id, expr) H_LL_##id, H_L_##id, H_##id##_SLOC, H_##id##_STORE_DROP, \
  H_FIELDS_##id##_SLOC, H_L_##id##_SLOC, H_##id##_RET, H_##id##_GOTO_RET,
  VELTA_ARITH(VELTA_HANDLER_ARITH)
#undef VELTA_HANDLER_ARITH
  // OP with a constant right operand: a local and a byte (LI), the value on
  // top and a byte (CB) or a word (CW)
#define VELTA_HANDLER_CONST(id, expr) H_LI_##id, H_CB_##id, H_CW_##id,
  VELTA_CONST_OPS(VELTA_HANDLER_CONST)
#undef VELTA_HANDLER_CONST
  HANDLER_COUNT
};

inline int32_t operandWord(const uint8_t* p) {
  int32_t w;
  std::memcpy(&w, p, 4);
  return w;
}

inline bool isArray(const VmInstance* vm, Value v) { return isRef(v) && blockKind(vm, v) == KIND_ARRAY; }

// ---- choosing the handlers ----------------------------------------------------

// The sequences each comparison or operation can end, by opcode; H_ILLEGAL
// where there is none.
struct CompareForms {
  Handler thenElse;     // CMP; else
  Handler locals;       // rloc.b; rloc.b; CMP; else
  Handler localByte;    // rloc.b; int.b; CMP; else
  Handler localWord;    // rloc.b; int; CMP; else
  Handler topByteElse;  // int.b; CMP; else
  Handler topByte;      // int.b; CMP
};
struct ArithForms {
  Handler locals;     // rloc.b; rloc.b; OP
  Handler local;      // rloc.b; OP
  Handler localInto;  // rloc.b; OP; sloc.b
  Handler into;       // OP; sloc.b
  Handler stored;     // OP; store; drop
  Handler fields;     // rloc.b; fetch.b; rloc.b; fetch.b; OP; sloc.b
  Handler returned;   // OP; ret
  Handler returnedViaGoto;  // OP; goto to a ret
  Handler localByte;  // rloc.b; int.b; OP
  Handler topByte;    // int.b; OP
  Handler topWord;    // int; OP
};

constexpr std::array<CompareForms, OPCODE_COUNT> COMPARE_FORMS = [] {
  std::array<CompareForms, OPCODE_COUNT> t;
  t.fill(CompareForms{H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL});
#define FORMS(id, cond)                     \
  t[OP_##id].thenElse = H_##id##_ELSE;      \
  t[OP_##id].locals = H_LL_##id##_ELSE;
  VELTA_COMPARES(FORMS)
#undef FORMS
#define FORMS(id, cond)                       \
  t[OP_##id].localByte = H_LI_##id##_ELSE;    \
  t[OP_##id].localWord = H_LW_##id##_ELSE;    \
  t[OP_##id].topByteElse = H_CI_##id##_ELSE;  \
  t[OP_##id].topByte = H_CB_##id;
  VELTA_COMPARES_INT(FORMS)
#undef FORMS
  return t;
}();

constexpr std::array<ArithForms, OPCODE_COUNT> ARITH_FORMS = [] {
  std::array<ArithForms, OPCODE_COUNT> t;
  t.fill(ArithForms{H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL,
                    H_ILLEGAL, H_ILLEGAL});
#define FORMS(id, expr)                         \
  t[OP_##id].locals = H_LL_##id;                \
  t[OP_##id].local = H_L_##id;                  \
  t[OP_##id].localInto = H_L_##id##_SLOC;       \
  t[OP_##id].into = H_##id##_SLOC;              \
  t[OP_##id].stored = H_##id##_STORE_DROP;      \
  t[OP_##id].fields = H_FIELDS_##id##_SLOC;      \
  t[OP_##id].returned = H_##id##_RET;            \
  t[OP_##id].returnedViaGoto = H_##id##_GOTO_RET;
  VELTA_ARITH(FORMS)
#undef FORMS
#define FORMS(id, expr)                 \
  t[OP_##id].localByte = H_LI_##id;     \
  t[OP_##id].topByte = H_CB_##id;       \
  t[OP_##id].topWord = H_CW_##id;
  VELTA_CONST_OPS(FORMS)
#undef FORMS
  return t;
}();

// The forms of the instruction `op` (from op(k), -1 past the function's end).
const CompareForms& compareForms(int op) {
  static constexpr CompareForms none{H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL};
  return op >= 0 && op < OPCODE_COUNT ? COMPARE_FORMS[size_t(op)] : none;
}
const ArithForms& arithForms(int op) {
  static constexpr ArithForms none{H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL,
                                   H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL, H_ILLEGAL};
  return op >= 0 && op < OPCODE_COUNT ? ARITH_FORMS[size_t(op)] : none;
}

// With a constant right operand: no division by 0, which must fail as it would alone.
Handler unlessDivisionByZero(int op, int32_t c, Handler h) {
  return (op == OP_DIV || op == OP_MOD) && c == 0 ? H_ILLEGAL : h;
}

bool isTailCall(const ProgramContext* program, size_t pos) {
  return (program->tailCalls[pos >> 6] >> (pos & 63)) & 1;
}

// The native a call goes to, when it is one the interpreter runs inline.
Handler inlineNative(const ProgramContext* program, const uint8_t* at) {
  NativeEntry* entry = program->linkTable[size_t(operandWord(at + 1))];
  switch (entry->inlined) {
    case InlineNative::Hd: return H_HD;
    case InlineNative::Tl: return H_TL;
    case InlineNative::Sqrt: return H_SQRT;
    case InlineNative::None: break;
  }
  return H_ILLEGAL;
}

// The handler for the instruction at ins[i] of a function whose instruction
// starts are ins (the loader has checked operands and jump targets).
Handler chooseHandler(const ProgramContext* program, const std::vector<uint32_t>& ins, size_t i) {
  const uint8_t* code = program->codeBase;
  auto op = [&](size_t k) -> int { return i + k < ins.size() ? code[ins[i + k]] : -1; };
  auto operand = [&](size_t k) { return code[ins[i + k] + 1]; };
  uint8_t first = code[ins[i]];
  if (first >= OPCODE_COUNT) return H_ILLEGAL;
  if (!program->fuseSequences)
    return Handler(first);
  // A value and the return: 0 when what follows is not a return, 1 for a
  // ret, 2 for a goto to one.
  auto returns = [&](size_t k) -> int {
    if (op(k) == OP_RET) return 1;
    if (op(k) != OP_GOTO) return 0;
    return code[ins[i + k] + 1 + uint32_t(operandWord(code + ins[i + k] + 1))] == OP_RET ? 2 : 0;
  };
  if (first == OP_NIL || first == OP_INT_B || first == OP_RLOC_B) {
    if (int r = returns(1)) {
      if (first == OP_NIL) return r == 1 ? H_NIL_RET : H_NIL_GOTO_RET;
      if (first == OP_INT_B) return r == 1 ? H_INT_RET : H_INT_GOTO_RET;
      return r == 1 ? H_LOC_RET : H_LOC_GOTO_RET;
    }
  }
  switch (first) {
    case OP_EXECN:
      if (Handler h = inlineNative(program, code + ins[i]); h != H_ILLEGAL) return h;
      break;
    case OP_INT_B:
      if (op(1) == OP_EXEC && operand(0) < program->functionTable.size())
        return isTailCall(program, ins[i + 1]) ? H_CALLK_TAIL : H_CALLK;
      if (Handler h = op(2) == OP_ELSE ? compareForms(op(1)).topByteElse : compareForms(op(1)).topByte; h != H_ILLEGAL)
        return h;
      if (Handler h = unlessDivisionByZero(op(1), operand(0), arithForms(op(1)).topByte); h != H_ILLEGAL) return h;
      if (op(1) == OP_DFTAB_B) return H_INT_DFTAB;
      break;
    case OP_INT:
      if (Handler h = unlessDivisionByZero(op(1), operandWord(code + ins[i] + 1), arithForms(op(1)).topWord);
          h != H_ILLEGAL)
        return h;
      break;
    case OP_STORE:
      if (op(1) == OP_DROP) return H_STORE_DROP;
      break;
    case OP_SLOC_B:
      if (op(1) == OP_GOTO) return H_SLOC_GOTO;
      break;
    case OP_FETCH:
      if (op(1) == OP_SLOC_B) return H_FETCH_SLOC;
      break;
    case OP_DROP:
      // Not when the local starts a sequence of its own.
      if (op(1) == OP_RLOC_B && chooseHandler(program, ins, i + 1) == Handler(OP_RLOC_B)) return H_DROP_RLOC;
      break;
    case OP_CALLR_B:
      if (op(1) == OP_EXEC) return H_CALLR_EXEC;
      break;
    case OP_DFTAB_B:
      if (int r = returns(1)) return r == 1 ? H_DFTAB_RET : H_DFTAB_GOTO_RET;
      break;
    case OP_FETCH_B:
      // The two fields of a pair taken into locals: `match x with (C [a b] -> ...)`.
      if (op(1) == OP_DUP && op(2) == OP_FETCH_B && op(3) == OP_SLOC_B && op(4) == OP_DUP && op(5) == OP_FETCH_B &&
          op(6) == OP_SLOC_B && op(7) == OP_DROP)
        return H_PAIR_FIELDS;
      break;
    case OP_GOTO: {
      uint32_t target = ins[i] + 1 + uint32_t(operandWord(code + ins[i] + 1));
      if (code[target] == OP_RET) return H_GOTO_RET;
      break;
    }
    case OP_DUP:
      if (op(1) == OP_FETCH_B && op(2) == OP_SLOC_B) return H_DUP_FETCH_SLOC;
      break;
    case OP_FIRST:
      if (op(1) == OP_INT_B && op(2) == OP_EQ && op(3) == OP_ELSE) return H_TAG_ELSE;
      break;
    case OP_RLOC_B:
      switch (op(1)) {
        case OP_INT_B:
          if (op(2) == OP_EXEC && operand(1) < program->functionTable.size())
            return isTailCall(program, ins[i + 2]) ? H_LOC_CALLK_TAIL : H_LOC_CALLK;
          if (op(3) == OP_ELSE)
            if (Handler h = compareForms(op(2)).localByte; h != H_ILLEGAL) return h;
          if (op(2) == OP_ADD && op(3) == OP_SLOC_B) return op(4) == OP_GOTO ? H_LI_ADD_SLOC_GOTO : H_LI_ADD_SLOC;
          // A call whose last argument is a local plus or minus a constant: `f n - 1`.
          if ((op(2) == OP_ADD || op(2) == OP_SUB) && op(3) == OP_INT_B && op(4) == OP_EXEC &&
              operand(3) < program->functionTable.size()) {
            bool tail = isTailCall(program, ins[i + 4]);
            if (op(2) == OP_ADD) return tail ? H_LI_ADD_CALLK_TAIL : H_LI_ADD_CALLK;
            return tail ? H_LI_SUB_CALLK_TAIL : H_LI_SUB_CALLK;
          }
          if (Handler h = unlessDivisionByZero(op(2), operand(1), arithForms(op(2)).localByte); h != H_ILLEGAL)
            return h;
          if (op(2) == OP_RLOC_B && op(3) == OP_FETCH_B) return H_FIELD_UPDATE;
          return H_RLOC_INT;
        case OP_INT:
          if (op(3) == OP_ELSE)
            if (Handler h = compareForms(op(2)).localWord; h != H_ILLEGAL) return h;
          break;
        case OP_RLOC_B:
          if (op(2) == OP_INT_B && op(3) == OP_EXEC && operand(2) < program->functionTable.size())
            return isTailCall(program, ins[i + 3]) ? H_LL_CALLK_TAIL : H_LL_CALLK;
          if (op(3) == OP_ELSE)
            if (Handler h = compareForms(op(2)).locals; h != H_ILLEGAL) return h;
          if (op(2) == OP_MULF && (op(3) == OP_ADDF || op(3) == OP_SUBF)) {
            bool store = op(4) == OP_STORE && op(5) == OP_DROP;
            if (op(3) == OP_ADDF) return store ? H_LL_MULF_ADDF_STORE : H_LL_MULF_ADDF;
            return store ? H_LL_MULF_SUBF_STORE : H_LL_MULF_SUBF;
          }
          if (Handler h = arithForms(op(2)).locals; h != H_ILLEGAL) return h;
          if (op(2) == OP_DIV) return H_LL_DIV;
          if (op(2) == OP_MOD) return H_LL_MOD;
          if (op(2) == OP_FETCH) return op(3) == OP_SLOC_B ? H_LL_FETCH_SLOC : H_LL_FETCH;
          break;
        case OP_FETCH_B:
          // Two fields combined into a local: `let a.i - b.j -> d`.
          if (op(2) == OP_RLOC_B && op(3) == OP_FETCH_B && op(5) == OP_SLOC_B)
            if (Handler h = arithForms(op(4)).fields; h != H_ILLEGAL) return h;
          return H_LOC_FETCH;
        case OP_FIRST:
          if (op(2) == OP_INT_B && op(3) == OP_EQ && op(4) == OP_ELSE) return H_LOC_TAG_ELSE;
          break;
        case OP_NIL:
          if (op(2) == OP_EQ && op(3) == OP_ELSE) return H_LOC_NIL_EQ_ELSE;
          if (op(2) == OP_NE && op(3) == OP_ELSE) return H_LOC_NIL_NE_ELSE;
          break;
        case OP_EXECN: {
          Handler h = inlineNative(program, code + ins[i + 1]);
          if (h == H_HD) return H_LOC_HD;
          if (h == H_TL) return H_LOC_TL;
          if (h == H_SQRT) return H_LOC_SQRT;
          break;
        }
        default:
          if (Handler h = op(2) == OP_SLOC_B ? arithForms(op(1)).localInto : arithForms(op(1)).local; h != H_ILLEGAL)
            return h;
          break;
      }
      break;
    default:
      if (op(1) == OP_ELSE)
        if (Handler h = compareForms(first).thenElse; h != H_ILLEGAL) return h;
      if (int r = returns(1))
        if (Handler h = r == 1 ? arithForms(first).returned : arithForms(first).returnedViaGoto; h != H_ILLEGAL)
          return h;
      if (op(1) == OP_SLOC_B)
        if (Handler h = arithForms(first).into; h != H_ILLEGAL) return h;
      if (op(1) == OP_STORE && op(2) == OP_DROP)
        if (Handler h = arithForms(first).stored; h != H_ILLEGAL) return h;
      break;
  }
  return Handler(first);
}

// An empty handler table for the program's code, and where each function's
// code ends: as the loader checked it, at the next record or the code's end.
bool prepareHandlers(ProgramContext* program) {
  const uint32_t length = program->codeLength;
  program->handlers.reset(static_cast<const void**>(std::calloc(length ? length : 1, sizeof(void*))));
  if (!program->handlers) return false;
  std::vector<uint32_t> offsets;
  for (const FunctionRecord& f : program->functionTable) offsets.push_back(uint32_t(f.offset));
  std::sort(offsets.begin(), offsets.end());
  program->functionEnds.clear();
  for (const FunctionRecord& f : program->functionTable) {
    auto next = std::upper_bound(offsets.begin(), offsets.end(), uint32_t(f.offset));
    program->functionEnds.push_back(next == offsets.end() ? length : *next);
  }
  program->callTargets.clear();
  for (const FunctionRecord& f : program->functionTable)
    program->callTargets.push_back({nullptr, f.nlocals, f.nlocals - f.nargs + 3});
  program->handlersFor = program->codeBase;
  return true;
}

// Where a tag test starting at ins[i] (with its local when `local`) leads:
// when its `else` goes to another test, and so on, the tests become one chain.
// Returns the chain's number, or -1 for a single test.
int matchChain(ProgramContext* program, const std::vector<uint32_t>& ins, size_t i, bool local) {
  const uint8_t* code = program->codeBase;
  constexpr size_t MAX_ARMS = 32;
  ProgramContext::MatchChain chain;
  struct Arm {
    uint8_t tag;
    ProgramContext::MatchTarget to;
  };
  std::vector<Arm> arms;
  uint32_t count = local ? 5 : 4;
  size_t at = local ? i + 1 : i;  // the test's `first`
  for (;;) {
    uint32_t elseAt = ins[at + 3];
    arms.push_back({code[ins[at + 1] + 1], {elseAt + 5, count}});
    uint32_t target = elseAt + 1 + uint32_t(operandWord(code + elseAt + 1));
    chain.otherwise = {target, count};
    auto next = std::lower_bound(ins.begin(), ins.end(), target);
    size_t j = size_t(next - ins.begin());
    if (arms.size() == MAX_ARMS || next == ins.end() || *next != target || j + 3 >= ins.size() ||
        code[ins[j]] != OP_FIRST || code[ins[j + 1]] != OP_INT_B || code[ins[j + 2]] != OP_EQ ||
        code[ins[j + 3]] != OP_ELSE)
      break;
    at = j;
    count += 4;
  }
  if (arms.size() < 2) return -1;
  // The first test of a tag decides: later ones of the same tag are never reached.
  uint32_t largest = 0;
  for (const Arm& arm : arms) largest = std::max<uint32_t>(largest, arm.tag);
  chain.byTag.assign(largest + 1, chain.otherwise);
  for (auto arm = arms.rbegin(); arm != arms.rend(); ++arm) chain.byTag[arm->tag] = arm->to;
  if (!program->matchAt) {
    program->matchAt.reset(static_cast<uint32_t*>(std::calloc(program->codeLength, sizeof(uint32_t))));
    if (!program->matchAt) return -1;
  }
  program->matchChains.push_back(std::move(chain));
  program->matchAt[ins[i]] = uint32_t(program->matchChains.size() - 1);
  return int(program->matchChains.size() - 1);
}

// Fills the entries of function k: target[h] for the handler h chosen at
// each of its instruction starts.
void buildHandlers(ProgramContext* program, int k, const void* const* target) {
  std::vector<uint32_t> ins;
  uint32_t end = program->functionEnds[size_t(k)];
  for (uint32_t pos = uint32_t(program->functionTable[size_t(k)].offset) + FUNCTION_HEADER_BYTES; pos < end;) {
    ins.push_back(pos);
    uint8_t op = program->codeBase[pos];
    pos += op < OPCODE_COUNT ? uint32_t(instructionLength(op)) : 1;
  }
  const void** out = program->handlers.get();
  for (size_t i = 0; i < ins.size(); i++) {
    Handler h = chooseHandler(program, ins, i);
    if ((h == H_LOC_TAG_ELSE || h == H_TAG_ELSE) && matchChain(program, ins, i, h == H_LOC_TAG_ELSE) >= 0)
      h = h == H_LOC_TAG_ELSE ? H_LOC_MATCH : H_MATCH;
    out[ins[i]] = target[h];
  }
  program->callTargets[size_t(k)].entry =
      program->codeBase + program->functionTable[size_t(k)].offset + FUNCTION_HEADER_BYTES;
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
  const FunctionRecord* const functions = program->functionTable.data();
  const uint32_t functionCount = uint32_t(program->functionTable.size());
  NativeEntry* const* const links = program->linkTable.data();
  const uint32_t linkCount = uint32_t(program->linkTable.size());
  const uint8_t* const* const strings = program->stringTable.data();
  const uint32_t stringCount = uint32_t(program->stringTable.size());
  // Blocks never move: the globals' slots can be held across allocations.
  Value* const globals = isRef(program->globals) ? arraySlots(vm, program->globals) : nullptr;
  const uint32_t globalCount = uint32_t(program->globalCount);

  // Every handler's label, by handler number; filled on the first run.
  static const void* targets[HANDLER_COUNT];
  if (!targets[0]) {
#define SET(id) targets[id] = &&L_##id;
#define SET_OPCODE(code, id, name, form, pops, pushes, flow, partner) SET(id)
#define SET_CMP(id, cond) SET(H_##id##_ELSE) SET(H_LL_##id##_ELSE)
#define SET_LIC(id, cond) SET(H_LI_##id##_ELSE) SET(H_LW_##id##_ELSE) SET(H_CI_##id##_ELSE) SET(H_CB_##id)
#define SET_LL(id, expr) SET(H_LL_##id) SET(H_L_##id) SET(H_##id##_SLOC) SET(H_##id##_STORE_DROP) SET(H_FIELDS_##id##_SLOC) \
  SET(H_L_##id##_SLOC) SET(H_##id##_RET) SET(H_##id##_GOTO_RET)
#define SET_LI(id, expr) SET(H_LI_##id) SET(H_CB_##id) SET(H_CW_##id)
    VELTA_OPCODES(SET_OPCODE)
    targets[H_ILLEGAL] = &&L_illegal;
    SET(H_CALLK) SET(H_CALLK_TAIL) SET(H_RLOC_INT) SET(H_LOC_FETCH) SET(H_LOC_TAG_ELSE)
    SET(H_TAG_ELSE) SET(H_LOC_NIL_EQ_ELSE) SET(H_LOC_NIL_NE_ELSE) SET(H_DUP_FETCH_SLOC) SET(H_GOTO_RET)
    SET(H_HD) SET(H_TL) SET(H_LOC_HD) SET(H_LOC_TL) SET(H_LI_ADD_SLOC) SET(H_STORE_DROP) SET(H_SLOC_GOTO)
    SET(H_LL_MULF_ADDF) SET(H_LL_MULF_SUBF) SET(H_LL_MULF_ADDF_STORE) SET(H_LL_MULF_SUBF_STORE)
    SET(H_LI_ADD_SLOC_GOTO) SET(H_SQRT) SET(H_LOC_SQRT) SET(H_LL_FETCH_SLOC) SET(H_LOC_CALLK) SET(H_LOC_CALLK_TAIL) SET(H_LL_DIV) SET(H_LL_MOD)
    SET(H_INT_DFTAB) SET(H_LOC_MATCH) SET(H_MATCH) SET(H_NIL_RET) SET(H_NIL_GOTO_RET) SET(H_INT_RET)
    SET(H_INT_GOTO_RET) SET(H_LOC_RET) SET(H_LOC_GOTO_RET) SET(H_FIELD_UPDATE) SET(H_LL_FETCH) SET(H_FETCH_SLOC)
    SET(H_DROP_RLOC) SET(H_CALLR_EXEC) SET(H_DFTAB_RET) SET(H_DFTAB_GOTO_RET) SET(H_PAIR_FIELDS)
    SET(H_LL_CALLK) SET(H_LL_CALLK_TAIL) SET(H_LI_ADD_CALLK) SET(H_LI_ADD_CALLK_TAIL) SET(H_LI_SUB_CALLK)
    SET(H_LI_SUB_CALLK_TAIL)
    VELTA_COMPARES(SET_CMP) VELTA_COMPARES_INT(SET_LIC) VELTA_ARITH(SET_LL) VELTA_CONST_OPS(SET_LI)
#undef SET
#undef SET_OPCODE
#undef SET_CMP
#undef SET_LIC
#undef SET_LL
#undef SET_LI
    for (const void* t : targets)
      if (!t) std::abort();  // a handler without its label
  }
  if (program->handlersFor != code && !prepareHandlers(program)) return ERR_MEMORY;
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
  int fn = 0;         // current function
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
  bool returnAfterTuple = false;  // dftab.b and the ret after it run as one
  bool execAfterCallr = false;    // callr.b and the exec after it run as one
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
// A sequence of k instructions runs as one only when none of them ends the
// slice, its `push` values stay below the limit and its `need` operands are
// there; otherwise its first instruction runs alone (`plain`).
#define SEQUENCE(k, push, need, plain)                                                  \
  do {                                                                                  \
    if (slice < (k) || sp + (push) >= limit || sp - (need) < fp) [[unlikely]] goto plain; \
    slice -= (k)-1;                                                                     \
  } while (0)
#define LOCAL(at) s[W + pc[at]]
// Values that the plain sequence would push (locals, or the copy a dup
// makes), read in place: greyed as those pushes would, in their order, so
// that marking, and so the collector's cycle lines, stay the same.
#define GREY_PUSHED(...)                                         \
  do {                                                           \
    if (marking) [[unlikely]]                                    \
      for (Value pushed_ : {__VA_ARGS__})                        \
        if (isRef(pushed_)) greyIfWhite(vm, pushed_);            \
  } while (0)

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

#define ARITH(id, expr) CASE(OP_##id) BINARY(expr)
  VELTA_ARITH(ARITH)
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
    SEQUENCE(2, 0, pc[1] + 1, L_OP_CALLR_B);
    count = pc[1];
    pc += 2;
    execAfterCallr = true;
    goto callr;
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
  HANDLER(H_DROP_RLOC) {
    SEQUENCE(2, 0, 1, L_OP_DROP);
    Value v = s[W + pc[2]];
    BARRIER(v);
    s[sp] = v;
    NEXT_AFTER(3);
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
      if (uint32_t(link) >= linkCount) BAD_OPERAND();
      viaExec = true;
      pc += 1;
      goto native;
    }
    if (uint32_t(k) >= functionCount) BAD_OPERAND();
    NEED(functions[k].nargs);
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
    SEQUENCE(2, 1, functions[pc[1]].nargs, L_OP_INT_B);    \
    callee = pc[1];                                        \
    pc += 3;                                               \
    goto way;                                              \
  }
#define CALL_KNOWN_WITH_LOCAL(id, way)                            \
  HANDLER(id) {                                                   \
    SEQUENCE(3, 2, functions[pc[3]].nargs - 1, L_OP_RLOC_B);      \
    Value v = LOCAL(1);                                           \
    BARRIER(v);                                                   \
    s[++sp] = v;                                                  \
    callee = pc[3];                                               \
    pc += 5;                                                      \
    goto way;                                                     \
  }
  CALL_KNOWN(H_CALLK, call)
  CALL_KNOWN(H_CALLK_TAIL, tail_call)
  CALL_KNOWN_WITH_LOCAL(H_LOC_CALLK, call)
  CALL_KNOWN_WITH_LOCAL(H_LOC_CALLK_TAIL, tail_call)
  // Two locals as the last arguments.
#define CALL_KNOWN_WITH_LOCALS(id, way)                           \
  HANDLER(id) {                                                   \
    SEQUENCE(4, 3, functions[pc[5]].nargs - 2, L_OP_RLOC_B);      \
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
  CALL_KNOWN_WITH_LOCALS(H_LL_CALLK, call)
  CALL_KNOWN_WITH_LOCALS(H_LL_CALLK_TAIL, tail_call)
  // A local plus or minus a byte constant as the last argument.
#define CALL_KNOWN_WITH_SUM(id, way, expr)                        \
  HANDLER(id) {                                                   \
    SEQUENCE(5, 2, functions[pc[6]].nargs - 1, L_OP_RLOC_B);      \
    Value a = LOCAL(1), b = mkInt(pc[3]);                         \
    GREY_PUSHED(a);                                               \
    s[++sp] = (expr);                                             \
    callee = pc[6];                                               \
    pc += 8;                                                      \
    goto way;                                                     \
  }
#define CALLS_WITH_SUM(id, expr)                              \
  CALL_KNOWN_WITH_SUM(H_LI_##id##_CALLK, call, expr)          \
  CALL_KNOWN_WITH_SUM(H_LI_##id##_CALLK_TAIL, tail_call, expr)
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
  // hd and tl of the value on top, or of a local: slot 0 or 1 of a cell.
#define CELL(id, slot)                                 \
  HANDLER(id) {                                        \
    NEED_AT(1, pc + 5);                                \
    Value l = s[sp];                                   \
    s[sp] = isRef(l) ? arraySlots(vm, l)[slot] : NIL;  \
    BARRIER(s[sp]);                                    \
    NEXT_AFTER(5);                                     \
  }
#define LOCAL_CELL(id, slot)                                \
  HANDLER(id) {                                             \
    SEQUENCE(2, 1, 0, L_OP_RLOC_B);                         \
    Value l = LOCAL(1);                                     \
    GREY_PUSHED(l);                                         \
    Value v = isRef(l) ? arraySlots(vm, l)[slot] : NIL;     \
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
  HANDLER(H_SQRT) {
    NEED_AT(1, pc + 5);
    s[sp] = floatSqrt(s[sp]);
    NEXT_AFTER(5);
  }
  HANDLER(H_LOC_SQRT) {
    SEQUENCE(2, 1, 0, L_OP_RLOC_B);
    GREY_PUSHED(LOCAL(1));
    s[++sp] = floatSqrt(LOCAL(1));
    NEXT_AFTER(7);
  }
  // Run alone when the divisor is 0, for the error.
#define LOCALS_DIVIDE(id, op)                   \
  HANDLER(id) {                                 \
    SEQUENCE(3, 2, 0, L_OP_RLOC_B);             \
    Value a = LOCAL(1), b = LOCAL(3);           \
    GREY_PUSHED(a, b);                          \
    if ((b >> 1) == 0) {                        \
      slice += 2;                               \
      goto L_OP_RLOC_B;                         \
    }                                           \
    s[++sp] = mkInt((a >> 1) op(b >> 1));       \
    NEXT_AFTER(5);                              \
  }
  LOCALS_DIVIDE(H_LL_DIV, /)
  LOCALS_DIVIDE(H_LL_MOD, %)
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
  HANDLER(H_LOC_FETCH) {
    SEQUENCE(2, 1, 0, L_OP_RLOC_B);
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
  HANDLER(H_PAIR_FIELDS) {
    SEQUENCE(8, 1, 1, L_OP_FETCH_B);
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
  HANDLER(H_DUP_FETCH_SLOC) {
    SEQUENCE(3, 1, 1, L_OP_DUP);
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
    SEQUENCE(4, 2, 1, L_OP_FIRST);
    Value blk = s[sp];
    Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;
    pc += tag == mkInt(pc[2]) ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }
  HANDLER(H_LOC_TAG_ELSE) {
    SEQUENCE(5, 3, 0, L_OP_RLOC_B);
    Value blk = LOCAL(1);
    BARRIER(blk);
    s[++sp] = blk;
    Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;
    pc += tag == mkInt(pc[4]) ? 11 : 7 + operandWord(pc + 7);
    DISPATCH();
  }

  // A chain of tag tests: the first arm whose tag matches, or where none does.
#define MATCH_ARM(blk)                                                                        \
  const ProgramContext::MatchChain& chain = program->matchChains[program->matchAt[pc - code]]; \
  Value tag = isArray(vm, blk) && blockLength(vm, blk) > 0 ? arraySlots(vm, blk)[0] : NIL;    \
  const ProgramContext::MatchTarget& to =                                                     \
      !(tag & 1) && uint32_t(tag >> 1) < chain.byTag.size() ? chain.byTag[tag >> 1] : chain.otherwise; \
  uint32_t dest = to.dest, n = to.count;
  HANDLER(H_LOC_MATCH) {
    Value blk = LOCAL(1);
    MATCH_ARM(blk)
    if (slice < int(n) || sp + 3 >= limit) goto L_OP_RLOC_B;
    slice -= int(n) - 1;
    BARRIER(blk);
    s[++sp] = blk;
    pc = code + dest;
    DISPATCH();
  }
  HANDLER(H_MATCH) {
    if (sp - 1 < fp) goto L_OP_FIRST;
    Value blk = s[sp];
    MATCH_ARM(blk)
    if (slice < int(n) || sp + 2 >= limit) goto L_OP_FIRST;
    slice -= int(n) - 1;
    pc = code + dest;
    DISPATCH();
  }
#undef MATCH_ARM

  // A value and the return after it (k = 3: through a goto).
#define VALUE_RETURN(id, k, plain, value) \
  HANDLER(id) {                           \
    SEQUENCE(k, 1, 0, plain);             \
    Value v = (value);                    \
    BARRIER(v);                           \
    s[++sp] = v;                          \
    goto ret;                             \
  }
  VALUE_RETURN(H_NIL_RET, 2, L_OP_NIL, NIL)
  VALUE_RETURN(H_NIL_GOTO_RET, 3, L_OP_NIL, NIL)
  VALUE_RETURN(H_INT_RET, 2, L_OP_INT_B, mkInt(pc[1]))
  VALUE_RETURN(H_INT_GOTO_RET, 3, L_OP_INT_B, mkInt(pc[1]))
  VALUE_RETURN(H_LOC_RET, 2, L_OP_RLOC_B, LOCAL(1))
  VALUE_RETURN(H_LOC_GOTO_RET, 3, L_OP_RLOC_B, LOCAL(1))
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
    if (slice < 2) goto L_OP_GOTO;
    slice--;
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

#define COMPARE(id, cond) \
  CASE(OP_##id) BINARY(mkInt(cond))
  VELTA_COMPARES(COMPARE)
#undef COMPARE

  // A comparison and the `else` that tests it: the result is never pushed.
#define COMPARE_ELSE(id, cond)                                \
  HANDLER(H_##id##_ELSE) {                                    \
    SEQUENCE(2, 0, 2, L_OP_##id);                             \
    Value a = s[sp - 1], b = s[sp];                           \
    sp--;                                            \
    sp--;                                            \
    pc += (cond) ? 6 : 2 + operandWord(pc + 2);        \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_LL_##id##_ELSE) {                                 \
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);                           \
    Value a = LOCAL(1), b = LOCAL(3);                         \
    GREY_PUSHED(a, b);                                        \
    pc += (cond) ? 10 : 6 + operandWord(pc + 6);       \
    DISPATCH();                                               \
  }
  VELTA_COMPARES(COMPARE_ELSE)
#undef COMPARE_ELSE
#define LOCAL_CONST_COMPARE_ELSE(id, cond)                    \
  HANDLER(H_LI_##id##_ELSE) {                                 \
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);                           \
    Value a = LOCAL(1), b = mkInt(pc[3]);              \
    GREY_PUSHED(a);                                    \
    pc += (cond) ? 10 : 6 + operandWord(pc + 6);       \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_LW_##id##_ELSE) {                                 \
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);                           \
    Value a = LOCAL(1), b = mkInt(operandWord(pc + 3)); \
    GREY_PUSHED(a);                                     \
    pc += (cond) ? 13 : 9 + operandWord(pc + 9);       \
    DISPATCH();                                               \
  }                                                           \
  HANDLER(H_CI_##id##_ELSE) {                                 \
    SEQUENCE(3, 1, 1, L_OP_INT_B);                            \
    Value a = s[sp], b = mkInt(pc[1]);                 \
    sp--;                                            \
    pc += (cond) ? 8 : 4 + operandWord(pc + 4);        \
    DISPATCH();                                               \
  }
  VELTA_COMPARES_INT(LOCAL_CONST_COMPARE_ELSE)
#undef LOCAL_CONST_COMPARE_ELSE
  // The value on top compared with a byte constant, the result kept.
#define CONST_COMPARE(id, cond)                   \
  HANDLER(H_CB_##id) {                            \
    SEQUENCE(2, 1, 1, L_OP_INT_B);                \
    Value a = s[sp], b = mkInt(pc[1]);            \
    s[sp] = mkInt(cond);                          \
    NEXT_AFTER(3);                                \
  }
  VELTA_COMPARES_INT(CONST_COMPARE)
#undef CONST_COMPARE
  HANDLER(H_LOC_NIL_EQ_ELSE) {
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);
    GREY_PUSHED(LOCAL(1));
    pc += LOCAL(1) == NIL ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }
  HANDLER(H_LOC_NIL_NE_ELSE) {
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);
    GREY_PUSHED(LOCAL(1));
    pc += LOCAL(1) != NIL ? 9 : 5 + operandWord(pc + 5);
    DISPATCH();
  }

  // Two operands from locals, or a local and a small constant, give one word.
#define LOCALS_ARITH(id, expr)           \
  HANDLER(H_LL_##id) {                   \
    SEQUENCE(3, 2, 0, L_OP_RLOC_B);      \
    Value a = LOCAL(1), b = LOCAL(3);    \
    GREY_PUSHED(a, b);                   \
    s[++sp] = (expr);                    \
    NEXT_AFTER(5);                       \
  }
  VELTA_ARITH(LOCALS_ARITH)
#undef LOCALS_ARITH
  // The value on top and a local; an operation whose result goes to a local,
  // or into a table slot as a statement.
#define ARITH_WITH(id, expr)                                                       \
  HANDLER(H_L_##id) {                                                              \
    SEQUENCE(2, 1, 1, L_OP_RLOC_B);                                                \
    Value a = s[sp], b = LOCAL(1);                                                 \
    GREY_PUSHED(b);                                                                \
    s[sp] = (expr);                                                                \
    NEXT_AFTER(3);                                                                 \
  }                                                                                \
  HANDLER(H_L_##id##_SLOC) {                                                       \
    SEQUENCE(3, 1, 1, L_OP_RLOC_B);                                                \
    Value a = s[sp], b = LOCAL(1);                                                 \
    GREY_PUSHED(b);                                                                \
    sp--;                                                                 \
    s[W + pc[4]] = (expr);                                                         \
    NEXT_AFTER(5);                                                                 \
  }                                                                                \
  HANDLER(H_##id##_SLOC) {                                                         \
    SEQUENCE(2, 0, 2, L_OP_##id);                                                  \
    Value a = s[sp - 1], b = s[sp];                                                \
    sp--;                                                                 \
    sp--;                                                                 \
    s[W + pc[2]] = (expr);                                                         \
    NEXT_AFTER(3);                                                                 \
  }                                                                                \
  HANDLER(H_##id##_STORE_DROP) {                                                   \
    SEQUENCE(3, 0, 4, L_OP_##id);                                                  \
    Value a = s[sp - 1], b = s[sp], blk = s[sp - 3], i = s[sp - 2];                \
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) \
      arraySlots(vm, blk)[intOf(i)] = (expr);                                      \
    sp--;                                                                 \
    sp--;                                                                 \
    sp--;                                                                 \
    sp--;                                                                 \
    NEXT_AFTER(3);                                                                 \
  }
  VELTA_ARITH(ARITH_WITH)
#undef ARITH_WITH
  // An operation whose result is returned at once (k = 3: through a goto).
#define ARITH_RETURN(id, op, k, expr)     \
  HANDLER(id) {                          \
    SEQUENCE(k, 0, 2, L_OP_##op);        \
    Value a = s[sp - 1], b = s[sp];      \
    s[--sp] = (expr);                    \
    goto ret;                            \
  }
#define ARITH_RETURNS(id, expr) ARITH_RETURN(H_##id##_RET, id, 2, expr) ARITH_RETURN(H_##id##_GOTO_RET, id, 3, expr)
  VELTA_ARITH(ARITH_RETURNS)
#undef ARITH_RETURN
#undef ARITH_RETURNS
  // Two fields (of tables in locals) combined into a local.
#define FIELDS_INTO(id, expr)                                                             \
  HANDLER(H_FIELDS_##id##_SLOC) {                                                         \
    SEQUENCE(6, 2, 0, L_OP_RLOC_B);                                                       \
    Value x = LOCAL(1), y = LOCAL(5);                                                     \
    uint32_t i = pc[3], j = pc[7];                                                        \
    Value a = isArray(vm, x) && i < blockLength(vm, x) ? arraySlots(vm, x)[i] : NIL;      \
    Value b = isArray(vm, y) && j < blockLength(vm, y) ? arraySlots(vm, y)[j] : NIL;      \
    GREY_PUSHED(x, a, y, b);                                                              \
    s[W + pc[10]] = (expr);                                                               \
    NEXT_AFTER(11);                                                                       \
  }
  VELTA_ARITH(FIELDS_INTO)
#undef FIELDS_INTO
  // A product of two locals added to or taken from the value on top.
  // The operands of `set t.i = t.i op x`: the table, the slot and the field.
  HANDLER(H_INT_DFTAB) {
    SEQUENCE(2, 1, pc[3] - 1, L_OP_INT_B);
    s[++sp] = mkInt(pc[1]);
    count = pc[3];
    pc += 4;
    goto dftab;
  }
  // A tuple made and returned at once (k = 3: through a goto).
#define TUPLE_RETURN(id, k)                  \
  HANDLER(id) {                              \
    SEQUENCE(k, 1, pc[1], L_OP_DFTAB_B);     \
    count = pc[1];                           \
    pc += 2;                                 \
    returnAfterTuple = true;                 \
    goto dftab;                              \
  }
  TUPLE_RETURN(H_DFTAB_RET, 2)
  TUPLE_RETURN(H_DFTAB_GOTO_RET, 3)
#undef TUPLE_RETURN
  HANDLER(H_FIELD_UPDATE) {
    SEQUENCE(4, 3, 0, L_OP_RLOC_B);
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
  HANDLER(H_LL_FETCH_SLOC) {
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);
    Value blk = LOCAL(1), i = LOCAL(3), v = NIL;
    GREY_PUSHED(blk, i);
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    s[W + pc[6]] = v;
    BARRIER(v);
    NEXT_AFTER(7);
  }
  HANDLER(H_LL_FETCH) {
    SEQUENCE(3, 2, 0, L_OP_RLOC_B);
    Value blk = LOCAL(1), i = LOCAL(3), v = NIL;
    GREY_PUSHED(blk, i);
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    BARRIER(v);
    s[++sp] = v;
    NEXT_AFTER(5);
  }
  HANDLER(H_FETCH_SLOC) {
    SEQUENCE(2, 0, 2, L_OP_FETCH);
    Value blk = s[sp - 1], i = s[sp], v = NIL;
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) v = arraySlots(vm, blk)[intOf(i)];
    sp--;
    sp--;
    s[W + pc[2]] = v;
    BARRIER(v);
    NEXT_AFTER(3);
  }
  // The same with the sum stored into a table slot as a statement (the table
  // and the slot lie below the value on top).
#define MULF_STORE(id, op)                                                         \
  HANDLER(id) {                                                                    \
    SEQUENCE(6, 2, 3, L_OP_RLOC_B);                                                \
    GREY_PUSHED(LOCAL(1), LOCAL(3));                                               \
    Value product = mkFloat(floatOf(LOCAL(1)) * floatOf(LOCAL(3)));                \
    Value v = mkFloat(floatOf(s[sp]) op floatOf(product));                         \
    Value blk = s[sp - 2], i = s[sp - 1];                                          \
    if (isArray(vm, blk) && !(i & 1) && uint32_t(intOf(i)) < blockLength(vm, blk)) \
      arraySlots(vm, blk)[intOf(i)] = v;                                           \
    sp--;                                                                 \
    sp--;                                                                 \
    sp--;                                                                 \
    NEXT_AFTER(8);                                                                 \
  }
  MULF_STORE(H_LL_MULF_ADDF_STORE, +)
  MULF_STORE(H_LL_MULF_SUBF_STORE, -)
#undef MULF_STORE
  HANDLER(H_LL_MULF_ADDF) {
    SEQUENCE(4, 2, 1, L_OP_RLOC_B);
    GREY_PUSHED(LOCAL(1), LOCAL(3));
    Value product = mkFloat(floatOf(LOCAL(1)) * floatOf(LOCAL(3)));
    s[sp] = mkFloat(floatOf(s[sp]) + floatOf(product));
    NEXT_AFTER(6);
  }
  HANDLER(H_LL_MULF_SUBF) {
    SEQUENCE(4, 2, 1, L_OP_RLOC_B);
    GREY_PUSHED(LOCAL(1), LOCAL(3));
    Value product = mkFloat(floatOf(LOCAL(1)) * floatOf(LOCAL(3)));
    s[sp] = mkFloat(floatOf(s[sp]) - floatOf(product));
    NEXT_AFTER(6);
  }
#define LOCAL_CONST_ARITH(id, expr)             \
  HANDLER(H_LI_##id) {                          \
    SEQUENCE(3, 2, 0, L_OP_RLOC_B);             \
    Value a = LOCAL(1), b = mkInt(pc[3]); \
    GREY_PUSHED(a);                       \
    s[++sp] = (expr);                           \
    NEXT_AFTER(5);                              \
  }
  VELTA_CONST_OPS(LOCAL_CONST_ARITH)
#undef LOCAL_CONST_ARITH
  // The value on top and a constant.
#define CONST_ARITH(id, expr)                       \
  HANDLER(H_CB_##id) {                              \
    SEQUENCE(2, 1, 1, L_OP_INT_B);                  \
    Value a = s[sp], b = mkInt(pc[1]);              \
    s[sp] = (expr);                                 \
    NEXT_AFTER(3);                                  \
  }                                                 \
  HANDLER(H_CW_##id) {                              \
    SEQUENCE(2, 1, 1, L_OP_INT);                    \
    Value a = s[sp], b = mkInt(operandWord(pc + 1)); \
    s[sp] = (expr);                                 \
    NEXT_AFTER(6);                                  \
  }
  VELTA_CONST_OPS(CONST_ARITH)
#undef CONST_ARITH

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
      return returnError(ctx, int(fp), fn, pc - code);
    }
    Value result = s[sp];
    ptrdiff_t callerFp = intOf(s[fp]);
    int32_t returnOffset = intOf(s[fp - 1]);
    s[W] = result;
    BARRIER(result);
    sp = W;  // the frame's slots above are dead: the collector only scans to the top
    fp = callerFp;
    if (fp < 0) goto done;
    fn = intOf(s[fp - 2]);
    W = fp - calls[fn].nlocals - 2;
    pc = code + returnOffset;
    DISPATCH();
  }

  CASE(OP_RGLOB) {
    NEED(1);
    int32_t i = intOf(s[sp]);
    if (uint32_t(i) >= globalCount) BAD_OPERAND();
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
  HANDLER(H_RLOC_INT) {
    SEQUENCE(2, 2, 0, L_OP_RLOC_B);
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
    if (uint32_t(i) >= globalCount) BAD_OPERAND();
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
    if (uint32_t(i) >= globalCount) BAD_OPERAND();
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
    SEQUENCE(2, 0, 1, L_OP_SLOC_B);
    POP_INTO(s[W + pc[1]]);
    BARRIER(s[W + pc[1]]);
    pc += 3 + operandWord(pc + 3);
    DISPATCH();
  }
  HANDLER(H_LI_ADD_SLOC_GOTO) {
    SEQUENCE(5, 2, 0, L_OP_RLOC_B);
    Value a = LOCAL(1), b = mkInt(pc[3]);
    GREY_PUSHED(a);
    s[W + pc[6]] = Value(uint32_t(a & ~1) + uint32_t(b & ~1));
    pc += 8 + operandWord(pc + 8);
    DISPATCH();
  }
  // The usual step of a loop counter: a local plus a small constant into a local.
  HANDLER(H_LI_ADD_SLOC) {
    SEQUENCE(4, 2, 0, L_OP_RLOC_B);
    Value a = LOCAL(1), b = mkInt(pc[3]);
    GREY_PUSHED(a);
    s[W + pc[6]] = Value(uint32_t(a & ~1) + uint32_t(b & ~1));
    NEXT_AFTER(7);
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
    SEQUENCE(2, 0, 3, L_OP_STORE);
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
    if (uint32_t(count) >= stringCount) BAD_OPERAND();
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

callr:  // f a1 ... an -> a1 ... an f, or nil in place of all when f is nil
  NEED_AT(count + 1, pc);
  {
    ptrdiff_t at = sp - count;
    Value f = s[at];
    if (f == NIL) {
      sp = at;
    } else {
      for (ptrdiff_t i = at; i < sp; i++) {
        s[i] = s[i + 1];
        BARRIER(s[i]);
      }
      s[sp] = f;
    }
  }
  if (execAfterCallr) {
    execAfterCallr = false;
    goto L_OP_EXEC;
  }
  DISPATCH();

dftab:  // v1 ... vn -> [v1 ... vn]
  NEED_AT(count, pc);
  {
    SAVE();
    Value tuple = heapAllocToFill(count, vm);  // the values stay on the stack meanwhile
    LOAD();
    if (!tuple) {
      SAVE();
      vmDrop(ctx, count);
      vmPush(ctx, NIL);
      LOAD();
      if (vm->memoryFailed) goto out_of_memory;
      goto tuple_made;
    }
    Value* to = arraySlots(vm, tuple);
    ptrdiff_t from = sp - count + 1;
    for (int i = 0; i < count; i++) {
      to[i] = s[from + i];
      BARRIER(to[i]);
    }
    sp = from - 1;
    PUSH_WORD(tuple);  // born black
  }
tuple_made:
  if (returnAfterTuple) {
    returnAfterTuple = false;
    goto ret;
  }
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
    NativeEntry* entry = links[link];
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
    if (!c.entry) [[unlikely]]
      buildHandlers(program, callee, targets);
    // The callee takes over the current frame, its arguments moved down to
    // local 0 (always downwards, so in order).
    int32_t nargs = functions[callee].nargs;
    Value returnOffset = s[fp - 1], savedFp = s[fp];
    ptrdiff_t from = sp - nargs + 1;
    for (int i = 0; i < nargs; i++) {
      s[W + i] = s[from + i];
      BARRIER(s[W + i]);
    }
    sp = W + nargs - 1;
    ENSURE(c.added);
    for (int i = 3; i < c.added; i++) s[++sp] = NIL;
    s[++sp] = mkInt(callee);
    s[++sp] = returnOffset;
    s[++sp] = savedFp;
    fp = sp;
    W = fp - c.nlocals - 2;
    fn = callee;
    pc = c.entry;
  }
  DISPATCH();

call:
  {
    const ProgramContext::CallTarget& c = calls[callee];
    if (!c.entry) [[unlikely]]
      buildHandlers(program, callee, targets);
    ENSURE(c.added);
    for (int i = 3; i < c.added; i++) s[++sp] = NIL;
    s[++sp] = mkInt(callee);
    s[++sp] = mkInt(int32_t(pc - code));
    s[++sp] = mkInt(int32_t(fp));
    fp = sp;
    W = fp - c.nlocals - 2;
    fn = callee;
    pc = c.entry;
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
  return illegalOpcode(vm, int(int8_t(*pc)), int(pc - code + 1));

underflow:
  SAVE();
  return corruptCode(vm, "Stack Underflow", int(errorAt - code));

bad_operand:
  SAVE();
  return corruptCode(vm, "Bad Operand", int(errorAt - code));

out_of_memory:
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
#undef SEQUENCE
#undef LOCAL
#undef CASE
#undef HANDLER
#undef NEXT
#undef DISPATCH
#undef NEXT_AFTER
#undef HANDLER_AT
}

}  // namespace velta
