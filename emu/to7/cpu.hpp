// The 6809 of the TO7 family: registers with lazy condition codes, decoding
// tables of the three opcode pages, and the instruction handlers, written over
// any bus that gives the machine's memory map (the emulated machines, and the
// flat memory of the tests).
//
// This core is kept apart from the Vectrex one on purpose; they differ where a
// program can see it:
//   - 0x02 is the emulator trap (1 cycle), handing control to the bus's trap();
//   - SYNC and CWAI only take their length and cycles (CWAI changes no flag
//     and does not wait or push);
//   - every undefined opcode of any page does nothing and costs 1 cycle; in
//     pages 1 and 2 it covers only the prefix, so the byte after the prefix is
//     run next as a page-0 opcode;
//   - cycles are the base counts plus the indexed and push/pull extras only:
//     a taken long branch costs no extra cycle, RTI costs 6 whatever it pulls;
//   - an interrupt entry costs no cycle and reads its vector straight from
//     memory; only the maskable request is ever raised;
//   - EXG and TFR between registers of different sizes read an 8-bit
//     register as 0xFF00 + value and an unknown code as 0xFFFF, and write the
//     low byte into an 8-bit register (the Vectrex core now does the same).
// tests/unit/cpu6809_diff_test.cpp runs both cores side by side and leaves
// out exactly these cases.
#pragma once
#include <array>
#include <cstdint>

