// The two 6809 cores side by side: random bytes run from the same state on the
// Vectrex core and on the TO7 core must leave the same registers, condition
// codes, memory and data-sheet cycles after every instruction, except where
// the TO7 core departs on purpose.
//
// The Vectrex core is tied to its machine's address decoding, so the TO7 core
// runs over a second Vectrex machine through the same busRead/busWrite: code
// in the cartridge, data in the RAM, vectors in the BIOS, identical on both.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "emu/to7/cpu.hpp"
#include "emu/vectrex/machine.hpp"

namespace {

using velta::vectrex::Machine;
namespace to7 = velta::to7;

constexpr uint32_t CODE_END = 0x7FF0;  // instructions run from the cartridge only, with slack after

// The VIA answers where A12 is set in 0xC000-0xDFFF. Its registers change as
// they are read, so a run ends before an instruction that touches it.
bool selectsVia(uint32_t address) { return (address & 0xE000) == 0xC000 && (address & 0x1000); }

struct To7Bus {
  to7::CpuState cpu{};
  Machine* memory = nullptr;
  bool touchedVia = false;
  uint8_t read(uint32_t a) {
    touchedVia |= selectsVia(a);
    return velta::vectrex::busRead(*memory, a);
  }
  void write(uint32_t a, uint8_t v) {
    touchedVia |= selectsVia(a);
    velta::vectrex::busWrite(*memory, a, v);
  }
  const uint8_t* fetch(uint32_t pc) const { return memory->cart + pc; }
  uint8_t vector(uint32_t a) { return read(a); }
  void trap() {}
};
using To7 = to7::Core<To7Bus>;

// ---- the instructions both cores define ---------------------------------------

// Undefined on the MC6809, by page.
bool undefinedOpcode(int page, uint32_t op) {
  if (page == 1) {
    if (op >= 0x21 && op <= 0x2F) return false;
    switch (op) {
      case 0x3F: case 0x83: case 0x8C: case 0x8E: case 0x93: case 0x9C: case 0x9E: case 0x9F:
      case 0xA3: case 0xAC: case 0xAE: case 0xAF: case 0xB3: case 0xBC: case 0xBE: case 0xBF:
      case 0xCE: case 0xDE: case 0xDF: case 0xEE: case 0xEF: case 0xFE: case 0xFF: return false;
      default: return true;
    }
  }
  if (page == 2) {
    switch (op) {
      case 0x3F: case 0x83: case 0x8C: case 0x93: case 0x9C: case 0xA3: case 0xAC: case 0xB3: case 0xBC:
        return false;
      default: return true;
    }
  }
  uint32_t low = op & 0x0F;
  if (op < 0x80 && (op >> 4) != 1 && (op >> 4) != 2 && (op >> 4) != 3)  // the read-modify-write rows
    return low == 0x1 || low == 0x2 || low == 0x5 || low == 0xB || (low == 0xE && (op == 0x4E || op == 0x5E));
  switch (op) {
    case 0x14: case 0x15: case 0x18: case 0x1B: case 0x38: case 0x3E:
    case 0x87: case 0x8F: case 0xC7: case 0xCD: case 0xCF: return true;
    default: return false;
  }
}
bool indexedOpcode(int page, uint32_t op) {
  uint32_t row = op >> 4;
  return row == 0xA || row == 0xE || (page == 0 && (row == 0x6 || (op >= 0x30 && op <= 0x33)));
}
// Post-bytes with a meaning: all 5-bit offsets, and the listed ones.
bool definedPostByte(uint32_t post) {
  if (!(post & 0x80)) return true;
  switch (post & 0x1F) {
    case 0x07: case 0x0A: case 0x0E: case 0x0F: case 0x10: case 0x12: case 0x17: case 0x1A: case 0x1E:
      return false;
    default: return true;
  }
}

// ---- the documented departures of the TO7 core -----------------------------------
//
// The one place that lists them: keep it in step with the comment at the top
// of emu/to7/cpu.hpp.
enum class Check { FULL, NO_CYCLES, SKIP };

Check departure(int page, uint32_t op, uint32_t post) {
  if (undefinedOpcode(page, op)) return Check::SKIP;  // undefined opcodes, and the trap 0x02, do nothing
  if (page == 0 && (op == 0x13 || op == 0x3C)) return Check::SKIP;  // SYNC and CWAI neither wait nor push
  // A taken long branch costs no extra cycle: long branches are compared
  // without their cycles (the Vectrex core's own test counts them).
  if (page == 1 && op >= 0x21 && op <= 0x2F) return Check::NO_CYCLES;
  if (page == 0 && op == 0x3B) return Check::NO_CYCLES;  // RTI costs 6 whatever it pulls
  // EXG and TFR across sizes: the Vectrex core reads and writes them the same
  // way, so they are compared; unknown codes are left out as the Vectrex core
  // reports them on the console.
  if (page == 0 && (op == 0x1E || op == 0x1F)) {
    auto known = [](uint32_t code) { return code <= 5 || (code >= 8 && code <= 11); };
    if (!known(post >> 4) || !known(post & 0x0F)) return Check::SKIP;
  }
  return Check::FULL;
}
// An interrupt entry takes no cycle on the TO7 core and reads its vector
// straight from memory, which is the same memory here.
constexpr Check INTERRUPT_ENTRY = Check::NO_CYCLES;

// What to compare for the instruction at pc, or SKIP to end the run there.
Check checkAt(const Machine& m, uint32_t pc) {
  if (pc >= CODE_END) return Check::SKIP;
  const uint8_t* p = m.cart + pc;
  int page = p[0] == 0x10 ? 1 : p[0] == 0x11 ? 2 : 0;
  uint32_t op = p[page ? 1 : 0], post = p[page ? 2 : 1];
  if (indexedOpcode(page, op) && !undefinedOpcode(page, op) && !definedPostByte(post)) return Check::SKIP;
  return departure(page, op, post);
}

// ---- the two cores on one state ---------------------------------------------------

struct Registers {
  uint32_t a, b, x, y, u, s, pc, dp, cc;
  bool operator==(const Registers&) const = default;
};
Registers of(const Machine& m) { return {m.a, m.b, m.x, m.y, m.u, m.s, m.pc, m.dp, m.cc}; }
Registers of(const to7::CpuState& r) { return {r.a, r.b, r.x, r.y, r.u, r.s, r.pc, r.dp, to7::ccByte(r)}; }
std::string show(const Registers& r) {
  char text[128];
  std::snprintf(text, sizeof text, "A=%02X B=%02X X=%04X Y=%04X U=%04X S=%04X PC=%04X DP=%02X CC=%02X", r.a, r.b,
                r.x, r.y, r.u, r.s, r.pc, r.dp, r.cc);
  return text;
}
std::string bytesAt(const Machine& m, uint32_t pc) {
  char text[32];
  std::snprintf(text, sizeof text, "%02X %02X %02X %02X %02X", m.cart[pc], m.cart[pc + 1], m.cart[pc + 2],
                m.cart[pc + 3], m.cart[pc + 4]);
  return text;
}

constexpr int RUNS = 100000;

class Cpu6809Diff : public ::testing::Test {
 protected:
  void SetUp() override {
    std::mt19937 random(6809);
    uint8_t bios[velta::vectrex::BIOS_BYTES];
    std::vector<uint8_t> cart(velta::vectrex::CART_BYTES);
    for (auto& b : bios) b = uint8_t(random());
    for (auto& b : cart) b = uint8_t(random());
    // Every vector leads into the cartridge.
    for (uint32_t v = 0x1FF2; v < 0x2000; v += 2) bios[v] = uint8_t(random() & 0x7F);
    velta::vectrex::machineInit(*vec, bios, cart.data(), cart.size());
    velta::vectrex::machineInit(*mem, bios, cart.data(), cart.size());
    bus.memory = mem.get();
  }

