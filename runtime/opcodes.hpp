// The instruction set: one table gives every instruction its number, name,
// operand form, stack effect, control flow and short partner. The opcode
// count, the interpreter's dispatch, the code generator's short forms, the
// loader's checks, the fused sequences' guards and the disassembler all derive
// from it. A new instruction is one row here and one handler in
// runtime/interpreter.cpp.
#pragma once
#include <cstdint>

namespace velta {

// Operand forms, by what the operand names: the loader checks each against the
// program's tables. Byte operands are unsigned; word operands are four
// little-endian bytes, signed (`float` takes the bits of an IEEE single).
enum OperandForm : uint8_t {
  OPERAND_NONE,
  OPERAND_BYTE,    // a count or a small constant
  OPERAND_LOCAL,   // byte: a local of the current frame
  OPERAND_GLOBAL,  // byte: a global slot
  OPERAND_STRING,  // byte: a string constant
  OPERAND_WORD,    // word: an integer
  OPERAND_FLOAT,   // word: the bits of a single-precision float
  OPERAND_JUMP,    // word: the target minus the operand's address
  OPERAND_LINK,    // word: a link index (a native)
};

// How control leaves an instruction.
enum Flow : uint8_t {
  FLOW_NEXT,    // on to the next instruction
  FLOW_BRANCH,  // to the jump target or the next instruction
  FLOW_JUMP,    // to the jump target only
  FLOW_CALL,    // into a function, back to the next instruction
  FLOW_RETURN,  // back to the caller
};

// Stack effects count values popped and pushed; VAR stands for the count an
// instruction takes from its operand, from the stack, or from its callee
// (`exec` pops the callee's arguments and the function value: VAR + 1).
constexpr int16_t VAR = 0x100;

// X(code, identifier, "name", operand form, pops, pushes, flow, short partner),
// then the effect (a, b integers; x, y floats; blk an array; l the locals; g
// the globals). An instruction named ".b" takes as a byte operand what its
// partner without ".b" (the row naming it) takes from the top of the stack.
// clang-format off
#define VELTA_OPCODES(X)                                                                                         \
  X(0, OP_ADD, "add", NONE, 2, 1, NEXT, -1)                 /* a b -> (a & ~1) + (b & ~1): nil counts as 0 */    \
  X(1, OP_ADDF, "addf", NONE, 2, 1, NEXT, -1)               /* x y -> x + y, low bit cleared */                  \
  X(2, OP_AND, "and", NONE, 2, 1, NEXT, -1)                 /* a b -> a & b, low bit cleared */                  \
  X(3, OP_CALL, "call", NONE, 2, VAR + 1, NEXT, -1)         /* f t -> t0 ... tn-1 f (nil f: t popped) */         \
  X(4, OP_CALLR, "callr", NONE, VAR + 2, VAR + 1, NEXT, OP_CALLR_B) /* f a1 ... an n -> a1 ... an f */           \
  X(5, OP_CALLR_B, "callr.b", BYTE, VAR + 1, VAR + 1, NEXT, -1) /* f a1 ... an -> a1 ... an f (nil f: nil) */    \
  X(6, OP_DFTAB, "dftab", NONE, VAR + 1, 1, NEXT, OP_DFTAB_B) /* v1 ... vn n -> [v1 ... vn] */                   \
  X(7, OP_DFTAB_B, "dftab.b", BYTE, VAR, 1, NEXT, -1)       /* v1 ... vn -> [v1 ... vn] */                       \
  X(8, OP_DIV, "div", NONE, 2, 1, NEXT, -1)                 /* a b -> a / b toward zero; b 0 or nil fails */     \
  X(9, OP_DIVF, "divf", NONE, 2, 1, NEXT, -1)               /* x y -> x / y; y 0.0 fails */                      \
  X(10, OP_DROP, "drop", NONE, 1, 0, NEXT, -1)              /* v -> */                                           \
  X(11, OP_DUP, "dup", NONE, 1, 2, NEXT, -1)                /* v -> v v */                                       \
  X(12, OP_ELSE, "else", JUMP, 1, 0, BRANCH, -1)            /* c -> ; jumps when c is 0 or nil */                \
  X(13, OP_EOR, "eor", NONE, 2, 1, NEXT, -1)                /* a b -> a ^ b, low bit cleared */                  \
  X(14, OP_EQ, "eq", NONE, 2, 1, NEXT, -1)                  /* a b -> 1 when the words are equal, else 0 */      \
  X(15, OP_EXEC, "exec", NONE, VAR + 1, 1, CALL, -1)        /* a1 ... an f -> r: calls the function value f */   \
  X(16, OP_EXECN, "execn", LINK, VAR, 1, CALL, -1)          /* a1 ... an -> r: calls native k */                 \
  X(17, OP_FETCH, "fetch", NONE, 2, 1, NEXT, OP_FETCH_B)    /* blk i -> blk[i], nil outside */                   \
  X(18, OP_FETCH_B, "fetch.b", BYTE, 1, 1, NEXT, -1)        /* blk -> blk[i] (nil blk: nil) */                   \
  X(19, OP_FIRST, "first", NONE, 1, 2, NEXT, -1)            /* blk -> blk blk[0] (nil blk: nil) */               \
  X(20, OP_FLOAT, "float", FLOAT, 0, 1, NEXT, -1)           /* -> x */                                           \
  X(21, OP_GE, "ge", NONE, 2, 1, NEXT, -1)                  /* a b -> (a & ~1) >= (b & ~1) */                    \
  X(22, OP_GEF, "gef", NONE, 2, 1, NEXT, -1)                /* x y -> x >= y (0 when unordered) */               \
  X(23, OP_GOTO, "goto", JUMP, 0, 0, JUMP, -1)              /* jumps */                                          \
  X(24, OP_GT, "gt", NONE, 2, 1, NEXT, -1)                  /* a b -> a > b */                                   \
  X(25, OP_GTF, "gtf", NONE, 2, 1, NEXT, -1)                /* x y -> x > y */                                   \
  X(26, OP_INT, "int", WORD, 0, 1, NEXT, OP_INT_B)          /* -> n */                                           \
  X(27, OP_INT_B, "int.b", BYTE, 0, 1, NEXT, -1)            /* -> n (0 ... 255) */                               \
  X(28, OP_LE, "le", NONE, 2, 1, NEXT, -1)                  /* a b -> a <= b */                                  \
  X(29, OP_LEF, "lef", NONE, 2, 1, NEXT, -1)                /* x y -> x <= y */                                  \
  X(30, OP_LT, "lt", NONE, 2, 1, NEXT, -1)                  /* a b -> a < b */                                   \
  X(31, OP_LTF, "ltf", NONE, 2, 1, NEXT, -1)                /* x y -> x < y */                                   \
  X(32, OP_MKTAB, "mktab", NONE, 1, 1, NEXT, OP_MKTAB_B)    /* n -> an array of n nils */                        \
  X(33, OP_MKTAB_B, "mktab.b", BYTE, 0, 1, NEXT, -1)        /* -> an array of n nils */                          \
  X(34, OP_MOD, "mod", NONE, 2, 1, NEXT, -1)                /* a b -> a % b, sign of a; b 0 or nil fails */      \
  X(35, OP_MUL, "mul", NONE, 2, 1, NEXT, -1)                /* a b -> a * b, wrapping */                         \
  X(36, OP_MULF, "mulf", NONE, 2, 1, NEXT, -1)              /* x y -> x * y */                                   \
  X(37, OP_NE, "ne", NONE, 2, 1, NEXT, -1)                  /* a b -> 1 when the words differ, else 0 */         \
  X(38, OP_NEG, "neg", NONE, 1, 1, NEXT, -1)                /* a -> -a */                                        \
  X(39, OP_NEGF, "negf", NONE, 1, 1, NEXT, -1)              /* x -> -x */                                        \
  X(40, OP_NIL, "nil", NONE, 0, 1, NEXT, -1)                /* -> nil */                                         \
  X(41, OP_NON, "non", NONE, 1, 1, NEXT, -1)                /* v -> 1 when v is 0 or nil, else 0 */              \
  X(42, OP_NOP, "nop", NONE, 0, 0, NEXT, -1)                /* nothing */                                        \
  X(43, OP_NOT, "not", NONE, 1, 1, NEXT, -1)                /* a -> ~a, low bit cleared */                       \
  X(44, OP_OR, "or", NONE, 2, 1, NEXT, -1)                  /* a b -> a | b, low bit cleared */                  \
  X(45, OP_RET, "ret", NONE, 1, 1, RETURN, -1)              /* frame r -> r: the one value above the frame */    \
  X(46, OP_RGLOB, "rglob", NONE, 1, 1, NEXT, OP_RGLOB_B)    /* i -> g[i] */                                      \
  X(47, OP_RGLOB_B, "rglob.b", GLOBAL, 0, 1, NEXT, -1)      /* -> g[i] */                                        \
  X(48, OP_RLOC, "rloc", NONE, 1, 1, NEXT, OP_RLOC_B)       /* i -> l[i] */                                      \
  X(49, OP_RLOC_B, "rloc.b", LOCAL, 0, 1, NEXT, -1)         /* -> l[i] */                                        \
  X(50, OP_SGLOB, "sglob", NONE, 2, 0, NEXT, OP_SGLOB_B)    /* v i -> ; g[i] = v */                              \
  X(51, OP_SGLOB_B, "sglob.b", GLOBAL, 1, 0, NEXT, -1)      /* v -> ; g[i] = v */                                \
  X(52, OP_SGLOBI, "sglobi", NONE, 2, 1, NEXT, -1)          /* i v -> v; g[i] = v */                             \
  X(53, OP_SHL, "shl", NONE, 2, 1, NEXT, -1)                /* a b -> a << (b & 31) */                           \
  X(54, OP_SHR, "shr", NONE, 2, 1, NEXT, -1)                /* a b -> a >> (b & 31), arithmetic */               \
  X(55, OP_SLOC, "sloc", NONE, 2, 0, NEXT, OP_SLOC_B)       /* v i -> ; l[i] = v */                              \
  X(56, OP_SLOC_B, "sloc.b", LOCAL, 1, 0, NEXT, -1)         /* v -> ; l[i] = v */                                \
  X(57, OP_SLOCI, "sloci", NONE, 2, 1, NEXT, -1)            /* i v -> v; l[i] = v */                             \
  X(58, OP_STORE, "store", NONE, 3, 1, NEXT, -1)            /* blk i v -> v; blk[i] = v when inside */           \
  X(59, OP_STRING, "string", NONE, 1, 1, NEXT, OP_STRING_B) /* i -> a new copy of string constant i */           \
  X(60, OP_STRING_B, "string.b", STRING, 0, 1, NEXT, -1)    /* -> a new copy of string constant i */             \
  X(61, OP_SUB, "sub", NONE, 2, 1, NEXT, -1)                /* a b -> (a & ~1) - (b & ~1) */                     \
  X(62, OP_SUBF, "subf", NONE, 2, 1, NEXT, -1)              /* x y -> x - y */                                   \
  X(63, OP_UPDT, "updt", NONE, 3, 1, NEXT, OP_UPDT_B)       /* blk v n -> blk; blk[n] = v (nil blk: nothing) */  \
  X(64, OP_UPDT_B, "updt.b", BYTE, 2, 1, NEXT, -1)          /* blk v -> blk; blk[n] = v */                       \
  X(65, OP_SKIP, "skip", NONE, VAR + 2, 1, NEXT, OP_SKIP_B) /* x1 ... xn v n -> v */                             \
  X(66, OP_SKIP_B, "skip.b", BYTE, VAR + 1, 1, NEXT, -1)    /* x1 ... xn v -> v */
// clang-format on

enum Opcode : uint8_t {
#define VELTA_OPCODE_ENUM(code, id, name, form, pops, pushes, flow, partner) id = code,
  VELTA_OPCODES(VELTA_OPCODE_ENUM)
#undef VELTA_OPCODE_ENUM
};

#define VELTA_OPCODE_ONE(code, id, name, form, pops, pushes, flow, partner) +1
constexpr int OPCODE_COUNT = 0 VELTA_OPCODES(VELTA_OPCODE_ONE);
#undef VELTA_OPCODE_ONE

struct OpcodeInfo {
  const char* name;
  OperandForm operand;
  int16_t pops, pushes;  // VAR + k: the count given by the operand, the stack or the callee, plus k
  Flow flow;
  int8_t shortForm;  // the ".b" partner, or -1
};

inline constexpr OpcodeInfo OPCODE_INFO[OPCODE_COUNT] = {
#define VELTA_OPCODE_INFO(code, id, name, form, pops, pushes, flow, partner) \
  {name, OPERAND_##form, pops, pushes, FLOW_##flow, partner},
    VELTA_OPCODES(VELTA_OPCODE_INFO)
#undef VELTA_OPCODE_INFO
};

// Bytes taken by the operand of an instruction with this form.
constexpr int operandBytes(OperandForm form) {
  return form == OPERAND_NONE ? 0 : form <= OPERAND_STRING ? 1 : 4;
}

// The table lists the instructions by number, so that it indexes by opcode.
constexpr bool opcodesInOrder() {
  constexpr int codes[] = {
#define VELTA_OPCODE_CODE(code, id, name, form, pops, pushes, flow, partner) code,
      VELTA_OPCODES(VELTA_OPCODE_CODE)
#undef VELTA_OPCODE_CODE
  };
  for (int i = 0; i < OPCODE_COUNT; i++)
    if (codes[i] != i) return false;
  return true;
}
static_assert(opcodesInOrder());

// A short partner is named like its wide form with ".b" added, takes a byte,
// and takes one value less from the stack (`int` reads its word in place).
constexpr bool partnersMatch() {
  for (int op = 0; op < OPCODE_COUNT; op++) {
    int b = OPCODE_INFO[op].shortForm;
    if (b < 0) continue;
    const char* wide = OPCODE_INFO[op].name;
    const char* narrow = OPCODE_INFO[b].name;
    while (*wide && *wide == *narrow) wide++, narrow++;
    if (*wide || narrow[0] != '.' || narrow[1] != 'b' || narrow[2]) return false;
    if (operandBytes(OPCODE_INFO[b].operand) != 1) return false;
    if (OPCODE_INFO[op].pops != OPCODE_INFO[b].pops + 1 && OPCODE_INFO[op].operand != OPERAND_WORD) return false;
  }
  return true;
}
static_assert(partnersMatch());

// Bytes taken by an instruction with this opcode (opcode byte included).
inline constexpr int instructionLength(uint8_t op) { return 1 + operandBytes(OPCODE_INFO[op].operand); }

// Whether control can run on from the instruction to the one after it.
inline constexpr bool fallsThrough(uint8_t op) {
  return OPCODE_INFO[op].flow != FLOW_JUMP && OPCODE_INFO[op].flow != FLOW_RETURN;
}

// Function record in the code area: nargs and nlocals (32-bit LE), then code.
constexpr int FUNCTION_HEADER_BYTES = 8;

}  // namespace velta