namespace velta::to7 {

// The registers. E, F and I are 0 or 1. N, Z, V, C and H are kept lazily as
// the words that the last instruction setting them computed anyway: N is bit
// 7 of `n`, Z is set when `z` is 0, V is bit 7 of `v`, C is bit 8 of `c` and
// H is bit 4 of `h`.
struct CpuState {
  uint32_t pc, x, y, u, s, a, b, dp;
  uint32_t e, f, i;
  uint32_t h, n, z, v, c;
  // Per-instruction scratch: the operand bytes (just past the opcode), the
  // addressing mode and the cycle count.
  const uint8_t* op;
  uint32_t mode;
  uint32_t cycles;
};

enum Mode : uint8_t { DIRECT, INHERENT, RELATIVE, IMMEDIATE, INDEXED, EXTENDED, PREFIX };

// The condition-code byte assembled, and taken apart again.
inline uint32_t ccByte(const CpuState& r) {
  return r.e << 7 | r.f << 6 | ((r.h >> 4) & 1) << 5 | r.i << 4 | ((r.n >> 7) & 1) << 3 |
         uint32_t(r.z == 0) << 2 | ((r.v >> 7) & 1) << 1 | ((r.c >> 8) & 1);
}
inline void setCcByte(CpuState& r, uint32_t cc) {
  r.e = cc >> 7 & 1;
  r.f = cc >> 6 & 1;
  r.h = cc & 0x20 ? 0x10 : 0;
  r.i = cc >> 4 & 1;
  r.n = cc & 0x08 ? 0x80 : 0;
  r.z = cc & 0x04 ? 0 : 1;
  r.v = cc & 0x02 ? 0x80 : 0;
  r.c = cc & 0x01 ? 0x100 : 0;
}
// Reset values: every register 0 but S, every flag clear.
inline void cpuReset(CpuState& r) {
  r = CpuState{};
  r.s = 0x8000;
  setCcByte(r, 0);
}

// ---- decoding tables ---------------------------------------------------------

struct OpInfo {
  uint8_t length;  // bytes, prefix included in pages 1 and 2; 0 for a prefix
  uint8_t mode;
  uint8_t cycles;  // base count
};

namespace tables {

constexpr OpInfo UNDEFINED{1, INHERENT, 1};

// The four-column groups 0x80-0xFF: immediate, direct, indexed, extended.
constexpr void group(std::array<OpInfo, 256>& t, int low, int immLength, int immCycles, int dirCycles,
                     bool hasImmediate = true) {
  if (hasImmediate) t[0x80 | low] = {uint8_t(immLength), IMMEDIATE, uint8_t(immCycles)};
  t[0x90 | low] = {2, DIRECT, uint8_t(dirCycles)};
  t[0xA0 | low] = {2, INDEXED, uint8_t(dirCycles)};
  t[0xB0 | low] = {3, EXTENDED, uint8_t(dirCycles + 1)};
}
constexpr void groupB(std::array<OpInfo, 256>& t, int low, int immLength, int immCycles, int dirCycles,
                      bool hasImmediate = true) {
  if (hasImmediate) t[0xC0 | low] = {uint8_t(immLength), IMMEDIATE, uint8_t(immCycles)};
  t[0xD0 | low] = {2, DIRECT, uint8_t(dirCycles)};
  t[0xE0 | low] = {2, INDEXED, uint8_t(dirCycles)};
  t[0xF0 | low] = {3, EXTENDED, uint8_t(dirCycles + 1)};
}

constexpr std::array<OpInfo, 256> page0() {
  std::array<OpInfo, 256> t{};
  t.fill(UNDEFINED);
  // Read-modify-write group: direct, A, B, indexed, extended.
  for (int low : {0x0, 0x3, 0x4, 0x6, 0x7, 0x8, 0x9, 0xA, 0xC, 0xD, 0xF}) {
    t[0x00 | low] = {2, DIRECT, 6};
    t[0x40 | low] = {1, INHERENT, 2};
    t[0x50 | low] = {1, INHERENT, 2};
    t[0x60 | low] = {2, INDEXED, 6};
    t[0x70 | low] = {3, EXTENDED, 7};
  }
  t[0x0E] = {2, DIRECT, 3};
  t[0x6E] = {2, INDEXED, 3};
  t[0x7E] = {3, EXTENDED, 4};
  t[0x02] = {1, INHERENT, 1};  // the emulator trap
  t[0x10] = {0, PREFIX, 0};
  t[0x11] = {0, PREFIX, 0};
  t[0x12] = {1, INHERENT, 2};   // NOP
  t[0x13] = {1, INHERENT, 4};   // SYNC
  t[0x16] = {3, RELATIVE, 5};   // LBRA
  t[0x17] = {3, RELATIVE, 9};   // LBSR
  t[0x19] = {1, INHERENT, 2};   // DAA
  t[0x1A] = {2, IMMEDIATE, 3};  // ORCC
  t[0x1C] = {2, IMMEDIATE, 3};  // ANDCC
  t[0x1D] = {1, INHERENT, 2};   // SEX
  t[0x1E] = {2, IMMEDIATE, 8};  // EXG
  t[0x1F] = {2, IMMEDIATE, 6};  // TFR
  for (int op = 0x20; op <= 0x2F; op++) t[op] = {2, RELATIVE, 3};
  for (int op = 0x30; op <= 0x33; op++) t[op] = {2, INDEXED, 4};  // LEA
  for (int op = 0x34; op <= 0x37; op++) t[op] = {2, IMMEDIATE, 5};  // PSH, PUL
  t[0x39] = {1, INHERENT, 5};   // RTS
  t[0x3A] = {1, INHERENT, 3};   // ABX
  t[0x3B] = {1, INHERENT, 6};   // RTI
  t[0x3C] = {2, IMMEDIATE, 20};  // CWAI
  t[0x3D] = {1, INHERENT, 11};  // MUL
  t[0x3F] = {1, INHERENT, 19};  // SWI
  // A and B groups: SUB CMP SBC (SUBD/ADDD) AND BIT LD (ST) EOR ADC OR ADD.
  for (int low : {0x0, 0x1, 0x2, 0x4, 0x5, 0x6, 0x8, 0x9, 0xA, 0xB}) {
    group(t, low, 2, 2, 4);
    groupB(t, low, 2, 2, 4);
  }
  group(t, 0x7, 0, 0, 4, false);   // STA
  groupB(t, 0x7, 0, 0, 4, false);  // STB
  group(t, 0x3, 3, 4, 6);          // SUBD
  groupB(t, 0x3, 3, 4, 6);         // ADDD
  group(t, 0xC, 3, 4, 6);          // CMPX
  group(t, 0xD, 0, 0, 7, false);   // JSR
  t[0x8D] = {2, RELATIVE, 7};      // BSR
  group(t, 0xE, 3, 3, 5);          // LDX
  group(t, 0xF, 0, 0, 5, false);   // STX
  groupB(t, 0xC, 3, 3, 5);         // LDD
  groupB(t, 0xD, 0, 0, 5, false);  // STD
  groupB(t, 0xE, 3, 3, 5);         // LDU
  groupB(t, 0xF, 0, 0, 5, false);  // STU
  return t;
}

// Pages 1 and 2: lengths count the prefix.
constexpr void group16(std::array<OpInfo, 256>& t, int low, int immCycles, int dirCycles, bool hasImmediate) {
  if (hasImmediate) t[0x80 | low] = {4, IMMEDIATE, uint8_t(immCycles)};
  t[0x90 | low] = {3, DIRECT, uint8_t(dirCycles)};
  t[0xA0 | low] = {3, INDEXED, uint8_t(dirCycles)};
  t[0xB0 | low] = {4, EXTENDED, uint8_t(dirCycles + 1)};
}

constexpr std::array<OpInfo, 256> page1() {
  std::array<OpInfo, 256> t{};
  t.fill(UNDEFINED);
  for (int op = 0x21; op <= 0x2F; op++) t[op] = {4, RELATIVE, 5};
  t[0x3F] = {2, INHERENT, 20};  // SWI2
  group16(t, 0x3, 5, 7, true);   // CMPD
  group16(t, 0xC, 5, 7, true);   // CMPY
  group16(t, 0xE, 4, 6, true);   // LDY
  group16(t, 0xF, 0, 6, false);  // STY
  t[0xCE] = {4, IMMEDIATE, 4};   // LDS
  t[0xDE] = {3, DIRECT, 6};
  t[0xEE] = {3, INDEXED, 6};
  t[0xFE] = {4, EXTENDED, 7};
  t[0xDF] = {3, DIRECT, 6};  // STS
  t[0xEF] = {3, INDEXED, 6};
  t[0xFF] = {4, EXTENDED, 7};
  return t;
}

constexpr std::array<OpInfo, 256> page2() {
  std::array<OpInfo, 256> t{};
  t.fill(UNDEFINED);
  t[0x3F] = {2, INHERENT, 20};  // SWI3
  group16(t, 0x3, 5, 7, true);  // CMPU
  group16(t, 0xC, 5, 7, true);  // CMPS
  return t;
}

}  // namespace tables

inline constexpr std::array<OpInfo, 256> OPCODE_INFO[3] = {tables::page0(), tables::page1(), tables::page2()};

// ---- the core ------------------------------------------------------------------
//
// Bus is the machine: it holds `CpuState cpu` and gives
//   uint8_t read(uint32_t address), void write(uint32_t address, uint8_t v)
//                       the memory map, for data;
//   const uint8_t* fetch(uint32_t pc)
//                       a host pointer to the bytes at pc, with slack after;
//   uint8_t vector(uint32_t address)
//                       a byte of memory read directly (interrupt vectors);
//   void trap()         the emulator trap dispatcher (opcode 0x02).

template <class Bus>
struct Core {
  using Handler = void (*)(Bus&);
  using Reg = uint32_t CpuState::*;