  // Starts both cores from the same random registers and RAM: the pointers
  // and DP mostly in RAM, so that stores land where they can be compared.
  void start(std::mt19937& random) {
    velta::vectrex::machineReset(*vec);  // the VIA as it was, after a run that touched it
    velta::vectrex::machineReset(*mem);
    for (auto& b : vec->ram) b = uint8_t(random());
    std::memcpy(mem->ram, vec->ram, sizeof vec->ram);
    auto pointer = [&] { return random() % 4 ? 0xC800 + random() % 0x400 : random() & 0xFFFF; };
    vec->a = random() & 0xFF;
    vec->b = random() & 0xFF;
    vec->x = pointer();
    vec->y = pointer();
    vec->u = pointer();
    vec->s = pointer();
    vec->dp = random() % 4 ? 0xC8 + random() % 4 : random() & 0xFF;
    vec->cc = random() & 0xFF;
    vec->pc = random() % CODE_END;
    vec->waitState = 0;
    to7::CpuState& r = bus.cpu;
    r = to7::CpuState{};
    r.a = vec->a, r.b = vec->b, r.x = vec->x, r.y = vec->y, r.u = vec->u, r.s = vec->s;
    r.pc = vec->pc, r.dp = vec->dp;
    to7::setCcByte(r, vec->cc);
    bus.touchedVia = false;
  }

