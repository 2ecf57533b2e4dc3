// The Vectrex machine record and the operations on it: reset, running cycles,
// the one read and one write routine of the processor's bus, and the machine
// image. The package natives (vectrex.cpp) hold one record per Vectrex object.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velta::vectrex {

constexpr int32_t BEAM_WIDTH = 33000;
constexpr int32_t BEAM_HEIGHT = 41000;
constexpr int32_t CENTRE_X = 16500;
constexpr int32_t CENTRE_Y = 20500;
constexpr int32_t CLOCK_HZ = 1500000;
constexpr int32_t MAX_SEGMENTS = 50000;
constexpr size_t BIOS_BYTES = 8192;
constexpr size_t CART_BYTES = 32768;
constexpr size_t RAM_BYTES = 1024;
constexpr size_t IMAGE_BYTES = 42284;

// Condition code bits.
constexpr uint32_t CC_C = 0x01, CC_V = 0x02, CC_Z = 0x04, CC_N = 0x08, CC_I = 0x10, CC_H = 0x20, CC_F = 0x40, CC_E = 0x80;

struct Segment {
  int32_t x0, y0, x1, y1, z;
};

// The VIA and analog words in image order, each with the mask a restored
// value is cut to (~0u: a signed quantity that indexes nothing).
#define VECTREX_VIA_WORDS(F)                                                                              \
  F(psgLatch, 0xFu) F(ora, 0xFFu) F(orb, 0xFFu) F(ddra, 0xFFu) F(ddrb, 0xFFu) F(t1Counting, 1u)          \
  F(t1Armed, 1u) F(t1Counter, 0xFFFFu) F(t1LatchLow, 0xFFu) F(t1LatchHigh, 0xFFu) F(pb7Level, 0x80u)     \
  F(t2Counting, 1u) F(t2Armed, 1u) F(t2Counter, 0xFFFFu) F(t2LatchLow, 0xFFu) F(sr, 0xFFu)                \
  F(srCount, 0xFu) F(srClock, 0xFFu) F(srPhase, 1u) F(acr, 0xFFu) F(pcr, 0xFFu) F(ifr, 0xFFu) F(ier, 0x7Fu) \
  F(notZero, 1u) F(beamOnLevel, 1u) F(srOut, 1u) F(refHold, 0xFFu) F(dac, 0xFFu) F(yHold, 0xFFu)           \
  F(zHold, 0xFFu) F(pot0, 0xFFu) F(pot1, 0xFFu) F(pot2, 0xFFu) F(pot3, 0xFFu) F(compareValue, 0xFFu)       \
  F(compareBit, 0x20u) F(dx, ~0u) F(dy, ~0u) F(beamX, ~0u) F(beamY, ~0u) F(drawing, 1u) F(segX0, ~0u)      \
  F(segY0, ~0u) F(segX1, ~0u) F(segY1, ~0u) F(segDx, ~0u) F(segDy, ~0u) F(segZ, 0xFFu)

// The processor registers in image order, with their widths.
#define VECTREX_CPU_WORDS(F) \
  F(x, 0xFFFFu) F(y, 0xFFFFu) F(u, 0xFFFFu) F(s, 0xFFFFu) F(pc, 0xFFFFu) F(a, 0xFFu) F(b, 0xFFu) F(dp, 0xFFu) F(cc, 0xFFu) F(waitState, 3u)

// The whole machine: one flat record, allocated once. Registers hold their
// width's bits only; signed analog quantities are kept as 32-bit words.
struct Machine {
#define VECTREX_FIELD(name, mask) uint32_t name;
  VECTREX_CPU_WORDS(VECTREX_FIELD)
  uint8_t bios[BIOS_BYTES];
  uint8_t cart[CART_BYTES];
  uint8_t ram[RAM_BYTES];
  uint32_t psg[16];
  VECTREX_VIA_WORDS(VECTREX_FIELD)
#undef VECTREX_FIELD
  int32_t lineCount;
  // Within a run: cycles not yet given to the VIA and the beam, and how many
  // may be put off in all (see machineRun). Zero between runs.
  uint32_t pendingCycles, quietLimit;
  Segment lines[MAX_SEGMENTS];
};

// Fills the memories (cartridge cut to its area, the rest zero) and resets.
void machineInit(Machine& m, const uint8_t* bios, const uint8_t* cart, size_t cartBytes);
// The power-on state of everything but the memories.
void machineReset(Machine& m);
// Runs at least n cycles; the segments drawn are in lines[0, lineCount).
void machineRun(Machine& m, int64_t n);
// The VIA, the beam and the pulse lines for the given cycles, processor aside.
// Quiet stretches (no timer or shift event, a steady beam) run at once.
void machineTick(Machine& m, int cycles);
// The same, one cycle after the other: the definition the shortcut keeps to.
void machineTickEachCycle(Machine& m, int cycles);
// One instruction (or a waiting cycle) with the interrupt request line given;
// returns its cycles. Does not advance the VIA or the beam.
int cpuStep(Machine& m, bool irq);

// The image: IMAGE_BYTES written to out.
void machineSave(const Machine& m, uint8_t* out);
// Loads every field from an image of at least IMAGE_BYTES starting with
// "Vect", each cut to its width; false (machine untouched) otherwise.
bool machineLoad(Machine& m, const uint8_t* image, size_t bytes);

// The VIA's registers, as the bus sees them.
uint8_t viaRead(Machine& m, unsigned reg);
void viaWrite(Machine& m, unsigned reg, uint8_t v);

// The processor's bus.
[[gnu::always_inline]] inline uint8_t busRead(Machine& m, uint32_t address) {
  address &= 0xFFFF;
  if (address < 0x8000) return m.cart[address];
  if (address >= 0xE000) return m.bios[address & 0x1FFF];
  if (address < 0xC000) return 0xFF;
  if (address & 0x0800) return m.ram[address & 0x3FF];
  if (address & 0x1000) return viaRead(m, address & 0xF);
  return 0xFF;  // neither RAM nor VIA selected
}

[[gnu::always_inline]] inline void busWrite(Machine& m, uint32_t address, uint8_t v) {
  address &= 0xFFFF;
  if (address < 0xC000 || address >= 0xE000) return;
  if (address & 0x0800) m.ram[address & 0x3FF] = v;
  if (address & 0x1000) viaWrite(m, address & 0xF, v);
}

}  // namespace velta::vectrex
