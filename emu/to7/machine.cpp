// The three machines: memory maps, input/output registers, video, sound,
// input devices and the run loop.
#include "emu/to7/machine.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace velta::to7 {

namespace {

// Each model has a 64-byte register window starting at one of these bases; readSlow and writeSlow
// send the addresses from base to base + 0x3F to the register handlers below.
constexpr uint32_t TO_IO = 0xE7C0, MO5_IO = 0xA7C0;

uint32_t ioBase(const To7Machine* m) { return m->isMo5 ? MO5_IO : TO_IO; }

// The PC that machineReset sets; any model other than TO7 and TO770 gets 0xF003.
uint32_t startAddress(int32_t model) {
  return model == MODEL_TO7 ? 0xEF26 : model == MODEL_TO770 ? 0xF98D : 0xF003;
}

// ---- video --------------------------------------------------------------------

uint32_t colour(uint32_t c, bool pastel) {
  // Bit 0 gives full red, bit 1 full green and bit 2 full blue. Pastel ORs in 0x808080, except
  // that index 7 becomes 0xFF8000. For example, c = 5 gives 0xFF00FF, or 0xFF80FF in pastel.
  uint32_t v = (c & 1 ? 0xFF0000u : 0) | (c & 2 ? 0x00FF00u : 0) | (c & 4 ? 0x0000FFu : 0);
  if (pastel) v = c == 7 ? 0xFF8000u : v | 0x808080u;
  return v;
}

// The form plane sits at 0x0000 on the MO5 and at 0x4000 otherwise. The colour plane is always at
// memory[0x10000 + index], above the 64 KB map.
uint32_t formPlane(const To7Machine* m) { return m->isMo5 ? 0x0000 : 0x4000; }

// One plane byte is eight pixels. The most significant bit is leftmost, and a set bit takes the
// foreground colour of the matching colour byte. For example, form 0xA0 lights pixels 0 and 2.
void redraw(To7Machine* m, uint32_t index) {
  if (index >= 8000) return;  // plane bytes past the display area are not shown
  uint32_t form = m->memory[formPlane(m) + index];
  uint32_t shade = m->memory[0x10000 + index];
  uint32_t fg = m->foreground[shade], bg = m->background[shade];
  uint32_t* out = m->screen + m->pixelOffset[index];
  for (int bit = 0; bit < 8; bit++) out[bit] = (form << bit) & 0x80 ? fg : bg;
}

void videoWrite(To7Machine* m, uint32_t index, uint8_t v) {
  // Bit 0 of the select register sends the byte to the form plane; otherwise it goes to the colour
  // plane.
  uint32_t select = m->memory[m->isMo5 ? 0xA7C0 : 0xE7C3];  // bit 0: the form plane
  if (select & 1)
    m->memory[formPlane(m) + index] = v;
  else
    m->memory[0x10000 + index] = m->model == MODEL_TO7 ? v | 0xC0 : v;
  redraw(m, index);
}

// TO7 takes bits 4-6 and is never pastel. TO770 takes bits 4-6 and is pastel when bit 2 is clear.
// MO5 takes bits 1-3 and is pastel when bit 4 is set.
uint32_t borderColour(const To7Machine* m) {
  uint32_t b = uint32_t(m->borderRegister);
  switch (m->model) {
    case MODEL_TO7: return colour(b >> 4 & 7, false);
    case MODEL_TO770: return colour(b >> 4 & 7, !(b & 4));
    default: return colour(b >> 1 & 7, b & 0x10);
  }
}

void borderWrite(To7Machine* m, uint8_t v) {
  // The mask keeps only the bits borderColour reads. Writes that change other bits of the shared
  // register then skip the full border repaint.
  int32_t mask = m->model == MODEL_TO7 ? 0x70 : m->model == MODEL_TO770 ? 0x74 : 0x1E;
  int32_t masked = v & mask;
  if (masked == m->borderRegister) return;
  m->borderRegister = masked;
  paintBorder(m);
}

// ---- sound --------------------------------------------------------------------

void soundWrite(To7Machine* m, bool high) {
  // Output runs at 882 bytes per 10000 cycles, clamped to the buffer. The old level fills
  // everything from audioFill up to now before the new level (+16 or 0xF0) takes over. For
  // example, runCycles = 10000 fills up to byte 882.
  int64_t position = std::min(m->runCycles * 882 / 10000, m->audioLength);
  if (m->audio && position > m->audioFill) std::memset(m->audio + m->audioFill, m->level, size_t(position - m->audioFill));
  m->audioFill = std::max(m->audioFill, position);
  m->level = high ? 16 : uint8_t(-16);
}

// ---- keyboard -----------------------------------------------------------------

// The keys of column `column` held now, as a row mask.
uint32_t heldRows(const To7Machine* m, uint32_t column) {
  // A key code holds its column in bits 4-15 and its row in bits 0-2, and -1 marks an empty slot.
  // For example, 0x10035 is column 3, row 5, which sets bit 5.
  uint32_t rows = 0;
  for (int32_t code : m->pressedKeys) {
    if (code < 0) continue;
    if (uint32_t((code >> 4) & 0xFFF) == column) rows |= 1u << (code & 7);
  }
  return rows;
}

// The result is active low. TO7 merges every column whose bOut bit is clear. Other models scan the
// single column 7 - (bOut & 7), so bOut = 2 scans column 5.
uint32_t scanKeys(To7Machine* m) {
  uint32_t keys = 0xFF;
  if (m->model == MODEL_TO7) {
    for (uint32_t c = 0; c < 8; c++)
      if (!(m->system.bOut & (1 << c))) keys &= ~heldRows(m, c);
  } else {
    keys &= ~heldRows(m, 7 - (m->system.bOut & 7));
  }
  return keys & 0xFF;
}

// ---- registers ----------------------------------------------------------------

uint8_t adapterRead(uint8_t direction, int32_t out, int32_t in) {
  // Each direction bit set takes that bit from the output latch; a clear bit takes it from the
  // input. For example, direction 0x0F, out 0xAB and in 0x5C give 0x5B.
  return uint8_t((direction & out) | (~direction & in));
}

uint8_t videoPosition(const To7Machine* m, uint32_t reg) {
  uint32_t p = uint32_t(m->framePosition), t = m->totalCycles;
  switch (reg) {
    case 4: return uint8_t(p >> 5);
    case 5: return uint8_t(((t << 2) & 7) | ((t >> 2) & 1) | (((p >> 3) << 6) & 0xFF) | (t & 2));
    case 6: return uint8_t(((t & ~7u) | ((((p >> 3) - 1) & 7) < 5 ? 4 : 0)) << 4);
    // Register 7, and any unhandled number, reads 0x80 while the frame position is in 2560..15359
    // and 0 otherwise.
    default: return p >= 2560 && p <= 15359 ? 0x80 : 0;
  }
}

// The adapter ports come as data registers at C8/C9 and CC/CD with control registers at CA/CB and
// CE/CF. While control bit 2 is clear, a data address reads its stored byte. While it is set, the
// stored byte acts as the direction mask.
uint8_t readToRegister(To7Machine* m, uint32_t a) {
  uint8_t* mem = m->memory;
  switch (a) {
    case 0xE7C0: return 0x81;
    case 0xE7C8:
      if (!(mem[0xE7CA] & 4)) return mem[a];
      // The scan is redone on every read and kept in keyScan.
      m->keyScan = int32_t(scanKeys(m));
      return adapterRead(mem[a], m->system.aOut, m->keyScan);
    case 0xE7C9:
      // On the TO770, port B data ignores the control bit.
      if (!m->isTo770 && !(mem[0xE7CB] & 4)) return mem[a];
      return adapterRead(mem[a], m->system.bOut, m->system.bIn);
    // Control reads take bit 7 from the adapter's flag word and the other bits from the stored
    // byte.
    case 0xE7CA: return uint8_t((mem[a] & 0x7F) | (m->system.aFlags & 0x80));
    case 0xE7CB: return uint8_t((mem[a] & 0x7F) | (m->system.bFlags & 0x80));
    case 0xE7CC: return mem[0xE7CE] & 4 ? adapterRead(mem[a], m->game.aOut, m->game.aIn) : mem[a];
    case 0xE7CD: return mem[0xE7CF] & 4 ? adapterRead(mem[a], m->game.bOut, m->game.bIn) : mem[a];
    case 0xE7CE: return uint8_t((mem[a] & 0x7F) | (m->game.aFlags & 0x80));
    case 0xE7CF: return uint8_t((mem[a] & 0x7F) | (m->game.bFlags & 0x80));
    case 0xE7E4: case 0xE7E5: case 0xE7E6: case 0xE7E7:
      return m->isTo770 ? videoPosition(m, a & 7) : mem[a];
    default: return mem[a];
  }
}

uint8_t readMo5Register(To7Machine* m, uint32_t a) {
  uint8_t* mem = m->memory;
  switch (a) {
    // Bit 7 is set whenever a cassette image is attached.
    case 0xA7C0: return uint8_t((m->mo5PortA & 0x7F) | (m->cassette ? 0x80 : 0));
    case 0xA7C1: {
      // Port B picks one key: column 7 - bits 4-6 and row bits 1-3. Bit 7 reads 0 when that key is
      // held. For example, 0x36 tests column 4, row 3.
      uint32_t column = 7 - ((m->mo5PortB >> 4) & 7), row = (m->mo5PortB >> 1) & 7;
      bool pressed = heldRows(m, column) & (1u << row);
      return uint8_t((m->mo5PortB & 0x7F) | (pressed ? 0 : 0x80));
    }
    case 0xA7C2: return uint8_t(m->mo5RegC2);
    case 0xA7C3: return uint8_t(m->mo5RegC3);
    case 0xA7CC: return mem[0xA7CE] & 4 ? adapterRead(mem[a], m->game.aOut, m->game.aIn) : mem[a];
    case 0xA7CD: return mem[0xA7CF] & 4 ? adapterRead(mem[a], m->game.bOut, m->game.bIn) : mem[a];
    case 0xA7E4: case 0xA7E5: case 0xA7E6: case 0xA7E7: return videoPosition(m, a & 7);
    default: return mem[a];
  }
}

void writeToRegister(To7Machine* m, uint32_t a, uint8_t v) {
  uint8_t* mem = m->memory;
  switch (a) {
    case 0xE7C1:
      mem[a] = v;
      // Bit 3 of this register is the sound level.
      soundWrite(m, v & 8);
      break;
    case 0xE7C3: {
      // mapPages reads bit 0 to place the plane, so the pages are only rebuilt when that bit
      // flips. Bit 7 always reads back set.
      bool planeChanged = (mem[a] ^ v) & 1;
      mem[a] = v | 0x80;
      if (planeChanged) mapPages(m);
      borderWrite(m, v);
      break;
    }
    case 0xE7C8:
      // With control bit 2 set, the byte goes to the output latch; otherwise it is stored as the
      // direction mask.
      if (mem[0xE7CA] & 4)
        m->system.aOut = v;
      else
        mem[a] = v;
      break;
    case 0xE7C9:
      if (mem[0xE7CB] & 4) {
        m->system.bOut = v;
      } else {
        mem[a] = v;
        // On the TO770 the stored byte is the RAM bank register that mapPages and writeSlow read.
        if (m->isTo770) mapPages(m);
      }
      break;
    case 0xE7CC:
      if (mem[0xE7CE] & 4)
        m->game.aOut = v;
      else
        mem[a] = v;
      break;
    case 0xE7CD:
      if (mem[0xE7CF] & 4)
        m->game.bOut = v;
      else
        mem[a] = v;
      break;
    default: mem[a] = v;
  }
}

void writeMo5Register(To7Machine* m, uint32_t a, uint8_t v) {
  uint8_t* mem = m->memory;
  switch (a) {
    case 0xA7C0: {
      // Bits 5 and 7 survive the write, and bit 5 is where machinePencil puts the button. The
      // merged byte is stored so that mapPages sees the plane bit.
      m->mo5PortA = (m->mo5PortA & 0xA0) | (v & 0x5F);
      bool planeChanged = (mem[a] ^ v) & 1;
      mem[a] = uint8_t(m->mo5PortA);
      if (planeChanged) mapPages(m);
      borderWrite(m, v);
      break;
    }
    case 0xA7C1:
      m->mo5PortB = v & 0x7F;
      mem[a] = v;
      // Bit 0 of port B is the sound level.
      soundWrite(m, v & 1);
      break;
    case 0xA7C2: m->mo5RegC2 = (m->mo5RegC2 & 0x80) | (v & 0x7F); break;
    case 0xA7C3: m->mo5RegC3 = (m->mo5RegC3 & 0x80) | (v & 0x7F); break;
    case 0xA7CB:
      mem[a] = v & 0x0F;
      // Bit 2 selects a 16 KB bank at 0x12000 + (v & 3) * 0x4000, so v = 6 gives 0x1A000. Without
      // bit 2 the window shows plain memory at 0xB000. mapPages reads bit 3 as write enable.
      m->mo5Window = v & 4 ? 0x12000 + (v & 3) * 0x4000 : 0xB000;
      mapPages(m);
      break;
    case 0xA7CC:
      // Unlike the TO ports, the byte is always stored as well.
      if (mem[0xA7CE] & 4) m->game.aOut = v;
      mem[a] = v;
      break;
    case 0xA7CD:
      if (mem[0xA7CF] & 4) m->game.bOut = v;
      mem[a] = v;
      break;
    default: mem[a] = v;
  }
}

}  // namespace

