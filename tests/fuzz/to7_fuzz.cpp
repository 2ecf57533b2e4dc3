// Fuzz target for the TO7 family: the input's first bytes become a snapshot
// header (the rest its media), and its bytes run as a program on every
// model. A snapshot is refused or restores a machine that runs and saves
// again at its own length; no program reaches outside the machine record.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emu/to7/machine.hpp"

using namespace velta::to7;

namespace {

void runAndCheck(To7Machine* m) {
  uint8_t audio[400];
  machineRun(m, audio, sizeof audio);
  std::string again = machineImage(m);
  To7Machine* back = machineFromImage(reinterpret_cast<const uint8_t*>(again.data()), int64_t(again.size()));
  if (!back) std::abort();  // a machine's own snapshot is always accepted
  machineFree(back);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t rom[0x1800];
  std::memset(rom, 0x12, sizeof rom);

  // Snapshot: a bare machine's image with the input over its header words.
  To7Machine* base = machineCreate(MODEL_TO770, rom, sizeof rom);
  std::string image = machineImage(base);
  machineFree(base);
  size_t header = std::min(size, size_t(SNAPSHOT_HEADER - 4));
  std::memcpy(image.data() + 4, data, header);
  image.append(reinterpret_cast<const char*>(data + header), size - header);
  if (To7Machine* m = machineFromImage(reinterpret_cast<const uint8_t*>(image.data()), int64_t(image.size()))) {
    runAndCheck(m);
    machineFree(m);
  }

  // Program: the input as code in RAM on each model, with its media.
  for (int32_t model : {MODEL_TO7, MODEL_TO770, MODEL_MO5}) {
    To7Machine* m = machineCreate(model, rom, maxSystemRom(model));
    uint8_t controller[1024];
    std::memset(controller, 0x39, sizeof controller);
    addRom(m, controller, sizeof controller, model == MODEL_MO5 ? 0xA000 : 0xE000, size & 1 ? PATCH_TO7SD : PATCH_TO7DD);
    insertCassette(m, data, int32_t(std::min(size, size_t(4096))));
    uint32_t at = model == MODEL_MO5 ? 0x2100 : 0x6100;
    std::memcpy(m->memory + at, data, std::min(size, size_t(0x3000)));
    m->cpu.pc = at;
    runAndCheck(m);
    machineFree(m);
  }
  return 0;
}
