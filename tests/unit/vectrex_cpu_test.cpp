// The Vectrex's 6809: arithmetic against models of the flags written here
// (over every operand pair), every opcode's cycles in every mode, indexed
// addressing, stacks, interrupts and the undefined cases.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include "asm6809.hpp"
#include "emu/vectrex/machine.hpp"

namespace {

using namespace velta::vectrex;

constexpr uint32_t RAM = 0xC800;  // RAM alone answers at 0xC800-0xCFFF

class Cpu : public ::testing::Test {
 protected:
  void SetUp() override {
    // An all-zero BIOS image for the start; tests that need vectors or ROM bytes overwrite m->bios
    // through load.
    uint8_t bios[BIOS_BYTES] = {};
    machineInit(*m, bios, nullptr, 0);
    // S starts at 0xCB00, so with RAM at m->ram indexed from 0xC800 the stack top sits at
    // m->ram[0x300], which the stack tests count down from.
    m->s = 0xCB00;
    m->x = m->y = m->u = 0xC900;
    // With DP 0xC8 a direct operand such as <$10 means 0xC810, that is m->ram[0x10].
    m->dp = 0xC8;
  }
  // Assembles source at 0 in the cartridge (vectors may be ORGed into the BIOS).
  asm6809::Image load(const std::string& source) {
    // The leading ORG 0 puts the first instruction at address 0, where pc is set below. The
    // image's memory is indexed by address: the cartridge comes from offset 0 and the BIOS from
    // 0xE000, so words ORGed at $FFF8 or $FFFA land in m->bios.
    asm6809::Image image = asm6809::assemble(" ORG 0\n" + source);
    // EXPECT rather than ASSERT: a bad source is reported, and the copy and the return still
    // happen.
    EXPECT_TRUE(image.ok()) << source << ": " << image.error;
    std::memcpy(m->cart, image.memory.data(), CART_BYTES);
    std::memcpy(m->bios, image.memory.data() + 0xE000, BIOS_BYTES);
    m->pc = 0;
    return image;
  }
  // Returns the cycles the CPU reports for one step; irq is the interrupt request seen during that
  // step.
  int step(bool irq = false) { return cpuStep(*m, irq); }
  // One instruction with the operand byte b; A, CC in.
  int run1(uint8_t op, uint8_t b, uint32_t a, uint32_t cc) {
    m->cart[0] = op;
    m->cart[1] = b;
    m->pc = 0;
    m->a = a;
    m->cc = cc;
    return step();
  }
  std::unique_ptr<Machine> m = std::make_unique<Machine>();
};

// ---- reference flags, each from its definition rather than from bit tricks.
uint32_t nz(uint32_t r) { return ((r & 0xFF) >= 0x80 ? CC_N : 0) | ((r & 0xFF) == 0 ? CC_Z : 0); }
// Reads the low byte as signed: s8(0x80) is -128, s8(0x7F) is 127.
int8_t s8(uint32_t v) { return int8_t(uint8_t(v)); }
// True when an exact signed result does not fit in a byte, which is the definition of V used by
// every model here.
bool outside8(int v) { return v < -128 || v > 127; }

struct Result {
  // value is the expected accumulator, cc the whole expected condition code register.
  uint32_t value, cc;
};
// The model: operands a, b and the incoming CC give the accumulator and CC.
using Model = std::function<Result(uint32_t a, uint32_t b, uint32_t cc)>;

Result addModel(uint32_t a, uint32_t b, uint32_t cc, uint32_t carry) {
  uint32_t sum = a + b + carry;
  uint32_t flags = (cc & (CC_E | CC_F | CC_I)) | nz(sum) | (((a & 15) + (b & 15) + carry) > 15 ? CC_H : 0) |
                   (outside8(s8(a) + s8(b) + int(carry)) ? CC_V : 0) | (sum > 255 ? CC_C : 0);
  return {sum & 0xFF, flags};
}
// H passes through unchanged here; C means borrow. For a=0, b=0, borrow 1: 0 < 1 sets C, the
// wrapped result 0xFF sets N, and -1 fits, so V stays clear.
Result subModel(uint32_t a, uint32_t b, uint32_t cc, uint32_t borrow) {
  uint32_t flags = (cc & (CC_E | CC_F | CC_H | CC_I)) | nz(a - b - borrow) |
                   (outside8(s8(a) - s8(b) - int(borrow)) ? CC_V : 0) | (a < b + borrow ? CC_C : 0);
  return {(a - b - borrow) & 0xFF, flags};
}
// Logic results clear V, set N and Z from r, and keep every other bit, C and H included.
Result logicModel(uint32_t r, uint32_t cc) { return {r, (cc & ~(CC_N | CC_Z | CC_V)) | nz(r)}; }

struct BinaryCase {
  const char* name;
  uint8_t opcode;  // the A form, immediate
  Model model;
};

// Each listed immediate opcode runs on both accumulators, for 5 incoming CC values and all 65536
// operand pairs, and must also take 2 cycles and move PC past its two bytes.
TEST_F(Cpu, EightBitOperationsMatchTheModelForEveryOperandPair) {
  const BinaryCase cases[] = {
      {"ADDA", 0x8B, [](uint32_t a, uint32_t b, uint32_t cc) { return addModel(a, b, cc, 0); }},
      {"ADCA", 0x89, [](uint32_t a, uint32_t b, uint32_t cc) { return addModel(a, b, cc, cc & CC_C); }},
      {"SUBA", 0x80, [](uint32_t a, uint32_t b, uint32_t cc) { return subModel(a, b, cc, 0); }},
      {"SBCA", 0x82, [](uint32_t a, uint32_t b, uint32_t cc) { return subModel(a, b, cc, cc & CC_C); }},
      {"CMPA", 0x81, [](uint32_t a, uint32_t b, uint32_t cc) { return Result{a, subModel(a, b, cc, 0).cc}; }},
      {"ANDA", 0x84, [](uint32_t a, uint32_t b, uint32_t cc) { return logicModel(a & b, cc); }},
      {"BITA", 0x85, [](uint32_t a, uint32_t b, uint32_t cc) { return Result{a, logicModel(a & b, cc).cc}; }},
      {"ORA", 0x8A, [](uint32_t a, uint32_t b, uint32_t cc) { return logicModel(a | b, cc); }},
      {"EORA", 0x88, [](uint32_t a, uint32_t b, uint32_t cc) { return logicModel(a ^ b, cc); }},
      {"LDA", 0x86, [](uint32_t, uint32_t b, uint32_t cc) { return logicModel(b, cc); }},
  };
  // All clear, all set, and mixed values, so both the bits each model keeps and the carry input of
  // ADC and SBC are exercised.
  const uint32_t ccs[] = {0x00, 0x01, 0x20, 0xFF, 0x5E};
  for (const BinaryCase& c : cases) {
    for (int accumulator = 0; accumulator < 2; accumulator++) {
      // The B form of each of these opcodes is 0x40 above the A form: ADDA 0x8B becomes ADDB 0xCB.
      uint8_t opcode = uint8_t(c.opcode + accumulator * 0x40);
      // Counted per opcode and accumulator; after five failures the inner loop exits at once,
      // which keeps the log short.
      int failures = 0;
      for (uint32_t cc : ccs)
        for (uint32_t a = 0; a < 256; a++)
          for (uint32_t b = 0; b < 256 && failures < 5; b++) {
            m->cart[0] = opcode;
            m->cart[1] = uint8_t(b);
            m->pc = 0;
            // Both accumulators get a known value before the one under test receives a.
            m->a = m->b = 0x33;
            (accumulator ? m->b : m->a) = a;
            m->cc = cc;
            int cycles = step();
            Result want = c.model(a, b, cc);
            uint32_t got = accumulator ? m->b : m->a;
            if (got != want.value || m->cc != want.cc || cycles != 2 || m->pc != 2) {
              ADD_FAILURE() << c.name << (accumulator ? " on B" : "") << " a=" << a << " b=" << b << " cc=" << cc
                            << ": got " << got << " cc " << m->cc << " in " << cycles << ", want " << want.value
                            << " cc " << want.cc;
              failures++;
            }
          }
    }
  }
}

using UnaryModel = std::function<Result(uint32_t v, uint32_t cc)>;

// The inherent forms of NEG, COM, LSR, ROR, ASR, ASL, ROL, DEC, INC, TST and CLR, each over every
// byte and four incoming CC values.
TEST_F(Cpu, ShiftsRotatesAndUnaryOperationsMatchTheModelForEveryValue) {
  auto keep = [](uint32_t cc, uint32_t mask) { return cc & mask; };
  // The bits none of these operations touch; each model ORs its own changes on top.
  const uint32_t HI = CC_E | CC_F | CC_H | CC_I;
  const std::pair<uint8_t, UnaryModel> cases[] = {
      {0x40, [&](uint32_t v, uint32_t cc) {  // NEG: 0 - v
         // C is set for any nonzero v, and V only for 0x80, since -(-128) = 128 does not fit.
         return Result{(256 - v) & 0xFF, keep(cc, HI) | nz(256 - v) | (outside8(-s8(v)) ? CC_V : 0) | (v ? CC_C : 0)};
       }},
      {0x43, [&](uint32_t v, uint32_t cc) { return Result{255 - v, keep(cc, HI) | nz(255 - v) | CC_C}; }},
      {0x44, [&](uint32_t v, uint32_t cc) { return Result{v / 2, keep(cc, HI | CC_V) | nz(v / 2) | (v % 2)}; }},
      {0x46, [&](uint32_t v, uint32_t cc) {
         // The incoming C enters at bit 7: C set and v=0x02 give 0x81.
         uint32_t r = v / 2 + (cc & CC_C) * 128;
         return Result{r, keep(cc, HI | CC_V) | nz(r) | (v % 2)};
       }},
      {0x47, [&](uint32_t v, uint32_t cc) {
         // Shifting the signed value copies bit 7: 0x81 is -127, which gives -64, that is 0xC0.
         uint32_t r = uint8_t(s8(v) >> 1);
         return Result{r, keep(cc, HI | CC_V) | nz(r) | (v % 2)};
       }},
      {0x48, [&](uint32_t v, uint32_t cc) {
         uint32_t r = (v * 2) & 0xFF;
         // V when doubling leaves the signed range, that is bits 7 and 6 differ: 0x40 doubles to
         // 128 and sets V.
         return Result{r, keep(cc, HI) | nz(r) | (outside8(s8(v) * 2) ? CC_V : 0) | (v >= 128 ? CC_C : 0)};
       }},
      {0x49, [&](uint32_t v, uint32_t cc) {
         // Like ASL, but the incoming C fills bit 0.
         uint32_t r = (v * 2 + (cc & CC_C)) & 0xFF;
         return Result{r, keep(cc, HI) | nz(r) | (outside8(s8(v) * 2) ? CC_V : 0) | (v >= 128 ? CC_C : 0)};
       }},
      {0x4A, [&](uint32_t v, uint32_t cc) {
         // Adding 255 and cutting to a byte subtracts 1; C is kept, and V is set only for 0x80,
         // since -128-1 does not fit.
         return Result{(v + 255) & 0xFF, keep(cc, HI | CC_C) | nz(v + 255) | (outside8(s8(v) - 1) ? CC_V : 0)};
       }},
      {0x4C, [&](uint32_t v, uint32_t cc) {
         // V only for 0x7F, as 127+1 does not fit; C is kept.
         return Result{(v + 1) & 0xFF, keep(cc, HI | CC_C) | nz(v + 1) | (outside8(s8(v) + 1) ? CC_V : 0)};
       }},
      {0x4D, [&](uint32_t v, uint32_t cc) { return Result{v, keep(cc, HI | CC_C) | nz(v)}; }},
      {0x4F, [&](uint32_t, uint32_t cc) { return Result{0, keep(cc, HI) | CC_Z}; }},
  };
  for (auto& [opcode, model] : cases)
    for (int onB = 0; onB < 2; onB++)
      for (uint32_t cc : {0x00u, 0x01u, 0xFFu, 0xAEu})
        for (uint32_t v = 0; v < 256; v++) {
          // The B form is 0x10 above the A form: NEGA 0x40 becomes NEGB 0x50.
          m->cart[0] = uint8_t(opcode + onB * 0x10);
          m->pc = 0;
          (onB ? m->b : m->a) = v;
          m->cc = cc;
          // ASSERT stops the test at the first mismatch instead of logging thousands.
          ASSERT_EQ(step(), 2);
          Result want = model(v, cc);
          ASSERT_EQ(onB ? m->b : m->a, want.value) << std::hex << int(opcode) << " v=" << v << " cc=" << cc;
          ASSERT_EQ(m->cc, want.cc) << std::hex << int(opcode) << " v=" << v << " cc=" << cc;
        }
}

TEST_F(Cpu, MemoryReadModifyWriteActsOnTheByteInPlace) {
  // Direct, extended, indexed and 5-bit-offset operands; with DP 0xC8 and X 0xC900, <$10 is
  // m->ram[0x10] and ,X is m->ram[0x100].
  load(" NEG <$10\n INC $C811\n LSR ,X\n TST <$10\n CLR 1,X\n COM <$12");
  m->ram[0x10] = 1;
  m->ram[0x11] = 0x7F;
  m->ram[0x100] = 3;
  m->ram[0x101] = 9;
  m->ram[0x12] = 0x0F;
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(m->ram[0x10], 0xFF);
  // INC of 0x7F gives 0x80 and V.
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(m->ram[0x11], 0x80);
  EXPECT_EQ(m->cc & CC_V, CC_V);
  // LSR of 3 gives 1, with the shifted-out bit 0 in C.
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(m->ram[0x100], 1);
  EXPECT_EQ(m->cc & CC_C, CC_C);
  // TST reads the 0xFF left by NEG: N set, V cleared.
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(m->cc & (CC_N | CC_V), CC_N);
  EXPECT_EQ(step(), 7);  // 6 + 1 for the 5-bit offset
  EXPECT_EQ(m->ram[0x101], 0);
  // COM of 0x0F.
  step();
  EXPECT_EQ(m->ram[0x12], 0xF0);
}

// Adds two decimal numbers with ADCA and corrects with DAA. For x=58, y=47, carry 1 the decimal
// sum is 106, so A must end as 0x06 with C set.
TEST_F(Cpu, DecimalAdjustGivesTheDecimalSumOfDecimalOperands) {
  auto bcd = [](uint32_t n) { return (n / 10) << 4 | n % 10; };
  for (uint32_t x = 0; x < 100; x++)
    for (uint32_t y = 0; y < 100; y++)
      for (uint32_t carry = 0; carry < 2; carry++) {
        m->cart[0] = 0x89;  // ADCA #y
        m->cart[1] = uint8_t(bcd(y));
        m->cart[2] = 0x19;  // DAA
        m->pc = 0;
        m->a = bcd(x);
        // CC_C is the value 1, so this sets only C.
        m->cc = carry;
        // The ADCA; only the DAA's cycles are checked.
        step();
        ASSERT_EQ(step(), 2);
        uint32_t sum = x + y + carry;
        ASSERT_EQ(m->a, bcd(sum % 100)) << x << "+" << y << "+" << carry;
        ASSERT_EQ(m->cc & CC_C, sum >= 100 ? CC_C : 0) << x << "+" << y << "+" << carry;
        ASSERT_EQ(m->cc & (CC_N | CC_Z), nz(m->a));
      }
}

// MUL (0x3D) puts A*B in D in 11 cycles, for every pair.
TEST_F(Cpu, MultiplyForEveryPair) {
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t b = 0; b < 256; b++) {
      m->cart[0] = 0x3D;
      m->pc = 0;
      m->a = a;
      m->b = b;
      m->cc = 0xFF;
      ASSERT_EQ(step(), 11);
      uint32_t d = a * b;
      ASSERT_EQ(m->a << 8 | m->b, d);
      // Only Z and C change: Z from the 16-bit product, C from its bit 7; 0x10*0x08 = 0x80 sets C.
      ASSERT_EQ(m->cc, (0xFFu & ~(CC_Z | CC_C)) | (d == 0 ? CC_Z : 0) | ((d >> 7) & 1)) << a << "*" << b;
    }
}