  // One instruction: returns its cycles.
  static uint32_t step(Bus& m) {
    CpuState& r = m.cpu;
    const uint8_t* p = m.fetch(r.pc);
    uint32_t opcode = p[0];
    r.op = p + 1;
    const OpInfo& info = OPCODE_INFO[0][opcode];
    r.pc = (r.pc + info.length) & 0xFFFF;
    r.mode = info.mode;
    r.cycles = info.cycles;
    PAGES[0][opcode](m);
    return r.cycles;
  }

  // The maskable interrupt entry (the caller checks I).
  static void irq(Bus& m) {
    CpuState& r = m.cpu;
    r.e = 1;
    pushAll(m);
    r.pc = vector16(m, 0xFFF8);
    r.i = 1;
  }

  // ---- operands --------------------------------------------------------------

  static uint32_t rd16(Bus& m, uint32_t a) { return uint32_t(m.read(a & 0xFFFF)) << 8 | m.read((a + 1) & 0xFFFF); }
  static void wr16(Bus& m, uint32_t a, uint32_t v) {
    m.write(a & 0xFFFF, uint8_t(v >> 8));
    m.write((a + 1) & 0xFFFF, uint8_t(v));
  }
  static uint32_t vector16(Bus& m, uint32_t a) { return uint32_t(m.vector(a)) << 8 | m.vector(a + 1); }

  static uint32_t eaNone(Bus&) { return 0; }
  static uint32_t eaDirect(Bus& m) { return m.cpu.dp << 8 | m.cpu.op[0]; }
  static uint32_t eaExtended(Bus& m) { return uint32_t(m.cpu.op[0]) << 8 | m.cpu.op[1]; }
  static uint32_t eaIndexed(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t post = r.op[0];
    static constexpr Reg REGS[4] = {&CpuState::x, &CpuState::y, &CpuState::u, &CpuState::s};
    uint32_t& reg = r.*REGS[(post >> 5) & 3];
    if (!(post & 0x80)) {
      r.cycles += 1;
      return (reg + (uint32_t(post & 0x0F) - (post & 0x10))) & 0xFFFF;
    }
    uint32_t ea = 0, extra = 0;
    switch (post & 0x0F) {
      case 0x0: ea = reg; reg = (reg + 1) & 0xFFFF; extra = 2; break;
      case 0x1: ea = reg; reg = (reg + 2) & 0xFFFF; extra = 3; break;
      case 0x2: reg = (reg - 1) & 0xFFFF; ea = reg; extra = 2; break;
      case 0x3: reg = (reg - 2) & 0xFFFF; ea = reg; extra = 3; break;
      case 0x4: ea = reg; break;
      case 0x5: ea = reg + uint32_t(int8_t(r.b)); extra = 1; break;
      case 0x6: ea = reg + uint32_t(int8_t(r.a)); extra = 1; break;
      case 0x8:
        ea = reg + uint32_t(int8_t(r.op[1]));
        r.pc = (r.pc + 1) & 0xFFFF;
        extra = 1;
        break;
      case 0x9:
        ea = reg + (uint32_t(r.op[1]) << 8 | r.op[2]);
        r.pc = (r.pc + 2) & 0xFFFF;
        extra = 4;
        break;
      case 0xB: ea = reg + (r.a << 8 | r.b); extra = 4; break;
      case 0xC:
        r.pc = (r.pc + 1) & 0xFFFF;
        ea = r.pc + uint32_t(int8_t(r.op[1]));
        extra = 1;
        break;
      case 0xD:
        r.pc = (r.pc + 2) & 0xFFFF;
        ea = r.pc + (uint32_t(r.op[1]) << 8 | r.op[2]);
        extra = 5;
        break;
      case 0xF:
        if (post & 0x10) {
          ea = uint32_t(r.op[1]) << 8 | r.op[2];
          r.pc = (r.pc + 2) & 0xFFFF;
          extra = 2;
        }
        break;
      default: break;  // 0111, 1010, 1110: address 0
    }
    ea &= 0xFFFF;
    if (post & 0x10) {
      ea = rd16(m, ea);
      extra += 3;
    }
    r.cycles += extra;
    return ea;
  }

