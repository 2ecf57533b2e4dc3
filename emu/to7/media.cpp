// Cartridges, cassettes and disks on in-memory images, the ROM traps that
// serve them to the system and controller ROMs, and snapshots.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <span>

#include "emu/to7/machine.hpp"

namespace velta::to7 {

namespace {

// Where the system ROMs' patched routines start.
struct SystemTraps {
  // A zero entry marks a routine the model lacks: applySystemTraps skips zero addresses, and
  // trap() tests the cassette entry only off the MO5 and the mo5 entries only on it, so a zero
  // never matches.
  uint32_t pen, cassette, mo5Read, mo5Write, mo5Sync;
};
// Any model other than the TO7 and TO7/70 gets the MO5 addresses, so the model must already be one
// of the three (validHeader checks this for snapshots).
SystemTraps systemTraps(int32_t model) {
  switch (model) {
    case MODEL_TO7: return {0xFD3E, 0xFC0F, 0, 0, 0};
    case MODEL_TO770: return {0xFBD3, 0xF07C, 0, 0, 0};
    default: return {0xF548, 0, 0xF181, 0xF1AF, 0xF168};
  }
}

// Overwrites the start of a routine with the trap opcode and then 0x39, on which trap() leaves PC
// so the routine returns to its caller. The offset must leave two bytes of room, which addRom
// checks before patching.
void writeTrap(uint8_t* at) {
  at[0] = 0x02;
  at[1] = 0x39;
}

// Carry set is how these traps report a failure to the routine's caller, for example at the end of
// the tape or on a nonzero disk status.
void setCarry(CpuState& r, bool on) { r.c = on ? 0x100 : 0; }

// Image offsets of the disk controller ROMs' patched routines.
constexpr int32_t SINGLE_TRAPS[] = {116, 961};
// These are offsets into the controller ROM image, not addresses; addRom adds the load address.
// The double-density handler in diskTrap compares PC with fixed offsets from the ROM base, and
// each equals one of these plus one (514 + 1 = 0x203).
constexpr int32_t DOUBLE_TRAPS[] = {514, 381, 780, 575, 812};

// ---- cassette -------------------------------------------------------------------

// The next byte, or -1 at the end of the tape (or without one).
int32_t cassetteRead(To7Machine* m) {
  // The position never passes the size, so at the end every read returns -1 and leaves the
  // position where it is.
  if (!m->cassette || m->cassettePosition >= m->cassetteSize) return -1;
  return m->cassette[m->cassettePosition++];
}

// Writes at the current position, overwriting what is there, and creates an empty 1024-byte tape
// if none is loaded. If a buffer cannot be allocated or grown, the byte is dropped silently.
void cassetteWrite(To7Machine* m, uint8_t byte) {
  if (!m->cassette) {
    m->cassette = static_cast<uint8_t*>(std::calloc(1024, 1));
    if (!m->cassette) return;
    m->cassetteCapacity = 1024;
    m->cassetteSize = m->cassettePosition = 0;
  }
  // Capacity doubles when full (1024, 2048, …). Refusing above 1 << 29 keeps the doubled capacity
  // at most 1 << 30, so it still fits in an int32_t.
  if (m->cassettePosition >= m->cassetteCapacity) {
    if (m->cassetteCapacity > (1 << 29)) return;  // a tape of half a gigabyte is full
    auto* grown = static_cast<uint8_t*>(std::realloc(m->cassette, size_t(m->cassetteCapacity) * 2));
    if (!grown) return;
    m->cassette = grown;
    m->cassetteCapacity *= 2;
  }
  m->cassette[m->cassettePosition++] = byte;
  // A write in the middle of the tape leaves the size alone; only a write past the end lengthens
  // it.
  m->cassetteSize = std::max(m->cassetteSize, m->cassettePosition);
  m->cassetteModified = 1;
}

// The low bits of the command byte at 0x6029 pick the operation, 0x602A gets the status, and the
// data byte travels in B. The TO7 masks four bits and the TO7/70 five: 0x12 becomes a read (2) on
// the TO7 but falls to the default (status 16) on the TO7/70.
void toCassette(To7Machine* m) {
  CpuState& r = m->cpu;
  uint8_t* mem = m->memory;
  // Carry is cleared first, so only a read at the end of the tape reports failure.
  setCarry(r, false);
  switch (mem[0x6029] & (m->model == MODEL_TO7 ? 0x0F : 0x1F)) {
    case 1: mem[0x602A] = 1; break;
    case 2: {
      int32_t byte = cassetteRead(m);
      if (byte < 0) {
        setCarry(r, true);
        mem[0x602A] = 128;
        r.b = 0xFF;
      } else {
        r.b = uint32_t(byte);
      }
      break;
    }
    // The first write command after any other status writes ten copies of B. Repeating the command
    // writes nothing more until something else changes 0x602A.
    case 4:
      if (mem[0x602A] != 4)
        for (int k = 0; k < 10; k++) cassetteWrite(m, uint8_t(r.b));
      mem[0x602A] = 4;
      break;
    case 8: cassetteWrite(m, uint8_t(r.b)); break;
    default: mem[0x602A] = 16;
  }
}

// ---- disks ------------------------------------------------------------------------

struct DiskRequest {
  // Track is stored high byte first. Buffer is the memory address the sector is copied to or from.
  uint32_t drive, track, sector, buffer;
};

// The MO5 parameter block is at 0x2048 and the others at 0x6048. Its bytes are: operation 0, drive
// 1, track 2–3, sector 4, status 6, buffer 7–8.
uint32_t parameterBlock(const To7Machine* m) { return m->isMo5 ? 0x2048 : 0x6048; }

DiskRequest request(const To7Machine* m) {
  const uint8_t* p = m->memory + parameterBlock(m);
  return {p[1], uint32_t(p[2]) << 8 | p[3], p[4], uint32_t(p[7]) << 8 | p[8]};
}

// Sixteen sectors on each of 40 tracks give 40 × 16 × 128 = 81920 bytes (single density) and 40 ×
// 16 × 256 = 163840 (double), the two accepted image sizes.
int32_t sectorBytes(const Disk& d) { return d.density ? 256 : 128; }

// With the double-density controller, the density the system announced
// (bit 7 set: single) must be the disk's.
bool densityMismatch(const To7Machine* m, const Disk& d) {
  // Only the double-density controller (1) checks density; with any other controller every disk
  // passes.
  if (m->diskController != 1) return false;
  // The announcement byte lies in the controller ROM area. insertDisk keeps it matched to the disk
  // it inserts.
  int32_t announced = m->memory[m->isMo5 ? 0xA7D8 : 0xE7D8] & 0x80 ? 0 : 1;
  return announced != d.density;
}

// Sectors count from 1, and each track holds 16. On a single-density disk, track 20 sector 2
// starts at (20 × 16 + 2 − 1) × 128 = 41088. Callers keep the track at most 39 and the sector
// within 1..16, so the result stays inside the image.
uint8_t* sectorAt(Disk& d, uint32_t track, uint32_t sector) {
  return d.image + ((track * 16) + sector - 1) * uint32_t(sectorBytes(d));
}

// The checks run in a fixed order, and the first that fails picks the status: no disk 16, density
// mismatch 64, track past 39 16, sector outside 1..16 4. Success returns 0.
int32_t sectorRead(To7Machine* m, const DiskRequest& q) {
  if (q.drive >= 2 || !m->disks[q.drive].image) return 16;
  Disk& d = m->disks[q.drive];
  if (densityMismatch(m, d)) return 64;
  if (q.track > 39) return 16;
  if (q.sector < 1 || q.sector > 16) return 4;
  std::memcpy(m->memory + q.buffer, sectorAt(d, q.track, q.sector), size_t(sectorBytes(d)));
  return 0;
}

// Checks run in the same order as sectorRead, except a protected disk returns 1 before the density
// check, and a mismatch returns 128. Success marks the disk modified, so it differs from the
// inserted image.
int32_t sectorWrite(To7Machine* m, const DiskRequest& q) {
  if (q.drive >= 2 || !m->disks[q.drive].image) return 16;
  Disk& d = m->disks[q.drive];
  if (d.protect) return 1;
  if (densityMismatch(m, d)) return 128;
  if (q.track > 39) return 16;
  if (q.sector < 1 || q.sector > 16) return 4;
  std::memcpy(sectorAt(d, q.track, q.sector), m->memory + q.buffer, size_t(sectorBytes(d)));
  d.modified = 1;
  return 0;
}

// The whole image is filled with 0xE5, then all of track 20 with 0xFF, then three bytes of track
// 20's second sector are set. Format ignores density mismatch and the requested track.
int32_t format(To7Machine* m, uint32_t drive) {
  if (drive >= 2 || !m->disks[drive].image) return 16;
  Disk& d = m->disks[drive];
  if (d.protect) return 1;
  int32_t bytes = sectorBytes(d);
  std::memset(d.image, 0xE5, size_t(d.size));
  std::memset(sectorAt(d, 20, 1), 0xFF, size_t(16 * bytes));
  uint8_t* directory = sectorAt(d, 20, 2);
  directory[0] = 0x00;
  directory[41] = directory[42] = 0xFE;
  d.modified = 1;
  return 0;
}

// p[3] is the low byte of the track field. It is set to 40 even when the format fails; the status
// goes to p[6].
void formatTrap(To7Machine* m) {
  uint8_t* p = m->memory + parameterBlock(m);
  setCarry(m->cpu, false);
  p[3] = 40;
  p[6] = uint8_t(format(m, p[1]));
}

// pc is one past the trap opcode, so each routine start is compared plus one. Controller 0 decodes
// operation bits in p[0]; controller 1 chooses by which routine was entered. An unmatched PC, or a
// controller of -1, leaves status and carry untouched.
void diskTrap(To7Machine* m, uint32_t pc) {
  uint8_t* p = m->memory + parameterBlock(m);
  uint8_t& status = p[6];
  CpuState& r = m->cpu;
  if (m->diskController == 0) {
    uint32_t base = m->isMo5 ? 0xA000 : 0xE000;
    if (pc == base + SINGLE_TRAPS[1] + 1) {
      formatTrap(m);
    } else if (pc == base + SINGLE_TRAPS[0] + 1) {
      // The lowest listed bit wins. Op 0x0A has 0x02 set, so it reads and ignores 0x08. Op 0x04
      // alone sets carry without touching the status.
      uint32_t op = p[0];
      if (op & 0x01) {
        status = 67;
        setCarry(r, false);
      } else if (op & 0x06) {
        if (op & 0x02) {
          int32_t result = sectorRead(m, request(m));
          status = uint8_t(result);
          setCarry(r, result != 0);
        } else {
          setCarry(r, true);
        }
      } else if (op & 0x08) {
        int32_t result = sectorWrite(m, request(m));
        status = uint8_t(result);
        setCarry(r, result != 0);
      } else if (op & 0x10) {
        setCarry(r, true);
      } else if (op & 0x60) {
        setCarry(r, false);
      } else {
        // Op 0, or only bit 0x80 set, gives status 64 with carry.
        status = 64;
        setCarry(r, true);
      }
    }
  } else if (m->diskController == 1) {
    uint32_t base = m->isMo5 ? 0xA000 : 0xE000;
    // -1 means there is no status to store: formatTrap writes its own status, and an unmatched PC
    // changes nothing.
    int32_t result = -1;
    if (pc == base + 0x203)
      result = sectorRead(m, request(m));
    else if (pc == base + 0x17E)
      result = sectorWrite(m, request(m));
    else if (pc == base + 0x30D || pc == base + 0x240)
      result = 0;
    else if (pc == base + 0x32D)
      formatTrap(m);
    if (result >= 0) {
      status = uint8_t(result);
      setCarry(r, result != 0);
    }
  }
}

}  // namespace

// The trap opcode: PC is just past it, on the 0x39 that returns to the
// routine's caller.
void To7Machine::trap() {
  // The trapping routine is found from the trap's own address, PC − 1. The pen routine applies to
  // every model; any other address goes to diskTrap.
  uint32_t at = cpu.pc - 1;
  SystemTraps t = systemTraps(model);
  if (at == t.pen) {
    // On the MO5 the pen coordinates are stored as 16-bit words at S+6 and S+8; the other models
    // get them in X and Y. An unset pen (-1) becomes 0xFFFF there.
    if (isMo5) {
      uint32_t s = cpu.s;
      Core<To7Machine>::wr16(*this, s + 6, uint32_t(penX));
      Core<To7Machine>::wr16(*this, s + 8, uint32_t(penY));
    } else {
      cpu.x = uint32_t(penX) & 0xFFFF;
      cpu.y = uint32_t(penY) & 0xFFFF;
    }
    setCarry(cpu, false);
  } else if (!isMo5 && at == t.cassette) {
    toCassette(this);
  } else if (isMo5 && at == t.mo5Read) {
    // At the end of the tape, A and 0x2045 stay as they were.
    int32_t byte = cassetteRead(this);
    if (byte >= 0) {
      memory[0x2045] = uint8_t(byte);
      cpu.a = uint32_t(byte);
    }
  } else if (isMo5 && at == t.mo5Write) {
    cassetteWrite(this, uint8_t(cpu.a));
  } else if (isMo5 && at == t.mo5Sync) {
    // The counter cycles 0..8 and back to 0. Only the call made at count 1 returns A = 0xFF; the
    // other eight return 0 and store 1 at 0x2045.
    if (mo5SyncCounter == 1) {
      cpu.a = 0xFF;
    } else {
      cpu.a = 0;
      memory[0x2045] = 1;
    }
    mo5SyncCounter = mo5SyncCounter == 8 ? 0 : mo5SyncCounter + 1;
  } else {
    diskTrap(this, cpu.pc);
  }
}

// This patches the ROM copy in memory, so it must run after the system ROM is copied in; a later
// copy would erase the traps.
void applySystemTraps(To7Machine* m) {
  SystemTraps t = systemTraps(m->model);
  for (uint32_t at : {t.pen, t.cassette, t.mo5Read, t.mo5Write, t.mo5Sync})
    if (at) writeTrap(m->memory + at);
}

// ---- media natives' work ---------------------------------------------------------

bool addCartridge(To7Machine* m, const uint8_t* image, int32_t length) {
  // 0xB000 + 0x5000 = 0x10000, so 0x5000 is the longest image that fits. The MO5 cartridge records
  // no size or bank; snapshots carry it inside memory.
  if (m->isMo5) {
    if (length > 0x5000) return false;  // would run past 0xFFFF
    std::memcpy(m->memory + 0xB000, image, size_t(length));
    return true;
  }
  // Clearing the whole buffer leaves no bytes of an earlier, longer image. Bank 0 is selected
  // before mapPages refreshes the page pointers.
  if (length > CARTRIDGE_SIZE) return false;
  std::memset(m->cartridge, 0, sizeof m->cartridge);
  std::memcpy(m->cartridge, image, size_t(length));
  m->cartridgeSize = length;
  m->cartridgeBank = 0;
  mapPages(m);
  return true;
}

bool addRom(To7Machine* m, const uint8_t* image, int32_t length, int32_t address, int32_t patch) {
  if (address < 0 || int64_t(address) + length > MEMORY_SIZE) return false;
  // With no known patch the span stays empty, and the ROM is copied unpatched.
  std::span<const int32_t> traps;
  if (patch == PATCH_TO7SD) traps = SINGLE_TRAPS;
  if (patch == PATCH_TO7DD) traps = DOUBLE_TRAPS;
  // Every trap needs two bytes inside the image. This check runs before the copy, so a refused
  // image leaves memory unchanged.
  for (int32_t offset : traps)
    if (offset + 2 > length) return false;
  std::memcpy(m->memory + address, image, size_t(length));
  for (int32_t offset : traps) writeTrap(m->memory + address + offset);
  // The patch also picks which controller the traps emulate. Bits of patches accumulate when both
  // ROMs are added.
  if (patch == PATCH_TO7SD) {
    m->patches |= 1;
    m->diskController = 0;
  } else if (patch == PATCH_TO7DD) {
    m->patches |= 2;
    m->diskController = 1;
  }
  return true;
}

void insertCassette(To7Machine* m, const uint8_t* image, int32_t length) {
  std::free(m->cassette);
  m->cassette = nullptr;
  m->cassetteSize = m->cassettePosition = m->cassetteCapacity = 0;
  if (!image) return;
  int32_t capacity = std::max(length, 1024);
  m->cassette = static_cast<uint8_t*>(std::calloc(size_t(capacity), 1));
  if (!m->cassette) return;
  std::memcpy(m->cassette, image, size_t(length));
  m->cassetteCapacity = capacity;
  m->cassetteSize = length;
}

// Clamped into range: -5 gives 0, and a position past the end gives the size. Without a tape this
// does nothing.
void setCassettePosition(To7Machine* m, int32_t position) {
  if (m->cassette) m->cassettePosition = std::clamp(position, 0, m->cassetteSize);
}

// The drive must be 0 or 1; insertDisk checks this before calling. Afterwards the drive has a null
// image and size 0, which the sector routines treat as empty.
void ejectDisk(To7Machine* m, int32_t drive) {
  Disk& d = m->disks[drive];
  std::free(d.image);
  d = Disk{};
}

void insertDisk(To7Machine* m, const uint8_t* image, int32_t length, int32_t drive, int32_t protect) {
  if (drive < 0 || drive > 1) return;
  if (!image) {
    ejectDisk(m, drive);
    return;
  }
  // A wrong length keeps the current disk. A correct length ejects it even if the new image is
  // then refused or cannot be allocated.
  if (length != SINGLE_DISK && length != DOUBLE_DISK) return;
  ejectDisk(m, drive);
  int32_t density = length == DOUBLE_DISK;
  // The single-density controller (0) refuses double-density images, and a controller of -1
  // refuses both; either way the drive stays empty.
  if (m->diskController < density) return;
  Disk& d = m->disks[drive];
  d.image = static_cast<uint8_t*>(std::malloc(size_t(length)));
  if (!d.image) return;
  std::memcpy(d.image, image, size_t(length));
  d.size = length;
  d.density = density;
  d.protect = protect;
  // Bit 7 is cleared for double density and set for single, so densityMismatch sees the inserted
  // disk's density.
  if (m->diskController == 1) {
    uint8_t& announce = m->memory[m->isMo5 ? 0xA7D8 : 0xE7D8];
    announce = uint8_t(density ? announce & 0x7F : announce | 0x80);
  }
}

// ---- snapshots ---------------------------------------------------------------------

namespace {

// 4 + 54 × 4 = 220, so the words fill the header exactly up to SNAPSHOT_HEADER.
constexpr int HEADER_WORDS = 54;
constexpr int CC_WORDS = 16;  // first of the eight condition-code words: E F H I N Z V C

// The header words in their stored order, condition codes assembled.
void headerWords(const To7Machine* m, int32_t w[HEADER_WORDS]) {
  const CpuState& r = m->cpu;
  int32_t cc = int32_t(ccByte(r));
  int32_t fixed[HEADER_WORDS] = {
      m->model, m->patches, m->isTo770, m->isMo5, m->ramTop, m->cartridgeSize, m->cartridgeBank, m->mo5Window,
      int32_t(r.pc), int32_t(r.x), int32_t(r.y), int32_t(r.u), int32_t(r.s), int32_t(r.a), int32_t(r.b),
      int32_t(r.dp), cc >> 7 & 1, cc >> 6 & 1, cc >> 5 & 1, cc >> 4 & 1, cc >> 3 & 1, cc >> 2 & 1, cc >> 1 & 1,
      cc & 1, m->cyclesSinceIrq, m->borderRegister, m->cassette ? m->cassetteSize : 0, m->cassettePosition,
      m->mo5SyncCounter, m->disks[0].size, m->disks[0].density, m->disks[0].protect, m->disks[1].size,
      m->disks[1].density, m->disks[1].protect, m->diskController, m->mo5PortA, m->mo5PortB, m->mo5RegC2,
      m->mo5RegC3, m->keyScan, m->system.aOut, m->system.aFlags, m->system.bIn, m->system.bOut,
      m->system.bFlags, m->game.aIn, m->game.aOut, m->game.aFlags, m->game.bIn, m->game.bOut, m->game.bFlags,
      int32_t(m->totalCycles), m->framePosition};
  std::memcpy(w, fixed, sizeof fixed);
}

// Little-endian: the bytes 01 02 03 04 give 0x04030201.
int32_t load32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}
void store32(uint8_t* p, int32_t v) {
  for (int k = 0; k < 4; k++) p[k] = uint8_t(uint32_t(v) >> (8 * k));
}

bool inRange(int32_t v, int32_t low, int32_t high) { return v >= low && v <= high; }

// An empty drive must still hold density 0 or 1. A loaded drive must hold one of the two image
// sizes with its matching density.
bool validDisk(int32_t size, int32_t density) {
  if (size == 0) return inRange(density, 0, 1);
  return (size == SINGLE_DISK && density == 0) || (size == DOUBLE_DISK && density == 1);
}

// Every header word checked before any is used.
bool validHeader(const int32_t w[HEADER_WORDS]) {
  int32_t model = w[0];
  if (!inRange(model, MODEL_TO7, MODEL_MO5)) return false;
  if (!inRange(w[1], 0, 3) || w[2] != (model == MODEL_TO770) || w[3] != (model == MODEL_MO5)) return false;
  if (w[4] != modelRamTop(model)) return false;
  if (!inRange(w[5], 0, CARTRIDGE_SIZE)) return false;
  if (w[6] != 0 && w[6] != 0x4000 && w[6] != 0x8000 && w[6] != 0xC000) return false;
  int32_t window = w[7];
  // The window is either 0xB000 or one of 0x12000, 0x16000, 0x1A000 and 0x1E000.
  if (window != 0xB000 && !(inRange(window, 0x12000, 0x1E000) && (window - 0x12000) % 0x4000 == 0)) return false;
  for (int k = 8; k <= 12; k++)
    if (!inRange(w[k], 0, 0xFFFF)) return false;
  for (int k = 13; k <= 15; k++)
    if (!inRange(w[k], 0, 0xFF)) return false;
  for (int k = CC_WORDS; k < CC_WORDS + 8; k++)
    if (!inRange(w[k], 0, 1)) return false;
  if (!inRange(w[24], 0, (model == MODEL_MO5 ? 20000 : 100000) - 1)) return false;
  if (!inRange(w[25], 0, 0xFF)) return false;
  // The position may equal the tape size (end of tape) but not pass it. totalCycles, word 52,
  // accepts any value.
  if (w[26] < 0 || !inRange(w[27], 0, w[26]) || !inRange(w[28], 0, 8)) return false;
  if (!validDisk(w[29], w[30]) || !validDisk(w[32], w[33])) return false;
  if (!inRange(w[35], -1, 1)) return false;
  for (int k = 36; k <= 51; k++)
    if (!inRange(w[k], 0, 0xFF)) return false;
  return inRange(w[53], 0, FRAME_CYCLES - 1);
}

// The buffer has at least one byte, and everything past length is zero. The caller keeps length at
// most capacity.
uint8_t* copyOf(const uint8_t* bytes, int32_t length, int32_t capacity) {
  auto* p = static_cast<uint8_t*>(std::calloc(size_t(std::max(capacity, 1)), 1));
  if (p) std::memcpy(p, bytes, size_t(length));
  return p;
}

}  // namespace