// SEX sets N and Z from D and leaves V, like H and C, as it was.
TEST_F(Cpu, SignExtendForEveryByteKeepsOverflow) {
  for (uint32_t b = 0; b < 256; b++)
    for (uint32_t cc : {0x00u, 0xFFu}) {
      m->cart[0] = 0x1D;
      m->pc = 0;
      m->a = 0x5A;
      m->b = b;
      m->cc = cc;
      ASSERT_EQ(step(), 2);
      // The expected D: B with 0xFF in A when B's bit 7 is set, else 0 in A.
      uint32_t d = b < 0x80 ? b : 0xFF00 | b;
      ASSERT_EQ(m->a << 8 | m->b, d);
      ASSERT_EQ(m->cc, (cc & ~(CC_N | CC_Z)) | (d & 0x8000 ? CC_N : 0) | (d == 0 ? CC_Z : 0)) << b;
    }
}

TEST_F(Cpu, SixteenBitArithmeticMatchesTheModel) {
  // A fixed seed, so the 20000 pairs are the same on every run.
  std::mt19937 random(6809);
  auto wide = [](uint32_t v) { return int(int16_t(uint16_t(v))); };
  for (int i = 0; i < 20000; i++) {
    uint32_t d = random() & 0xFFFF, v = random() & 0xFFFF;
    // The first four pairs are the signed edges: 0x8000 with 0xFFFF and with 1, 0x7FFF with 0xFFFF
    // and with 1. For SUBD 0x8000-1 the exact result is -32769, so V is set, while 0x8000 < 1 is
    // false, so C stays clear.
    if (i < 4) d = i < 2 ? 0x8000 : 0x7FFF, v = i % 2 ? 1 : 0xFFFF;
    for (int op = 0; op < 3; op++) {  // ADDD, SUBD, CMPX
      const uint8_t codes[] = {0xC3, 0x83, 0x8C};
      m->cart[0] = codes[op];
      m->cart[1] = uint8_t(v >> 8);
      m->cart[2] = uint8_t(v);
      m->pc = 0;
      m->a = d >> 8;
      m->b = d & 0xFF;
      // X gets the same value as D, so CMPX compares the same pair that SUBD subtracts.
      m->x = d;
      // The expected CC keeps this bit and recomputes N, Z, V and C, so all other bits must end
      // clear.
      m->cc = 0x20;
      ASSERT_EQ(step(), 4);
      // V is judged on the exact signed result in int, set when it lies outside -32768..32767.
      int exact = op == 0 ? wide(d) + wide(v) : wide(d) - wide(v);
      uint32_t r = (op == 0 ? d + v : d - v) & 0xFFFF;
      // A 0 or 1 that lands on C, since CC_C is the value 1.
      uint32_t carry = op == 0 ? (d + v > 0xFFFF) : (d < v);
      uint32_t cc = 0x20 | (r >= 0x8000 ? CC_N : 0) | (r == 0 ? CC_Z : 0) |
                    (exact < -32768 || exact > 32767 ? CC_V : 0) | carry;
      ASSERT_EQ(m->cc, cc) << op << " " << d << " " << v;
      if (op < 2) ASSERT_EQ(m->a << 8 | m->b, r);
      else ASSERT_EQ(m->x, d);
    }
  }
}