// ---- the memory map: what the page tables leave to it ---------------------------

uint8_t To7Machine::readSlow(uint32_t a) {
  uint32_t io = ioBase(this);
  // mapPages leaves the register page unmapped for reads. Addresses in that page but outside the
  // window read plain memory.
  if (a < io || a >= io + 0x40) return memory[a];
  return isMo5 ? readMo5Register(this, a) : readToRegister(this, a);
}

void To7Machine::writeSlow(uint32_t a, uint8_t v) {
  if (isMo5) {
    if (a < 0x2000)
      videoWrite(this, a, v);
    else if (a >= MO5_IO && a < MO5_IO + 0x40)
      writeMo5Register(this, a, v);
    // Any other MO5 address written through here is dropped.
    return;  // the rest is read-only here
  }
  if (a < 0x4000) {
    // Writes below 0x4000 select a 16 KB cartridge bank from the low two address bits, masked to
    // the cartridge size. For example, size 0x8000 and a & 3 = 3 give 0xC000 & 0x7FFF = 0x4000.
    int32_t bank = (cartridgeSize - 1) & int32_t((a & 3) * 0x4000);
    if (bank != cartridgeBank) {
      cartridgeBank = bank;
      mapPages(this);
    }
  } else if (a < 0x6000) {
    videoWrite(this, a - 0x4000, v);
  } else if (a <= uint32_t(ramTop)) {
    // TO7/70 banked RAM at 0xA000-0xDFFF
    uint8_t bank = memory[0xE7C9];
    // Bit 3 writes the low copy and bit 4 the copy 0x8000 higher, and both can be set at once.
    if (bank & 0x08) memory[a] = v;
    if (bank & 0x10) memory[a + 0x8000] = v;
  } else if (a >= TO_IO && a < TO_IO + 0x40) {
    writeToRegister(this, a, v);
  }
}

