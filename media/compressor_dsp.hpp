// The block compressor's arithmetic: set up in floating point once, then
// integer only, block by block, from a 32-bit stereo accumulator to 16-bit
// stereo.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velta::compressor {

enum Flags : int32_t { PREPROC = 1, PEAK = 2, AVERAGE = 4, RMS = 8 };

// Block shifts beyond this would overflow the gain ramp's 2^(s+1) samples.
constexpr int MAX_SHIFT = 24;

struct Settings {
  float threshold = 0, slope = 1, attack = 0, release = 0;
  int32_t rate = 44100;
  float gain = 0, limit = 1;
  int32_t shift = 0;
  int32_t flags = 0;
};

struct State {
  int32_t flags = 0;
  int32_t shift = 0;
  int32_t threshold = 0;  // 1/256 dB
  int32_t g1[129];        // Q15 gain per whole 1/1 dB step of excess; [128] is unity
  int32_t g2[256];        // Q15 gain per 1/256 dB
  int32_t attack = 0, correction = 0, release = 0;  // Q15
  int32_t makeup = 256;                               // 8.8
  int32_t ceiling = 32768;                            // Q15
  int32_t gain = 32767;     // at the end of the last block
  int32_t envelope = 0;     // 1/256 dB above the threshold
  int32_t excess = 0;       // of the last block
};

// Fills everything but gain, envelope and excess.
void setup(State& s, const Settings& in);

// Compresses `blocks` blocks of 2^shift frames from `src` (8 bytes a frame)
// into `dst` (4 bytes a frame); returns the gain after the last one.
int32_t process(State& s, uint8_t* dst, const uint8_t* src, size_t blocks);

}  // namespace velta::compressor