// Cycles of every opcode, mode by mode, as the data sheet lists them. Each
// line is assembled by the test assembler, whose opcode table is its own.
TEST_F(Cpu, EveryOpcodeTakesItsDataSheetCycles) {
  struct Row {
    std::vector<const char*> names;
    // Cycles for immediate, direct, indexed and extended forms; the indexed form is ,X, which adds
    // no indexed cycles.
    int imm, dir, idx, ext;  // -1: no such mode
  };
  const Row rows[] = {
      {{"SUBA", "CMPA", "SBCA", "ANDA", "BITA", "LDA", "EORA", "ADCA", "ORA", "ADDA", "SUBB", "CMPB", "SBCB",
        "ANDB", "BITB", "LDB", "EORB", "ADCB", "ORB", "ADDB"},
       2, 4, 4, 5},
      {{"STA", "STB"}, -1, 4, 4, 5},
      {{"SUBD", "ADDD", "CMPX"}, 4, 6, 6, 7},
      {{"LDD", "LDX", "LDU"}, 3, 5, 5, 6},
      {{"STD", "STX", "STU"}, -1, 5, 5, 6},
      {{"CMPD", "CMPY", "CMPU", "CMPS"}, 5, 7, 7, 8},
      {{"LDY", "LDS"}, 4, 6, 6, 7},
      {{"STY", "STS"}, -1, 6, 6, 7},
      {{"NEG", "COM", "LSR", "ROR", "ASR", "ASL", "ROL", "DEC", "INC", "TST", "CLR"}, -1, 6, 6, 7},
      {{"JMP"}, -1, 3, 3, 4},
      {{"JSR"}, -1, 7, 7, 8},
  };
  for (const Row& row : rows)
    for (const char* name : row.names) {
      const std::pair<int, std::string> modes[] = {
          {row.imm, " #$12"}, {row.dir, " <$10"}, {row.idx, " ,X"}, {row.ext, " $C900"}};
      for (auto& [cycles, operand] : modes) {
        if (cycles < 0) continue;
        // Restores S, X, Y, U and DP before each line.
        SetUp();
        load(std::string(" ") + name + operand);
        EXPECT_EQ(step(), cycles) << name << operand;
      }
    }
  // Inherent, branch, LEA, stack and register forms. Branches target themselves, and pushes and
  // pulls cost 5 plus 1 per byte: all eight registers are 12 bytes, so 17.
  const std::pair<const char*, int> single[] = {
      {"NOP", 2}, {"SYNC", 2}, {"DAA", 2}, {"SEX", 2}, {"RTS", 5}, {"ABX", 3}, {"RTI", 6}, {"MUL", 11},
      {"SWI", 19}, {"SWI2", 20}, {"SWI3", 20}, {"ORCC #0", 3}, {"ANDCC #$FF", 3}, {"CWAI #$FF", 16},
      {"NEGA", 2}, {"COMA", 2}, {"LSRA", 2}, {"RORA", 2}, {"ASRA", 2}, {"ASLA", 2}, {"ROLA", 2}, {"DECA", 2},
      {"INCA", 2}, {"TSTA", 2}, {"CLRA", 2}, {"NEGB", 2}, {"COMB", 2}, {"LSRB", 2}, {"RORB", 2}, {"ASRB", 2},
      {"ASLB", 2}, {"ROLB", 2}, {"DECB", 2}, {"INCB", 2}, {"TSTB", 2}, {"CLRB", 2},
      {"BRA *", 3}, {"BRN *", 3}, {"BHI *", 3}, {"BLS *", 3}, {"BCC *", 3}, {"BCS *", 3}, {"BNE *", 3},
      {"BEQ *", 3}, {"BVC *", 3}, {"BVS *", 3}, {"BPL *", 3}, {"BMI *", 3}, {"BGE *", 3}, {"BLT *", 3},
      {"BGT *", 3}, {"BLE *", 3}, {"BSR *", 7}, {"LBRA *", 5}, {"LBSR *", 9}, {"LBRN *", 5},
      {"LBEQ *", 5}, {"LBNE *", 6}, {"LBHI *", 6}, {"LBLS *", 5}, {"LBCC *", 6}, {"LBCS *", 5},
      {"LBVC *", 6}, {"LBVS *", 5}, {"LBPL *", 6}, {"LBMI *", 5}, {"LBGE *", 6}, {"LBLT *", 5},
      {"LBGT *", 6}, {"LBLE *", 5},
      {"LEAX ,X", 4}, {"LEAY ,Y", 4}, {"LEAS ,S", 4}, {"LEAU ,U", 4},
      {"PSHS A,B,X", 9}, {"PULS A", 6}, {"PSHU CC,DP", 7}, {"PULU Y", 7}, {"PSHS PC,U,Y,X,DP,B,A,CC", 17},
      {"TFR A,B", 6}, {"EXG X,Y", 8},
  };
  for (auto& [source, cycles] : single) {
    SetUp();
    load(std::string(" ") + source);
    m->cc = 0;  // every long branch on a clear CC: taken exactly when its condition holds there
    EXPECT_EQ(step(), cycles) << source;
  }
}

