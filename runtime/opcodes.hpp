// The instruction set: one table gives every instruction its number, name and
// operand form; the interpreter, the code generator, the disassembler and the
// loader's checks all derive from it.
#pragma once
#include <cstdint>

namespace velta {

// Operand forms: none, one unsigned byte, or four little-endian bytes (signed;
// `float` takes the bits of an IEEE single).
enum OperandForm : uint8_t { OPERAND_NONE = 0, OPERAND_BYTE = 1, OPERAND_WORD = 4 };

// X(code, identifier, "name", operand form). Names ending in ".b" take their
// operand as a byte; their partner without ".b" takes it from the stack.
#define VELTA_OPCODES(X)                  \
  X(0, OP_ADD, "add", OPERAND_NONE)         \
  X(1, OP_ADDF, "addf", OPERAND_NONE)       \
  X(2, OP_AND, "and", OPERAND_NONE)         \
  X(3, OP_CALL, "call", OPERAND_NONE)       \
  X(4, OP_CALLR, "callr", OPERAND_NONE)     \
  X(5, OP_CALLR_B, "callr.b", OPERAND_BYTE) \
  X(6, OP_DFTAB, "dftab", OPERAND_NONE)     \
  X(7, OP_DFTAB_B, "dftab.b", OPERAND_BYTE) \
  X(8, OP_DIV, "div", OPERAND_NONE)         \
  X(9, OP_DIVF, "divf", OPERAND_NONE)       \
  X(10, OP_DROP, "drop", OPERAND_NONE)      \
  X(11, OP_DUP, "dup", OPERAND_NONE)        \
  X(12, OP_ELSE, "else", OPERAND_WORD)      \
  X(13, OP_EOR, "eor", OPERAND_NONE)        \
  X(14, OP_EQ, "eq", OPERAND_NONE)          \
  X(15, OP_EXEC, "exec", OPERAND_NONE)      \
  X(16, OP_EXECN, "execn", OPERAND_WORD)    \
  X(17, OP_FETCH, "fetch", OPERAND_NONE)    \
  X(18, OP_FETCH_B, "fetch.b", OPERAND_BYTE) \
  X(19, OP_FIRST, "first", OPERAND_NONE)    \
  X(20, OP_FLOAT, "float", OPERAND_WORD)    \
  X(21, OP_GE, "ge", OPERAND_NONE)          \
  X(22, OP_GEF, "gef", OPERAND_NONE)        \
  X(23, OP_GOTO, "goto", OPERAND_WORD)      \
  X(24, OP_GT, "gt", OPERAND_NONE)          \
  X(25, OP_GTF, "gtf", OPERAND_NONE)        \
  X(26, OP_INT, "int", OPERAND_WORD)        \
  X(27, OP_INT_B, "int.b", OPERAND_BYTE)    \
  X(28, OP_LE, "le", OPERAND_NONE)          \
  X(29, OP_LEF, "lef", OPERAND_NONE)        \
  X(30, OP_LT, "lt", OPERAND_NONE)          \
  X(31, OP_LTF, "ltf", OPERAND_NONE)        \
  X(32, OP_MKTAB, "mktab", OPERAND_NONE)    \
  X(33, OP_MKTAB_B, "mktab.b", OPERAND_BYTE) \
  X(34, OP_MOD, "mod", OPERAND_NONE)        \
  X(35, OP_MUL, "mul", OPERAND_NONE)        \
  X(36, OP_MULF, "mulf", OPERAND_NONE)      \
  X(37, OP_NE, "ne", OPERAND_NONE)          \
  X(38, OP_NEG, "neg", OPERAND_NONE)        \
  X(39, OP_NEGF, "negf", OPERAND_NONE)      \
  X(40, OP_NIL, "nil", OPERAND_NONE)        \
  X(41, OP_NON, "non", OPERAND_NONE)        \
  X(42, OP_NOP, "nop", OPERAND_NONE)        \
  X(43, OP_NOT, "not", OPERAND_NONE)        \
  X(44, OP_OR, "or", OPERAND_NONE)          \
  X(45, OP_RET, "ret", OPERAND_NONE)        \
  X(46, OP_RGLOB, "rglob", OPERAND_NONE)    \
  X(47, OP_RGLOB_B, "rglob.b", OPERAND_BYTE) \
  X(48, OP_RLOC, "rloc", OPERAND_NONE)      \
  X(49, OP_RLOC_B, "rloc.b", OPERAND_BYTE)  \
  X(50, OP_SGLOB, "sglob", OPERAND_NONE)    \
  X(51, OP_SGLOB_B, "sglob.b", OPERAND_BYTE) \
  X(52, OP_SGLOBI, "sglobi", OPERAND_NONE)  \
  X(53, OP_SHL, "shl", OPERAND_NONE)        \
  X(54, OP_SHR, "shr", OPERAND_NONE)        \
  X(55, OP_SLOC, "sloc", OPERAND_NONE)      \
  X(56, OP_SLOC_B, "sloc.b", OPERAND_BYTE)  \
  X(57, OP_SLOCI, "sloci", OPERAND_NONE)    \
  X(58, OP_STORE, "store", OPERAND_NONE)    \
  X(59, OP_STRING, "string", OPERAND_NONE)  \
  X(60, OP_STRING_B, "string.b", OPERAND_BYTE) \
  X(61, OP_SUB, "sub", OPERAND_NONE)        \
  X(62, OP_SUBF, "subf", OPERAND_NONE)      \
  X(63, OP_UPDT, "updt", OPERAND_NONE)      \
  X(64, OP_UPDT_B, "updt.b", OPERAND_BYTE)  \
  X(65, OP_SKIP, "skip", OPERAND_NONE)      \
  X(66, OP_SKIP_B, "skip.b", OPERAND_BYTE)

enum Opcode : uint8_t {
#define VELTA_OPCODE_ENUM(code, id, name, form) id = code,
  VELTA_OPCODES(VELTA_OPCODE_ENUM)
#undef VELTA_OPCODE_ENUM
};

constexpr int OPCODE_COUNT = 67;

struct OpcodeInfo {
  const char* name;
  OperandForm operand;
};

inline constexpr OpcodeInfo OPCODE_INFO[OPCODE_COUNT] = {
#define VELTA_OPCODE_INFO(code, id, name, form) {name, form},
    VELTA_OPCODES(VELTA_OPCODE_INFO)
#undef VELTA_OPCODE_INFO
};

// Bytes taken by an instruction with this opcode (opcode byte included).
inline constexpr int instructionLength(uint8_t op) { return 1 + OPCODE_INFO[op].operand; }

// Function record in the code area: nargs and nlocals (32-bit LE), then code.
constexpr int FUNCTION_HEADER_BYTES = 8;

}  // namespace velta