  // One instruction on both (an interrupt entry first when asked); false
  // when the run must end. Mismatches are reported with the run's number.
  bool step(bool interrupt, int run) {
    uint32_t pc = vec->pc;
    Registers before = of(*vec);
    Check check = interrupt ? INTERRUPT_ENTRY : checkAt(*vec, pc);
    if (interrupt) {
      uint32_t target = uint32_t(vec->bios[0x1FF8]) << 8 | vec->bios[0x1FF9];
      if (checkAt(*vec, target) != Check::FULL) return false;
    }
    if (check == Check::SKIP) return false;
    // The TO7 core first: a step that touches the VIA is not run on the other.
    if (interrupt) To7::irq(bus);
    uint32_t to7Cycles = To7::step(bus);
    if (bus.touchedVia) return false;
    int vecCycles = velta::vectrex::cpuStep(*vec, interrupt);
    Registers want = of(*vec), got = of(bus.cpu);
    bool cyclesAgree = check != Check::FULL || uint32_t(vecCycles) == to7Cycles;
    bool memoryAgrees = std::memcmp(vec->ram, mem->ram, sizeof vec->ram) == 0;
    if (want == got && cyclesAgree && memoryAgrees) return true;
    std::string where = "run " + std::to_string(run) + " at " + bytesAt(*vec, pc) + (interrupt ? " after an interrupt" : "") +
                        "\n  from " + show(before);
    EXPECT_EQ(show(want), show(got)) << where;
    if (!cyclesAgree) ADD_FAILURE() << "cycles " << vecCycles << " on the Vectrex core, " << to7Cycles << " on the TO7 core\n" << where;
    EXPECT_TRUE(memoryAgrees) << "RAM differs\n" << where;
    return false;
  }

  std::unique_ptr<Machine> vec = std::make_unique<Machine>();  // run by the Vectrex core
  std::unique_ptr<Machine> mem = std::make_unique<Machine>();  // the TO7 core's memory
  To7Bus bus;
};

TEST_F(Cpu6809Diff, RandomProgramsAgree) {
  std::mt19937 random(1982);
  int compared = 0, interrupts = 0;
  for (int run = 0; run < RUNS && !HasFailure(); run++) {
    start(random);
    for (int i = 0; i < 64; i++) {
      bool interrupt = !(vec->cc & velta::vectrex::CC_I) && random() % 16 == 0;
      if (!step(interrupt, run)) break;
      compared++;
      interrupts += interrupt;
    }
  }
  // Most runs end early (an undefined opcode, a jump out of the cartridge),
  // but enough instructions are compared to mean something.
  EXPECT_GT(compared, RUNS * 3);
  EXPECT_GT(interrupts, RUNS / 20);
}

}  // namespace