  // The mode functions, by mode number.
  static const std::array<uint32_t (*)(Bus&), 7> EA;
  static uint32_t ea(Bus& m) { return EA[m.cpu.mode](m); }

  static uint32_t operand8(Bus& m) { return m.cpu.mode == IMMEDIATE ? m.cpu.op[0] : m.read(ea(m)); }
  static uint32_t operand16(Bus& m) {
    if (m.cpu.mode == IMMEDIATE) return uint32_t(m.cpu.op[0]) << 8 | m.cpu.op[1];
    return rd16(m, ea(m));
  }

  // ---- flags -----------------------------------------------------------------

  static void nz8(CpuState& r, uint32_t v) { r.n = r.z = v & 0xFF; }
  static void nz16(CpuState& r, uint32_t v) {
    r.z = v & 0xFFFF;
    r.n = r.z >> 8;
  }
  static uint32_t add8(CpuState& r, uint32_t a, uint32_t b, uint32_t carry) {
    uint32_t s = a + b + carry;
    r.h = a ^ b ^ s;
    r.v = (a ^ s) & (b ^ s);
    r.c = s;
    nz8(r, s);
    return s & 0xFF;
  }
  static uint32_t sub8(CpuState& r, uint32_t a, uint32_t b, uint32_t borrow) {
    uint32_t d = a - b - borrow;
    r.v = (a ^ b) & (a ^ d);
    r.c = d;
    nz8(r, d);
    return d & 0xFF;
  }
  static uint32_t add16(CpuState& r, uint32_t a, uint32_t b) {
    uint32_t s = a + b;
    r.v = ((a ^ s) & (b ^ s)) >> 8;
    r.c = s >> 8;
    nz16(r, s);
    return s & 0xFFFF;
  }
  static uint32_t sub16(CpuState& r, uint32_t a, uint32_t b) {
    uint32_t d = a - b;
    r.v = ((a ^ b) & (a ^ d)) >> 8;
    r.c = d >> 8;
    nz16(r, d);
    return d & 0xFFFF;
  }
  static uint32_t carry(const CpuState& r) { return (r.c >> 8) & 1; }

  // ---- 8-bit operations on a register and an operand -------------------------