// The layout is "To7a", the header words, then memory and banks at 220 (139484 bytes in all).
// Cartridge, cassette, disk 0 and disk 1 follow in that order, with lengths taken from the header.
std::string machineImage(const To7Machine* m) {
  int32_t w[HEADER_WORDS];
  headerWords(m, w);
  int64_t cassette = w[26];
  std::string out(size_t(SNAPSHOT_FIXED), '\0');
  auto* p = reinterpret_cast<uint8_t*>(out.data());
  std::memcpy(p, "To7a", 4);
  for (int k = 0; k < HEADER_WORDS; k++) store32(p + 4 + 4 * k, w[k]);
  std::memcpy(p + SNAPSHOT_HEADER, m->memory, MEMORY_SIZE + BANKS_SIZE);
  out.append(reinterpret_cast<const char*>(m->cartridge), size_t(m->cartridgeSize));
  if (cassette) out.append(reinterpret_cast<const char*>(m->cassette), size_t(cassette));
  for (const Disk& d : m->disks)
    if (d.size) out.append(reinterpret_cast<const char*>(d.image), size_t(d.size));
  return out;
}

To7Machine* machineFromImage(const uint8_t* image, int64_t length) {
  // The total length must equal the fixed part plus the media sizes, so every copy below stays
  // inside the image. With only a single-density disk: 139484 + 81920 = 221404.
  if (!image || length < SNAPSHOT_FIXED || std::memcmp(image, "To7a", 4) != 0) return nullptr;
  int32_t w[HEADER_WORDS];
  for (int k = 0; k < HEADER_WORDS; k++) w[k] = load32(image + 4 + 4 * k);
  if (!validHeader(w)) return nullptr;
  int32_t cartridgeSize = w[5], cassetteSize = w[26], disk0 = w[29], disk1 = w[32];
  if (int64_t(SNAPSHOT_FIXED) + cartridgeSize + cassetteSize + disk0 + disk1 != length) return nullptr;

  // calloc zeroes every field the snapshot lacks, such as cassetteModified and each disk's
  // modified flag.
  auto* m = static_cast<To7Machine*>(std::calloc(1, sizeof(To7Machine)));
  if (!m) return nullptr;
  cpuReset(m->cpu);
  m->model = w[0];
  m->patches = w[1];
  m->isTo770 = w[2];
  m->isMo5 = w[3];
  m->ramTop = w[4];
  m->cartridgeSize = cartridgeSize;
  m->cartridgeBank = w[6];
  m->mo5Window = w[7];
  CpuState& r = m->cpu;
  uint32_t* regs[8] = {&r.pc, &r.x, &r.y, &r.u, &r.s, &r.a, &r.b, &r.dp};
  for (int k = 0; k < 8; k++) *regs[k] = uint32_t(w[8 + k]);
  uint32_t cc = 0;
  // This reverses headerWords: word 16 becomes bit 7, down to word 23 as bit 0.
  for (int k = 0; k < 8; k++) cc |= uint32_t(w[CC_WORDS + k]) << (7 - k);
  setCcByte(r, cc);
  m->cyclesSinceIrq = w[24];
  m->borderRegister = w[25];
  m->cassettePosition = w[27];
  m->mo5SyncCounter = w[28];
  m->diskController = w[35];
  int32_t* registers[] = {&m->mo5PortA,    &m->mo5PortB,      &m->mo5RegC2,     &m->mo5RegC3,
                          &m->keyScan,     &m->system.aOut,   &m->system.aFlags, &m->system.bIn,
                          &m->system.bOut, &m->system.bFlags, &m->game.aIn,     &m->game.aOut,
                          &m->game.aFlags, &m->game.bIn,      &m->game.bOut,    &m->game.bFlags};
  for (int k = 0; k < 16; k++) *registers[k] = w[36 + k];
  m->totalCycles = uint32_t(w[52]);
  m->framePosition = w[53];

  const uint8_t* p = image + SNAPSHOT_HEADER;
  std::memcpy(m->memory, p, MEMORY_SIZE + BANKS_SIZE);
  p += MEMORY_SIZE + BANKS_SIZE;
  std::memcpy(m->cartridge, p, size_t(cartridgeSize));
  p += cartridgeSize;
  bool ok = true;
  if (cassetteSize) {
    m->cassette = copyOf(p, cassetteSize, std::max(cassetteSize, 1024));
    m->cassetteSize = cassetteSize;
    m->cassetteCapacity = std::max(cassetteSize, 1024);
    ok = m->cassette != nullptr;
    p += cassetteSize;
  }
  for (int drive = 0; drive < 2; drive++) {
    int32_t size = w[29 + 3 * drive];
    if (!size) continue;
    Disk& d = m->disks[drive];
    d.image = copyOf(p, size, size);
    d.size = size;
    d.density = w[30 + 3 * drive];
    d.protect = w[31 + 3 * drive];
    // A failed allocation does not stop the loop; afterwards, any failure discards the whole
    // machine through machineFree.
    ok = ok && d.image;
    p += size;
  }
  if (!ok) {
    machineFree(m);
    return nullptr;
  }
  // State not held in the snapshot is rebuilt from memory. The page pointers come last, after the
  // restored bank and window values.
  std::fill(std::begin(m->pressedKeys), std::end(m->pressedKeys), -1);
  buildVideoTables(m);
  redrawAll(m);
  paintBorder(m);
  m->penX = m->penY = -1;
  m->level = 0;
  mapPages(m);
  return m;
}

}  // namespace velta::to7
