// The compressor's set-up and its integer block loop. Products that the
// fixed-point formats let grow past 32 bits (envelope times coefficient,
// sample times gain, sums over a block) are taken in 64 bits.
#include "media/compressor_dsp.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace velta::compressor {

namespace {

// 20 * log10(x) in 1/256 dB for x = 1 .. 511; 0 for 0.
const std::array<int32_t, 512>& levelTable() {
  static const std::array<int32_t, 512> table = [] {
    std::array<int32_t, 512> t{};
    for (int x = 1; x < 512; x++) t[size_t(x)] = int32_t(5120 * std::log10(double(x)));
    return t;
  }();
  return table;
}

// int() of a set-up value, saturated where a setting makes it huge.
int32_t toInt(double x) {
  if (std::isnan(x)) return 0;
  constexpr double lo = std::numeric_limits<int32_t>::min(), hi = std::numeric_limits<int32_t>::max();
  return int32_t(std::clamp(x, lo, hi));
}

// 10^(-2 / x): the per-step factor of a decay over x steps; 0 when there is
// no step at all (a block longer than a second of the rate).
double decay(double x) { return x > 0 ? std::pow(10.0, -2.0 / x) : 0.0; }

inline int32_t readInt32(const uint8_t* p) { return int32_t(uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)); }

}  // namespace

void setup(State& s, const Settings& in) {
  double threshold = in.threshold < 0 ? std::max(double(in.threshold), -128.0) : 0.0;
  double slope = in.slope > 0 ? std::min(double(in.slope), 1.0) : 0.0;
  double attack = std::clamp(double(in.attack), 0.0001, 10.0);
  double release = std::clamp(double(in.release), 0.0001, 10.0);
  double gain = std::clamp(double(in.gain), -144.0, 100.0);
  if (std::isnan(in.attack)) attack = 0.0001;
  if (std::isnan(in.release)) release = 0.0001;
  if (std::isnan(in.gain)) gain = 0;

  s.flags = in.flags;
  s.threshold = toInt(threshold * 256);
  for (int i = 0; i < 128; i++) s.g1[i] = toInt(32768 * std::pow(10.0, i * (slope - 1) / 20));
  s.g1[128] = 32768;
  for (int j = 0; j < 256; j++) s.g2[j] = toInt(32768 * std::pow(10.0, j * (slope - 1) / 5120));

  s.shift = std::clamp(in.shift, 0, MAX_SHIFT);
  int32_t n = int32_t(1) << s.shift;
  int32_t rate = std::max(in.rate, 1);
  double blocksPerSecond = double(rate / n);
  double o = decay(rate * attack), t = decay(blocksPerSecond * attack);
  s.attack = toInt(t * 32768);
  s.correction = toInt(o * (1 - t) / (1 - o) / n * 32768);
  s.release = toInt(decay(blocksPerSecond * release) * 32768);
  s.makeup = toInt(std::pow(10.0, gain / 20) * 256);
  s.ceiling = toInt(double(in.limit) * 32768);
}

int32_t process(State& s, uint8_t* dst, const uint8_t* src, size_t blocks) {
  const std::array<int32_t, 512>& LOG = levelTable();
  const int64_t n = int64_t(1) << s.shift;
  const bool rms = s.flags & RMS, peak = s.flags & PEAK;
  for (size_t block = 0; block < blocks; block++) {
    // Level of the block.
    int64_t b = 0;
    const uint8_t* in = src;
    for (int64_t f = 0; f < n; f++, in += 8) {
      int32_t left = readInt32(in) >> 8, right = readInt32(in + 4) >> 8;
      int64_t d = std::max(left < 0 ? -left : left, right < 0 ? -right : right);
      if (rms)
        b += ((d >> 1) * (d >> 1)) >> 14;
      else if (peak)
        b = std::max(b, d);
      else
        b += d;
    }
    if (!peak) b >>= s.shift;
    b = std::min<int64_t>(b, 32767);
    int32_t level = rms ? (b < 512 ? (LOG[size_t(b)] >> 1) - 10788 : (LOG[size_t(b >> 6)] >> 1) - 6165)
                        : (b < 512 ? LOG[size_t(b)] - 23119 : LOG[size_t(b >> 6)] - 13871);

    // Envelope over the excess above the threshold.
    int64_t c = std::max(int64_t(level) - s.threshold, int64_t(0));
    int64_t e = s.envelope, p = s.excess;
    if (e < c)
      e = c + (((e - p) * s.attack - (c - p) * s.correction) >> 15);
    else
      e = (e * s.release) >> 15;
    s.envelope = int32_t(std::clamp<int64_t>(e, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
    s.excess = int32_t(c);

    // Target gain: beyond the table's last whole dB it is unity.
    int64_t whole = std::clamp<int64_t>(int64_t(s.envelope) >> 8, 0, 128);
    int64_t g = ((int64_t(s.g1[whole]) * s.g2[s.envelope & 255] >> 15) * s.makeup) >> 8;
    g = std::min<int64_t>(g, s.ceiling);

    // Output with the gain moving linearly across the block's samples.
    int64_t m = s.gain, step = (g - m) / (2 * n);
    uint8_t* out = dst;
    in = src;
    for (int64_t k = 0; k < 2 * n; k++, in += 4, out += 2) {
      int32_t v = readInt32(in);
      int64_t y = ((m * ((v >> 16) & 0x7F)) >> 7) + ((m * ((v >> 8) & 0xFF)) >> 15) + m * (v >> 23);
      int32_t w = int32_t(std::clamp<int64_t>(y, -32768, 32767));
      out[0] = uint8_t(w);
      out[1] = uint8_t(w >> 8);
      m += step;
    }
    s.gain = int32_t(g);
    src += 8 * n;
    dst += 4 * n;
  }
  return s.gain;
}

}  // namespace velta::compressor