  struct Sub { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return sub8(r, a, b, 0); } };
  struct Sbc { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return sub8(r, a, b, carry(r)); } };
  struct Add { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return add8(r, a, b, 0); } };
  struct Adc { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return add8(r, a, b, carry(r)); } };
  struct And { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return logic(r, a & b); } };
  struct Or { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return logic(r, a | b); } };
  struct Eor { static uint32_t run(CpuState& r, uint32_t a, uint32_t b) { return logic(r, a ^ b); } };
  struct Ld { static uint32_t run(CpuState& r, uint32_t, uint32_t b) { return logic(r, b); } };
  static uint32_t logic(CpuState& r, uint32_t v) {
    nz8(r, v);
    r.v = 0;
    return v;
  }

  template <Reg R, class Op>
  static void alu(Bus& m) {
    CpuState& r = m.cpu;
    r.*R = Op::run(r, r.*R, operand8(m));
  }
  template <Reg R, class Op>
  static void test(Bus& m) {  // CMP, BIT: flags only
    CpuState& r = m.cpu;
    Op::run(r, r.*R, operand8(m));
  }
  template <Reg R>
  static void st8(Bus& m) {
    CpuState& r = m.cpu;
    logic(r, r.*R);
    m.write(ea(m), uint8_t(r.*R));
  }

  // ---- read-modify-write operations ------------------------------------------

  struct Neg { static uint32_t run(CpuState& r, uint32_t a) { return sub8(r, 0, a, 0); } };
  struct Com {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = a ^ 0xFF;
      logic(r, v);
      r.c = 0x100;
      return v;
    }
  };
  struct Lsr {
    static uint32_t run(CpuState& r, uint32_t a) {
      r.c = (a & 1) << 8;
      nz8(r, a >> 1);
      return a >> 1;
    }
  };
  struct Ror {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = (a >> 1) | carry(r) << 7;
      r.c = (a & 1) << 8;
      nz8(r, v);
      return v;
    }
  };
  struct Asr {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = (a >> 1) | (a & 0x80);
      r.c = (a & 1) << 8;
      nz8(r, v);
      return v;
    }
  };
  struct Asl {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = a << 1;
      r.c = v;
      r.v = a ^ v;
      nz8(r, v);
      return v & 0xFF;
    }
  };
  struct Rol {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = a << 1 | carry(r);
      r.c = v;
      r.v = a ^ v;
      nz8(r, v);
      return v & 0xFF;
    }
  };
  struct Dec {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = (a - 1) & 0xFF;
      r.v = a == 0x80 ? 0x80 : 0;
      nz8(r, v);
      return v;
    }
  };
  struct Inc {
    static uint32_t run(CpuState& r, uint32_t a) {
      uint32_t v = (a + 1) & 0xFF;
      r.v = a == 0x7F ? 0x80 : 0;
      nz8(r, v);
      return v;
    }
  };
  struct Tst { static uint32_t run(CpuState& r, uint32_t a) { return logic(r, a); } };
  struct Clr {
    static uint32_t run(CpuState& r, uint32_t) {
      logic(r, 0);
      r.c = 0;
      return 0;
    }
  };

  template <class Op>
  static void rmwMemory(Bus& m) {
    uint32_t a = ea(m);
    m.write(a, uint8_t(Op::run(m.cpu, m.read(a))));
  }
  static void tstMemory(Bus& m) { Tst::run(m.cpu, m.read(ea(m))); }
  static void clrMemory(Bus& m) { m.write(ea(m), uint8_t(Clr::run(m.cpu, 0))); }
  template <class Op, Reg R>
  static void rmwRegister(Bus& m) {
    m.cpu.*R = Op::run(m.cpu, m.cpu.*R);
  }

  // ---- 16-bit operations -----------------------------------------------------

  static uint32_t d(const CpuState& r) { return r.a << 8 | r.b; }
  static void setD(CpuState& r, uint32_t v) {
    r.a = (v >> 8) & 0xFF;
    r.b = v & 0xFF;
  }
  static void subd(Bus& m) { setD(m.cpu, sub16(m.cpu, d(m.cpu), operand16(m))); }
  static void addd(Bus& m) { setD(m.cpu, add16(m.cpu, d(m.cpu), operand16(m))); }
  static void cmpd(Bus& m) { sub16(m.cpu, d(m.cpu), operand16(m)); }
  // The operand first: CMPX ,X++ compares the stepped X.
  template <Reg R>
  static void cmp16(Bus& m) {
    uint32_t operand = operand16(m);
    sub16(m.cpu, m.cpu.*R, operand);
  }
  static void ldd(Bus& m) {
    uint32_t v = operand16(m);
    nz16(m.cpu, v);
    m.cpu.v = 0;
    setD(m.cpu, v);
  }
  static void std_(Bus& m) {
    uint32_t v = d(m.cpu);
    nz16(m.cpu, v);
    m.cpu.v = 0;
    wr16(m, ea(m), v);
  }
  template <Reg R>
  static void ld16(Bus& m) {
    uint32_t v = operand16(m);
    nz16(m.cpu, v);
    m.cpu.v = 0;
    m.cpu.*R = v;
  }
  // The address first: STX ,X++ stores the stepped X.
  template <Reg R>
  static void st16(Bus& m) {
    uint32_t a = ea(m), v = m.cpu.*R;
    nz16(m.cpu, v);
    m.cpu.v = 0;
    wr16(m, a, v);
  }
  template <Reg R, bool SetsZ>
  static void lea(Bus& m) {
    uint32_t v = ea(m);
    m.cpu.*R = v;
    if (SetsZ) m.cpu.z = v;
  }

  // ---- control -----------------------------------------------------------------

  static bool condition(const CpuState& r, uint32_t code) {
    bool n = (r.n >> 7) & 1, z = (r.z & 0xFFFF) == 0, v = (r.v >> 7) & 1, c = (r.c >> 8) & 1;
    bool result = false;
    switch (code >> 1) {
      case 0: result = true; break;       // BRA / BRN
      case 1: result = !c && !z; break;   // BHI / BLS
      case 2: result = !c; break;         // BCC / BCS
      case 3: result = !z; break;         // BNE / BEQ
      case 4: result = !v; break;         // BVC / BVS
      case 5: result = !n; break;         // BPL / BMI
      case 6: result = n == v; break;     // BGE / BLT
      case 7: result = !z && n == v; break;  // BGT / BLE
    }
    return (code & 1) ? !result : result;
  }
  template <uint32_t Code>
  static void branch(Bus& m) {
    CpuState& r = m.cpu;
    if (condition(r, Code)) r.pc = (r.pc + uint32_t(int8_t(r.op[0]))) & 0xFFFF;
  }
  template <uint32_t Code>
  static void longBranch(Bus& m) {
    CpuState& r = m.cpu;
    if (condition(r, Code)) r.pc = (r.pc + (uint32_t(r.op[0]) << 8 | r.op[1])) & 0xFFFF;
  }
  static void push16(Bus& m, uint32_t& sp, uint32_t v) {
    sp = (sp - 2) & 0xFFFF;
    wr16(m, sp, v);
  }
  static void push8(Bus& m, uint32_t& sp, uint32_t v) {
    sp = (sp - 1) & 0xFFFF;
    m.write(sp, uint8_t(v));
  }
  static uint32_t pull16(Bus& m, uint32_t& sp) {
    uint32_t v = rd16(m, sp);
    sp = (sp + 2) & 0xFFFF;
    return v;
  }
  static uint32_t pull8(Bus& m, uint32_t& sp) {
    uint32_t v = m.read(sp);
    sp = (sp + 1) & 0xFFFF;
    return v;
  }
  static void lbra(Bus& m) { longBranch<0>(m); }
  static void lbsr(Bus& m) {
    push16(m, m.cpu.s, m.cpu.pc);
    longBranch<0>(m);
  }
  static void bsr(Bus& m) {
    push16(m, m.cpu.s, m.cpu.pc);
    branch<0>(m);
  }
  static void jmp(Bus& m) { m.cpu.pc = ea(m); }
  static void jsr(Bus& m) {
    uint32_t target = ea(m);
    push16(m, m.cpu.s, m.cpu.pc);
    m.cpu.pc = target;
  }
  static void rts(Bus& m) { m.cpu.pc = pull16(m, m.cpu.s); }

  // Push and pull: PC, U or S, Y, X, DP, B, A, CC from the top down.
  template <bool OnS>
  static void psh(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t mask = r.op[0];
    uint32_t& sp = OnS ? r.s : r.u;
    if (mask & 0x80) push16(m, sp, r.pc), r.cycles += 2;
    if (mask & 0x40) push16(m, sp, OnS ? r.u : r.s), r.cycles += 2;
    if (mask & 0x20) push16(m, sp, r.y), r.cycles += 2;
    if (mask & 0x10) push16(m, sp, r.x), r.cycles += 2;
    if (mask & 0x08) push8(m, sp, r.dp), r.cycles += 1;
    if (mask & 0x04) push8(m, sp, r.b), r.cycles += 1;
    if (mask & 0x02) push8(m, sp, r.a), r.cycles += 1;
    if (mask & 0x01) push8(m, sp, ccByte(r)), r.cycles += 1;
  }
  template <bool OnS>
  static void pul(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t mask = r.op[0];
    uint32_t& sp = OnS ? r.s : r.u;
    if (mask & 0x01) setCcByte(r, pull8(m, sp)), r.cycles += 1;
    if (mask & 0x02) r.a = pull8(m, sp), r.cycles += 1;
    if (mask & 0x04) r.b = pull8(m, sp), r.cycles += 1;
    if (mask & 0x08) r.dp = pull8(m, sp), r.cycles += 1;
    if (mask & 0x10) r.x = pull16(m, sp), r.cycles += 2;
    if (mask & 0x20) r.y = pull16(m, sp), r.cycles += 2;
    if (mask & 0x40) {
      uint32_t v = pull16(m, sp);
      (OnS ? r.u : r.s) = v;
      r.cycles += 2;
    }
    if (mask & 0x80) r.pc = pull16(m, sp), r.cycles += 2;
  }
  static void pushAll(Bus& m) {
    CpuState& r = m.cpu;
    push16(m, r.s, r.pc);
    push16(m, r.s, r.u);
    push16(m, r.s, r.y);
    push16(m, r.s, r.x);
    push8(m, r.s, r.dp);
    push8(m, r.s, r.b);
    push8(m, r.s, r.a);
    push8(m, r.s, ccByte(r));
  }
  static void swi(Bus& m) {
    m.cpu.e = 1;
    pushAll(m);
    m.cpu.i = m.cpu.f = 1;
    m.cpu.pc = vector16(m, 0xFFFA);
  }
  template <uint32_t Vector>
  static void swi23(Bus& m) {
    m.cpu.e = 1;
    pushAll(m);
    m.cpu.pc = vector16(m, Vector);
  }
  static void rti(Bus& m) {
    CpuState& r = m.cpu;
    setCcByte(r, pull8(m, r.s));
    if (r.e) {
      r.a = pull8(m, r.s);
      r.b = pull8(m, r.s);
      r.dp = pull8(m, r.s);
      r.x = pull16(m, r.s);
      r.y = pull16(m, r.s);
      r.u = pull16(m, r.s);
    }
    r.pc = pull16(m, r.s);
  }

  // ---- the rest ----------------------------------------------------------------

  static void nop(Bus&) {}
  static void trap(Bus& m) { m.trap(); }
  static void orcc(Bus& m) { setCcByte(m.cpu, ccByte(m.cpu) | m.cpu.op[0]); }
  static void andcc(Bus& m) { setCcByte(m.cpu, ccByte(m.cpu) & m.cpu.op[0]); }
  static void abx(Bus& m) { m.cpu.x = (m.cpu.x + m.cpu.b) & 0xFFFF; }
  static void mul(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t p = r.a * r.b;
    setD(r, p);
    r.z = p;
    r.c = (p & 0x80) << 1;
  }
  static void sex(Bus& m) {
    CpuState& r = m.cpu;
    r.a = (r.b & 0x80) ? 0xFF : 0;
    nz16(r, d(r));
  }
  static void daa(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t low = r.a & 0x0F, high = r.a >> 4, fix = 0;
    if (((r.h >> 4) & 1) || low > 9) fix |= 0x06;
    if (carry(r) || high > 9 || (high > 8 && low > 9)) fix |= 0x60;
    uint32_t v = r.a + fix;
    r.c = (r.c & 0x100) | (v & 0x100);
    r.v = 0;
    nz8(r, v);
    r.a = v & 0xFF;
  }

  // Register codes of EXG and TFR.
  static uint32_t readCode(const CpuState& r, uint32_t code) {
    switch (code) {
      case 0: return d(r);
      case 1: return r.x;
      case 2: return r.y;
      case 3: return r.u;
      case 4: return r.s;
      case 5: return r.pc;
      case 8: return 0xFF00 | r.a;
      case 9: return 0xFF00 | r.b;
      case 10: return 0xFF00 | ccByte(r);
      case 11: return 0xFF00 | r.dp;
      default: return 0xFFFF;
    }
  }
  static void writeCode(CpuState& r, uint32_t code, uint32_t v) {
    switch (code) {
      case 0: setD(r, v); break;
      case 1: r.x = v & 0xFFFF; break;
      case 2: r.y = v & 0xFFFF; break;
      case 3: r.u = v & 0xFFFF; break;
      case 4: r.s = v & 0xFFFF; break;
      case 5: r.pc = v & 0xFFFF; break;
      case 8: r.a = v & 0xFF; break;
      case 9: r.b = v & 0xFF; break;
      case 10: setCcByte(r, v & 0xFF); break;
      case 11: r.dp = v & 0xFF; break;
      default: break;
    }
  }
  static void exg(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t post = r.op[0], from = post >> 4, to = post & 0x0F;
    uint32_t a = readCode(r, from), b = readCode(r, to);
    writeCode(r, from, b);
    writeCode(r, to, a);
  }
  static void tfr(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t post = r.op[0];
    writeCode(r, post & 0x0F, readCode(r, post >> 4));
  }

  template <int Page>
  static void prefix(Bus& m) {
    CpuState& r = m.cpu;
    uint32_t opcode = *r.op++;
    const OpInfo& info = OPCODE_INFO[Page][opcode];
    r.pc = (r.pc + info.length) & 0xFFFF;
    r.mode = info.mode;
    r.cycles = info.cycles;
    PAGES[Page][opcode](m);
  }

  // ---- handler tables ----------------------------------------------------------

  static constexpr Reg A = &CpuState::a, B = &CpuState::b, X = &CpuState::x, Y = &CpuState::y,
                       U = &CpuState::u, S = &CpuState::s;

  template <class Op>
  static constexpr void rmwRow(std::array<Handler, 256>& t, int low) {
    t[0x00 | low] = rmwMemory<Op>;
    t[0x40 | low] = rmwRegister<Op, A>;
    t[0x50 | low] = rmwRegister<Op, B>;
    t[0x60 | low] = rmwMemory<Op>;
    t[0x70 | low] = rmwMemory<Op>;
  }
  static constexpr void row(std::array<Handler, 256>& t, int column, Handler h) {
    for (int g = 0; g < 4; g++) t[column + g * 0x10] = h;
  }
  template <Reg R>
  static constexpr void accumulator(std::array<Handler, 256>& t, int base) {
    row(t, base | 0x0, alu<R, Sub>);
    row(t, base | 0x1, test<R, Sub>);
    row(t, base | 0x2, alu<R, Sbc>);
    row(t, base | 0x4, alu<R, And>);
    row(t, base | 0x5, test<R, And>);
    row(t, base | 0x6, alu<R, Ld>);
    row(t, base | 0x7, st8<R>);
    row(t, base | 0x8, alu<R, Eor>);
    row(t, base | 0x9, alu<R, Adc>);
    row(t, base | 0xA, alu<R, Or>);
    row(t, base | 0xB, alu<R, Add>);
  }
  static void undefined(Bus&) {}

  static constexpr std::array<Handler, 256> page0() {
    std::array<Handler, 256> t{};
    t.fill(undefined);
    rmwRow<Neg>(t, 0x0);
    rmwRow<Com>(t, 0x3);
    rmwRow<Lsr>(t, 0x4);
    rmwRow<Ror>(t, 0x6);
    rmwRow<Asr>(t, 0x7);
    rmwRow<Asl>(t, 0x8);
    rmwRow<Rol>(t, 0x9);
    rmwRow<Dec>(t, 0xA);
    rmwRow<Inc>(t, 0xC);
    rmwRow<Tst>(t, 0xD);
    rmwRow<Clr>(t, 0xF);
    for (int op : {0x0D, 0x6D, 0x7D}) t[op] = tstMemory;
    for (int op : {0x0F, 0x6F, 0x7F}) t[op] = clrMemory;
    for (int op : {0x0E, 0x6E, 0x7E}) t[op] = jmp;
    t[0x02] = trap;
    t[0x10] = prefix<1>;
    t[0x11] = prefix<2>;
    t[0x12] = nop;
    t[0x13] = nop;  // SYNC
    t[0x16] = lbra;
    t[0x17] = lbsr;
    t[0x19] = daa;
    t[0x1A] = orcc;
    t[0x1C] = andcc;
    t[0x1D] = sex;
    t[0x1E] = exg;
    t[0x1F] = tfr;
    branches(t, 0x20, false);
    t[0x30] = lea<X, true>;
    t[0x31] = lea<Y, true>;
    t[0x32] = lea<S, false>;
    t[0x33] = lea<U, false>;
    t[0x34] = psh<true>;
    t[0x35] = pul<true>;
    t[0x36] = psh<false>;
    t[0x37] = pul<false>;
    t[0x39] = rts;
    t[0x3A] = abx;
    t[0x3B] = rti;
    t[0x3C] = nop;  // CWAI
    t[0x3D] = mul;
    t[0x3F] = swi;
    accumulator<A>(t, 0x80);
    accumulator<B>(t, 0xC0);
    row(t, 0x83, subd);
    row(t, 0xC3, addd);
    row(t, 0x8C, cmp16<X>);
    row(t, 0x8E, ld16<X>);
    row(t, 0x8F, st16<X>);
    row(t, 0xCC, ldd);
    row(t, 0xCD, std_);
    row(t, 0xCE, ld16<U>);
    row(t, 0xCF, st16<U>);
    row(t, 0x8D, jsr);
    t[0x8D] = bsr;
    // Stores have no immediate form.
    for (int op : {0x87, 0x8F, 0xC7, 0xCD, 0xCF}) t[op] = undefined;
    return t;
  }
  static constexpr void branches(std::array<Handler, 256>& t, int base, bool isLong) {
    Handler shortOnes[16] = {branch<0>,  branch<1>,  branch<2>,  branch<3>,  branch<4>,  branch<5>,
                             branch<6>,  branch<7>,  branch<8>,  branch<9>,  branch<10>, branch<11>,
                             branch<12>, branch<13>, branch<14>, branch<15>};
    Handler longOnes[16] = {longBranch<0>,  longBranch<1>,  longBranch<2>,  longBranch<3>,
                            longBranch<4>,  longBranch<5>,  longBranch<6>,  longBranch<7>,
                            longBranch<8>,  longBranch<9>,  longBranch<10>, longBranch<11>,
                            longBranch<12>, longBranch<13>, longBranch<14>, longBranch<15>};
    for (int k = 0; k < 16; k++) t[base + k] = isLong ? longOnes[k] : shortOnes[k];
  }
  static constexpr std::array<Handler, 256> page1() {
    std::array<Handler, 256> t{};
    t.fill(undefined);
    branches(t, 0x20, true);
    t[0x20] = undefined;  // LBRA has its own page-0 opcode
    t[0x3F] = swi23<0xFFF4>;
    row(t, 0x83, cmpd);
    row(t, 0x8C, cmp16<Y>);
    row(t, 0x8E, ld16<Y>);
    row(t, 0x8F, st16<Y>);
    row(t, 0xCE, ld16<S>);
    row(t, 0xCF, st16<S>);
    for (int op : {0x8F, 0xCF}) t[op] = undefined;
    return t;
  }
  static constexpr std::array<Handler, 256> page2() {
    std::array<Handler, 256> t{};
    t.fill(undefined);
    t[0x3F] = swi23<0xFFF2>;
    row(t, 0x83, cmp16<U>);
    row(t, 0x8C, cmp16<S>);
    return t;
  }

  static const std::array<Handler, 256> PAGES[3];
};

template <class Bus>
constexpr std::array<uint32_t (*)(Bus&), 7> Core<Bus>::EA = {eaDirect, eaNone, eaNone, eaNone,
                                                             eaIndexed, eaExtended, eaNone};
template <class Bus>
constexpr std::array<typename Core<Bus>::Handler, 256> Core<Bus>::PAGES[3] = {page0(), page1(), page2()};

}  // namespace velta::to7
