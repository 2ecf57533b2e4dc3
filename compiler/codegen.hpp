// The instruction emitters of the code generator: short and wide operand forms,
// constants, native calls and jumps, all derived from the one opcode table.
#pragma once
#include <cassert>
#include <cstdint>
#include <cstring>

#include "compiler/state.hpp"
#include "runtime/bytevector.hpp"
#include "runtime/opcodes.hpp"

namespace velta::compiler {

// The ".b" partner of a wide instruction, or -1 when it has none.
constexpr int shortForm(Opcode wide) { return OPCODE_INFO[wide].shortForm; }

static_assert(shortForm(OP_RLOC) == OP_RLOC_B && shortForm(OP_SKIP) == OP_SKIP_B && shortForm(OP_INT) == OP_INT_B);
static_assert(shortForm(OP_ADD) == -1 && shortForm(OP_GOTO) == -1);

// ---- on a given buffer (the boot code gets string constants while a function
// is being compiled) ----------------------------------------------------------

inline void emitOp(ByteVector* code, Opcode op) { vecPushByte(code, op); }

// The short form with a byte operand when v < 256 (unsigned), else `int v`
// followed by the wide form, which takes its operand from the stack. `wide`
// must have a short partner.
inline void emitIndexed(ByteVector* code, Opcode wide, uint32_t v) {
  assert(shortForm(wide) >= 0);
  if (v < 256) {
    vecPushByte(code, static_cast<uint8_t>(shortForm(wide)));
    vecPushByte(code, static_cast<uint8_t>(v));
    return;
  }
  vecPushByte(code, OP_INT);
  vecPushWord(code, static_cast<int32_t>(v));
  vecPushByte(code, wide);
}

// Pushes the integer v: `int.b` when 0 <= v < 256, else `int` with the word.
inline void emitInt(ByteVector* code, int32_t v) {
  if (static_cast<uint32_t>(v) < 256) {
    vecPushByte(code, OP_INT_B);
    vecPushByte(code, static_cast<uint8_t>(v));
    return;
  }
  vecPushByte(code, OP_INT);
  vecPushWord(code, v);
}

// ---- on the current buffer ---------------------------------------------------

inline void emitOp(CompilerState* state, Opcode op) { vecPushByte(state->code, op); }
inline void emitIndexed(CompilerState* state, Opcode wide, uint32_t v) { emitIndexed(state->code, wide, v); }
inline void emitInt(CompilerState* state, int32_t v) { emitInt(state->code, v); }

// `int` with the word form whatever the value (negated literals).
inline void emitIntWord(CompilerState* state, int32_t v) {
  vecPushByte(state->code, OP_INT);
  vecPushWord(state->code, v);
}

// `float` with the bits of the single-precision value.
inline void emitFloat(CompilerState* state, float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  vecPushByte(state->code, OP_FLOAT);
  vecPushWord(state->code, static_cast<int32_t>(bits));
}

// Calls the native with this link index directly.
inline void emitExecn(CompilerState* state, int linkIndex) {
  vecPushByte(state->code, OP_EXECN);
  vecPushWord(state->code, linkIndex);
}

// Jumps (`else`, `goto`) carry the target minus the position of their operand.

// A forward jump with a 0 operand; returns the operand's position for patchJump.
inline int emitJump(CompilerState* state, Opcode op) {
  vecPushByte(state->code, op);
  int at = state->code->length;
  vecPushWord(state->code, 0);
  return at;
}

// Points a forward jump emitted by emitJump at the current end of the code.
inline void patchJump(CompilerState* state, int operandPos) { vecPatchJump(state->code, operandPos); }

// A jump to a known (earlier) position of the current code.
inline void emitJumpTo(CompilerState* state, Opcode op, int target) {
  vecPushByte(state->code, op);
  vecPushWord(state->code, target - state->code->length);
}

// The current end of the code: the target of a later backward jump.
inline int codePosition(const CompilerState* state) { return state->code->length; }

// Several forward jumps to one target (the end of a match) without a side
// table: each pending operand holds the position of the previous one (-1 ends
// the chain) until patchChain points them all at the current end.
inline void emitJumpChained(CompilerState* state, Opcode op, int* chain) {
  int at = emitJump(state, op);
  vecPutWord(state->code, at, *chain);
  *chain = at;
}

inline void patchChain(CompilerState* state, int chain) {
  while (chain >= 0) {
    const uint8_t* p = state->code->data + chain;
    int next = static_cast<int32_t>(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
    patchJump(state, chain);
    chain = next;
  }
}

}  // namespace velta::compiler