// Every page starts reading flat memory with no direct write pointer, leaving the write to
// writeSlow. This must be rerun after any change to the plane bit, cartridge bank, TO770 bank
// register or MO5 window.
void mapPages(To7Machine* m) {
  uint8_t* mem = m->memory;
  for (uint32_t p = 0; p < 256; p++) {
    m->readPage[p] = mem + p * 256;
    m->writePage[p] = nullptr;
  }
  if (m->isMo5) {
    uint8_t* plane = mem[MO5_IO] & 1 ? mem : mem + 0x10000;
    for (uint32_t p = 0x00; p < 0x20; p++) m->readPage[p] = plane + p * 256;
    for (uint32_t p = 0x20; p < 0xA0; p++) m->writePage[p] = mem + p * 256;
    m->readPage[0xA7] = nullptr;
    // The window takes direct writes only when a bank is selected and bit 3 of 0xA7CB is set.
    bool writable = m->mo5Window != 0xB000 && (mem[0xA7CB] & 8);
    for (uint32_t p = 0xB0; p < 0xF0; p++) {
      m->readPage[p] = mem + m->mo5Window + (p - 0xB0) * 256;
      if (writable) m->writePage[p] = m->readPage[p];
    }
  } else {
    for (uint32_t p = 0x00; p < 0x40; p++) m->readPage[p] = m->cartridge + m->cartridgeBank + p * 256;
    uint8_t* plane = mem[0xE7C3] & 1 ? mem + 0x4000 : mem + 0x10000;
    for (uint32_t p = 0x40; p < 0x60; p++) m->readPage[p] = plane + (p - 0x40) * 256;
    // Pages 0x60 up to ramTop >> 8 (0xBF on the TO7, 0xDF on the TO770) take direct writes.
    for (uint32_t p = 0x60; p <= uint32_t(m->ramTop) >> 8; p++) m->writePage[p] = mem + p * 256;
    if (m->isTo770) {
      uint8_t bank = mem[0xE7C9];
      for (uint32_t p = 0xA0; p < 0xE0; p++) {
        m->readPage[p] = mem + p * 256 + (bank & 0x10 ? 0x8000 : 0);
        // A direct write pointer exists only when bit 3 is set and bit 4 clear. Every other bank
        // setting leaves the write to writeSlow.
        m->writePage[p] = (bank & 0x18) == 0x08 ? mem + p * 256 : nullptr;
      }
    }
    m->readPage[0xE7] = nullptr;
  }
  // Instruction fetch never meets a null page: unmapped pages fall back to flat memory.
  for (uint32_t p = 0; p < 256; p++) m->fetchPage[p] = m->readPage[p] ? m->readPage[p] : mem + p * 256;
}