// LEAY leaves each effective address in Y with 4 plus the mode's cycles. A=0x80 counts as -128, so
// A,X gives 0xC880. D,X is 0x8005+0xC900, cut to 16 bits: 0x4905. Offsets from -16 to 15 take 1
// cycle, other 8-bit offsets 1, 16-bit ones 4.
TEST_F(Cpu, IndexedModesFindTheirAddressAndAddTheirCycles) {
  struct Case {
    const char* operand;
    int extra;
    uint32_t address;  // from X = 0xC900, A = 0x80, B = 0x05, PC after the instruction
    uint32_t xAfter;
  };
  const Case cases[] = {
      {",X", 0, 0xC900, 0xC900},          {"5,X", 1, 0xC905, 0xC900},
      {"-16,X", 1, 0xC8F0, 0xC900},       {"100,X", 1, 0xC964, 0xC900},
      {"-100,X", 1, 0xC89C, 0xC900},      {"1000,X", 4, 0xCCE8, 0xC900},
      {"A,X", 1, 0xC880, 0xC900},         {"B,X", 1, 0xC905, 0xC900},
      {"D,X", 4, 0x4905, 0xC900},         {",X+", 2, 0xC900, 0xC901},
      {",X++", 3, 0xC900, 0xC902},        {",-X", 2, 0xC8FF, 0xC8FF},
      {",--X", 3, 0xC8FE, 0xC8FE},        {"5,PC", 1, 0x0003 + 5, 0xC900},
      {"1000,PC", 5, 0x0004 + 1000, 0xC900},
  };
  for (const Case& c : cases) {
    SetUp();
    load(std::string(" LEAY ") + c.operand);
    m->a = 0x80;
    m->b = 0x05;
    EXPECT_EQ(step(), 4 + c.extra) << c.operand;
    EXPECT_EQ(m->y, c.address) << c.operand;
    EXPECT_EQ(m->x, c.xAfter) << c.operand;
  }
  // Indirect forms read the address at the address: 3 more cycles ([n16] 5 in all).
  const std::pair<const char*, int> indirect[] = {
      {"[,X]", 3}, {"[4,X]", 4}, {"[1000,X]", 7}, {"[B,X]", 4}, {"[D,X]", 7}, {"[,X++]", 6},
      {"[,--X]", 6}, {"[$C904]", 5}, {"[$C904,PC]", 8},
  };
  for (auto& [operand, extra] : indirect) {
    SetUp();
    load(std::string(" LDA ") + operand);
    m->b = 4;
    m->a = 0;
    m->ram[0x100] = 0xC8, m->ram[0x101] = 0x20;  // at 0xC900: the pointer 0xC820
    m->ram[0x104] = 0xC8, m->ram[0x105] = 0x20;
    m->ram[0x0FE] = 0xC8, m->ram[0x0FF] = 0x20;
    m->ram[0x020] = 0x5A;
    if (std::string(operand).find("D,X") != std::string::npos) m->a = 0, m->b = 4;
    EXPECT_EQ(step(), 4 + extra) << operand;
    // The PC-relative and 1000-offset forms point where no pointer was placed, so only their
    // cycles are checked.
    if (std::string(operand).find("PC") == std::string::npos &&
        std::string(operand).find("1000") == std::string::npos) {
      EXPECT_EQ(m->a, 0x5A) << operand;
    }
  }
  // The CPU reports the undefined post-byte on stdout, which is captured here.
  testing::internal::CaptureStdout();
  load(" NOP");  // [,X+] does not exist: post-byte 0x90 by hand
  m->cart[0] = 0xA6;
  m->cart[1] = 0x90;
  m->pc = 0;
  EXPECT_EQ(step(), 4);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "undefined post-byte\n");
  EXPECT_EQ(m->a, m->cart[0x90]);  // the post-byte read as the address
}

