// The TO7 family's 6809 core on flat memory: every 8-bit ALU result and flag
// against a reference model written from the data sheet's definitions,
// decimal adjust against decimal arithmetic, branches, addressing modes with
// their cycles, stack frames and the core's own departures.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "emu/to7/cpu.hpp"

namespace velta::to7 {
namespace {

// Plain 64 KiB memory with no devices. The 16 spare bytes let fetch return operand bytes for an
// instruction starting near 0xFFFF without running past the array.
struct FlatBus {
  CpuState cpu{};
  uint8_t mem[0x10000 + 16]{};
  // Counts calls of trap, which opcode 0x02 makes.
  int traps = 0;
  uint8_t read(uint32_t a) { return mem[a]; }
  void write(uint32_t a, uint8_t v) { mem[a] = v; }
  const uint8_t* fetch(uint32_t pc) const { return mem + pc; }
  uint8_t vector(uint32_t a) const { return mem[a]; }
  void trap() { traps++; }
};
using Flat = Core<FlatBus>;

// Condition code bits from bit 0 up: carry, overflow, zero, negative, IRQ mask, half carry, FIRQ
// mask and entire.
constexpr uint32_t C = 0x01, V = 0x02, Z = 0x04, N = 0x08, I = 0x10, H = 0x20, F = 0x40, E = 0x80;

class To7CpuTest : public ::testing::Test {
 protected:
  // Registers a test doesn't set keep their reset values.
  void SetUp() override { cpuReset(bus.cpu); }
  // Places code at `at` and runs one instruction from there.
  uint32_t run(std::vector<uint8_t> code, uint32_t at = 0x1000) {
    std::memcpy(bus.mem + at, code.data(), code.size());
    bus.cpu.pc = at;
    return Flat::step(bus);
  }
  uint32_t cc() const { return ccByte(bus.cpu); }
  FlatBus bus;
};

// ---- the reference model -----------------------------------------------------

struct Result {
  uint32_t value, cc;
};
// Z looks at the low byte only, so a 9-bit sum such as 0x100 counts as zero.
uint32_t nz(uint32_t r) { return (r & 0x80 ? N : 0) | ((r & 0xFF) == 0 ? Z : 0); }

// Binary operations on a and b with the incoming condition codes.
Result reference(uint8_t opcode, uint32_t a, uint32_t b, uint32_t cc) {
  uint32_t cin = cc & C, keep = cc & (E | F | H | I);
  auto add = [&](uint32_t carry) {
    uint32_t r = a + b + carry;
    uint32_t h = ((a & 0xF) + (b & 0xF) + carry) > 0xF ? H : 0;
    // Overflow on addition means the operands share a sign and the result's sign differs. 0x7F +
    // 0x01 = 0x80 sets V, N and H, but not C.
    uint32_t v = (~(a ^ b) & (a ^ r) & 0x80) ? V : 0;
    return Result{r & 0xFF, (keep & ~H) | h | nz(r) | v | (r > 0xFF ? C : 0)};
  };
  auto sub = [&](uint32_t borrow) {
    int r = int(a) - int(b) - int(borrow);
    // Overflow on subtraction means the operands differ in sign and the result's sign differs from
    // a. C is the borrow, seen as a negative int: 0x00 - 0x01 gives 0xFF with C and N.
    uint32_t v = ((a ^ b) & (a ^ uint32_t(r)) & 0x80) ? V : 0;
    return Result{uint32_t(r) & 0xFF, keep | nz(uint32_t(r)) | v | (r < 0 ? C : 0)};
  };
  auto logic = [&](uint32_t r) { return Result{r, keep | nz(r) | cin}; };
  switch (opcode) {
    case 0x80: return sub(0);
    // The compare and bit-test forms return a unchanged and take only the flags of the subtraction
    // or the and.
    case 0x81: return {a, sub(0).cc};
    case 0x82: return sub(cin);
    case 0x84: return logic(a & b);
    case 0x85: return {a, logic(a & b).cc};
    case 0x86: return logic(b);
    case 0x88: return logic(a ^ b);
    case 0x89: return add(cin);
    case 0x8A: return logic(a | b);
    case 0x8B: return add(0);
  }
  return {0, 0};
}

// Unary operations on A (inherent forms 0x40-0x4F).
Result referenceUnary(uint8_t opcode, uint32_t a, uint32_t cc) {
  uint32_t cin = cc & C, vin = cc & V, keep = cc & (E | F | H | I);
  auto bit = [](uint32_t x, int k) { return (x >> k) & 1; };
  switch (opcode) {
    case 0x40: {
      uint32_t r = (0x100 - a) & 0xFF;
      // NEG sets V only for 0x80, whose negation is itself, and sets C for any nonzero operand.
      return {r, keep | nz(r) | (a == 0x80 ? V : 0) | (a != 0 ? C : 0)};
    }
    // COM always sets C and clears V.
    case 0x43: return {~a & 0xFF, keep | nz(~a) | C};
    // The logical shift right leaves N clear, keeps the incoming V and moves bit 0 into C.
    case 0x44: return {a >> 1, keep | ((a >> 1) == 0 ? Z : 0) | vin | (a & 1)};
    case 0x46: {
      uint32_t r = (cin << 7) | (a >> 1);
      return {r, keep | nz(r) | vin | (a & 1)};
    }
    case 0x47: {
      uint32_t r = (a & 0x80) | (a >> 1);
      return {r, keep | nz(r) | vin | (a & 1)};
    }
    case 0x48: {
      uint32_t r = (a << 1) & 0xFF;
      // V is bit 7 xor bit 6, which shows the sign change the shift makes; bit 7 goes into C.
      return {r, keep | nz(r) | (bit(a, 7) ^ bit(a, 6) ? V : 0) | bit(a, 7)};
    }
    case 0x49: {
      uint32_t r = ((a << 1) | cin) & 0xFF;
      return {r, keep | nz(r) | (bit(a, 7) ^ bit(a, 6) ? V : 0) | bit(a, 7)};
    }
    case 0x4A: {
      uint32_t r = (a - 1) & 0xFF;
      // DEC and INC overflow only when crossing between 0x80 and 0x7F, and keep C.
      return {r, keep | nz(r) | (a == 0x80 ? V : 0) | cin};
    }
    case 0x4C: {
      uint32_t r = (a + 1) & 0xFF;
      return {r, keep | nz(r) | (a == 0x7F ? V : 0) | cin};
    }
    case 0x4D: return {a, keep | nz(a) | cin};
    // CLR leaves Z as the only flag set among N, Z, V and C.
    case 0x4F: return {0, keep | Z};
  }
  return {0, 0};
}

TEST_F(To7CpuTest, EveryBinaryAluResultAndFlagMatchesTheModel) {
  const uint8_t opcodes[] = {0x80, 0x81, 0x82, 0x84, 0x85, 0x86, 0x88, 0x89, 0x8A, 0x8B};
  for (uint8_t opcode : opcodes) {
    int failures = 0;
    for (uint32_t a = 0; a < 256; a++)
      for (uint32_t b = 0; b < 256; b++)
        for (uint32_t cin = 0; cin < 2; cin++) {
          // The flags that an operation leaves alone vary with the operands.
          uint32_t ccIn = cin | ((a ^ b) & 1 ? (H | N | V) : Z) | ((a + b) & 2 ? (E | I) : F);
          setCcByte(bus.cpu, ccIn);
          bus.cpu.a = a;
          // Every immediate form takes 2 cycles.
          EXPECT_EQ(run({opcode, uint8_t(b)}), 2u);
          Result want = reference(opcode, a, b, ccIn);
          // At most four mismatches are reported per opcode, while the loop still checks every
          // case.
          if ((bus.cpu.a != want.value || cc() != want.cc) && ++failures < 5)
            ADD_FAILURE() << std::hex << "op " << int(opcode) << " a " << a << " b " << b << " cc " << ccIn
                          << ": got " << bus.cpu.a << "/" << cc() << ", want " << want.value << "/" << want.cc;
        }
  }
}

TEST_F(To7CpuTest, EveryUnaryResultAndFlagMatchesTheModelOnAAndOnMemory) {
  const uint8_t opcodes[] = {0x40, 0x43, 0x44, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4C, 0x4D, 0x4F};
  for (uint8_t opcode : opcodes)
    for (uint32_t a = 0; a < 256; a++)
      for (uint32_t flags = 0; flags < 16; flags++) {
        // Bits 0 and 1 of flags set C and V. Bit 2 picks H | N or Z, and bit 3 picks E or F.
        uint32_t ccIn = (flags & 1 ? C : 0) | (flags & 2 ? V : 0) | (flags & 4 ? H | N : Z) | (flags & 8 ? E : F);
        Result want = referenceUnary(opcode, a, ccIn);
        setCcByte(bus.cpu, ccIn);
        bus.cpu.a = a;
        EXPECT_EQ(run({opcode}), 2u);
        ASSERT_EQ(bus.cpu.a, want.value) << std::hex << int(opcode) << " " << a;
        ASSERT_EQ(cc(), want.cc) << std::hex << int(opcode) << " " << a << " cc " << ccIn;
        // The extended form on memory: same result and flags, 7 cycles.
        setCcByte(bus.cpu, ccIn);
        bus.mem[0x2000] = uint8_t(a);
        // Adding 0x30 gives the extended form of the same operation, working on the byte at
        // 0x2000.
        EXPECT_EQ(run({uint8_t(opcode + 0x30), 0x20, 0x00}), 7u);
        ASSERT_EQ(bus.mem[0x2000], want.value) << std::hex << int(opcode) << " " << a;
        ASSERT_EQ(cc(), want.cc);
      }
}

// Decimal adjust after every addition of two decimal bytes, with and without carry.
TEST_F(To7CpuTest, DecimalAdjustGivesTheDecimalSum) {
  // Packs a number below 100 into two decimal digits: 47 becomes 0x47.
  auto bcd = [](uint32_t n) { return (n / 10) << 4 | (n % 10); };
  for (uint32_t x = 0; x < 100; x++)
    for (uint32_t y = 0; y < 100; y++)
      for (uint32_t cin = 0; cin < 2; cin++) {
        // C is bit 0, so only C is set from cin.
        setCcByte(bus.cpu, cin);
        bus.cpu.a = bcd(x);
        run({0x89, uint8_t(bcd(y))});  // ADCA #y
        run({0x19});                   // DAA
        uint32_t sum = x + y + cin;
        // For x = 58, y = 67 and cin = 1 the sum is 126: A must read 0x26 and C must be set.
        ASSERT_EQ(bus.cpu.a, bcd(sum % 100)) << x << "+" << y << "+" << cin;
        ASSERT_EQ(cc() & C, sum >= 100 ? C : 0) << x << "+" << y << "+" << cin;
        ASSERT_EQ(cc() & Z, sum % 100 == 0 ? Z : 0);
      }
}

TEST_F(To7CpuTest, MultiplyOverAllOperands) {
  for (uint32_t a = 0; a < 256; a++)
    for (uint32_t b = 0; b < 256; b++) {
      setCcByte(bus.cpu, N | V);
      bus.cpu.a = a;
      bus.cpu.b = b;
      ASSERT_EQ(run({0x3D}), 11u);
      uint32_t p = a * b;
      ASSERT_EQ(bus.cpu.a << 8 | bus.cpu.b, p);
      // MUL keeps the preset N and V, sets Z for a zero product and copies bit 7 of the low byte
      // into C. 0x10 * 0x10 = 0x100 leaves both C and Z clear.
      ASSERT_EQ(cc(), N | V | (p == 0 ? Z : 0) | (p & 0x80 ? C : 0));
    }
}

TEST_F(To7CpuTest, SixteenBitArithmeticMatchesTheModel) {
  std::mt19937 random(7);
  for (int k = 0; k < 200000; k++) {
    uint32_t a = random() & 0xFFFF, b = random() & 0xFFFF;
    // The first 16 rounds pair a from 0, 0x7FFF, 0xFFFE and 0x7FFD with b from 0, 0x5555, 0xAAAA
    // and 0xFFFF, to hit the carry and overflow edges.
    if (k < 16) a = ((k & 3) * 0x7FFF) & 0xFFFF, b = (k >> 2) * 0x5555;
    bool adding = k & 1;
    // H is preset and must survive, since the 16-bit operations leave it alone.
    setCcByte(bus.cpu, H);
    bus.cpu.a = a >> 8;
    bus.cpu.b = a & 0xFF;
    run({uint8_t(adding ? 0xC3 : 0x83), uint8_t(b >> 8), uint8_t(b)});  // ADDD / SUBD
    // In 64 bits, a carry out of the addition shows as a value above 0xFFFF and a borrow as a
    // negative value.
    int64_t wide = adding ? int64_t(a) + b : int64_t(a) - b;
    uint32_t r = uint32_t(wide) & 0xFFFF;
    uint32_t overflow = adding ? ~(a ^ b) & (a ^ r) & 0x8000 : (a ^ b) & (a ^ r) & 0x8000;
    uint32_t want = H | (r & 0x8000 ? N : 0) | (r == 0 ? Z : 0) | (overflow ? V : 0) |
                    ((adding ? wide > 0xFFFF : wide < 0) ? C : 0);
    ASSERT_EQ(bus.cpu.a << 8 | bus.cpu.b, r);
    ASSERT_EQ(cc(), want) << std::hex << a << (adding ? "+" : "-") << b;
    // CMPX sets the same flags as the subtraction and keeps X.
    if (!adding) {
      bus.cpu.x = a;
      setCcByte(bus.cpu, H);
      run({0x8C, uint8_t(b >> 8), uint8_t(b)});
      ASSERT_EQ(cc(), want);
      ASSERT_EQ(bus.cpu.x, a);
    }
  }
}

// Every short and long branch under every combination of N, Z, V and C.
TEST_F(To7CpuTest, BranchConditions) {
  for (uint32_t code = 0; code < 16; code++)
    for (uint32_t flags = 0; flags < 16; flags++) {
      bool c = flags & C, v = flags & V, z = flags & Z, n = flags & N;
      // Indexed by the opcode's low nibble: BRA, BRN, BHI, BLS, BCC, BCS, BNE, BEQ, BVC, BVS, BPL,
      // BMI, BGE, BLT, BGT, BLE.
      const bool taken[16] = {true,  false,  !(c || z), c || z, !c, c, !z, z, !v, v, !n, n,
                              n == v, n != v, !z && n == v, z || n != v};
      // C, V, Z and N are bits 0 to 3, so flags serves directly as the CC byte.
      setCcByte(bus.cpu, flags);
      run({uint8_t(0x20 + code), 0x10});
      // The offset 0x10 counts from 0x1002, the address after the 2-byte branch, giving 0x1012.
      ASSERT_EQ(bus.cpu.pc, taken[code] ? 0x1012u : 0x1002u) << code << " " << flags;
      if (code == 0) continue;  // 0x10 0x20 is no long branch
      setCcByte(bus.cpu, flags);
      // The long offset 0x0100 counts from 0x1004, giving 0x1104, and takes 5 cycles whether taken
      // or not.
      EXPECT_EQ(run({0x10, uint8_t(0x20 + code), 0x01, 0x00}), 5u);
      ASSERT_EQ(bus.cpu.pc, taken[code] ? 0x1104u : 0x1004u) << code << " " << flags;
    }
}

// Indexed addressing: the address each post-byte reaches, the bytes it takes
// and its extra cycles (LDA: 4 base cycles, 2 bytes).
TEST_F(To7CpuTest, IndexedModes) {
  struct Case {
    const char* name;
    std::vector<uint8_t> operand;  // post-byte and offset bytes
    uint32_t address, cycles, length, xAfter;
  };
  const uint32_t x = 0x3000;
  // B = 0xFE counts as -2, and D is 0x12FE. PC-relative offsets count from the address after the
  // whole instruction. The undefined post-byte 0x87 is expected to read address 0 and add no
  // cycles.
  const Case cases[] = {
      {",X", {0x84}, x, 4, 2, x},
      {"5-bit -16,X", {0x10}, x - 16, 5, 2, x},
      {"5-bit 15,X", {0x0F}, x + 15, 5, 2, x},
      {",X+", {0x80}, x, 6, 2, x + 1},
      {",X++", {0x81}, x, 7, 2, x + 2},
      {",-X", {0x82}, x - 1, 6, 2, x - 1},
      {",--X", {0x83}, x - 2, 7, 2, x - 2},
      {"B,X", {0x85}, x - 2, 5, 2, x},  // B = 0xFE
      {"A,X", {0x86}, x + 0x12, 5, 2, x},
      {"n8,X", {0x88, 0x80}, x - 0x80, 5, 3, x},
      {"n16,X", {0x89, 0x12, 0x34}, x + 0x1234, 8, 4, x},
      {"D,X", {0x8B}, x + 0x12FE, 8, 2, x},
      {"n8,PCR", {0x8C, 0x10}, 0x1003 + 0x10, 5, 3, x},
      {"n16,PCR", {0x8D, 0x10, 0x00}, 0x1004 + 0x1000, 9, 4, x},
      {"[,X]", {0x94}, 0x5678, 7, 2, x},
      {"[n16]", {0x9F, 0x30, 0x00}, 0x5678, 9, 4, x},
      {"undefined 0111", {0x87}, 0, 4, 2, x},
  };
  for (const Case& c : cases) {
    std::memset(bus.mem, 0, sizeof bus.mem);
    // 0x5678 is the pointer the indirect cases follow.
    bus.mem[0x3000] = 0x56;
    bus.mem[0x3001] = 0x78;
    // Written after the pointer, so for ,X the byte at 0x3000 becomes the target.
    bus.mem[c.address] = 0xA5;
    bus.cpu.x = x;
    bus.cpu.a = 0x12;
    bus.cpu.b = 0xFE;
    std::vector<uint8_t> code = {0xA6};
    code.insert(code.end(), c.operand.begin(), c.operand.end());
    EXPECT_EQ(run(code), c.cycles) << c.name;
    EXPECT_EQ(bus.cpu.a, 0xA5u) << c.name;
    EXPECT_EQ(bus.cpu.pc, 0x1000 + c.length) << c.name;
    EXPECT_EQ(bus.cpu.x, c.xAfter) << c.name;
  }
  // The other index registers by bits 5 and 6.
  bus.cpu.y = 0x2000;
  bus.cpu.u = 0x2100;
  bus.cpu.s = 0x2200;
  for (uint32_t k = 1; k < 4; k++) {
    bus.mem[0x2000 + (k - 1) * 0x100] = uint8_t(k);
    // Bits 5 and 6 of the post-byte pick Y, U or S for k = 1, 2 or 3; each points at a byte
    // holding k.
    run({0xA6, uint8_t(0x84 | k << 5)});
    EXPECT_EQ(bus.cpu.a, k);
  }
}

// The addressing mode steps the register before the instruction uses it:
// a store or compare of the index register itself sees the stepped value.
TEST_F(To7CpuTest, StoreAndCompareOfTheSteppedIndexRegister) {
  CpuState& r = bus.cpu;
  r.x = 0x2000;
  run({0xAF, 0x81});  // STX ,X++
  EXPECT_EQ(r.x, 0x2002u);
  // The stored value is 0x2002, X after the increment, not the 0x2000 used as the address.
  EXPECT_EQ(bus.mem[0x2000] << 8 | bus.mem[0x2001], 0x2002);
  r.u = 0x3002;
  run({0xEF, 0xC3});  // STU ,--U
  EXPECT_EQ(r.u, 0x3000u);
  EXPECT_EQ(bus.mem[0x3000] << 8 | bus.mem[0x3001], 0x3000);
  r.s = 0x4000;
  run({0x10, 0xEF, 0xE1});  // STS ,S++
  EXPECT_EQ(bus.mem[0x4000] << 8 | bus.mem[0x4001], 0x4002);
  bus.mem[0x5000] = 0x50, bus.mem[0x5001] = 0x02;
  r.y = 0x5000;
  // Both sides are 0x5002, so the compare sets Z and clears C.
  run({0x10, 0xAC, 0xA1});  // CMPY ,Y++: 0x5002 against 0x5002
  EXPECT_EQ(cc() & (Z | C), Z);
}

TEST_F(To7CpuTest, PushAndPullTheWholeRegisterFile) {
  CpuState& r = bus.cpu;
  r.s = 0x8000;
  r.pc = 0x1000;
  r.u = 0x1111, r.y = 0x2222, r.x = 0x3333, r.dp = 0x44, r.b = 0x55, r.a = 0x66;
  setCcByte(r, 0x0F);
  // Post-byte 0xFF stacks all 12 bytes, one cycle each on top of 5.
  EXPECT_EQ(run({0x34, 0xFF}), 17u);  // base 5 + 12
  EXPECT_EQ(r.s, 0x8000u - 12);
  // From the lowest address: CC, A, B, DP, X, Y, U, then PC = 0x1002, the address after the push.
  const uint8_t frame[12] = {0x0F, 0x66, 0x55, 0x44, 0x33, 0x33, 0x22, 0x22, 0x11, 0x11, 0x10, 0x02};
  EXPECT_EQ(std::memcmp(bus.mem + r.s, frame, 12), 0);
  r.a = r.b = r.dp = r.x = r.y = r.u = 0;
  setCcByte(r, 0);
  // Post-byte 0x7F pulls ten bytes and leaves the PC word, so S ends 2 short of 0x8000.
  EXPECT_EQ(run({0x35, 0x7F}, 0x1200), 15u);  // everything but PC
  EXPECT_EQ(r.a, 0x66u);
  EXPECT_EQ(r.u, 0x1111u);
  EXPECT_EQ(cc(), 0x0Fu);
  EXPECT_EQ(r.s, 0x8000u - 2);
}

TEST_F(To7CpuTest, RtiAfterSwiRestoresEverythingAndAFrameWithoutEOnlyCcAndPc) {
  CpuState& r = bus.cpu;
  bus.mem[0xFFFA] = 0x20;
  bus.mem[0xFFFB] = 0x00;
  bus.mem[0x2000] = 0x3B;  // RTI
  r.s = 0x8000;
  r.a = 1, r.b = 2, r.dp = 3, r.x = 0x404, r.y = 0x505, r.u = 0x606;
  setCcByte(r, N | C);
  // SWI takes its vector from 0xFFFA, stacks the whole frame with E set, then sets F and I.
  EXPECT_EQ(run({0x3F}), 19u);
  EXPECT_EQ(r.pc, 0x2000u);
  EXPECT_EQ(cc(), E | F | I | N | C);
  r.a = r.b = r.dp = r.x = r.y = r.u = 0;
  EXPECT_EQ(Flat::step(bus), 6u);
  EXPECT_EQ(r.pc, 0x1001u);
  EXPECT_EQ(cc(), E | N | C);
  EXPECT_EQ(r.a + r.b + r.dp, 6u);
  EXPECT_EQ(r.x + r.y + r.u, 0x404u + 0x505 + 0x606);
  EXPECT_EQ(r.s, 0x8000u);
  // PSHS PC,CC with E clear, then RTI pulls those two only.
  setCcByte(r, Z);
  // Post-byte 0x81 stacks only PC and CC, and CC = Z has E clear.
  run({0x34, 0x81});
  r.a = 9;
  run({0x3B}, 0x1400);
  // RTI returns to 0x1002, the address the push stacked; A keeps 9.
  EXPECT_EQ(r.pc, 0x1002u);
  EXPECT_EQ(cc(), Z);
  EXPECT_EQ(r.a, 9u);
  EXPECT_EQ(r.s, 0x8000u);
}

TEST_F(To7CpuTest, SoftwareInterruptsTwoAndThreeSetOnlyE) {
  bus.mem[0xFFF4] = 0x24;
  // Only the vectors' high bytes are set; their low bytes stay 0 from the zeroed memory.
  bus.mem[0xFFF2] = 0x23;
  run({0x10, 0x3F});
  EXPECT_EQ(bus.cpu.pc, 0x2400u);
  EXPECT_EQ(cc(), E);
  setCcByte(bus.cpu, 0);
  EXPECT_EQ(run({0x11, 0x3F}), 20u);
  EXPECT_EQ(bus.cpu.pc, 0x2300u);
  EXPECT_EQ(cc(), E);
}

TEST_F(To7CpuTest, InterruptEntryPushesAllAndMasks) {
  bus.mem[0xFFF8] = 0x30;
  bus.mem[0xFFF9] = 0x00;
  bus.cpu.pc = 0x1234;
  bus.cpu.s = 0x8000;
  Flat::irq(bus);
  EXPECT_EQ(bus.cpu.pc, 0x3000u);
  EXPECT_EQ(bus.cpu.s, 0x8000u - 12);
  EXPECT_EQ(cc(), E | I);
  EXPECT_EQ(bus.mem[0x8000 - 12], E);  // CC pushed with E set
}

// The departures from the published processor.
TEST_F(To7CpuTest, TrapUndefinedOpcodesSyncAndCwai) {
  // Opcode 0x02 calls trap, takes 1 cycle and moves PC past itself.
  EXPECT_EQ(run({0x02}), 1u);
  EXPECT_EQ(bus.traps, 1);
  EXPECT_EQ(bus.cpu.pc, 0x1001u);
  for (uint8_t op : {0x01, 0x14, 0x15, 0x38, 0x3E, 0x41, 0x87, 0xCF}) {
    EXPECT_EQ(run({op}), 1u) << int(op);
    EXPECT_EQ(bus.cpu.pc, 0x1001u) << int(op);
  }
  // An undefined page-1 opcode covers only the prefix: 0x00 runs next as NEG direct.
  bus.mem[0x0005] = 1;
  // Only the 0x10 prefix is consumed. 0x00 0x05 then runs as NEG on $05, turning 1 into 0xFF.
  EXPECT_EQ(run({0x10, 0x00, 0x05}), 1u);
  EXPECT_EQ(bus.cpu.pc, 0x1001u);
  EXPECT_EQ(Flat::step(bus), 6u);
  EXPECT_EQ(bus.mem[0x0005], 0xFF);
  EXPECT_EQ(run({0x11, 0x8E}), 1u);
  EXPECT_EQ(bus.cpu.pc, 0x1001u);
  setCcByte(bus.cpu, 0xFF);
  // CWAI takes 20 cycles and goes straight on without waiting or changing CC.
  EXPECT_EQ(run({0x3C, 0x00}), 20u);  // CWAI: no flag changes
  EXPECT_EQ(cc(), 0xFFu);
  EXPECT_EQ(bus.cpu.pc, 0x1002u);
  EXPECT_EQ(run({0x13}), 4u);
  EXPECT_EQ(run({0x10, 0x21, 0x12, 0x34}), 5u);  // LBRN
  EXPECT_EQ(bus.cpu.pc, 0x1004u);
}

TEST_F(To7CpuTest, TransfersExchangesAndLoadEffectiveAddress) {
  CpuState& r = bus.cpu;
  r.x = 0x1234;
  r.y = 0x5678;
  // The high nibble of the post-byte names the source and the low nibble the destination.
  run({0x1E, 0x12});  // EXG X,Y
  EXPECT_EQ(r.x, 0x5678u);
  EXPECT_EQ(r.y, 0x1234u);
  r.a = 0x9A;
  run({0x1F, 0x8B});  // TFR A,DP
  EXPECT_EQ(r.dp, 0x9Au);
  run({0x1F, 0x8A});  // TFR A,CC
  EXPECT_EQ(cc(), 0x9Au);
  run({0x1F, 0x81});  // TFR A,X: 8-bit reads as 0xFF00 + value
  // Moving 8-bit A into 16-bit X fills the high byte with 0xFF: 0x9A becomes 0xFF9A.
  EXPECT_EQ(r.x, 0xFF9Au);
  setCcByte(r, 0);
  // 0x1F is the 5-bit offset -1 on X. LEAX sets Z from its result: clear for 0xFF99, set when X =
  // 1 becomes 0.
  run({0x30, 0x1F});  // LEAX -1,X
  EXPECT_EQ(r.x, 0xFF99u);
  EXPECT_EQ(cc() & Z, 0u);
  r.x = 1;
  run({0x30, 0x1F});
  EXPECT_EQ(cc() & Z, Z);
  r.b = 0x80;
  run({0x1D});  // SEX
  EXPECT_EQ(r.a, 0xFFu);
  EXPECT_EQ(cc() & N, N);
  r.b = 0xF0, r.x = 0x10;
  run({0x3A});  // ABX is unsigned
  // B is added unsigned: 0x10 + 0xF0 = 0x100, not 0x10 - 16.
  EXPECT_EQ(r.x, 0x100u);
  setCcByte(r, 0);
  run({0x1A, 0x55});  // ORCC
  EXPECT_EQ(cc(), 0x55u);
  run({0x1C, 0xF0});  // ANDCC
  EXPECT_EQ(cc(), 0x50u);
}

TEST_F(To7CpuTest, CallsAndReturns) {
  CpuState& r = bus.cpu;
  r.s = 0x8000;
  EXPECT_EQ(run({0xBD, 0x20, 0x00}), 8u);  // JSR $2000
  EXPECT_EQ(r.pc, 0x2000u);
  // The return address 0x1003 is pushed high byte first, ending at 0x7FFE.
  EXPECT_EQ(bus.mem[0x7FFE] << 8 | bus.mem[0x7FFF], 0x1003);
  EXPECT_EQ(run({0x39}, 0x2000), 5u);
  EXPECT_EQ(r.pc, 0x1003u);
  // 0xFFFD is -3, counted from 0x1003, so the call lands back on itself.
  EXPECT_EQ(run({0x17, 0xFF, 0xFD}), 9u);  // LBSR to itself
  EXPECT_EQ(r.pc, 0x1000u);
  EXPECT_EQ(run({0x8D, 0x02}), 7u);  // BSR
  EXPECT_EQ(r.pc, 0x1004u);
  r.dp = 0x12;
  // Direct mode takes its high byte from DP: 0x12 with 0x34 gives 0x1234.
  run({0x0E, 0x34});  // JMP direct
  EXPECT_EQ(r.pc, 0x1234u);
}

}  // namespace
}  // namespace velta::to7