// ---- video tables and whole-screen drawing -------------------------------------

void buildVideoTables(To7Machine* m) {
  // There are 40 bytes per display row and 8 pixels per byte. Index 41 is row 1, byte 1: (BORDER +
  // 1) * SCREEN_WIDTH + BORDER + 8.
  for (int32_t i = 0; i < 8000; i++) m->pixelOffset[i] = (BORDER + i / 40) * SCREEN_WIDTH + BORDER + 8 * (i % 40);
  for (uint32_t b = 0; b < 256; b++) {
    if (m->isMo5) {
      // On the MO5, the low nibble is the background with bit 3 for pastel, and the high nibble is
      // the foreground with bit 7 for pastel. TO colour bytes use bits 0-2 and 3-5, pastel when
      // bit 7 or bit 6 is clear. TO7 writes force both bits set, so TO7 colours are never pastel.
      m->background[b] = colour(b & 7, b & 0x08);
      m->foreground[b] = colour(b >> 4 & 7, b & 0x80);
    } else {
      m->background[b] = colour(b & 7, !(b & 0x80));
      m->foreground[b] = colour(b >> 3 & 7, !(b & 0x40));
    }
  }
}

void redrawAll(To7Machine* m) {
  for (uint32_t i = 0; i < 8000; i++) redraw(m, i);
}