// The addressing mode steps the register first: a store or compare of the
// index register itself sees the stepped value.
TEST_F(Cpu, StoreAndCompareOfTheSteppedIndexRegister) {
  // X steps to 0xC902 and that value is stored at 0xC900. U steps to 0xC910 and is stored there. Y
  // reads 0xC922 from 0xC920, then holds 0xC922 itself, so the compare finds them equal.
  load(" STX ,X++\n STU ,--U\n CMPY ,Y++");
  m->x = 0xC900;
  m->u = 0xC912;
  m->y = 0xC920;
  m->ram[0x120] = 0xC9, m->ram[0x121] = 0x22;
  step();
  EXPECT_EQ(m->x, 0xC902u);
  EXPECT_EQ(m->ram[0x100] << 8 | m->ram[0x101], 0xC902);
  step();
  EXPECT_EQ(m->ram[0x110] << 8 | m->ram[0x111], 0xC910);
  step();  // 0xC922 against 0xC922
  EXPECT_EQ(m->cc & (CC_Z | CC_C), CC_Z);
}

TEST_F(Cpu, StacksPushAndPullInTheirOrder) {
  load(" PSHS PC,U,Y,X,DP,B,A,CC\n PULU A,B\n PSHU S\n LDS #$CA00\n PULS CC,A,B,DP,X,Y,U,PC");
  m->a = 1, m->b = 2, m->dp = 3, m->cc = 4, m->x = 0x1122, m->y = 0x3344, m->u = 0xC9F0;
  EXPECT_EQ(step(), 17);
  EXPECT_EQ(m->s, 0xCB00 - 12);
  // From the lowest address: CC, A, B, DP, then X, Y, U and the PC after the 2-byte PSHS, each
  // high byte first.
  const uint8_t want[12] = {4, 1, 2, 3, 0x11, 0x22, 0x33, 0x44, 0xC9, 0xF0, 0x00, 0x02};
  EXPECT_EQ(std::memcmp(m->ram + 0x300 - 12, want, 12), 0);
  // U is 0xC9F0, so PULU A,B takes these bytes, A first, and leaves U at 0xC9F2.
  m->ram[0x1F0] = 0xAA, m->ram[0x1F1] = 0xBB;
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(m->a, 0xAAu);
  EXPECT_EQ(m->b, 0xBBu);
  // S is then 0xCB00-12 = 0xCAF4; PSHU S moves U back to 0xC9F0 and writes it there.
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(m->ram[0x1F0], 0xCA);  // S high byte at the lower address
  EXPECT_EQ(m->ram[0x1F1], 0xF4);
  step();
  // LDS set S to 0xCA00 (m->ram[0x200]); the earlier push image goes there, so PULS restores it
  // and its PC of 2 jumps back to the PULU.
  std::memcpy(m->ram + 0x200, want, 12);
  EXPECT_EQ(step(), 5 + 12);
  EXPECT_EQ(m->cc, 4u);
  EXPECT_EQ(m->x, 0x1122u);
  EXPECT_EQ(m->u, 0xC9F0u);
  EXPECT_EQ(m->pc, 2u);
}

