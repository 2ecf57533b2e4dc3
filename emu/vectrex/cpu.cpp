// The 6809 processor of the Vectrex: one instruction per step, dispatched
// through one handler table per opcode page, with the data sheet's cycles.
#include <array>
#include <cstdio>
#include <utility>

#include "emu/vectrex/machine.hpp"

namespace velta::vectrex {

namespace {

using M = Machine;
using Reg = uint32_t Machine::*;
using Handler = int (*)(M&);

// Operand modes of the memory instructions.
enum Mode { IMM, DIR, IDX, EXT };

// Reads the byte at PC and advances PC, wrapping 0xFFFF to 0x0000. Every opcode and operand byte
// of an instruction passes through here, in order.
[[gnu::always_inline]] inline uint8_t fetch8(M& m) {
  uint8_t v = busRead(m, m.pc);
  m.pc = (m.pc + 1) & 0xFFFF;
  return v;
}
// Big-endian: the first byte fetched is the high byte, so bytes 0x12 0x34 give 0x1234. Holding hi
// in its own statement fixes the order of the two fetches, which a single `<< 8 |` expression
// would leave unspecified.
inline uint32_t fetch16(M& m) {
  uint32_t hi = fetch8(m);
  return hi << 8 | fetch8(m);
}
// High byte at a, low byte at a+1, the same layout as fetch16.
inline uint32_t read16(M& m, uint32_t a) { return uint32_t(busRead(m, a)) << 8 | busRead(m, a + 1); }
// Writes the high byte first, at the lower address.
inline void write16(M& m, uint32_t a, uint32_t v) {
  busWrite(m, a, uint8_t(v >> 8));
  busWrite(m, a + 1, uint8_t(v));
}
// Widens an 8-bit two's-complement value to 16 bits. For example, 0xFE becomes 0xFFFE, which added
// to a 16-bit value and masked subtracts 2.
inline uint32_t sext8(uint32_t v) { return (v & 0x80) ? (v | 0xFF00) : v; }
// D has no storage of its own; it is rebuilt from A (high) and B (low) on every use.
inline uint32_t getD(const M& m) { return m.a << 8 | m.b; }
inline void setD(M& m, uint32_t v) {
  m.a = (v >> 8) & 0xFF;
  m.b = v & 0xFF;
}

// Tests only the low 8 bits, so callers may pass an unmasked sum. opAdd with 0x80 + 0x80 passes
// 0x100, which sets Z and clears N.
inline void setNZ8(M& m, uint32_t r) {
  m.cc = (m.cc & ~(CC_N | CC_Z)) | ((r & 0x80) ? CC_N : 0) | ((r & 0xFF) ? 0 : CC_Z);
}
// Works like setNZ8 at 16 bits: N from bit 15, Z from the low 16 bits only.
inline void setNZ16(M& m, uint32_t r) {
  m.cc = (m.cc & ~(CC_N | CC_Z)) | ((r & 0x8000) ? CC_N : 0) | ((r & 0xFFFF) ? 0 : CC_Z);
}
// N, Z, and V cleared: loads, stores and logic.
inline void setNZ0_8(M& m, uint32_t r) {
  setNZ8(m, r);
  m.cc &= ~CC_V;
}
inline void setNZ0_16(M& m, uint32_t r) {
  setNZ16(m, r);
  m.cc &= ~CC_V;
}

// Stacks: the high byte ends at the lower address.
inline void push8(M& m, Reg sp, uint32_t v) {
  // Pre-decrement: the stack pointer moves before the write, so it always points at the last byte
  // pushed.
  m.*sp = (m.*sp - 1) & 0xFFFF;
  busWrite(m, m.*sp, uint8_t(v));
}
inline void push16(M& m, Reg sp, uint32_t v) {
  // Low byte first, so the high byte ends at the lower address and read16 at the new pointer reads
  // the word back.
  push8(m, sp, v);
  push8(m, sp, v >> 8);
}
inline uint32_t pull8(M& m, Reg sp) {
  // Post-increment, mirroring push8.
  uint32_t v = busRead(m, m.*sp);
  m.*sp = (m.*sp + 1) & 0xFFFF;
  return v;
}
inline uint32_t pull16(M& m, Reg sp) {
  // hi is held in its own statement so the high byte is pulled first, from the lower address.
  uint32_t hi = pull8(m, sp);
  return hi << 8 | pull8(m, sp);
}

// Pushes the registers named by the mask (PC first, CC last); returns the bytes pushed.
int pushRegisters(M& m, Reg sp, Reg other, uint32_t mask) {
  // Bit 6 is the other stack register: U when pushing on S, S when pushing on U. For example, mask
  // 0x06 pushes B then A, leaving A at the pointer and B just above, which is D's memory layout.
  int n = 0;
  if (mask & 0x80) push16(m, sp, m.pc), n += 2;
  if (mask & 0x40) push16(m, sp, m.*other), n += 2;
  if (mask & 0x20) push16(m, sp, m.y), n += 2;
  if (mask & 0x10) push16(m, sp, m.x), n += 2;
  if (mask & 0x08) push8(m, sp, m.dp), n += 1;
  if (mask & 0x04) push8(m, sp, m.b), n += 1;
  if (mask & 0x02) push8(m, sp, m.a), n += 1;
  if (mask & 0x01) push8(m, sp, m.cc), n += 1;
  return n;
}
int pullRegisters(M& m, Reg sp, Reg other, uint32_t mask) {
  // Pulls in the exact reverse of pushRegisters' order, so a pull with the same mask restores what
  // a push saved. The byte count feeds the instruction's cycle total.
  int n = 0;
  if (mask & 0x01) m.cc = pull8(m, sp), n += 1;
  if (mask & 0x02) m.a = pull8(m, sp), n += 1;
  if (mask & 0x04) m.b = pull8(m, sp), n += 1;
  if (mask & 0x08) m.dp = pull8(m, sp), n += 1;
  if (mask & 0x10) m.x = pull16(m, sp), n += 2;
  if (mask & 0x20) m.y = pull16(m, sp), n += 2;
  if (mask & 0x40) m.*other = pull16(m, sp), n += 2;
  if (mask & 0x80) m.pc = pull16(m, sp), n += 2;
  return n;
}
// The whole machine state for an interrupt or SWI: 12 bytes.
inline int pushAll(M& m) { return pushRegisters(m, &M::s, &M::u, 0xFF); }

// Indexed addressing: the post-byte's effective address; adds its extra cycles.
uint32_t indexed(M& m, int& cycles) {
  // The post-byte follows the opcode; any offset bytes come after it, so they are fetched below in
  // this order.
  uint32_t pb = fetch8(m);
  static constexpr Reg INDEX[4] = {&M::x, &M::y, &M::u, &M::s};
  // Bits 5 and 6 choose the register: 0 is X, 1 is Y, 2 is U, 3 is S.
  Reg r = INDEX[(pb >> 5) & 3];
  // With bit 7 clear, bits 0 to 4 hold a 5-bit signed offset. This form costs one extra cycle and
  // has no indirect form.
  if (!(pb & 0x80)) {
    cycles += 1;
    // For example, post-byte 0x1F has bit 4 set, so the offset becomes 0xFFFF, which is -1. With X
    // = 0x1000, the address is 0x0FFF.
    uint32_t offset = (pb & 0x10) ? (pb | 0xFFE0) : (pb & 0x0F);
    return (m.*r + offset) & 0xFFFF;
  }
  uint32_t ea;
  // Bits 0 to 3 choose the form and bit 4 makes it indirect.
  switch (pb & 0x1F) {
    // The ,R+ form returns at once, so the indirect step below never applies to it; the address is
    // the register before the step.
    case 0x00: ea = m.*r; m.*r = (m.*r + 1) & 0xFFFF; cycles += 2; return ea;
    // The ,R++ form and its indirect form use the register's value before it steps by 2.
    case 0x01: case 0x11: ea = m.*r; m.*r = (m.*r + 2) & 0xFFFF; cycles += 3; break;
    // The ,-R form steps first and returns the stepped value at once.
    case 0x02: m.*r = (m.*r - 1) & 0xFFFF; cycles += 2; return m.*r;
    case 0x03: case 0x13: m.*r = (m.*r - 2) & 0xFFFF; ea = m.*r; cycles += 3; break;
    case 0x04: case 0x14: ea = m.*r; break;
    case 0x05: case 0x15: ea = m.*r + sext8(m.b); cycles += 1; break;
    case 0x06: case 0x16: ea = m.*r + sext8(m.a); cycles += 1; break;
    // The 8-bit offset is sign-extended before adding, and the final mask wraps the sum. An offset
    // byte of 0x80 therefore subtracts 128.
    case 0x08: case 0x18: ea = sext8(fetch8(m)); ea += m.*r; cycles += 1; break;
    case 0x09: case 0x19: ea = fetch16(m); ea += m.*r; cycles += 4; break;
    case 0x0B: case 0x1B: ea = m.*r + getD(m); cycles += 4; break;
    // PC-relative: PC already points past the offset byte when it is added.
    case 0x0C: case 0x1C: ea = sext8(fetch8(m)); ea += m.pc; cycles += 1; break;
    case 0x0D: case 0x1D: ea = fetch16(m); ea += m.pc; cycles += 5; break;
    case 0x1F: ea = fetch16(m); cycles += 2; break;  // [n16]: 3 more below
    default:
      std::printf("undefined post-byte\n");
      return pb;
  }
  ea &= 0xFFFF;
  // With bit 4 set, ea is a pointer and the word stored there becomes the address, at 3 more
  // cycles. Extended indirect (post-byte 0x9F) thus costs 2 + 3 = 5 extra cycles.
  if (pb & 0x10) {
    cycles += 3;
    ea = read16(m, ea);
  }
  return ea;
}

template <Mode MODE>
inline uint32_t address(M& m, int& cycles) {
  // Direct mode puts DP in the high byte and one fetched byte in the low byte; extended fetches a
  // whole address; indexed decodes a post-byte. No caller instantiates this with IMM.
  if constexpr (MODE == DIR) return m.dp << 8 | fetch8(m);
  else if constexpr (MODE == EXT) return fetch16(m);
  else return indexed(m, cycles);
}
template <Mode MODE>
inline uint32_t operand8(M& m, int& cycles) {
  // Immediate operands are the next instruction bytes. Other modes read at the computed address,
  // with cycles passed through so indexed can add its extra.
  if constexpr (MODE == IMM) return fetch8(m);
  else return busRead(m, address<MODE>(m, cycles));
}
template <Mode MODE>
inline uint32_t operand16(M& m, int& cycles) {
  if constexpr (MODE == IMM) return fetch16(m);
  else return read16(m, address<MODE>(m, cycles));
}

// Base cycles by mode (immediate, direct, indexed before its extra, extended).
constexpr int ALU8_CYCLES[4] = {2, 4, 4, 5};
// Rows are indexed by Mode, immediate through extended. The 0 in the immediate column of the last
// three matches the tables, which install no immediate form of those instructions.
constexpr int LOAD16_CYCLES[4] = {3, 5, 5, 6};
constexpr int ARITH16_CYCLES[4] = {4, 6, 6, 7};
constexpr int RMW_CYCLES[4] = {0, 6, 6, 7};
constexpr int JMP_CYCLES[4] = {0, 3, 3, 4};
constexpr int JSR_CYCLES[4] = {0, 7, 7, 8};

// ---- 8-bit arithmetic and logic: each returns the result and sets the flags.
uint32_t opAdd(M& m, uint32_t a, uint32_t b) {
  // H is the carry out of bit 3: 0x0F + 0x01 = 0x10 gives (a^b^r)&0x10 set. V is set when both
  // operands share a sign the result lacks: 0x7F + 0x01 = 0x80 sets V. C is bit 8 of the raw sum.
  uint32_t r = a + b;
  m.cc = (m.cc & ~(CC_H | CC_V | CC_C)) | (((a ^ b ^ r) & 0x10) ? CC_H : 0) |
         (((a ^ r) & (b ^ r) & 0x80) ? CC_V : 0) | ((r & 0x100) ? CC_C : 0);
  setNZ8(m, r);
  return r & 0xFF;
}
uint32_t opAdc(M& m, uint32_t a, uint32_t b) {
  // The carry flag is added as a number, treated as 1 when set, just as opLsr copies bit 0 of its
  // operand straight into it.
  uint32_t r = a + b + (m.cc & CC_C);
  m.cc = (m.cc & ~(CC_H | CC_V | CC_C)) | (((a ^ b ^ r) & 0x10) ? CC_H : 0) |
         (((a ^ r) & (b ^ r) & 0x80) ? CC_V : 0) | ((r & 0x100) ? CC_C : 0);
  setNZ8(m, r);
  return r & 0xFF;
}
inline uint32_t subtract8(M& m, uint32_t a, uint32_t b, uint32_t borrow) {
  // A borrow wraps the 32-bit result, setting bit 8: 0x00 - 0x01 gives 0xFFFFFFFF, so C is set and
  // the result is 0xFF. V is set when the operands differ in sign and the result's sign differs
  // from a. H is left alone.
  uint32_t r = a - b - borrow;
  m.cc = (m.cc & ~(CC_V | CC_C)) | (((a ^ b) & (a ^ r) & 0x80) ? CC_V : 0) | ((r & 0x100) ? CC_C : 0);
  setNZ8(m, r);
  return r & 0xFF;
}
uint32_t opSub(M& m, uint32_t a, uint32_t b) { return subtract8(m, a, b, 0); }
uint32_t opSbc(M& m, uint32_t a, uint32_t b) { return subtract8(m, a, b, m.cc & CC_C); }
uint32_t opCmp(M& m, uint32_t a, uint32_t b) {
  // Only the flags matter. Returning a makes alu8's write-back leave the register unchanged.
  subtract8(m, a, b, 0);
  return a;
}
uint32_t opAnd(M& m, uint32_t a, uint32_t b) {
  setNZ0_8(m, a & b);
  return a & b;
}
uint32_t opBit(M& m, uint32_t a, uint32_t b) {
  // Sets flags exactly as AND does, but returns a so the register keeps its value.
  setNZ0_8(m, a & b);
  return a;
}
uint32_t opEor(M& m, uint32_t a, uint32_t b) {
  setNZ0_8(m, a ^ b);
  return a ^ b;
}
uint32_t opOr(M& m, uint32_t a, uint32_t b) {
  setNZ0_8(m, a | b);
  return a | b;
}
uint32_t opLd(M& m, uint32_t, uint32_t b) {
  // Ignores the old register value: LD only sets N and Z from the loaded byte and clears V.
  setNZ0_8(m, b);
  return b;
}

using Alu8 = uint32_t (*)(M&, uint32_t, uint32_t);

template <Reg R, Mode MODE, Alu8 F>
int alu8(M& m) {
  // The template arguments fix the register, mode and operation, so each opcode becomes its own
  // function. The result is always written back, which is why CMP and BIT return their first
  // operand.
  int cycles = ALU8_CYCLES[MODE];
  uint32_t v = operand8<MODE>(m, cycles);
  m.*R = F(m, m.*R, v);
  return cycles;
}

template <Reg R, Mode MODE>
int store8(M& m) {
  int cycles = ALU8_CYCLES[MODE];
  uint32_t ea = address<MODE>(m, cycles);
  busWrite(m, ea, uint8_t(m.*R));
  // Flags come from the stored value, with V cleared.
  setNZ0_8(m, m.*R);
  return cycles;
}

// ---- 16-bit registers (D is two fields).
enum Wide { W_D, W_X, W_Y, W_U, W_S };
template <Wide W>
inline uint32_t wideGet(const M& m) {
  if constexpr (W == W_D) return getD(m);
  else if constexpr (W == W_X) return m.x;
  else if constexpr (W == W_Y) return m.y;
  else if constexpr (W == W_U) return m.u;
  else return m.s;
}
template <Wide W>
inline void wideSet(M& m, uint32_t v) {
  // Masking here lets callers pass unmasked values.
  v &= 0xFFFF;
  if constexpr (W == W_D) setD(m, v);
  else if constexpr (W == W_X) m.x = v;
  else if constexpr (W == W_Y) m.y = v;
  else if constexpr (W == W_U) m.u = v;
  else m.s = v;
}

template <Wide W, Mode MODE, int EXTRA>
int load16(M& m) {
  // EXTRA is 1 for the forms behind a 0x10 or 0x11 prefix, which cost a cycle more than their
  // page-0 counterparts.
  int cycles = LOAD16_CYCLES[MODE] + EXTRA;
  uint32_t v = operand16<MODE>(m, cycles);
  wideSet<W>(m, v);
  setNZ0_16(m, v);
  return cycles;
}
template <Wide W, Mode MODE, int EXTRA>
int store16(M& m) {
  int cycles = LOAD16_CYCLES[MODE] + EXTRA;
  uint32_t ea = address<MODE>(m, cycles);
  uint32_t v = wideGet<W>(m);
  write16(m, ea, v);
  setNZ0_16(m, v);
  return cycles;
}
inline uint32_t subtract16(M& m, uint32_t a, uint32_t b) {
  // Works like subtract8 at 16 bits: 0x0000 - 0x0001 sets bit 16, so C is set and the result is
  // 0xFFFF.
  uint32_t r = a - b;
  m.cc = (m.cc & ~(CC_V | CC_C)) | (((a ^ b) & (a ^ r) & 0x8000) ? CC_V : 0) | ((r & 0x10000) ? CC_C : 0);
  setNZ16(m, r);
  return r & 0xFFFF;
}
template <Wide W, Mode MODE, int EXTRA>
int compare16(M& m) {
  int cycles = ARITH16_CYCLES[MODE] + EXTRA;
  uint32_t operand = operand16<MODE>(m, cycles);  // first: CMPX ,X++ compares the stepped X
  subtract16(m, wideGet<W>(m), operand);
  return cycles;
}
template <Mode MODE>
int subd(M& m) {
  int cycles = ARITH16_CYCLES[MODE];
  setD(m, subtract16(m, getD(m), operand16<MODE>(m, cycles)));
  return cycles;
}
template <Mode MODE>
int addd(M& m) {
  int cycles = ARITH16_CYCLES[MODE];
  uint32_t a = getD(m), b = operand16<MODE>(m, cycles), r = a + b;
  // Carry is bit 16 of the raw sum. For example, 0xFFFF + 0x0001 gives r = 0x10000, which sets C
  // and Z and leaves D = 0.
  m.cc = (m.cc & ~(CC_V | CC_C)) | (((a ^ r) & (b ^ r) & 0x8000) ? CC_V : 0) | ((r & 0x10000) ? CC_C : 0);
  setNZ16(m, r);
  setD(m, r & 0xFFFF);
  return cycles;
}

// ---- read-modify-write on a byte (memory or accumulator).
uint32_t opNeg(M& m, uint32_t v) {
  // C is set for any non-zero operand. V is set only for 0x80, whose negation is itself.
  uint32_t r = (0 - v) & 0xFF;
  m.cc = (m.cc & ~(CC_V | CC_C)) | (v == 0x80 ? CC_V : 0) | (v ? CC_C : 0);
  setNZ8(m, r);
  return r;
}
uint32_t opCom(M& m, uint32_t v) {
  uint32_t r = ~v & 0xFF;
  // COM always sets C and always clears V.
  m.cc = (m.cc & ~CC_V) | CC_C;
  setNZ8(m, r);
  return r;
}
uint32_t opLsr(M& m, uint32_t v) {
  // Bit 0 shifted out goes to C. The result's bit 7 is always 0, so N ends clear.
  m.cc = (m.cc & ~CC_C) | (v & 1);
  setNZ8(m, v >> 1);
  return v >> 1;
}
uint32_t opRor(M& m, uint32_t v) {
  // The old carry enters at bit 7 while bit 0 leaves into C.
  uint32_t r = (m.cc & CC_C) << 7 | v >> 1;
  m.cc = (m.cc & ~CC_C) | (v & 1);
  setNZ8(m, r);
  return r;
}
uint32_t opAsr(M& m, uint32_t v) {
  // Bit 7 is kept, so the sign survives: 0x81 becomes 0xC0 with C = 1.
  uint32_t r = (v & 0x80) | v >> 1;
  m.cc = (m.cc & ~CC_C) | (v & 1);
  setNZ8(m, r);
  return r;
}
uint32_t opAsl(M& m, uint32_t v) {
  uint32_t r = (v << 1) & 0xFF;
  // V is bit 7 xor bit 6 of the operand, and C is the old bit 7. For example, 0x40 gives 0x80 with
  // V set and C clear.
  m.cc = (m.cc & ~(CC_V | CC_C)) | (((v ^ (v << 1)) & 0x80) ? CC_V : 0) | (v >> 7);
  setNZ8(m, r);
  return r;
}
uint32_t opRol(M& m, uint32_t v) {
  // The old carry enters at bit 0. V and C are computed as in opAsl.
  uint32_t r = ((v << 1) | (m.cc & CC_C)) & 0xFF;
  m.cc = (m.cc & ~(CC_V | CC_C)) | (((v ^ (v << 1)) & 0x80) ? CC_V : 0) | (v >> 7);
  setNZ8(m, r);
  return r;
}
uint32_t opDec(M& m, uint32_t v) {
  uint32_t r = (v - 1) & 0xFF;
  // V is set only for 0x80 becoming 0x7F. C is untouched.
  m.cc = (m.cc & ~CC_V) | (v == 0x80 ? CC_V : 0);
  setNZ8(m, r);
  return r;
}
uint32_t opInc(M& m, uint32_t v) {
  uint32_t r = (v + 1) & 0xFF;
  // V is set only for 0x7F becoming 0x80. C is untouched.
  m.cc = (m.cc & ~CC_V) | (v == 0x7F ? CC_V : 0);
  setNZ8(m, r);
  return r;
}
uint32_t opTst(M& m, uint32_t v) {
  setNZ0_8(m, v);
  return v;
}
uint32_t opClr(M& m, uint32_t) {
  // Sets Z and clears N, V and C; the operand is never looked at.
  m.cc = (m.cc & ~(CC_N | CC_V | CC_C)) | CC_Z;
  return 0;
}

using Unary = uint32_t (*)(M&, uint32_t);

template <Reg R, Unary F>
int inherent(M& m) {
  // The accumulator forms (A or B) always take 2 cycles.
  m.*R = F(m, m.*R);
  return 2;
}
template <Mode MODE, Unary F, bool WRITES>
int rmw(M& m) {
  int cycles = RMW_CYCLES[MODE];
  uint32_t ea = address<MODE>(m, cycles);
  uint32_t r = F(m, busRead(m, ea));
  if constexpr (WRITES) busWrite(m, ea, uint8_t(r));
  return cycles;
}
template <Mode MODE>
int clr(M& m) {  // writes only: a read could disturb a VIA register
  int cycles = RMW_CYCLES[MODE];
  // opClr is called here only for its flags and its 0.
  busWrite(m, address<MODE>(m, cycles), uint8_t(opClr(m, 0)));
  return cycles;
}

// ---- jumps, branches, subroutines.
template <Mode MODE>
int jmp(M& m) {
  int cycles = JMP_CYCLES[MODE];
  // JMP takes the effective address itself as the new PC; memory at that address is never read.
  m.pc = address<MODE>(m, cycles);
  return cycles;
}
template <Mode MODE>
int jsr(M& m) {
  int cycles = JSR_CYCLES[MODE];
  // The address is computed first, so the PC pushed is the return address past all operand bytes.
  uint32_t ea = address<MODE>(m, cycles);
  push16(m, &M::s, m.pc);
  m.pc = ea;
  return cycles;
}

// The sixteen branch conditions in opcode order.
inline bool condition(const M& m, int which) {
  uint32_t cc = m.cc;
  bool n = cc & CC_N, z = cc & CC_Z, v = cc & CC_V, c = cc & CC_C;
  switch (which) {
    // Index 0x0 to 0xF is the low nibble of opcodes 0x20 to 0x2F. Conditions 2 and 3 are unsigned
    // higher and lower-or-same; 0xC to 0xF are signed >=, <, > and <=.
    case 0x0: return true;
    case 0x1: return false;
    case 0x2: return !(c || z);
    case 0x3: return c || z;
    case 0x4: return !c;
    case 0x5: return c;
    case 0x6: return !z;
    case 0x7: return z;
    case 0x8: return !v;
    case 0x9: return v;
    case 0xA: return !n;
    case 0xB: return n;
    case 0xC: return n == v;
    case 0xD: return n != v;
    case 0xE: return !z && n == v;
    default: return z || n != v;
  }
}
template <int COND>
int branch(M& m) {
  uint32_t offset = sext8(fetch8(m));
  // The offset counts from the PC after the offset byte, so a taken offset of 0xFE jumps back to
  // the branch itself. The cost is 3 cycles whether taken or not.
  if (condition(m, COND)) m.pc = (m.pc + offset) & 0xFFFF;
  return 3;
}
template <int COND>
int longBranch(M& m) {
  uint32_t offset = fetch16(m);
  // Not taken costs 5 cycles; taken costs 6.
  if (!condition(m, COND)) return 5;
  m.pc = (m.pc + offset) & 0xFFFF;
  return 6;
}
int lbra(M& m) {
  uint32_t offset = fetch16(m);
  m.pc = (m.pc + offset) & 0xFFFF;
  return 5;
}
int lbsr(M& m) {
  uint32_t offset = fetch16(m);
  // The pushed return address is the PC after both offset bytes.
  push16(m, &M::s, m.pc);
  m.pc = (m.pc + offset) & 0xFFFF;
  return 9;
}
int bsr(M& m) {
  uint32_t offset = sext8(fetch8(m));
  push16(m, &M::s, m.pc);
  m.pc = (m.pc + offset) & 0xFFFF;
  return 7;
}
int rts(M& m) {
  m.pc = pull16(m, &M::s);
  return 5;
}
int rti(M& m) {
  // CC is pulled first, and its E flag decides the frame. With E set, mask 0xFE pulls the other 11
  // bytes in 15 cycles; otherwise only PC is pulled, in 6.
  m.cc = pull8(m, &M::s);
  if (m.cc & CC_E) {
    pullRegisters(m, &M::s, &M::u, 0xFE);
    return 15;
  }
  m.pc = pull16(m, &M::s);
  return 6;
}
int swi(M& m) {
  // E is set before the push, so the saved CC tells RTI to restore the full frame.
  m.cc |= CC_E;
  int bytes = pushAll(m);
  m.cc |= CC_I | CC_F;
  // Twelve pushed bytes plus 7 make 19 cycles.
  m.pc = read16(m, 0xFFFA);
  return bytes + 7;
}
template <uint32_t VECTOR>
int swiLater(M& m) {  // SWI2 and SWI3 leave the interrupt masks alone
  m.cc |= CC_E;
  int bytes = pushAll(m);
  m.pc = read16(m, VECTOR);
  return bytes + 8;
}
int cwai(M& m) {
  // The immediate byte is ANDed into CC to clear the masks the program waits on, E is set, and the
  // whole frame is pushed now. waitState 2 tells cpuStep that the frame is already on the stack.
  m.cc = (m.cc & fetch8(m)) | CC_E;
  int bytes = pushAll(m);
  m.waitState = 2;
  return bytes + 4;
}
int sync(M& m) {
  // In waitState 1, cpuStep spends one cycle per step until an IRQ is seen, even a masked one.
  m.waitState = 1;
  return 2;
}

// ---- registers and the rest.
int nop(M&) { return 2; }
int orcc(M& m) {
  m.cc |= fetch8(m);
  return 3;
}
int andcc(M& m) {
  m.cc &= fetch8(m);
  return 3;
}
int abx(M& m) {
  // B is added unsigned, unlike the B offset of indexed mode, which is sign-extended.
  m.x = (m.x + m.b) & 0xFFFF;
  return 3;
}
int mul(M& m) {
  // The unsigned product always fits in D: 0xFF * 0xFF = 0xFE01. C copies bit 7 of the product, so
  // 0x10 * 0x08 = 0x80 sets C.
  uint32_t d = m.a * m.b;
  setD(m, d);
  m.cc = (m.cc & ~(CC_Z | CC_C)) | (d ? 0 : CC_Z) | ((d & 0x80) ? CC_C : 0);
  return 11;
}
int sex(M& m) {
  m.a = (m.b & 0x80) ? 0xFF : 0;
  setNZ16(m, getD(m));  // V is left alone
  return 2;
}
int daa(M& m) {
  // For example, 0x09 + 0x08 leaves A = 0x11 with H set. The low correction 0x06 then gives 0x17,
  // the decimal sum. A C already set stays set.
  uint32_t a = m.a, correction = 0;
  uint32_t low = a & 0x0F, high = a >> 4;
  if ((m.cc & CC_H) || low > 9) correction |= 0x06;
  if ((m.cc & CC_C) || high > 9 || (high > 8 && low > 9)) correction |= 0x60;
  uint32_t r = a + correction;
  m.cc = (m.cc & ~(CC_V | CC_C)) | ((m.cc & CC_C) || (r & 0x100) ? CC_C : 0);
  m.a = r & 0xFF;
  setNZ8(m, m.a);
  return 2;
}

// Register codes of TFR and EXG: one row for each of the 16 codes.
struct RegCode {
  Reg field;   // none for D and for undefined codes
  bool wide;   // a 16-bit register
  // Set for codes 0 to 5 and 8 to 11; the other codes read 0xFFFF and ignore writes.
  bool valid;
};
// The row index is a 4-bit code from the TFR/EXG post-byte: 0 D, 1 X, 2 Y, 3 U, 4 S, 5 PC, 8 A, 9
// B, 10 CC, 11 DP.
constexpr RegCode REG_CODES[16] = {
    {nullptr, true, true}, {&M::x, true, true},  {&M::y, true, true},  {&M::u, true, true},
    {&M::s, true, true},   {&M::pc, true, true}, {nullptr, true, false}, {nullptr, true, false},
    {&M::a, false, true},  {&M::b, false, true}, {&M::cc, false, true}, {&M::dp, false, true},
    {nullptr, true, false}, {nullptr, true, false}, {nullptr, true, false}, {nullptr, true, false},
};
// A register as a 16-bit value: an 8-bit one reads with the high byte 0xFF.
uint32_t regRead(const M& m, unsigned code) {
  const RegCode& r = REG_CODES[code & 15];
  if (!r.valid) return 0xFFFF;
  if (!r.field) return getD(m);
  // For example, TFR A,X with A = 0x12 gives X = 0xFF12.
  return r.wide ? m.*r.field : (0xFF00 | m.*r.field);
}
void regWrite(M& m, unsigned code, uint32_t v) {
  const RegCode& r = REG_CODES[code & 15];
  if (!r.valid) return;
  // A write to an 8-bit register keeps the low byte: TFR X,A with X = 0x1234 gives A = 0x34.
  if (!r.field) setD(m, v & 0xFFFF);
  else m.*r.field = v & (r.wide ? 0xFFFF : 0xFF);
}
unsigned regPair(M& m) {
  unsigned pb = fetch8(m);
  // Invalid codes are only reported; the transfer still goes ahead under the regRead and regWrite
  // rules.
  if (!REG_CODES[pb >> 4].valid) std::printf("illegal exgtfr reg %.1x\n", pb >> 4);
  if (!REG_CODES[pb & 15].valid) std::printf("illegal exgtfr reg %.1x\n", pb & 15);
  return pb;
}
int tfr(M& m) {
  unsigned pb = regPair(m);
  regWrite(m, pb & 15, regRead(m, pb >> 4));
  return 6;
}
int exg(M& m) {
  unsigned pb = regPair(m);
  // Both registers are read before either is written, so EXG X,Y swaps them rather than copying
  // one over the other.
  uint32_t first = regRead(m, pb >> 4), second = regRead(m, pb & 15);
  regWrite(m, pb >> 4, second);
  regWrite(m, pb & 15, first);
  return 8;
}

template <Reg R, bool ZERO_FLAG>
int lea(M& m) {
  // The base is 4 cycles, plus whatever indexed adds.
  int cycles = 4;
  m.*R = indexed(m, cycles);
  // Only LEAX and LEAY touch Z; LEAS and LEAU leave CC as it was.
  if constexpr (ZERO_FLAG) m.cc = (m.cc & ~CC_Z) | (m.*R ? 0 : CC_Z);
  return cycles;
}
template <Reg SP, Reg OTHER, bool PULL>
int stackOp(M& m) {
  // Costs 5 cycles plus one per byte moved: PSHS with mask 0xFF moves 12 bytes in 17 cycles.
  uint32_t mask = fetch8(m);
  return 5 + (PULL ? pullRegisters(m, SP, OTHER, mask) : pushRegisters(m, SP, OTHER, mask));
}

// Undefined opcodes: found by their handler, reported with the byte already fetched.
int unknown0(M&) { return 0; }
int unknown1(M&) { return 0; }
int unknown2(M&) { return 0; }

using Table = std::array<Handler, 256>;

// The four memory modes of an 8-bit accumulator operation at column base.
template <Reg R, Alu8 F>
constexpr void acc8(Table& t, int base) {
  // Column layout: immediate at base, direct at +0x10, indexed at +0x20, extended at +0x30. SUBA
  // at base 0x80 fills 0x80, 0x90, 0xA0 and 0xB0.
  t[base] = alu8<R, IMM, F>;
  t[base + 0x10] = alu8<R, DIR, F>;
  t[base + 0x20] = alu8<R, IDX, F>;
  t[base + 0x30] = alu8<R, EXT, F>;
}
template <Unary F, bool WRITES = true>
constexpr void unary(Table& t, int code) {
  // Layout: direct at code, A at +0x40, B at +0x50, indexed at +0x60, extended at +0x70. NEG fills
  // 0x00, 0x40, 0x50, 0x60 and 0x70.
  t[code] = rmw<DIR, F, WRITES>;
  t[code + 0x40] = inherent<&M::a, F>;
  t[code + 0x50] = inherent<&M::b, F>;
  t[code + 0x60] = rmw<IDX, F, WRITES>;
  t[code + 0x70] = rmw<EXT, F, WRITES>;
}
template <Wide W, int EXTRA>
constexpr void ld16(Table& t, int base) {
  t[base] = load16<W, IMM, EXTRA>;
  t[base + 0x10] = load16<W, DIR, EXTRA>;
  t[base + 0x20] = load16<W, IDX, EXTRA>;
  t[base + 0x30] = load16<W, EXT, EXTRA>;
}
template <Wide W, int EXTRA>
constexpr void st16(Table& t, int base) {  // base: the (unused) immediate column
  t[base + 0x10] = store16<W, DIR, EXTRA>;
  t[base + 0x20] = store16<W, IDX, EXTRA>;
  t[base + 0x30] = store16<W, EXT, EXTRA>;
}
template <Wide W, int EXTRA>
constexpr void cmp16(Table& t, int base) {
  t[base] = compare16<W, IMM, EXTRA>;
  t[base + 0x10] = compare16<W, DIR, EXTRA>;
  t[base + 0x20] = compare16<W, IDX, EXTRA>;
  t[base + 0x30] = compare16<W, EXT, EXTRA>;
}
template <Reg R>
constexpr void st8(Table& t, int base) {
  // There is no immediate store, so base itself is left as it was.
  t[base + 0x10] = store8<R, DIR>;
  t[base + 0x20] = store8<R, IDX>;
  t[base + 0x30] = store8<R, EXT>;
}
// Fills 0x20 to 0x2F with branch<0> to branch<15>, so the opcode's low nibble is the condition.
template <int... C>
constexpr void branches(Table& t, std::integer_sequence<int, C...>) {
  ((t[0x20 + C] = branch<C>), ...);
}
// Page-1 long branches at 0x21 to 0x2F use conditions 1 to 15. The always-true long branch is
// LBRA, at 0x16 on page 0.
template <int... C>
constexpr void longBranches(Table& t, std::integer_sequence<int, C...>) {
  ((t[0x21 + C] = longBranch<C + 1>), ...);
}

// Declared ahead because makePage0 stores them in its table, while their bodies need PAGE1 and
// PAGE2.
int page1(M& m);
int page2(M& m);

constexpr Table makePage0() {
  Table t{};
  // Every slot starts as the stub, so any opcode not assigned below is reported when executed.
  for (auto& h : t) h = unknown0;
  unary<opNeg>(t, 0x00);
  unary<opCom>(t, 0x03);
  unary<opLsr>(t, 0x04);
  unary<opRor>(t, 0x06);
  unary<opAsr>(t, 0x07);
  unary<opAsl>(t, 0x08);
  unary<opRol>(t, 0x09);
  unary<opDec>(t, 0x0A);
  unary<opInc>(t, 0x0C);
  unary<opTst, false>(t, 0x0D);
  // This gives CLRA at 0x4F and CLRB at 0x5F. The three memory forms it installs are replaced just
  // below by clr, which never reads.
  unary<opClr>(t, 0x0F);
  t[0x0F] = clr<DIR>;
  t[0x6F] = clr<IDX>;
  t[0x7F] = clr<EXT>;
  t[0x0E] = jmp<DIR>;
  t[0x6E] = jmp<IDX>;
  t[0x7E] = jmp<EXT>;
  t[0x10] = page1;
  t[0x11] = page2;
  t[0x12] = nop;
  t[0x13] = sync;
  t[0x16] = lbra;
  t[0x17] = lbsr;
  t[0x19] = daa;
  t[0x1A] = orcc;
  t[0x1C] = andcc;
  t[0x1D] = sex;
  t[0x1E] = exg;
  t[0x1F] = tfr;
  branches(t, std::make_integer_sequence<int, 16>{});
  t[0x30] = lea<&M::x, true>;
  t[0x31] = lea<&M::y, true>;
  t[0x32] = lea<&M::s, false>;
  t[0x33] = lea<&M::u, false>;
  t[0x34] = stackOp<&M::s, &M::u, false>;
  t[0x35] = stackOp<&M::s, &M::u, true>;
  t[0x36] = stackOp<&M::u, &M::s, false>;
  t[0x37] = stackOp<&M::u, &M::s, true>;
  t[0x39] = rts;
  t[0x3A] = abx;
  t[0x3B] = rti;
  t[0x3C] = cwai;
  t[0x3D] = mul;
  t[0x3F] = swi;
  // The register is a template argument, so each accumulator needs its own written-out branch.
  // Columns 3 and 0xC to 0xF are filled after the loop.
  for (int i = 0; i < 2; i++) {  // A at 0x80.., B at 0xC0..
    int base = 0x80 + i * 0x40;
    if (i == 0) {
      acc8<&M::a, opSub>(t, base + 0x0);
      acc8<&M::a, opCmp>(t, base + 0x1);
      acc8<&M::a, opSbc>(t, base + 0x2);
      acc8<&M::a, opAnd>(t, base + 0x4);
      acc8<&M::a, opBit>(t, base + 0x5);
      acc8<&M::a, opLd>(t, base + 0x6);
      st8<&M::a>(t, base + 0x7);
      acc8<&M::a, opEor>(t, base + 0x8);
      acc8<&M::a, opAdc>(t, base + 0x9);
      acc8<&M::a, opOr>(t, base + 0xA);
      acc8<&M::a, opAdd>(t, base + 0xB);
    } else {
      acc8<&M::b, opSub>(t, base + 0x0);
      acc8<&M::b, opCmp>(t, base + 0x1);
      acc8<&M::b, opSbc>(t, base + 0x2);
      acc8<&M::b, opAnd>(t, base + 0x4);
      acc8<&M::b, opBit>(t, base + 0x5);
      acc8<&M::b, opLd>(t, base + 0x6);
      st8<&M::b>(t, base + 0x7);
      acc8<&M::b, opEor>(t, base + 0x8);
      acc8<&M::b, opAdc>(t, base + 0x9);
      acc8<&M::b, opOr>(t, base + 0xA);
      acc8<&M::b, opAdd>(t, base + 0xB);
    }
  }
  // Column 3 is left free by acc8: SUBD takes it on the A side and ADDD on the B side.
  t[0x83] = subd<IMM>;
  t[0x93] = subd<DIR>;
  t[0xA3] = subd<IDX>;
  t[0xB3] = subd<EXT>;
  t[0xC3] = addd<IMM>;
  t[0xD3] = addd<DIR>;
  t[0xE3] = addd<IDX>;
  t[0xF3] = addd<EXT>;
  cmp16<W_X, 0>(t, 0x8C);
  // BSR occupies the immediate slot of JSR's column.
  t[0x8D] = bsr;
  t[0x9D] = jsr<DIR>;
  t[0xAD] = jsr<IDX>;
  t[0xBD] = jsr<EXT>;
  ld16<W_X, 0>(t, 0x8E);
  st16<W_X, 0>(t, 0x8F);
  ld16<W_D, 0>(t, 0xCC);
  st16<W_D, 0>(t, 0xCD);
  ld16<W_U, 0>(t, 0xCE);
  st16<W_U, 0>(t, 0xCF);
  return t;
}

constexpr Table makePage1() {
  Table t{};
  for (auto& h : t) h = unknown1;
  longBranches(t, std::make_integer_sequence<int, 15>{});
  // SWI2 is reached through the 0x10 prefix and vectors through 0xFFF4.
  t[0x3F] = swiLater<0xFFF4>;
  // CMPD, CMPY, LDY/STY and LDS/STS all sit behind the 0x10 prefix, hence EXTRA 1.
  cmp16<W_D, 1>(t, 0x83);
  cmp16<W_Y, 1>(t, 0x8C);
  ld16<W_Y, 1>(t, 0x8E);
  st16<W_Y, 1>(t, 0x8F);
  ld16<W_S, 1>(t, 0xCE);
  st16<W_S, 1>(t, 0xCF);
  return t;
}

constexpr Table makePage2() {
  Table t{};
  for (auto& h : t) h = unknown2;
  // SWI3, CMPU and CMPS sit behind the 0x11 prefix.
  t[0x3F] = swiLater<0xFFF2>;
  cmp16<W_U, 1>(t, 0x83);
  cmp16<W_S, 1>(t, 0x8C);
  return t;
}

// The tables are built at compile time; the dispatchers only index them.
constexpr Table PAGE0 = makePage0();
constexpr Table PAGE1 = makePage1();
constexpr Table PAGE2 = makePage2();

int page1(M& m) {
  uint8_t op = fetch8(m);
  // The opcode is reported but its stub is still called, so the instruction costs only the
  // prefix's already counted cycles.
  if (PAGE1[op] == unknown1) std::printf("unknown page-1 op code: %.2x\n", op);
  return PAGE1[op](m);
}
int page2(M& m) {
  uint8_t op = fetch8(m);
  if (PAGE2[op] == unknown2) std::printf("unknown page-2 op code: %.2x\n", op);
  return PAGE2[op](m);
}

}  // namespace

int cpuStep(Machine& m, bool irq) {
  // Counts the cycles spent entering an interrupt, added to the instruction's own cost.
  int interrupt = 0;
  if (irq) {
    // A masked IRQ only ends a SYNC wait (waitState 1), letting the next instruction run. A CWAI
    // wait keeps waiting.
    if (m.cc & CC_I) {
      if (m.waitState == 1) m.waitState = 0;
    } else {
      // After CWAI (waitState 2), the frame is already on the stack, so only the vector is taken.
      if (m.waitState != 2) {
        m.cc |= CC_E;
        interrupt += pushAll(m);
      }
      m.cc |= CC_I;
      m.pc = read16(m, 0xFFF8);
      m.waitState = 0;
      interrupt += 7;
    }
  }
  // While waiting, each step costs one cycle with no fetch, so the caller can keep advancing time.
  if (m.waitState != 0) return interrupt + 1;
  uint8_t op = fetch8(m);
  Handler h = PAGE0[op];
  // Reported, then still called: the stub returns 0 cycles.
  if (h == unknown0) std::printf("unknown page-0 op code: %.2x\n", op);
  return interrupt + h(m);
}

}  // namespace velta::vectrex
