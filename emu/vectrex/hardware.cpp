// The Vectrex around its processor: the VIA (ports, timers, shift register,
// interrupt flags), the sound chip's register file, the analog display path
// that turns the beam into segments, the run loop and the machine image.
#include <algorithm>
#include <cstring>
#include <iterator>

#include "emu/vectrex/machine.hpp"

namespace velta::vectrex {

namespace {

void flushPending(Machine& m);

inline void updateInterrupt(Machine& m) { m.ifr = (m.ifr & 0x7F) | ((m.ifr & m.ier & 0x7F) ? 0x80 : 0); }

// The sound chip's bus, driven by port B bits 3 and 4 (BC1, BDIR) and port A.
void psgBusUpdate(Machine& m) {
  switch (m.orb & 0x18) {
    case 0x10:  // write the latched register; the input port keeps the buttons
      if (m.psgLatch != 14) m.psg[m.psgLatch] = m.ora;
      break;
    case 0x18:  // latch a register number
      if ((m.ora & 0xF0) == 0) m.psgLatch = m.ora & 0x0F;
      break;
    default:
      break;
  }
}

// The multiplexer (port B bits 0 to 2) routes the DAC to one sample-and-hold,
// and the comparator weighs the DAC against the selected potentiometer.
void analogUpdate(Machine& m) {
  uint32_t channel = (m.orb >> 1) & 3;
  bool enabled = (m.orb & 1) == 0;
  switch (channel) {
    case 0:
      m.compareValue = m.pot0;
      if (enabled) m.yHold = m.dac;
      break;
    case 1:
      m.compareValue = m.pot1;
      if (enabled) m.refHold = m.dac;
      break;
    case 2:
      m.compareValue = m.pot2;
      if (enabled) m.zHold = m.dac > 128 ? m.dac - 128 : 0;
      break;
    default:
      m.compareValue = m.pot3;
      break;
  }
  m.compareBit = m.dac < m.compareValue ? 0x20 : 0;
  m.dx = uint32_t(int32_t(m.dac) - int32_t(m.refHold));
  m.dy = uint32_t(int32_t(m.refHold) - int32_t(m.yHold));
}

inline void emit(Machine& m) {
  if (m.lineCount >= MAX_SEGMENTS) return;
  m.lines[m.lineCount++] = {int32_t(m.segX0), int32_t(m.segY0), int32_t(m.segX1), int32_t(m.segY1), int32_t(m.segZ)};
}

inline void startSegment(Machine& m, uint32_t vx, uint32_t vy) {
  m.segX0 = m.segX1 = m.beamX;
  m.segY0 = m.segY1 = m.beamY;
  m.segDx = vx;
  m.segDy = vy;
  m.segZ = m.zHold & 0xFF;
}

inline bool inside(const Machine& m) {
  return int32_t(m.beamX) >= 0 && int32_t(m.beamX) < BEAM_WIDTH && int32_t(m.beamY) >= 0 &&
         int32_t(m.beamY) < BEAM_HEIGHT;
}

inline void viaCycle(Machine& m) {
  if (m.t1Counting) {
    uint32_t before = m.t1Counter & 0xFFFF;
    m.t1Counter = (m.t1Counter - 1) & 0xFFFF;
    if (before == 0) {
      if (m.acr & 0x40) {  // free run: reload and toggle PB7
        m.ifr |= 0x40;
        updateInterrupt(m);
        m.pb7Level = 0x80 - m.pb7Level;
        m.t1Counter = m.t1LatchHigh << 8 | m.t1LatchLow;
      } else if (m.t1Armed) {
        m.ifr |= 0x40;
        updateInterrupt(m);
        m.pb7Level = 0x80;
        m.t1Armed = 0;
      }
    }
  }
  if (m.t2Counting && !(m.acr & 0x20)) {
    uint32_t before = m.t2Counter & 0xFFFF;
    m.t2Counter = (m.t2Counter - 1) & 0xFFFF;
    if (before == 0 && m.t2Armed) {
      m.ifr |= 0x20;
      updateInterrupt(m);
      m.t2Armed = 0;
    }
  }
  bool edge = false;
  uint32_t clockBefore = m.srClock & 0xFF;
  m.srClock = (m.srClock - 1) & 0xFF;
  if (clockBefore == 0) {
    m.srClock = m.t2LatchLow;
    uint32_t phase = m.srPhase;
    m.srPhase ^= 1;
    edge = phase == 1;
  }
  if (m.srCount < 8) {
    bool counted = false;
    switch (m.acr & 0x1C) {
      case 0x04:  // in, under timer 2
        if (edge) m.sr = (m.sr << 1) & 0xFF, m.srCount++, counted = true;
        break;
      case 0x08:  // in, under the processor clock
        m.sr = (m.sr << 1) & 0xFF, m.srCount++, counted = true;
        break;
      case 0x10:  // out, free running under timer 2
        if (edge) m.srOut = (m.sr >> 7) & 1, m.sr = ((m.sr << 1) | (m.sr >> 7)) & 0xFF;
        break;
      case 0x14:  // out, under timer 2
        if (edge) m.srOut = (m.sr >> 7) & 1, m.sr = ((m.sr << 1) | (m.sr >> 7)) & 0xFF, m.srCount++, counted = true;
        break;
      case 0x18:  // out, under the processor clock
        m.srOut = (m.sr >> 7) & 1, m.sr = ((m.sr << 1) | (m.sr >> 7)) & 0xFF, m.srCount++, counted = true;
        break;
      default:
        break;
    }
    if (counted && m.srCount == 8) {
      m.ifr |= 0x04;
      updateInterrupt(m);
    }
  }
}

inline void beamCycle(Machine& m) {
  bool beamOn = (m.acr & 0x10) ? m.srOut != 0 : m.beamOnLevel != 0;
  uint32_t vx, vy;
  if (!m.notZero) {
    vx = uint32_t(CENTRE_X) - m.beamX;
    vy = uint32_t(CENTRE_Y) - m.beamY;
  } else if ((m.acr & 0x80) ? m.pb7Level : (m.orb & 0x80)) {  // ramp off
    vx = vy = 0;
  } else {
    vx = m.dx;
    vy = m.dy;
  }
  if (m.drawing) {
    if (beamOn) {
      if (vx != m.segDx || vy != m.segDy || (m.zHold & 0xFF) != m.segZ) {
        emit(m);
        if (inside(m)) startSegment(m, vx, vy);
        else m.drawing = 0;
      }
    } else {
      m.drawing = 0;
      emit(m);
    }
  } else if (beamOn && inside(m)) {
    m.drawing = 1;
    startSegment(m, vx, vy);
  }
  m.beamX += vx;
  m.beamY += vy;
  if (m.drawing && inside(m)) {
    m.segX1 = m.beamX;
    m.segY1 = m.beamY;
  }
}

}  // namespace

uint8_t viaRead(Machine& m, unsigned reg) {
  flushPending(m);
  m.quietLimit = 0;  // the access may change what is quiet
  switch (reg & 0xF) {
    case 0:
      if (m.acr & 0x80) return uint8_t((m.orb & 0x5F) | m.compareBit | m.pb7Level);
      return uint8_t((m.orb & 0xDF) | m.compareBit);
    case 1:
      if ((m.pcr & 0x0E) == 0x08) m.notZero = 0;
      [[fallthrough]];
    case 15:
      return uint8_t((m.orb & 0x18) == 0x08 ? m.psg[m.psgLatch & 15] : m.ora);
    case 2: return uint8_t(m.ddrb);
    case 3: return uint8_t(m.ddra);
    case 4:
      m.ifr &= ~0x40u;
      m.t1Counting = 0;
      m.t1Armed = 0;
      m.pb7Level = 0x80;
      updateInterrupt(m);
      return uint8_t(m.t1Counter);
    case 5: return uint8_t(m.t1Counter >> 8);
    case 6: return uint8_t(m.t1LatchLow);
    case 7: return uint8_t(m.t1LatchHigh);
    case 8:
      m.ifr &= ~0x20u;
      m.t2Counting = 0;
      m.t2Armed = 0;
      updateInterrupt(m);
      return uint8_t(m.t2Counter);
    case 9: return uint8_t(m.t2Counter >> 8);
    case 10:
      m.ifr &= ~0x04u;
      m.srCount = 0;
      m.srPhase = 1;
      updateInterrupt(m);
      return uint8_t(m.sr);
    case 11: return uint8_t(m.acr);
    case 12: return uint8_t(m.pcr);
    case 13: return uint8_t(m.ifr);
    default: return uint8_t(m.ier | 0x80);  // 14
  }
}

void viaWrite(Machine& m, unsigned reg, uint8_t v) {
  flushPending(m);
  m.quietLimit = 0;
  switch (reg & 0xF) {
    case 0:
      m.orb = v;
      psgBusUpdate(m);
      analogUpdate(m);
      if ((m.pcr & 0xE0) == 0x80) m.beamOnLevel = 0;
      break;
    case 1:
      if ((m.pcr & 0x0E) == 0x08) m.notZero = 0;
      [[fallthrough]];
    case 15:
      m.ora = v;
      psgBusUpdate(m);
      m.dac = v ^ 0x80u;
      analogUpdate(m);
      break;
    case 2: m.ddrb = v; break;
    case 3: m.ddra = v; break;
    case 4:
    case 6: m.t1LatchLow = v; break;
    case 5:
      m.t1LatchHigh = v;
      m.ifr &= ~0x40u;
      m.t1Counter = uint32_t(v) << 8 | m.t1LatchLow;
      m.t1Counting = 1;
      m.t1Armed = 1;
      m.pb7Level = 0;
      updateInterrupt(m);
      break;
    case 7: m.t1LatchHigh = v; break;
    case 8: m.t2LatchLow = v; break;
    case 9:
      m.ifr &= ~0x20u;
      m.t2Counter = uint32_t(v) << 8 | m.t2LatchLow;
      m.t2Counting = 1;
      m.t2Armed = 1;
      updateInterrupt(m);
      break;
    case 10:
      m.ifr &= ~0x04u;
      m.sr = v;
      m.srCount = 0;
      m.srPhase = 1;
      updateInterrupt(m);
      break;
    case 11: m.acr = v; break;
    case 12:
      m.pcr = v;
      m.notZero = (v & 0x0E) != 0x0C;
      m.beamOnLevel = (v & 0xE0) != 0xC0;
      break;
    case 13:
      m.ifr &= ~(v & 0x7Fu);
      updateInterrupt(m);
      break;
    default:  // 14
      if (v & 0x80) m.ier |= v & 0x7Fu;
      else m.ier &= ~(v & 0x7Fu);
      updateInterrupt(m);
      break;
  }
}

void machineReset(Machine& m) {
  std::fill(std::begin(m.psg), std::end(m.psg), 0u);
  m.psg[14] = 0xFF;
#define VECTREX_ZERO(name, mask) m.name = 0;
  VECTREX_VIA_WORDS(VECTREX_ZERO)
  VECTREX_CPU_WORDS(VECTREX_ZERO)
#undef VECTREX_ZERO
  m.srCount = 8;
  m.pb7Level = 0x80;
  m.notZero = 1;
  m.beamOnLevel = 1;
  m.refHold = m.dac = m.yHold = 0x80;
  m.pot0 = m.pot1 = m.pot2 = m.pot3 = m.compareValue = 0x80;
  m.beamX = CENTRE_X;
  m.beamY = CENTRE_Y;
  m.lineCount = 0;
  m.pendingCycles = m.quietLimit = 0;
  for (size_t i = 0; i < RAM_BYTES; i++) m.ram[i] = uint8_t(i);
  m.cc = CC_F | CC_I;
  m.pc = uint32_t(m.bios[0x1FFE]) << 8 | m.bios[0x1FFF];
}

void machineInit(Machine& m, const uint8_t* bios, const uint8_t* cart, size_t cartBytes) {
  std::memcpy(m.bios, bios, BIOS_BYTES);
  cartBytes = std::min(cartBytes, CART_BYTES);  // a longer cartridge is cut to its area
  if (cartBytes) std::memcpy(m.cart, cart, cartBytes);
  std::memset(m.cart + cartBytes, 0, CART_BYTES - cartBytes);
  machineReset(m);
}

namespace {

// The shift clock over n cycles: srClock counts down and reloads from timer
// 2's low latch after reaching 0, toggling srPhase at each reload.
inline void shiftClockFor(Machine& m, uint32_t n) {
  uint32_t clock = m.srClock & 0xFF;
  if (n <= clock) {
    m.srClock = clock - n;
    return;
  }
  uint32_t latch = m.t2LatchLow & 0xFF, rest = n - clock - 1;
  if (latch == 0) {  // a toggle every cycle
    m.srPhase ^= (1 + rest) & 1;
    m.srClock = 0;
  } else if (rest <= latch) {  // one reload: the usual case, no division
    m.srPhase ^= 1;
    m.srClock = latch - rest;
  } else {
    m.srPhase ^= (1 + rest / (latch + 1)) & 1;
    m.srClock = latch - rest % (latch + 1);
  }
}

// How many cycles from now can run at once: nothing in them may raise a flag,
// move PB7 or the shift register's output, pulse a handshake line or change
// the beam's velocity, and a moving beam must stay inside the screen. In such
// a stretch the first cycle decides the segment and the others only move the
// beam and count.
uint32_t quietHorizon(const Machine& m) {
  uint32_t h = 1u << 30;
  if (m.t1Counting) h = std::min(h, m.t1Counter & 0xFFFF);
  if (m.t2Counting && !(m.acr & 0x20)) h = std::min(h, m.t2Counter & 0xFFFF);
  if (m.srCount < 8) {
    uint32_t mode = m.acr & 0x1C;
    if (mode == 0x04 || mode == 0x08 || mode == 0x10 || mode == 0x14 || mode == 0x18) return 0;
  }
  if ((m.pcr & 0x0E) == 0x0A || (m.pcr >> 5) == 5) return 0;
  if (!m.notZero) return m.beamX == uint32_t(CENTRE_X) && m.beamY == uint32_t(CENTRE_Y) ? h : 0;
  if ((m.acr & 0x80) ? m.pb7Level : (m.orb & 0x80)) return h;  // ramp off: the beam stands
  int32_t vx = int32_t(m.dx), vy = int32_t(m.dy);
  if (!vx && !vy) return h;
  if (!inside(m)) return 0;
  int32_t x = int32_t(m.beamX), y = int32_t(m.beamY);
  // A short stretch is checked by its end alone, without dividing; the run
  // asks again when it is used up.
  h = std::min(h, 256u);
  int64_t endX = x + int64_t(h) * vx, endY = y + int64_t(h) * vy;
  if (endX >= 0 && endX < BEAM_WIDTH && endY >= 0 && endY < BEAM_HEIGHT) return h;
  if (vx > 0) h = std::min(h, uint32_t((BEAM_WIDTH - 1 - x) / vx));
  if (vx < 0) h = std::min(h, uint32_t(x / -vx));
  if (vy > 0) h = std::min(h, uint32_t((BEAM_HEIGHT - 1 - y) / vy));
  if (vy < 0) h = std::min(h, uint32_t(y / -vy));
  return h;
}

// Runs n cycles of a quiet stretch (n within the horizon).
void quietApply(Machine& m, uint32_t n) {
  uint32_t vx = 0, vy = 0;
  if (m.notZero && !((m.acr & 0x80) ? m.pb7Level : (m.orb & 0x80))) {
    vx = m.dx;
    vy = m.dy;
  }
  if (m.t1Counting) m.t1Counter = (m.t1Counter - n) & 0xFFFF;
  if (m.t2Counting && !(m.acr & 0x20)) m.t2Counter = (m.t2Counter - n) & 0xFFFF;
  shiftClockFor(m, n);
  bool beamOn = (m.acr & 0x10) ? m.srOut != 0 : m.beamOnLevel != 0;
  if (m.drawing) {
    if (!beamOn) {
      m.drawing = 0;
      emit(m);
    } else if (vx != m.segDx || vy != m.segDy || (m.zHold & 0xFF) != m.segZ) {
      emit(m);
      if (inside(m)) startSegment(m, vx, vy);
      else m.drawing = 0;
    }
  } else if (beamOn && inside(m)) {
    m.drawing = 1;
    startSegment(m, vx, vy);
  }
  m.beamX += n * vx;
  m.beamY += n * vy;
  if (m.drawing && inside(m)) {
    m.segX1 = m.beamX;
    m.segY1 = m.beamY;
  }
}

inline bool quietCycles(Machine& m, uint32_t n) {
  if (n > quietHorizon(m)) return false;
  quietApply(m, n);
  return true;
}

// Cycles a run has put off stay uncounted until the VIA is next touched or
// the run ends: the processor sees nothing of them in between.
void flushPending(Machine& m) {
  uint32_t n = m.pendingCycles;
  m.pendingCycles = 0;
  if (n) quietApply(m, n);
}

}  // namespace

void machineTick(Machine& m, int cycles) {
  if (cycles > 0 && !quietCycles(m, uint32_t(cycles))) machineTickEachCycle(m, cycles);
}

void machineTickEachCycle(Machine& m, int cycles) {
  for (int i = 0; i < cycles; i++) {
    viaCycle(m);
    beamCycle(m);
    // Pulse modes of CA2 and CB2 hold their lines high after each cycle.
    if ((m.pcr & 0x0E) == 0x0A) m.notZero = 1;
    if ((m.pcr >> 5) == 5) m.beamOnLevel = 1;
  }
}

void machineRun(Machine& m, int64_t n) {
  m.lineCount = 0;
  m.pendingCycles = 0;
  m.quietLimit = quietHorizon(m);
  while (n > 0) {
    int c = cpuStep(m, (m.ifr & 0x80) != 0);
    n -= c;
    if (m.pendingCycles + uint32_t(c) <= m.quietLimit) {
      m.pendingCycles += uint32_t(c);
      continue;
    }
    flushPending(m);
    uint32_t horizon = quietHorizon(m);
    if (uint32_t(c) <= horizon) {  // a new quiet stretch starts with this instruction
      m.pendingCycles = uint32_t(c);
      m.quietLimit = horizon;
      continue;
    }
    machineTickEachCycle(m, c);
    m.quietLimit = quietHorizon(m);
  }
  flushPending(m);
}

// ---- the image: little-endian words, then the memories.
namespace {

inline void putWord(uint8_t*& out, uint32_t v) {
  out[0] = uint8_t(v);
  out[1] = uint8_t(v >> 8);
  out[2] = uint8_t(v >> 16);
  out[3] = uint8_t(v >> 24);
  out += 4;
}
inline uint32_t getWord(const uint8_t*& in) {
  uint32_t v = uint32_t(in[0]) | uint32_t(in[1]) << 8 | uint32_t(in[2]) << 16 | uint32_t(in[3]) << 24;
  in += 4;
  return v;
}

}  // namespace

void machineSave(const Machine& m, uint8_t* out) {
  std::memcpy(out, "Vect", 4);
  out += 4;
#define VECTREX_PUT(name, mask) putWord(out, m.name);
  VECTREX_CPU_WORDS(VECTREX_PUT)
  for (uint32_t v : m.psg) putWord(out, v);
  VECTREX_VIA_WORDS(VECTREX_PUT)
#undef VECTREX_PUT
  std::memcpy(out, m.bios, BIOS_BYTES);
  std::memcpy(out + BIOS_BYTES, m.ram, RAM_BYTES);
  std::memcpy(out + BIOS_BYTES + RAM_BYTES, m.cart, CART_BYTES);
}

bool machineLoad(Machine& m, const uint8_t* image, size_t bytes) {
  if (bytes < IMAGE_BYTES || std::memcmp(image, "Vect", 4) != 0) return false;
  machineReset(m);
  const uint8_t* in = image + 4;
#define VECTREX_GET(name, mask) m.name = getWord(in) & (mask);
  VECTREX_CPU_WORDS(VECTREX_GET)
  for (uint32_t& v : m.psg) v = getWord(in) & 0xFF;
  VECTREX_VIA_WORDS(VECTREX_GET)
#undef VECTREX_GET
  std::memcpy(m.bios, in, BIOS_BYTES);
  std::memcpy(m.ram, in + BIOS_BYTES, RAM_BYTES);
  std::memcpy(m.cart, in + BIOS_BYTES + RAM_BYTES, CART_BYTES);
  m.lineCount = 0;
  return true;
}

}  // namespace velta::vectrex