// Only the top and bottom BORDER rows and the side BORDER columns are filled; the display area is
// left alone.
void paintBorder(To7Machine* m) {
  uint32_t c = borderColour(m);
  uint32_t* s = m->screen;
  std::fill(s, s + BORDER * SCREEN_WIDTH, c);
  std::fill(s + (SCREEN_HEIGHT - BORDER) * SCREEN_WIDTH, s + SCREEN_HEIGHT * SCREEN_WIDTH, c);
  for (int y = BORDER; y < SCREEN_HEIGHT - BORDER; y++) {
    std::fill(s + y * SCREEN_WIDTH, s + y * SCREEN_WIDTH + BORDER, c);
    std::fill(s + (y + 1) * SCREEN_WIDTH - BORDER, s + (y + 1) * SCREEN_WIDTH, c);
  }
}

// ---- creation -------------------------------------------------------------------

int32_t maxSystemRom(int32_t model) { return model == MODEL_MO5 ? 0x1000 : 0x1800; }
int32_t modelRamTop(int32_t model) { return model == MODEL_TO7 ? 0xBFFF : model == MODEL_TO770 ? 0xDFFF : 0x9FFF; }
// This is the number of cycles between maskable interrupt requests.
int32_t irqPeriod(const To7Machine* m) { return m->isMo5 ? 20000 : 100000; }

// Only PC changes, plus CC on the MO5, where 0x10 sets I. The other registers keep their values.
void machineReset(To7Machine* m) {
  m->cpu.pc = startAddress(m->model);
  if (m->isMo5) setCcByte(m->cpu, 0x10);
}