TEST_F(Cpu, SubroutinesAndSoftwareInterrupts) {
  asm6809::Image image = load(R"(
        BSR sub
        LBSR sub
        JSR [vec]
        SWI
        NOP
sub     RTS
vec     FDB sub
handler RTI
        ORG $FFFA
        FDB handler
)");
  // BSR costs 7 and jumps to sub.
  EXPECT_EQ(step(), 7);
  EXPECT_EQ(m->pc, uint32_t(image["SUB"]));
  EXPECT_EQ(step(), 5);
  // The return lands after the 2-byte BSR.
  EXPECT_EQ(m->pc, 2u);
  // LBSR and its RTS.
  step(), step();
  EXPECT_EQ(step(), 7 + 5);  // JSR extended indirect
  // The RTS after JSR.
  step();
  // CC cleared so SWI's flags show alone.
  m->cc = 0;
  EXPECT_EQ(step(), 19);
  EXPECT_EQ(m->cc, CC_E | CC_F | CC_I);
  EXPECT_EQ(m->pc, uint32_t(image["HANDLER"]));
  // A is changed before RTI, so the 0 checked below can only come from the stack.
  m->a = 0x99;
  EXPECT_EQ(step(), 15);  // E was set: everything comes back
  EXPECT_EQ(m->cc, CC_E);
  EXPECT_EQ(m->a, 0u);  // A as it was pushed
  // BSR 2 bytes, LBSR 3 and JSR [vec] 4 put SWI at 9, so the return is 10.
  EXPECT_EQ(m->pc, 10u);  // after the SWI
}

