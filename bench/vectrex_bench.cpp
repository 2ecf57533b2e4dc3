// Emulated Vectrex cycles per second of host time, on a processor-bound loop
// and on a drawing loop that keeps the analog path and the segment collector
// busy. Runs of 30000 cycles (one 50 Hz frame), best of 5 timings.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "asm6809.hpp"
#include "emu/vectrex/machine.hpp"

using namespace velta::vectrex;

namespace {

// Arithmetic, memory and branches, with the beam blanked.
const char* const CPU_LOOP = R"(
        LDA #$CE
        STA $D00C
        LDS #$CBF0
        LDU #$C900
loop    LDX #$C880
        LDB #16
inner   LDA ,X
        ADDA #3
        STA ,X+
        PSHU A,B
        PULU A,B
        DECB
        BNE inner
        LDD $C880
        ADDD #1
        STD $C880
        BSR sub
        BRA loop
sub     MUL
        RTS
)";

// Sets a new velocity through the DAC and multiplexer for each of 16 short
// lines with the beam on, resetting the beam with ZERO every frame-like pass.
const char* const DRAW_LOOP = R"(
        LDS #$CBF0
frame   LDA #$CC
        STA $D00C
        LDA #$81
        STA $D000
        LDA #$CE
        STA $D00C
        LDX #table
line    LDA ,X+
        STA $D001
        LDA #$80
        STA $D000
        LDA #$81
        STA $D000
        LDA ,X+
        STA $D001
        LDA #$01
        STA $D000
        LDA #$EE
        STA $D00C
        LDB #8
wait    DECB
        BNE wait
        LDA #$CE
        STA $D00C
        CMPX #table+32
        BNE line
        BRA frame
table   FCB 0,40,$D8,0,0,$D8,40,0,10,20,$F0,10,$E0,$F6,20,$EC
        FCB 0,40,$D8,0,0,$D8,40,0,10,20,$F0,10,$E0,$F6,20,$EC
)";

double measure(const char* name, const char* source, int64_t cycles) {
  asm6809::Image image = asm6809::assemble(std::string(" ORG 0\n") + source);
  if (!image.ok()) {
    std::fprintf(stderr, "%s: %s\n", name, image.error.c_str());
    return 0;
  }
  uint8_t bios[BIOS_BYTES] = {};
  bios[BIOS_BYTES - 2] = 0;  // reset vector 0x0000: straight into the cartridge
  auto m = std::make_unique<Machine>();
  machineInit(*m, bios, image.memory.data(), CART_BYTES);
  double best = 1e30;
  int64_t segments = 0;
  for (int round = 0; round < 5; round++) {
    auto start = std::chrono::steady_clock::now();
    segments = 0;
    for (int64_t done = 0; done < cycles; done += 30000) {
      machineRun(*m, 30000);
      segments += m->lineCount;
    }
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (seconds < best) best = seconds;
  }
  double rate = double(cycles) / best;
  std::printf("%-22s %8.1f M cycles/s  %6.0f x real time  (%lld segments per run of %lld cycles)\n", name, rate / 1e6,
              rate / CLOCK_HZ, (long long)segments, (long long)cycles);
  return rate;
}

}  // namespace

int main(int argc, char** argv) {
  // Arguments: cycles per timing (300 M), and "cpu" or "draw" for one loop only.
  int64_t cycles = argc > 1 ? std::atoll(argv[1]) : 300000000;
  std::string only = argc > 2 ? argv[2] : "";
  if (only != "draw") measure("processor loop", CPU_LOOP, cycles);
  if (only != "cpu") measure("drawing loop", DRAW_LOOP, cycles);
  return 0;
}