To7Machine* machineCreate(int32_t model, const uint8_t* rom, int32_t length) {
  if (model < MODEL_TO7 || model > MODEL_MO5 || length < 0 || length > maxSystemRom(model)) return nullptr;
  // calloc zeroes the whole machine, so every field not set below starts at 0.
  auto* m = static_cast<To7Machine*>(std::calloc(1, sizeof(To7Machine)));
  if (!m) return nullptr;
  uint8_t* mem = m->memory;
  m->model = model;
  m->isTo770 = model == MODEL_TO770;
  m->isMo5 = model == MODEL_MO5;
  m->ramTop = modelRamTop(model);
  if (m->isMo5) {
    std::memset(mem + 0x1F80, 0xFF, 0x80);
    mem[0xA7C0] = 1;
    mem[0xA7C2] = 0x3E;
    mem[0xA7C3] = 0x04;
    std::memcpy(mem + 0xF000, rom, size_t(length));
    // 0x39 is RTS in the core's table.
    std::memset(mem + 0xA000, 0x39, 0x7C0);
    mem[0xA7CB] = 0;
    m->mo5Window = 0xB000;
    m->mo5RegC2 = m->mo5RegC3 = 0xFF;
  } else {
    std::memset(mem + 0xE000, 0x39, 0x7C0);
    mem[0xE7C3] = 0x81;
    // The TO ROM ends at 0xFFFF, and a zero length copies nothing.
    std::memcpy(mem + 0x10000 - length, rom, size_t(length));
    m->mo5Window = 0xB000;
  }
  applySystemTraps(m);
  // cpuReset comes before machineReset, which would otherwise lose the start PC.
  cpuReset(m->cpu);
  buildVideoTables(m);
  m->diskController = -1;
  std::fill(std::begin(m->pressedKeys), std::end(m->pressedKeys), -1);
  m->game.aIn = 0xFF;      // joystickPort: nothing held
  m->game.bIn = 0xC0;      // both fire buttons released
  m->game.aFlags = 0xC0;
  m->penX = m->penY = -1;
  mapPages(m);
  machineReset(m);
  return m;
}

void machineFree(To7Machine* m) {
  // A null machine is accepted.
  if (!m) return;
  std::free(m->cassette);
  for (Disk& d : m->disks) std::free(d.image);
  std::free(m);
}

// ---- running ----------------------------------------------------------------------

uint32_t machineStep(To7Machine* m) {
  uint32_t cycles = To7Core::step(*m);
  if (!m->isMo5) {
    // On TO models, each instruction adds 10 to the big-endian word at 0xE7C6 and wraps it. For
    // example, 0xFFF8 becomes 0x0002.
    uint32_t counter = (uint32_t(m->memory[0xE7C6]) << 8 | m->memory[0xE7C7]) + 10;
    m->memory[0xE7C6] = uint8_t(counter >> 8);
    m->memory[0xE7C7] = uint8_t(counter);
  }
  return cycles;
}

void machineRun(To7Machine* m, uint8_t* audio, int64_t length) {
  // This is the cycle budget that fills the buffer at soundWrite's rate. For example, length 1764
  // gives 882 * 10000 / 441 = 20000 cycles. The last instruction may overshoot.
  int64_t goal = length / 2 * 10000 / 441;
  int32_t period = irqPeriod(m);
  m->runCycles = 0;
  m->audioFill = 0;
  m->audio = audio;
  m->audioLength = length;
  while (m->runCycles < goal) {
    uint32_t c = machineStep(m);
    m->runCycles += c;
    m->totalCycles += c;
    m->framePosition += int32_t(c);
    if (m->framePosition >= FRAME_CYCLES) m->framePosition -= FRAME_CYCLES;
    m->cyclesSinceIrq += int32_t(c);
    if (m->cyclesSinceIrq >= period) {
      m->cyclesSinceIrq -= period;
      if (!m->cpu.i) To7Core::irq(*m);
    }
  }
  // The level from the last sound write fills the rest of the buffer.
  if (audio && length > m->audioFill) std::memset(audio + m->audioFill, m->level, size_t(length - m->audioFill));
  m->audio = nullptr;
  m->audioLength = 0;
}