TEST_F(Cpu, InterruptsSyncAndCwai) {
  asm6809::Image image = load(R"(
        SYNC
        NOP
        CWAI #$EF
        NOP
handler NOP
        ORG $FFF8
        FDB handler
)");
  m->cc = CC_I;
  EXPECT_EQ(step(), 2);
  // SYNC takes 2 cycles and leaves waitState 1.
  EXPECT_EQ(m->waitState, 1u);
  EXPECT_EQ(step(), 1);  // waiting
  EXPECT_EQ(step(true), 2);  // masked request ends SYNC: the next instruction runs
  EXPECT_EQ(m->waitState, 0u);
  EXPECT_EQ(m->pc, 2u);
  // CWAI's operand 0xEF is ANDed into CC; the result keeps only E.
  EXPECT_EQ(step(), 16);  // CWAI clears I and stacks everything
  EXPECT_EQ(m->waitState, 2u);
  EXPECT_EQ(m->cc, CC_E);
  EXPECT_EQ(m->s, 0xCB00u - 12);
  EXPECT_EQ(step(), 1);
  EXPECT_EQ(step(true), 7 + 2);  // already stacked: 7, then the handler's NOP
  EXPECT_EQ(m->s, 0xCB00u - 12);
  EXPECT_EQ(m->cc & CC_I, CC_I);
  EXPECT_EQ(m->pc, uint32_t(image["HANDLER"]) + 1);
  // A request while running: 12 bytes stacked, 7 cycles, and the first instruction.
  m->pc = 4;
  m->cc = 0;
  EXPECT_EQ(step(true), 12 + 7 + 2);
  EXPECT_EQ(m->s, 0xCB00u - 24);
  EXPECT_EQ(m->cc, CC_E | CC_I);
  EXPECT_EQ(m->ram[0x300 - 24 + 10], 0x00);  // the interrupted PC, 0x0003
  EXPECT_EQ(m->ram[0x300 - 24 + 11], 0x04);
  // Masked and not waiting: nothing happens.
  m->pc = 4;
  // The interrupt just taken set I, so this request is masked and the NOP at 4 simply runs.
  EXPECT_EQ(step(true), 2);
  EXPECT_EQ(m->pc, 5u);
}

