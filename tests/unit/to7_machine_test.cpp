// The TO7, TO7/70 and MO5 machines with ROMs, cassettes and disks that the
// tests build: the patched system and controller routines, video, sound,
// keyboard, timing, and snapshots (round trips and hostile ones).
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "asm6809.hpp"
#include "emu/to7/machine.hpp"

namespace velta::to7 {
namespace {

// Lets Machine release through machineFree.
struct Free {
  void operator()(To7Machine* m) const { machineFree(m); }
};
using Machine = std::unique_ptr<To7Machine, Free>;

using Bytes = std::vector<uint8_t>;

Machine make(int32_t model, Bytes rom = {}) {
  // A default ROM of the model's largest size is filled with 0x39 (RTS), so any ROM routine a test
  // reaches returns at once.
  if (rom.empty()) rom.assign(size_t(maxSystemRom(model)), 0x39);
  return Machine(machineCreate(model, rom.data(), int32_t(rom.size())));
}

// RAM addresses for test code and data buffers on each model.
uint32_t codeAddress(const To7Machine* m) { return m->isMo5 ? 0x3000 : 0x7000; }
uint32_t dataAddress(const To7Machine* m) { return m->isMo5 ? 0x5000 : 0x9000; }

// Assembles source at `at`; its bytes from there to the label END.
Bytes assembled(const std::string& source, uint32_t at) {
  // The END label after the source marks where the code stops, so range returns exactly the
  // assembled bytes.
  asm6809::Image image = asm6809::assemble("  ORG " + std::to_string(at) + "\n" + source + "\nEND:\n");
  EXPECT_TRUE(image.ok()) << image.error;
  return image.range(at, uint32_t(image["END"]) - at);
}

// Runs code assembled into RAM until it falls off its end.
void runCode(To7Machine* m, const std::string& source) {
  uint32_t at = codeAddress(m);
  Bytes code = assembled(source, at);
  uint32_t end = at + uint32_t(code.size());
  std::memcpy(m->memory + at, code.data(), code.size());
  m->cpu.pc = at;
  // Stepping stops when PC reaches the end of the copied code, or after 100000 steps, which the
  // assertion then reports.
  for (int k = 0; k < 100000 && m->cpu.pc != end; k++) machineStep(m);
  ASSERT_EQ(m->cpu.pc, end);
}

std::string hex(uint32_t v) {
  char text[8];
  std::snprintf(text, sizeof text, "$%04X", v);
  return text;
}

// Runs the patched routine starting at `at` as a call would (its trap, then
// its return).
void callRoutine(To7Machine* m, uint32_t at) { runCode(m, "  JSR " + hex(at)); }

// Carry is bit 0 of the CC byte.
bool carry(const To7Machine* m) { return ccByte(m->cpu) & 1; }

Bytes pattern(size_t n, uint32_t seed) {
  Bytes b(n);
  // The i / 128 term shifts each 128-byte block, so neighbouring sectors differ and a read from
  // the wrong one shows.
  for (size_t i = 0; i < n; i++) b[i] = uint8_t(i * 7 + i / 128 + seed);
  return b;
}

// ---- system ROM traps ------------------------------------------------------------

struct ModelTraps {
  int32_t model;
  std::vector<uint32_t> traps;
  uint32_t start;
};
// The addresses machineCreate patches in each model's system ROM, and the PC it starts at.
const ModelTraps MODEL_TRAPS[] = {
    {MODEL_TO7, {0xFC0F, 0xFD3E}, 0xEF26},
    {MODEL_TO770, {0xF07C, 0xFBD3}, 0xF98D},
    {MODEL_MO5, {0xF168, 0xF181, 0xF1AF, 0xF548}, 0xF003},
};

TEST(To7Machine, CreationPatchesTheSystemRomAndRefusesOversizedRoms) {
  for (const ModelTraps& t : MODEL_TRAPS) {
    Machine m = make(t.model);
    ASSERT_TRUE(m) << t.model;
    for (uint32_t at : t.traps) {
      // Each patch is the trap opcode 0x02 followed by 0x39.
      EXPECT_EQ(m->memory[at], 0x02) << std::hex << at;
      EXPECT_EQ(m->memory[at + 1], 0x39) << std::hex << at;
    }
    EXPECT_EQ(m->cpu.pc, t.start);
    // The MO5 starts with the IRQ mask set; the TO models start with CC clear.
    EXPECT_EQ(ccByte(m->cpu), t.model == MODEL_MO5 ? 0x10u : 0u);
    Bytes big(size_t(maxSystemRom(t.model)) + 1, 0x39);
    EXPECT_FALSE(machineCreate(t.model, big.data(), int32_t(big.size())));
  }
  Bytes rom(16, 0);
  // Models 0 and 4 are refused whatever the ROM.
  EXPECT_FALSE(machineCreate(0, rom.data(), 16));
  EXPECT_FALSE(machineCreate(4, rom.data(), 16));
  // A short ROM ends at 0xFFFF on the TO models.
  Bytes small = {1, 2, 3};
  Machine m(machineCreate(MODEL_TO7, small.data(), 3));
  // A three-byte TO7 ROM lands at 0xFFFD ... 0xFFFF.
  EXPECT_EQ(m->memory[0xFFFD], 1);
  EXPECT_EQ(m->memory[0xE000], 0x39);
  EXPECT_EQ(m->memory[0xE7C3], 0x81);
}

TEST(To7Machine, CassetteIsReadThroughTheTOModelsPatchedRoutine) {
  for (int32_t model : {MODEL_TO7, MODEL_TO770}) {
    Machine m = make(model);
    uint32_t trap = model == MODEL_TO7 ? 0xFC0F : 0xF07C;
    std::string tape = "HELLO";
    insertCassette(m.get(), reinterpret_cast<const uint8_t*>(tape.data()), 5);
    // Operation 2 at 0x6029 asks the patched routine for one byte, returned in B, with carry set
    // once the tape ends.
    runCode(m.get(), R"(
      LDX #$9000
LOOP: LDA #2        ; read a byte
      STA $6029
      JSR )" + hex(trap) + R"(
      BCS END       ; end of tape
      STB ,X+
      BRA LOOP)");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(m->memory + 0x9000), 5), tape);
    // Reading past the end leaves 128 at 0x602A, 0xFF in B and carry set, and the position stays
    // at 5.
    EXPECT_EQ(m->memory[0x602A], 128);  // end of tape
    EXPECT_EQ(m->cpu.b, 0xFFu);
    EXPECT_TRUE(carry(m.get()));
    EXPECT_EQ(m->cassettePosition, 5);
  }
}

TEST(To7Machine, CassetteWritesGrowATapeFromNone) {
  Machine m = make(MODEL_TO7);
  // No tape was inserted, so the first write creates one. Operation 4 writes leader and operation
  // 8 writes B.
  runCode(m.get(), R"(
      LDA #4        ; leader: ten bytes, once
      STA $6029
      LDB #$55
      JSR $FC0F
      JSR $FC0F
      LDA #8        ; one byte
      STA $6029
      LDB #$AA
      JSR $FC0F)");
  ASSERT_TRUE(m->cassette);
  // The two leader calls give ten bytes in all, the last one 0x55; the data byte follows at index
  // 10.
  EXPECT_EQ(m->cassetteSize, 11);  // ten leader bytes once, then one byte
  EXPECT_EQ(m->cassette[9], 0x55);
  EXPECT_EQ(m->cassette[10], 0xAA);
  EXPECT_EQ(m->memory[0x602A], 4);
  EXPECT_EQ(m->cassetteModified, 1);
  // 300 more bytes grow the 1024-byte tape... and 2000 more double it.
  for (int k = 0; k < 2000; k++) callRoutine(m.get(), 0xFC0F);
  EXPECT_EQ(m->cassetteSize, 2011);
  EXPECT_GE(m->cassetteCapacity, 2011);
  // Unknown operations report 16.
  m->memory[0x6029] = 3;
  callRoutine(m.get(), 0xFC0F);
  EXPECT_EQ(m->memory[0x602A], 16);
}

TEST(To7Machine, Mo5CassetteReadWriteAndSynchronisation) {
  Machine m = make(MODEL_MO5);
  std::string tape = "HELLO";
  insertCassette(m.get(), reinterpret_cast<const uint8_t*>(tape.data()), 5);
  // $F181 returns the next tape byte in A.
  runCode(m.get(), R"(
      LDX #$5000
      LDB #6
LOOP: JSR $F181
      STA ,X+
      DECB
      BNE LOOP)");
  // The sixth read finds the end: A and 0x2045 keep the last byte.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->memory + 0x5000), 6), "HELLOO");
  EXPECT_EQ(m->memory[0x2045], 'O');
  insertCassette(m.get(), nullptr, 0);
  // After inserting an empty cassette, bit 7 of 0xA7C0 reads clear; after the writes through $F1AF
  // it reads set.
  EXPECT_EQ(m->readSlow(0xA7C0) & 0x80, 0);
  runCode(m.get(), R"(
      LDA #'A'
      JSR $F1AF
      LDA #'B'
      JSR $F1AF)");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(m->cassette), size_t(m->cassetteSize)), "AB");
  EXPECT_EQ(m->readSlow(0xA7C0) & 0x80, 0x80);
  // Synchronisation counts 0 ... 8 and starts again; A is 0xFF on count 1.
  for (int k = 0; k < 12; k++) {
    m->memory[0x2045] = 0;
    callRoutine(m.get(), 0xF168);
    // Each call advances the count through 0 ... 8 and wraps, so calls 1 and 10 read 0xFF in A and
    // leave 0x2045 at 0.
    int count = k % 9;
    EXPECT_EQ(m->cpu.a, count == 1 ? 0xFFu : 0u) << k;
    EXPECT_EQ(m->memory[0x2045], count == 1 ? 0 : 1) << k;
  }
}

TEST(To7Machine, LightPenRoutines) {
  for (int32_t model : {MODEL_TO7, MODEL_TO770}) {
    Machine m = make(model);
    uint32_t trap = model == MODEL_TO7 ? 0xFD3E : 0xFBD3;
    machinePencil(m.get(), 100, 50, 1);
    // As in the disk cases, the carry is preset opposite to the expected one, so the check proves
    // the routine wrote it.
    m->cpu.c = 0x100;
    callRoutine(m.get(), trap);
    // The TO routines return the pen at (100, 50) as X = 90, Y = 40.
    EXPECT_EQ(m->cpu.x, 90u);
    EXPECT_EQ(m->cpu.y, 40u);
    EXPECT_FALSE(carry(m.get()));
    EXPECT_EQ(m->readSlow(0xE7C3) & 2, 2);
    // Inside the border the pen counts as off screen, and X and Y read 0xFFFF.
    machinePencil(m.get(), 5, 50, 0);  // in the border: off screen
    callRoutine(m.get(), trap);
    EXPECT_EQ(m->cpu.x, 0xFFFFu);
    EXPECT_EQ(m->cpu.y, 0xFFFFu);
    EXPECT_EQ(m->readSlow(0xE7C3) & 2, 0);
  }
  Machine m = make(MODEL_MO5);
  machinePencil(m.get(), 30, 20, 1);
  EXPECT_EQ(m->readSlow(0xA7C0) & 0x20, 0x20);
  m->cpu.s = 0x8000;
  m->cpu.pc = 0xF548;
  // Only the trap runs, not the RTS after it. The routine's words stay above S: 20 at S + 6 and 10
  // at S + 8.
  machineStep(m.get());  // the trap alone: the words sit above S
  EXPECT_EQ(m->memory[0x8006] << 8 | m->memory[0x8007], 20);
  EXPECT_EQ(m->memory[0x8008] << 8 | m->memory[0x8009], 10);
}

// ---- disks --------------------------------------------------------------------------

struct DiskCall {
  uint32_t op, drive, track, sector;
};

// Fills the parameter block and runs the routine; the status byte.
int diskRoutine(To7Machine* m, uint32_t routine, const DiskCall& c) {
  // The parameter block sits at 0x2048 on the MO5 and at 0x6048 on the TO models.
  uint8_t* p = m->memory + (m->isMo5 ? 0x2048 : 0x6048);
  uint32_t buffer = dataAddress(m);
  p[0] = uint8_t(c.op);
  p[1] = uint8_t(c.drive);
  // The track is a big-endian word, so track 0x100 exercises the high byte.
  p[2] = uint8_t(c.track >> 8);
  p[3] = uint8_t(c.track);
  p[4] = uint8_t(c.sector);
  // The status is preset to 0xEE, so a routine that leaves it alone shows.
  p[6] = 0xEE;
  p[7] = uint8_t(buffer >> 8);
  p[8] = uint8_t(buffer);
  callRoutine(m, routine);
  return p[6];
}

Machine withController(int32_t model, int32_t patch) {
  Machine m = make(model);
  Bytes controller(1024, 0x39);
  // 1 KiB of 0x39 at 0xA000 on the MO5 or 0xE000 on the TO models; patch decides which entry
  // points get traps.
  EXPECT_TRUE(addRom(m.get(), controller.data(), 1024, model == MODEL_MO5 ? 0xA000 : 0xE000, patch));
  return m;
}

TEST(To7Machine, SingleDensityControllerRoutines) {
  for (int32_t model : {MODEL_TO7, MODEL_MO5}) {
    Machine m = withController(model, PATCH_TO7SD);
    // The read/write routine traps at offset 116 and the formatter at offset 961.
    uint32_t base = model == MODEL_MO5 ? 0xA000 : 0xE000, io = base + 116, formatter = base + 961;
    EXPECT_EQ(m->memory[io], 0x02);
    EXPECT_EQ(m->memory[formatter], 0x02);
    EXPECT_EQ(m->diskController, 0);
    EXPECT_EQ(m->patches, 1);
    Bytes disk = pattern(SINGLE_DISK, 1);
    insertDisk(m.get(), disk.data(), SINGLE_DISK, 0, 0);
    ASSERT_TRUE(m->disks[0].image);

    struct Case {
      DiskCall call;
      int status;  // 0xEE: left alone
      bool carry;
    };
    // Tracks run 0 ... 39 and sectors 1 ... 16. Sector 0 or 17 gives 4, and track 40 or 0x100
    // gives 16. An empty or missing drive gives 16. Op 1 gives 67, and ops 0 and 0x80 give 64. Ops
    // 0x04, 0x10, 0x20 and 0x40 leave the status, with carry set only for the first two.
    const Case cases[] = {
        {{0x02, 0, 0, 1}, 0, false},   {{0x02, 0, 39, 16}, 0, false}, {{0x02, 0, 0, 17}, 4, true},
        {{0x02, 0, 0, 0}, 4, true},    {{0x02, 0, 40, 1}, 16, true},  {{0x02, 0, 0x100, 1}, 16, true},
        {{0x02, 1, 0, 1}, 16, true},   {{0x02, 2, 0, 1}, 16, true},   {{0x01, 0, 0, 1}, 67, false},
        {{0x04, 0, 0, 1}, 0xEE, true}, {{0x10, 0, 0, 1}, 0xEE, true}, {{0x20, 0, 0, 1}, 0xEE, false},
        {{0x40, 0, 0, 1}, 0xEE, false}, {{0x00, 0, 0, 1}, 64, true},  {{0x80, 0, 0, 1}, 64, true},
    };
    for (const Case& c : cases) {
      // Carry is preset opposite to the expected one, so each case proves the routine set it.
      m->cpu.c = c.carry ? 0 : 0x100;
      EXPECT_EQ(diskRoutine(m.get(), io, c.call), c.status) << c.call.op << " t" << c.call.track << " s" << c.call.sector;
      EXPECT_EQ(carry(m.get()), c.carry) << c.call.op << " t" << c.call.track << " s" << c.call.sector;
    }
    // Sector 1 of track 0 is bytes 0 ... 127; sector 16 of track 39 the last ones.
    diskRoutine(m.get(), io, {0x02, 0, 0, 1});
    EXPECT_EQ(std::memcmp(m->memory + dataAddress(m.get()), disk.data(), 128), 0);
    diskRoutine(m.get(), io, {0x02, 0, 39, 16});
    EXPECT_EQ(std::memcmp(m->memory + dataAddress(m.get()), disk.data() + SINGLE_DISK - 128, 128), 0);

    // Writing sector 5 of track 3 from memory.
    std::memset(m->memory + dataAddress(m.get()), 0x5A, 128);
    EXPECT_EQ(diskRoutine(m.get(), io, {0x08, 0, 3, 5}), 0);
    // A sector starts at (track * 16 + sector - 1) * 128: track 3, sector 5 is 52 * 128 = 6656.
    // The byte before it must be unchanged.
    EXPECT_EQ(m->disks[0].image[(3 * 16 + 4) * 128], 0x5A);
    EXPECT_EQ(m->disks[0].image[(3 * 16 + 4) * 128 - 1], disk[(3 * 16 + 4) * 128 - 1]);
    EXPECT_EQ(m->disks[0].modified, 1);

    // Formatting: 0xE5 everywhere but track 20, whose sector 2 is the directory start.
    EXPECT_EQ(diskRoutine(m.get(), formatter, {0, 0, 0, 0}), 0);
    // The formatter leaves 40 in the low track byte of the block.
    EXPECT_EQ(m->memory[(model == MODEL_MO5 ? 0x2048 : 0x6048) + 3], 40);
    const uint8_t* image = m->disks[0].image;
    for (int32_t i = 0; i < SINGLE_DISK; i++) {
      uint8_t want = 0xE5;
      // Track 20 covers bytes 40960 ... 43007 and is filled with 0xFF. Its sector 2 begins with
      // 0x00 and holds 0xFE at offsets 41 and 42.
      if (i >= 40960 && i < 43008) want = 0xFF;
      if (i == 40960 + 128) want = 0x00;
      if (i == 40960 + 128 + 41 || i == 40960 + 128 + 42) want = 0xFE;
      ASSERT_EQ(image[i], want) << i;
    }

    // A protected disk refuses writes and formatting.
    insertDisk(m.get(), disk.data(), SINGLE_DISK, 1, 1);
    EXPECT_EQ(diskRoutine(m.get(), io, {0x08, 1, 0, 1}), 1);
    EXPECT_TRUE(carry(m.get()));
    m->memory[(model == MODEL_MO5 ? 0x2048 : 0x6048) + 1] = 1;
    EXPECT_EQ(diskRoutine(m.get(), formatter, {0, 1, 0, 0}), 1);
    EXPECT_EQ(std::memcmp(m->disks[1].image, disk.data(), SINGLE_DISK), 0);

    // A double-density disk needs the double-density controller.
    Bytes big(DOUBLE_DISK, 0);
    insertDisk(m.get(), big.data(), DOUBLE_DISK, 1, 0);
    // The refused insertion also empties drive 1, which held the protected disk.
    EXPECT_FALSE(m->disks[1].image);
  }
}

TEST(To7Machine, DoubleDensityControllerRoutines) {
  Machine m = withController(MODEL_TO770, PATCH_TO7DD);
  // The double-density patch traps at these five offsets of the controller ROM.
  for (int32_t offset : {514, 381, 780, 575, 812}) EXPECT_EQ(m->memory[0xE000 + offset], 0x02) << offset;
  EXPECT_EQ(m->patches, 2);
  Bytes disk = pattern(DOUBLE_DISK, 3);
  insertDisk(m.get(), disk.data(), DOUBLE_DISK, 0, 0);
  EXPECT_EQ(m->memory[0xE7D8] & 0x80, 0);  // double density announced
  EXPECT_EQ(diskRoutine(m.get(), 0xE202, {0, 0, 1, 2}), 0);
  EXPECT_FALSE(carry(m.get()));
  // With 256-byte sectors, track 1, sector 2 starts at (1 * 16 + 1) * 256.
  EXPECT_EQ(std::memcmp(m->memory + 0x9000, disk.data() + 17 * 256, 256), 0);
  EXPECT_EQ(diskRoutine(m.get(), 0xE17D, {0, 0, 1, 2}), 0);
  // The system announcing single density: a mismatch.
  m->memory[0xE7D8] |= 0x80;
  // With bit 7 of 0xE7D8 set over a double-density disk, 0xE202 reports 64 with carry and 0xE17D
  // reports 128.
  EXPECT_EQ(diskRoutine(m.get(), 0xE202, {0, 0, 1, 2}), 64);
  EXPECT_TRUE(carry(m.get()));
  EXPECT_EQ(diskRoutine(m.get(), 0xE17D, {0, 0, 1, 2}), 128);
  for (uint32_t routine : {0xE30Cu, 0xE23Fu}) {
    m->cpu.c = 0x100;
    EXPECT_EQ(diskRoutine(m.get(), routine, {0, 0, 0, 0}), 0);
    EXPECT_FALSE(carry(m.get()));
  }
  EXPECT_EQ(diskRoutine(m.get(), 0xE32C, {0, 0, 0, 0}), 0);
  EXPECT_EQ(m->disks[0].image[0], 0xE5);
  // Formatting fills with 0xE5 and puts 0xFE at byte 41 of track 20, sector 2, as on single
  // density but with 256-byte sectors.
  EXPECT_EQ(m->disks[0].image[(20 * 16 + 1) * 256 + 41], 0xFE);
  // A single-density disk sets the announcement.
  Bytes small(SINGLE_DISK, 0);
  insertDisk(m.get(), small.data(), SINGLE_DISK, 1, 0);
  EXPECT_EQ(m->memory[0xE7D8] & 0x80, 0x80);
}

TEST(To7Machine, MediaOutsideTheirAreasAreRefused) {
  Machine m = make(MODEL_TO7);
  Bytes image(0x10001, 0x11);
  // The TO7 cartridge area holds at most 0x10000 bytes.
  EXPECT_FALSE(addCartridge(m.get(), image.data(), 0x10001));
  EXPECT_TRUE(addCartridge(m.get(), image.data(), 0x10000));
  // A ROM must end by 0xFFFF: 0xFF01 + 0x100 runs one byte past it, while 0xFF00 + 0x100 fits
  // exactly.
  EXPECT_FALSE(addRom(m.get(), image.data(), 0x100, 0xFF01, 0));
  EXPECT_FALSE(addRom(m.get(), image.data(), 0x100, -1, 0));
  EXPECT_TRUE(addRom(m.get(), image.data(), 0x100, 0xFF00, 0));
  // A ROM too short for the last patched offset and the byte after it is refused. Nothing of it is
  // written: 0xE000 still reads 0x39 and no controller is set.
  EXPECT_FALSE(addRom(m.get(), image.data(), 962, 0xE000, PATCH_TO7SD));  // offset 961 needs two bytes
  EXPECT_FALSE(addRom(m.get(), image.data(), 813, 0xE000, PATCH_TO7DD));
  EXPECT_EQ(m->diskController, -1);
  EXPECT_EQ(m->memory[0xE000], 0x39);
  Machine mo5 = make(MODEL_MO5);
  // The MO5 takes 0x4000 bytes but not 0x5001, and reads its cartridge at 0xB000.
  EXPECT_FALSE(addCartridge(mo5.get(), image.data(), 0x5001));
  EXPECT_TRUE(addCartridge(mo5.get(), image.data(), 0x4000));
  EXPECT_EQ(mo5->read(0xB000), 0x11);
  Bytes disk(SINGLE_DISK, 0);
  // Refused in turn: drive -1, drive 2, a size no disk has, and a machine without a controller.
  insertDisk(m.get(), disk.data(), SINGLE_DISK, -1, 0);
  insertDisk(m.get(), disk.data(), SINGLE_DISK, 2, 0);
  insertDisk(m.get(), disk.data(), SINGLE_DISK - 1, 0, 0);
  insertDisk(m.get(), disk.data(), SINGLE_DISK, 0, 0);  // no controller
  EXPECT_FALSE(m->disks[0].image || m->disks[1].image);
}

// ---- memory maps, video, sound, input ----------------------------------------------

TEST(To7Machine, CartridgeBanksAndTo770BankedRam) {
  Machine m = make(MODEL_TO770);
  Bytes cart(0x10000);
  // Each byte holds 0x10 plus its 16 KiB bank number, so a read shows which bank is mapped.
  for (size_t i = 0; i < cart.size(); i++) cart[i] = uint8_t(i >> 14 | 0x10);
  addCartridge(m.get(), cart.data(), 0x8000);  // two banks
  EXPECT_EQ(m->read(0x0000), 0x10);
  // A write into the cartridge area picks the bank from the address's low bits.
  m->write(0x0001, 0);  // bank 1
  EXPECT_EQ(m->read(0x3FFF), 0x11);
  m->write(0x0003, 0);  // bank 3 does not exist: (size - 1) & 0xC000 = 0x4000
  EXPECT_EQ(m->read(0x0000), 0x11);
  EXPECT_EQ(m->fetch(0x0000)[0], 0x11);
  // 0xA000-0xDFFF: bit 4 of 0xE7C9 reads the other bank, bit 3 writes here.
  m->write(0xE7C9, 0x08);
  m->write(0xA000, 0x42);
  EXPECT_EQ(m->read(0xA000), 0x42);
  m->write(0xE7C9, 0x10);
  EXPECT_EQ(m->read(0xA000), 0);
  m->write(0xA000, 0x43);
  EXPECT_EQ(m->read(0xA000), 0x43);
  // The second bank is kept apart from memory, which still holds 0x42, and fetch follows the bank
  // that reads see.
  EXPECT_EQ(m->memory[0xA000], 0x42);
  EXPECT_EQ(m->fetch(0xA000)[0], 0x43);
  // ROM and registers: 0xE7C0 reads 0x81; writes above RAM are lost.
  EXPECT_EQ(m->read(0xE7C0), 0x81);
  m->write(0xF000, 0);
  // 0x39 is the ROM fill, so the write changed nothing.
  EXPECT_EQ(m->read(0xF000), 0x39);
}

TEST(To7Machine, Mo5WindowBanks) {
  Machine m = make(MODEL_MO5);
  m->memory[0xB000] = 0x77;
  EXPECT_EQ(m->read(0xB000), 0x77);
  m->write(0xB000, 1);  // the ROM window is read-only
  EXPECT_EQ(m->read(0xB000), 0x77);
  // With bit 2 set the window shows a RAM bank, placed at 0x12000 plus 0x4000 per bank number; bit
  // 3 makes it writable.
  m->write(0xA7CB, 0x0C | 2);  // bank 2, writable
  EXPECT_EQ(m->mo5Window, 0x12000 + 2 * 0x4000);
  EXPECT_EQ(m->memory[0xA7CB], 0x0E);
  m->write(0xEFFF, 0x99);
  // The window spans 0xB000 ... 0xEFFF, so 0xEFFF reaches the bank's byte 0x3FFF.
  EXPECT_EQ(m->memory[0x12000 + 2 * 0x4000 + 0x3FFF], 0x99);
  EXPECT_EQ(m->fetch(0xEFFF)[0], 0x99);
  m->write(0xA7CB, 0x04 | 3);  // bank 3, not writable
  m->write(0xB000, 0x55);
  // Bank 3 was never written, so it reads 0, and the write was dropped.
  EXPECT_EQ(m->read(0xB000), 0);
  m->write(0xA7CB, 0);
  EXPECT_EQ(m->read(0xB000), 0x77);
}

TEST(To7Machine, VideoWritesRecolourEightPixels) {
  Machine m = make(MODEL_TO770);
  // Display byte 0x4000 draws pixels 10 ... 17 of row 10, just inside the 10-pixel border.
  uint32_t* row10 = m->screen + 10 * SCREEN_WIDTH;
  m->write(0x4000, 0xF0);  // form plane selected at creation
  m->write(0xE7C3, 0x80);  // colour plane
  m->write(0x4000, 0x08 | 0x04 | 0xC0);  // foreground 1 (red), background 4 (blue), no pastel
  for (int x = 10; x < 14; x++) EXPECT_EQ(row10[x], 0xFF0000u) << x;
  for (int x = 14; x < 18; x++) EXPECT_EQ(row10[x], 0x0000FFu) << x;
  m->write(0x4000, 0x07);  // both pastel: foreground 0 grey, background 7 orange
  EXPECT_EQ(row10[10], 0x808080u);
  EXPECT_EQ(row10[17], 0xFF8000u);
  EXPECT_EQ(m->read(0x4000), 0x07);
  // Byte 7999 ends the display; 8000 ... 8191 are stored but never drawn.
  std::vector<uint32_t> before(m->screen, m->screen + SCREEN_WIDTH * SCREEN_HEIGHT);
  // 0x5F40 is display offset 8000.
  for (uint32_t a = 0x5F40; a < 0x6000; a++) m->write(a, 0xFF);
  EXPECT_TRUE(std::equal(before.begin(), before.end(), m->screen));
  m->write(0x5F3F, 0xFF);
  // Byte 7999 is the last of 40 bytes a line over 200 lines. It draws row 10 + 199 = 209, up to
  // pixel 10 + 39 * 8 + 7 = 329.
  EXPECT_NE(m->screen[209 * SCREEN_WIDTH + 329], before[209 * SCREEN_WIDTH + 329]);
  // The TO7 keeps its colour bytes out of pastel.
  Machine to7 = make(MODEL_TO7);
  to7->write(0xE7C3, 0x80);
  to7->write(0x4000, 0x01);
  // The TO7 stores its colour plane from 0x10000 with bits 6 and 7 forced on, so 0x01 becomes
  // 0xC1.
  EXPECT_EQ(to7->memory[0x10000], 0xC1);
}

TEST(To7Machine, BordersByModel) {
  struct Case {
    int32_t model;
    uint32_t reg;
    uint8_t value;
    uint32_t colour;
  };
  const Case cases[] = {
      {MODEL_TO7, 0xE7C3, 0x20 | 0x04, 0x00FF00},    // bits 4-6, never pastel
      {MODEL_TO770, 0xE7C3, 0x20, 0x80FF80},         // pastel while bit 2 is 0
      {MODEL_TO770, 0xE7C3, 0x70 | 0x04, 0xFFFFFF},
      {MODEL_TO770, 0xE7C3, 0x70, 0xFF8000},
      {MODEL_MO5, 0xA7C0, 0x02 | 0x01, 0xFF0000},    // bits 1-3, pastel when bit 4 is 1
      {MODEL_MO5, 0xA7C0, 0x0E | 0x10, 0xFF8000},
  };
  for (const Case& c : cases) {
    Machine m = make(c.model);
    m->write(c.reg, c.value);
    // The corners and both side borders of row 100 are sampled.
    for (int at : {0, SCREEN_WIDTH - 1, 100 * SCREEN_WIDTH + 5, 100 * SCREEN_WIDTH + 335,
                   SCREEN_WIDTH * SCREEN_HEIGHT - 1})
      EXPECT_EQ(m->screen[at], c.colour) << c.model << " " << int(c.value) << " at " << at;
    EXPECT_EQ(m->screen[10 * SCREEN_WIDTH + 10], 0u);  // the display area untouched
  }
}

// A TO7 ROM whose start runs `main` (placed at the start address) and whose
// interrupt vector points at `handler` (placed at 0xF000).
Bytes to7Rom(const std::string& main, const std::string& handler) {
  // 0x1800 bytes cover 0xE800 ... 0xFFFF. main goes at the TO7 start address 0xEF26, and the IRQ
  // vector at 0xFFF8 points to 0xF000.
  Bytes rom(0x1800, 0x12);
  Bytes start = assembled(main, 0xEF26), interrupt = assembled(handler, 0xF000);
  std::copy(start.begin(), start.end(), rom.begin() + (0xEF26 - 0xE800));
  std::copy(interrupt.begin(), interrupt.end(), rom.begin() + (0xF000 - 0xE800));
  rom[0xFFF8 - 0xE800] = 0xF0;
  rom[0xFFF9 - 0xE800] = 0x00;
  return rom;
}

TEST(To7Machine, RunFillsTheBufferWithTheSoundLevel) {
  // 17 cycles a turn
  Machine m = make(MODEL_TO7, to7Rom(R"(
LOOP: LDA #8
      STA $E7C1
      CLR $E7C1
      BRA LOOP)", ""));
  Bytes audio(882, 0x33);
  // 882 samples ask for 10000 cycles. The run may overshoot by at most 6 cycles, finishing the
  // instruction in progress, but never stops short.
  machineRun(m.get(), audio.data(), 882);
  EXPECT_GE(m->runCycles, 10000);
  EXPECT_LT(m->runCycles, 10000 + 7);
  EXPECT_EQ(m->totalCycles, uint32_t(m->runCycles));
  int high = 0, low = 0;
  for (uint8_t b : audio) {
    // Every sample is 16, 0xF0 or 0, and both levels of the toggle appear many times.
    ASSERT_TRUE(b == 16 || b == 0xF0 || b == 0) << int(b);
    high += b == 16;
    low += b == 0xF0;
  }
  EXPECT_GT(high, 200);
  EXPECT_GT(low, 400);
  // The counter at 0xE7C6 grew by 10 an instruction.
  uint32_t counter = m->memory[0xE7C6] << 8 | m->memory[0xE7C7];
  // Three instructions per 17-cycle turn, at 10 each, give more than 588 * 30.
  EXPECT_GT(counter, 10000u / 17 * 3 * 10);
}

TEST(To7Machine, PeriodicInterruptWaitsForTheMaskToClear) {
  // ORCC #$10 masks IRQ, and BRA * then spins at 0xEF28.
  Machine m = make(MODEL_TO7, to7Rom("  ORCC #$10\n  BRA *", "  BRA *"));
  Bytes audio(882 * 11);  // 110000 cycles
  machineRun(m.get(), audio.data(), int64_t(audio.size()));
  EXPECT_EQ(m->cpu.pc, 0xEF28u);
  // The interrupt fell due at cycle 100000 and stays pending while masked, so cyclesSinceIrq keeps
  // counting from there.
  EXPECT_EQ(m->cyclesSinceIrq, int32_t(m->totalCycles) - 100000);
  // Clearing the mask lets the pending interrupt enter the handler, stacking 12 bytes and setting
  // I.
  m->cpu.i = 0;
  machineRun(m.get(), audio.data(), int64_t(audio.size()));
  EXPECT_EQ(m->cpu.pc, 0xF000u);
  EXPECT_EQ(m->cpu.i, 1u);
  EXPECT_EQ(m->cpu.s, 0x8000u - 12);
}

TEST(To7Machine, FramePositionAndVideoRegisters) {
  Machine m = make(MODEL_TO770);
  Bytes audio(882 * 3);
  machineRun(m.get(), audio.data(), int64_t(audio.size()));
  EXPECT_EQ(m->framePosition, int32_t(m->totalCycles % FRAME_CYCLES));
  m->framePosition = 2560;
  EXPECT_EQ(m->read(0xE7E7), 0x80);
  // 0xE7E4 reads the frame position divided by 32: 2560 >> 5 = 80. 0xE7E7 has bit 7 set at 2560
  // and clear at 15360.
  EXPECT_EQ(m->read(0xE7E4), 2560 >> 5);
  m->framePosition = 15360;
  EXPECT_EQ(m->read(0xE7E7), 0);
}

TEST(To7Machine, KeyboardScanByModel) {
  Machine to7 = make(MODEL_TO7);
  machineKeyDown(to7.get(), 0x10000);  // SHIFT: column 0, row 0
  machineKeyDown(to7.get(), 0x10027);  // 1: column 2, row 7
  to7->memory[0xE7CA] = 4;             // port A data, all inputs
  to7->system.bOut = 0xFE;             // column 0 selected
  // On the TO7, clear bits of bOut select columns. 0xE7C8 reads 0xFF with one bit cleared per held
  // key's row: SHIFT clears bit 0, the row-7 key clears bit 7, and 0xFA, selecting both columns,
  // clears both.
  EXPECT_EQ(to7->read(0xE7C8), 0xFE);
  to7->system.bOut = 0xFB;
  EXPECT_EQ(to7->read(0xE7C8), 0x7F);
  to7->system.bOut = 0xFA;
  EXPECT_EQ(to7->read(0xE7C8), 0x7E);
  machineKeyUp(to7.get(), 0x10027);
  EXPECT_EQ(to7->read(0xE7C8), 0xFE);
  machineKeyDown(to7.get(), 0x27);  // no 0x10000 bit: ignored
  to7->system.bOut = 0xFB;
  EXPECT_EQ(to7->read(0xE7C8), 0xFF);

  Machine to770 = make(MODEL_TO770);
  machineKeyDown(to770.get(), 0x10027);
  to770->memory[0xE7CA] = 4;
  to770->system.bOut = 5;  // column 7 - 5 = 2
  EXPECT_EQ(to770->read(0xE7C8), 0x7F);
  to770->system.bOut = 4;
  EXPECT_EQ(to770->read(0xE7C8), 0xFF);

  Machine mo5 = make(MODEL_MO5);
  machineKeyDown(mo5.get(), 0x10027);
  // On the MO5, 0xA7C1 takes the column in bits 4-6 and the row in bits 1-3; bit 7 reads set when
  // no held key is there.
  mo5->write(0xA7C1, uint8_t(5 << 4 | 7 << 1));
  EXPECT_EQ(mo5->read(0xA7C1), 5 << 4 | 7 << 1);
  mo5->write(0xA7C1, uint8_t(5 << 4 | 6 << 1));
  EXPECT_EQ(mo5->read(0xA7C1), 0x80 | 5 << 4 | 6 << 1);

  // Ten keys held; an eleventh takes slot 0.
  Machine m = make(MODEL_TO7);
  // Keys 0x10010 ... 0x1001A: the eleventh overwrites slot 0, and the others keep their slots.
  for (int k = 0; k < 11; k++) machineKeyDown(m.get(), 0x10010 + k);
  EXPECT_EQ(m->pressedKeys[0], 0x1001A);
  EXPECT_EQ(m->pressedKeys[9], 0x10019);
  // Key code 0 releases every held key.
  machineKeyDown(m.get(), 0);
  for (int32_t k : m->pressedKeys) EXPECT_EQ(k, -1);
}

TEST(To7Machine, JoysticksAndFire) {
  Machine m = make(MODEL_TO7);
  const int32_t up[4] = {1, 0, 0, 0}, right[4] = {0, 0, 0, 1};
  // Up is the first of the four direction entries and right the last; the last argument presses
  // fire.
  machineJoystick(m.get(), 0, up, 1);
  machineJoystick(m.get(), 1, right, 0);
  EXPECT_EQ(m->game.aIn, 0x7E);
  EXPECT_EQ(m->game.bIn, 0x80);
  EXPECT_EQ(m->game.aFlags, 0x40);
  // With 4 in both control registers, 0xE7CC and 0xE7CD read the joystick data.
  m->memory[0xE7CE] = m->memory[0xE7CF] = 4;
  EXPECT_EQ(m->read(0xE7CC), 0x7E);
  EXPECT_EQ(m->read(0xE7CD), 0x80);
  EXPECT_EQ(m->read(0xE7CE), 0x04);
  machineJoystick(m.get(), 1, right, 1);
  // Fire on the second joystick turns 0xE7CD from 0x80 to 0.
  EXPECT_EQ(m->read(0xE7CD), 0x00);
  EXPECT_EQ(m->read(0xE7CE), 0x04);
}

TEST(To7Machine, DrawScalesTheScreenOrLeavesAWrongSizeAlone) {
  Machine m = make(MODEL_MO5);
  m->write(0xA7C0, 0x03);  // red border
  std::vector<uint32_t> pixels(680 * 440, 0x12345678);
  // Only a 680 x 440 target is accepted. Pixels get alpha 0xFF: the red border at the top left,
  // and a black display pixel at (20, 20).
  EXPECT_TRUE(machineDraw(m.get(), reinterpret_cast<uint8_t*>(pixels.data()), 680 * 4, 680, 440));
  EXPECT_EQ(pixels[0], 0xFFFF0000u);
  EXPECT_EQ(pixels[681], 0xFFFF0000u);
  EXPECT_EQ(pixels[20 * 680 + 20], 0xFF000000u);
  // A wrong width or height makes machineDraw return false.
  EXPECT_FALSE(machineDraw(m.get(), reinterpret_cast<uint8_t*>(pixels.data()), 640 * 4, 640, 400));
  EXPECT_FALSE(machineDraw(m.get(), reinterpret_cast<uint8_t*>(pixels.data()), 680 * 4, 680, 441));
}

// ---- snapshots ------------------------------------------------------------------------

// A TO7/70 with a cartridge, a cassette half read, a disk and some run time.
Machine busyMachine() {
  Machine m = withController(MODEL_TO770, PATCH_TO7SD);
  // Different seeds give each medium its own bytes.
  Bytes cart = pattern(0x8000, 5), tape = pattern(3000, 6), disk = pattern(SINGLE_DISK, 7);
  addCartridge(m.get(), cart.data(), int32_t(cart.size()));
  insertCassette(m.get(), tape.data(), int32_t(tape.size()));
  setCassettePosition(m.get(), 1500);
  insertDisk(m.get(), disk.data(), SINGLE_DISK, 1, 1);
  // Selects cartridge bank 1, sets 0xE7C3 and fills 0x6000 ... 0x9FFF, so the snapshot carries
  // state beyond the reset values.
  m->write(0x0001, 0);
  m->write(0xE7C3, 0x80 | 0x30);
  for (uint32_t a = 0x6000; a < 0xA000; a++) m->write(a, uint8_t(a * 13));
  Bytes audio(882 * 5);
  machineRun(m.get(), audio.data(), int64_t(audio.size()));
  return m;
}

TEST(To7Machine, SnapshotRoundTripsAndRunsOnTheSame) {
  Machine m = busyMachine();
  std::string image = machineImage(m.get());
  // The fixed part holds the 4-byte tag "To7a" and the header; the cartridge, tape and disk bytes
  // follow it.
  EXPECT_EQ(image.size(), size_t(SNAPSHOT_FIXED) + 0x8000 + 3000 + SINGLE_DISK);
  EXPECT_EQ(image.substr(0, 4), "To7a");
  Machine r(machineFromImage(reinterpret_cast<const uint8_t*>(image.data()), int64_t(image.size())));
  ASSERT_TRUE(r);
  // Restoring and snapshotting again gives the same bytes.
  EXPECT_EQ(machineImage(r.get()), image);
  EXPECT_EQ(r->cassettePosition, 1500);
  EXPECT_EQ(r->read(0x0000), m->read(0x0000));
  // Both machines step in lockstep; equal snapshots afterwards show that the restored one runs the
  // same.
  for (int k = 0; k < 30000; k++) {
    machineStep(m.get());
    machineStep(r.get());
  }
  EXPECT_EQ(machineImage(r.get()), machineImage(m.get()));

  // Without media: exactly the fixed part, continuing at the same PC.
  Machine mo5 = make(MODEL_MO5);
  mo5->cpu.pc = 0x1234;
  std::string bare = machineImage(mo5.get());
  EXPECT_EQ(bare.size(), size_t(SNAPSHOT_FIXED));
  Machine back(machineFromImage(reinterpret_cast<const uint8_t*>(bare.data()), int64_t(bare.size())));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->cpu.pc, 0x1234u);
  // The MO5's starting CC, 0x10, comes back too.
  EXPECT_EQ(ccByte(back->cpu), 0x10u);
}

void setWord(std::string& image, int offset, int32_t v) {
  // Writes v little-endian, low byte first.
  for (int k = 0; k < 4; k++) image[size_t(offset + k)] = char(uint32_t(v) >> (8 * k));
}

TEST(To7Machine, MalformedSnapshotsAreRefused) {
  Machine m = busyMachine();
  const std::string good = machineImage(m.get());
  struct Case {
    const char* name;
    int offset;
    int32_t value;
  };
  // Each case puts one 32-bit header field out of its range or out of line with the media sizes,
  // and each image must be refused.
  const Case cases[] = {
      {"model", 4, 4},
      {"model of another record", 4, 1},
      {"patches", 8, 4},
      {"ramTop", 20, 0xFFFF},
      {"cartridge size past its area", 24, 0x10001},
      {"negative cartridge size", 24, -1},
      {"cartridge bank", 28, 0x4001},
      {"cartridge bank past the area", 28, 0x10000},
      {"window", 32, 0x13000},
      {"window past the banks", 32, 0x22000},
      {"PC", 36, 0x10000},
      {"A", 56, 0x100},
      {"condition code word", 68, 2},
      {"cycles since the interrupt", 100, 100000},
      {"cassette size", 108, -3000},
      {"cassette position past the data", 112, 3001},
      {"negative cassette position", 112, -1},
      {"sync counter", 116, 9},
      {"disk size", 132, 81921},
      {"disk density", 136, 1},
      {"controller", 144, 2},
      {"adapter register", 168, 0x100},
      {"frame position", 216, FRAME_CYCLES},
      // Sizes whose 32-bit sum would wrap to the string's length.
      {"cassette size wrapping the sum", 108, int32_t(0x7FFFFFFF)},
  };
  for (const Case& c : cases) {
    std::string bad = good;
    setWord(bad, c.offset, c.value);
    EXPECT_FALSE(machineFromImage(reinterpret_cast<const uint8_t*>(bad.data()), int64_t(bad.size()))) << c.name;
  }
  // One byte short of the media the header promises.
  std::string shortImage = good.substr(0, good.size() - 1);
  EXPECT_FALSE(machineFromImage(reinterpret_cast<const uint8_t*>(shortImage.data()), int64_t(shortImage.size())));
  std::string badMagic = good;
  badMagic[3] = 'b';
  EXPECT_FALSE(machineFromImage(reinterpret_cast<const uint8_t*>(badMagic.data()), int64_t(badMagic.size())));
  // 219 bytes stop one short of the last header word, which ends at offset 219.
  EXPECT_FALSE(machineFromImage(reinterpret_cast<const uint8_t*>(good.data()), 219));
}

// Random damage to the header: whatever is accepted must run and snapshot
// again without reaching outside the record (the sanitizer build checks).
TEST(To7Machine, FuzzedSnapshotsRestoreSafelyOrNotAtAll) {
  Machine m = busyMachine();
  const std::string good = machineImage(m.get());
  std::mt19937 random(11);
  const int32_t interesting[] = {0, 1, -1, 0xFF, 0x100, 0xFFFF, 0x10000, 0x4000, 0xC000, 0x12000, 0x1E000,
                                 SINGLE_DISK, DOUBLE_DISK, int32_t(0x80000000), 0x7FFFFFFF};
  int accepted = 0;
  for (int round = 0; round < 3000; round++) {
    std::string bad = good;
    // Each round changes one to three places. Either a word at one of the 54 aligned offsets 4 ...
    // 216 is set to an edge value, or one byte in offsets 4 ... 219 gets a random value.
    int changes = 1 + int(random() % 3);
    for (int k = 0; k < changes; k++) {
      int word = int(random() % 54);
      if (random() % 2)
        setWord(bad, 4 + 4 * word, interesting[random() % std::size(interesting)]);
      else
        bad[4 + size_t(random() % 216)] = char(random());
    }
    // Refusal is allowed; an accepted image must run 200 samples and snapshot again at the
    // original size.
    Machine r(machineFromImage(reinterpret_cast<const uint8_t*>(bad.data()), int64_t(bad.size())));
    if (!r) continue;
    accepted++;
    Bytes audio(200);
    machineRun(r.get(), audio.data(), int64_t(audio.size()));
    EXPECT_EQ(machineImage(r.get()).size(), good.size());
  }
  EXPECT_GT(accepted, 100);  // register values and the like pass
}

}  // namespace
}  // namespace velta::to7