bool machineDraw(const To7Machine* m, uint8_t* pixels, int64_t stride, int64_t width, int64_t height) {
  // width must be a positive multiple of SCREEN_WIDTH and height the same multiple of
  // SCREEN_HEIGHT. The scale k = width / SCREEN_WIDTH, stride is in bytes and alpha is forced to
  // 0xFF.
  if (width <= 0 || width % SCREEN_WIDTH || height != width / SCREEN_WIDTH * SCREEN_HEIGHT) return false;
  int64_t k = width / SCREEN_WIDTH;
  for (int y = 0; y < SCREEN_HEIGHT; y++) {
    const uint32_t* src = m->screen + y * SCREEN_WIDTH;
    uint8_t* first = pixels + y * k * stride;
    auto* out = reinterpret_cast<uint32_t*>(first);
    if (k == 1) {
      for (int x = 0; x < SCREEN_WIDTH; x++) out[x] = src[x] | 0xFF000000u;
      continue;
    }
    if (k == 2) {
      for (int x = 0; x < SCREEN_WIDTH; x++) {
        uint64_t p = src[x] | 0xFF000000u;
        // At scale 2, two pixels go out in one 8-byte memcpy, which needs no alignment.
        uint64_t twice = p | p << 32;
        std::memcpy(out + 2 * x, &twice, 8);
      }
    } else {
      for (int x = 0; x < SCREEN_WIDTH; x++)
        for (int64_t j = 0; j < k; j++) out[x * k + j] = src[x] | 0xFF000000u;
    }
    // The other k - 1 rows of this screen row are copies of the first.
    for (int64_t r = 1; r < k; r++) std::memcpy(first + r * stride, first, size_t(width) * 4);
  }
  return true;
}

// ---- input devices -------------------------------------------------------------------

void machineKeyDown(To7Machine* m, int32_t code) {
  // Code 0 releases every key.
  if (code == 0) {
    std::fill(std::begin(m->pressedKeys), std::end(m->pressedKeys), -1);
    return;
  }
  // Only codes with bit 16 set are taken. A code already held is ignored, and when every slot is
  // full slot 0 is overwritten.
  if (code < 0 || !(code & 0x10000)) return;
  int32_t* keys = m->pressedKeys;
  if (std::find(keys, keys + MAX_KEYS, code) != keys + MAX_KEYS) return;
  int32_t* free = std::find(keys, keys + MAX_KEYS, -1);
  *(free == keys + MAX_KEYS ? keys : free) = code;
}

void machineKeyUp(To7Machine* m, int32_t code) {
  if (code < 0 || !(code & 0x10000)) return;
  for (int32_t& k : m->pressedKeys)
    if (k == code) k = -1;
}

void machineJoystick(To7Machine* m, int32_t n, const int32_t directions[4], int32_t fire) {
  // Joystick 0 uses the low nibble of aIn and any other n the high nibble. A held direction clears
  // its bit.
  int shift = n == 0 ? 0 : 4;
  for (int k = 0; k < 4; k++) {
    int32_t bit = 1 << (shift + k);
    m->game.aIn = directions[k] ? m->game.aIn & ~bit : m->game.aIn | bit;
  }
  // Fire is active low. Joystick 0 uses bIn bit 6 and flag bit 7, and the other joystick uses bIn
  // bit 7 and flag bit 6.
  int32_t input = n == 0 ? 0x40 : 0x80, flag = n == 0 ? 0x80 : 0x40;
  if (fire) {
    m->game.bIn &= ~input;
    m->game.aFlags &= ~flag;
  } else {
    m->game.bIn |= input;
    m->game.aFlags |= flag;
  }
}

void machinePencil(To7Machine* m, int32_t x, int32_t y, int32_t button) {
  int64_t px = int64_t(x) - BORDER, py = int64_t(y) - BORDER;
  // The position is taken relative to BORDER, and outside these bounds both coordinates become -1.
  if (px < 0 || px >= SCREEN_WIDTH || py < 0 || py >= SCREEN_HEIGHT) {
    m->penX = m->penY = -1;
  } else {
    m->penX = int32_t(px);
    m->penY = int32_t(py);
  }
  // The button is bit 5 of MO5 port A, or bit 1 of 0xE7C3 on TO models.
  if (m->isMo5)
    m->mo5PortA = button ? m->mo5PortA | 0x20 : m->mo5PortA & ~0x20;
  else
    m->memory[0xE7C3] = uint8_t(button ? m->memory[0xE7C3] | 2 : m->memory[0xE7C3] & ~2);
}

// The LED is bit 3 of 0xE7C3, and always 0 on the MO5.
int32_t machineLed(const To7Machine* m) { return m->isMo5 ? 0 : (m->memory[0xE7C3] >> 3) & 1; }

}  // namespace velta::to7