TEST_F(Cpu, TransfersAndExchanges) {
  // TFR with mixed sizes: from 8 to 16 bits the high byte is 0xFF, from 16 to 8 bits the low byte
  // is kept.
  load(" TFR A,X\n TFR X,B\n EXG A,DP\n TFR D,Y\n EXG X,PC");
  m->a = 0x12, m->b = 0x34, m->dp = 0x56;
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(m->x, 0xFF12u);  // an 8-bit register reads with the high byte 0xFF
  step();
  EXPECT_EQ(m->b, 0x12u);
  EXPECT_EQ(step(), 8);
  EXPECT_EQ(m->a, 0x56u);
  EXPECT_EQ(m->dp, 0x12u);
  step();
  // D is A:B, 0x56 and 0x12 after the EXG.
  EXPECT_EQ(m->y, 0x5612u);
  step();
  EXPECT_EQ(m->pc, 0xFF12u);
  // The EXG sits at 8, so X receives the PC after it, 10.
  EXPECT_EQ(m->x, 0x0Au);
  // Undefined codes: a message each, reading 0xFFFF, writes lost.
  testing::internal::CaptureStdout();
  m->cart[0] = 0x1F, m->cart[1] = 0x61;  // TFR 6,X
  m->cart[2] = 0x1E, m->cart[3] = 0x8F;  // EXG A,15
  m->pc = 0;
  EXPECT_EQ(step(), 6);
  EXPECT_EQ(m->x, 0xFFFFu);
  m->a = 0x44;
  EXPECT_EQ(step(), 8);
  // A receives the low byte of 0xFFFF; the write to code 15 is dropped.
  EXPECT_EQ(m->a, 0xFFu);
  // Register codes are printed in hex, so 15 shows as f.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "illegal exgtfr reg 6\nillegal exgtfr reg f\n");
}

TEST_F(Cpu, UndefinedOpcodesReportAndTakeNoCycles) {
  testing::internal::CaptureStdout();
  // 0x01 unknown on page 0, 0x10 0x00 and 0x11 0x20 unknown on pages 1 and 2, 0x87 unknown on page
  // 0, then 0x12 as a 2-cycle instruction.
  const uint8_t program[] = {0x01, 0x10, 0x00, 0x11, 0x20, 0x87, 0x12};
  std::memcpy(m->cart, program, sizeof program);
  m->pc = 0;
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(step(), 0);
  EXPECT_EQ(step(), 0);
  // 1 + 2 + 2 + 1 bytes for the four undefined opcodes.
  EXPECT_EQ(m->pc, 6u);  // the bytes read stay consumed
  EXPECT_EQ(step(), 2);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "unknown page-0 op code: 01\nunknown page-1 op code: 00\nunknown page-2 op code: 20\n"
            "unknown page-0 op code: 87\n");
}

}  // namespace
