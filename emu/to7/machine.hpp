// The TO7, TO7/70 and MO5 machines: the record, memory maps, input/output
// registers, video, sound, keyboard, joysticks, light pen, timing; and the
// media, ROM traps and snapshots (media.cpp).
#pragma once
#include <cstdint>
#include <string>

#include "emu/to7/cpu.hpp"

namespace velta::to7 {

enum Model : int32_t { MODEL_TO7 = 1, MODEL_TO770 = 2, MODEL_MO5 = 3 };
enum Patch : int32_t { PATCH_TO7SD = 1, PATCH_TO7DD = 2 };

constexpr int SCREEN_WIDTH = 340, SCREEN_HEIGHT = 220, BORDER = 10;
constexpr int32_t MEMORY_SIZE = 0x10000;
constexpr int32_t BANKS_SIZE = 0x12000;
constexpr int32_t CARTRIDGE_SIZE = 0x10000;
// Instruction fetch reads through a host pointer without range checks: the
// longest instruction (5 bytes) started at the last byte of an area stays
// inside these bytes after it.
constexpr int32_t SLACK = 16;
constexpr int32_t CPU_FREQUENCY = 1000000;
constexpr int32_t AUDIO_FREQUENCY = 44100;
constexpr int32_t FRAME_CYCLES = 19968;
constexpr int32_t SINGLE_DISK = 81920, DOUBLE_DISK = 163840;
constexpr int32_t MAX_KEYS = 10;

struct Disk {
  uint8_t* image = nullptr;
  int32_t size = 0;
  int32_t density = 0;  // 0 single, 1 double
  int32_t protect = 0;
  int32_t modified = 0;
};

// The two ports of a peripheral interface adapter as the machine sees them.
struct Adapter {
  int32_t aOut, aFlags, aIn, bOut, bFlags, bIn;
};

struct To7Machine {
  uint8_t memory[MEMORY_SIZE + BANKS_SIZE + SLACK];  // the address space, then the banks
  uint8_t cartridge[CARTRIDGE_SIZE + SLACK];
  uint32_t screen[SCREEN_WIDTH * SCREEN_HEIGHT];  // 0xRRGGBB
  CpuState cpu;

  int32_t model, patches, isTo770, isMo5, ramTop;
  int32_t cartridgeSize, cartridgeBank, mo5Window;
  int32_t cyclesSinceIrq, borderRegister;

  uint8_t* cassette;
  int32_t cassetteSize, cassettePosition, cassetteCapacity, mo5SyncCounter, cassetteModified;
  Disk disks[2];
  int32_t diskController;

  int32_t mo5PortA, mo5PortB, mo5RegC2, mo5RegC3;
  int32_t keyScan;
  Adapter system;  // keyboard (A) and system port B
  Adapter game;    // joysticks: aIn is joystickPort, bIn the fire bits
  uint32_t totalCycles;
  int32_t framePosition;
  int32_t pressedKeys[MAX_KEYS];
  int32_t penX, penY;

  // Screen offset of the first pixel of each displayed plane byte, and the
  // colours of a colour byte.
  int32_t pixelOffset[8000];
  uint32_t background[256], foreground[256];

  // Audio of the current run.
  uint8_t* audio;
  int64_t audioLength, audioFill, runCycles;
  uint8_t level;

  // Host pointers to each 256-byte page: reads and writes go straight to
  // memory where they are set; none sends the access through the memory map.
  // Fetches always have one.
  uint8_t* readPage[256];
  uint8_t* writePage[256];
  const uint8_t* fetchPage[256];

  // ---- the bus of the processor core ----
  uint8_t read(uint32_t a) {
    const uint8_t* p = readPage[a >> 8];
    return p ? p[a & 0xFF] : readSlow(a);
  }
  void write(uint32_t a, uint8_t v) {
    uint8_t* p = writePage[a >> 8];
    if (p)
      p[a & 0xFF] = v;
    else
      writeSlow(a, v);
  }
  const uint8_t* fetch(uint32_t pc) const { return fetchPage[pc >> 8] + (pc & 0xFF); }
  uint8_t vector(uint32_t a) const { return memory[a & 0xFFFF]; }
  void trap();

  uint8_t readSlow(uint32_t a);
  void writeSlow(uint32_t a, uint8_t v);
};

using To7Core = Core<To7Machine>;

// A new machine of the model with the system ROM, or none when the model is
// unknown or the ROM larger than the model's ROM area.
To7Machine* machineCreate(int32_t model, const uint8_t* rom, int32_t length);
void machineFree(To7Machine* m);
void machineReset(To7Machine* m);
int32_t maxSystemRom(int32_t model);
int32_t modelRamTop(int32_t model);
int32_t irqPeriod(const To7Machine* m);

// One instruction with the machine's own bookkeeping; its cycles.
uint32_t machineStep(To7Machine* m);
// Runs for the audio buffer's duration, filling it with the sound.
void machineRun(To7Machine* m, uint8_t* audio, int64_t length);
// Copies the screen into pixels of width × height (blue, green, red, 255 per
// pixel), scaled by width / 340; false when the size does not fit that rule.
bool machineDraw(const To7Machine* m, uint8_t* pixels, int64_t stride, int64_t width, int64_t height);

void machineKeyDown(To7Machine* m, int32_t code);
void machineKeyUp(To7Machine* m, int32_t code);
void machineJoystick(To7Machine* m, int32_t n, const int32_t directions[4], int32_t fire);
void machinePencil(To7Machine* m, int32_t x, int32_t y, int32_t button);
int32_t machineLed(const To7Machine* m);

// Video and paging, shared with media.cpp.
void buildVideoTables(To7Machine* m);
void redrawAll(To7Machine* m);
void paintBorder(To7Machine* m);
void mapPages(To7Machine* m);

// ---- media.cpp ----
void applySystemTraps(To7Machine* m);
// False when the image does not fit where it would go (the machine unchanged).
bool addCartridge(To7Machine* m, const uint8_t* image, int32_t length);
bool addRom(To7Machine* m, const uint8_t* image, int32_t length, int32_t address, int32_t patch);
void insertCassette(To7Machine* m, const uint8_t* image, int32_t length);
void setCassettePosition(To7Machine* m, int32_t position);
void insertDisk(To7Machine* m, const uint8_t* image, int32_t length, int32_t drive, int32_t protect);
void ejectDisk(To7Machine* m, int32_t drive);
// A snapshot of the machine with its media.
std::string machineImage(const To7Machine* m);
// A machine restored from a snapshot, or none when it is malformed.
To7Machine* machineFromImage(const uint8_t* image, int64_t length);
constexpr int32_t SNAPSHOT_HEADER = 220;
constexpr int32_t SNAPSHOT_FIXED = SNAPSHOT_HEADER + MEMORY_SIZE + BANKS_SIZE;  // 139484

}  // namespace velta::to7
