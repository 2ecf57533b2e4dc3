// The buffer package's table; buffers, level and peak measures, fading and
// the reduction of an 8-bit signal (strfusion).
#include "lib/buffers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "lib/buffers_internal.hpp"
#include "lib/floats.hpp"
#include "lib/strings_internal.hpp"

namespace velta::buffers {

namespace {

// ---- buffers ------------------------------------------------------------------------------

int bufNew(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  int64_t n = arg.isNil(0) ? 0 : arg.i(0);
  if (!strings::fits(n)) return arg.retNil();
  Value b = arg.newString(n, nullptr);
  if (!b) return arg.retNil();
  std::memset(stringBytes(arg.vm(), b), 0, size_t(n));
  return arg.ret(b);
}

int bufClear(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (StrArg b = arg.str(0)) std::memset(mutableBytes(b), 0, size_t(b.length));
  return arg.ret(arg[0]);
}

int bufSet(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg b = arg.str(0);
  int32_t i = arg.i(1);
  if (b && i >= 0 && i < b.length) mutableBytes(b)[i] = uint8_t(arg.i(2));
  return arg.ret(arg[0]);
}

// A copy of the part of s that strsub gives: from p (before 0 the length
// shrinks by as much), l bytes or (nil) up to the end.
int bufSubstr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg s = arg.str(0);
  if (!s || arg.isNil(1)) return arg.retNil();
  int64_t from = arg.i(1);
  int64_t length = arg.isNil(2) ? int64_t(1) << 40 : arg.i(2);  // nil: up to the end
  if (from < 0) {
    length += from;
    from = 0;
  }
  length = std::min(length, int64_t(s.length) - from);
  if (from >= s.length || length <= 0) return arg.retNil();
  return arg.retString(s.bytes + from, length);
}

int bufToS(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  return arg.ret(arg[0]);
}

// ---- measures -----------------------------------------------------------------------------

// The samples a measure reads: `frames` frames of `frameBytes` from the
// offset, the sample being `channelByte` into each; none when the count is not
// positive, the string nil, the offset negative or the clipped range empty.
struct Samples {
  const uint8_t* first = nullptr;
  int64_t frames = 0;
};

Samples measured(const NativeArgs& arg, int frameBytes, int sampleBytes, bool hasChannel) {
  StrArg s = arg.str(0);
  int64_t offset = arg.i(1), count = arg.i(2);
  if (!s || arg.isNil(2) || count <= 0 || offset < 0) return {};
  int64_t n = std::min(count, s.length / frameBytes - offset);
  if (n <= 0) return {};
  int channel = hasChannel && !arg.isNil(3) && arg.i(3) != 0 ? sampleBytes : 0;
  return {reinterpret_cast<const uint8_t*>(s.bytes) + offset * frameBytes + channel, n};
}

// sqrt(sum of squares) / frames, in single precision as the sound code has
// always measured it: the sum is a float added to in order; each square is
// exact before it is rounded into it (a 32-bit sample's square is taken in 64 bits).
template <int FrameBytes, int SampleBytes, bool HasChannel>
int volume(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, HasChannel ? 4 : 3);
  Samples m = measured(arg, FrameBytes, SampleBytes, HasChannel);
  if (!m.frames) return arg.retNil();
  float sum = 0;
  for (int64_t i = 0; i < m.frames; i++) {
    const uint8_t* p = m.first + i * FrameBytes;
    int64_t x = SampleBytes == 4 ? load32(p) : load16(p);
    sum += float(x * x);
  }
  return arg.retInt(truncToInt32(std::sqrt(sum) / float(m.frames)));
}

// The larger of the channel's maximum and its negated minimum, both from 0.
template <int FrameBytes, int SampleBytes>
int amp(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  Samples m = measured(arg, FrameBytes, SampleBytes, true);
  if (!m.frames) return arg.retNil();
  int64_t high = 0, low = 0;
  for (int64_t i = 0; i < m.frames; i++) {
    const uint8_t* p = m.first + i * FrameBytes;
    int64_t x = SampleBytes == 4 ? load32(p) : load16(p);
    high = std::max(high, x);
    low = std::min(low, x);
  }
  return arg.retInt(int32_t(std::max(high, -low)));
}

// ---- shaping ------------------------------------------------------------------------------

// Sample k of the treated ones (from the start when L > 0, from the end
// backwards otherwise) times (s + k) / |L|, for |L| - s samples at most.
// Gain and divisor are shifted right together until the divisor fits in 15
// bits, so that the product stays within 32 bits.
int bufFade(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg b = arg.str(0);
  int64_t length = arg.i(1), start = arg.i(2);
  int64_t n = std::llabs(length);
  if (!b || start < 0 || start >= n) return arg.ret(arg[0]);
  int shift = 0;
  while ((n >> shift) > 32767) shift++;
  int32_t divisor = int32_t(n >> shift);
  int64_t samples = b.length / 2;
  int64_t treated = std::min(n - start, samples);
  uint8_t* bytes = mutableBytes(b);
  for (int64_t k = 0; k < treated; k++) {
    uint8_t* p = bytes + 2 * (length > 0 ? k : samples - 1 - k);
    store16(p, load16(p) * int32_t((start + k) >> shift) / divisor);
  }
  return arg.ret(arg[0]);
}

// Reduces (or stretches) the 8-bit signal at offset, offset + step, ... to n
// bytes, spreading inputs over outputs with an error accumulator. A negative
// offset gives nil: the signal starts inside the string. Counts, sums and
// accumulators are 64-bit, so that long strings and large steps cannot overflow.
int strfusion(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  StrArg s = arg.str(0);
  int64_t offset = arg.i(1), step = arg.i(2), n = arg.i(3);
  int32_t mode = arg.i(4);
  uint8_t zero = uint8_t(arg.i(5));
  if (!s || arg.isNil(3) || n <= 0 || step < 1 || offset < 0) return arg.retNil();
  int64_t c = (s.length + step - offset - 1) / step;
  if (c < 1) return arg.retNil();
  Value result;
  uint8_t* out = strings::newBytes(arg, n, &result);
  if (!out) return arg.retNil();
  s = arg.str(0);  // the allocation may have run the collector; blocks do not move, but read again
  const auto* in = reinterpret_cast<const uint8_t*>(s.bytes) + offset;
  auto input = [&](int64_t k) { return int32_t(int8_t(uint8_t(in[k * step] - zero))); };
  if (c < n) {
    int64_t acc = 0, k = 0;
    for (int64_t i = 0; i < n; i++) {
      int32_t x = input(k);
      out[i] = uint8_t(mode ? std::abs(x) : x);
      acc += c;
      if (acc >= n) {
        acc -= n;
        k++;
      }
    }
  } else {
    int64_t acc = 0, k = 0;
    for (int64_t i = 0; i < n; i++) {
      int64_t sum = 0, count = 0;
      int32_t peak = 0;
      for (;;) {
        int32_t x = input(k++);
        count++;
        peak = std::max(peak, std::abs(x));
        sum += mode ? std::abs(x) : x;
        acc += n;
        if (acc >= c) {
          acc -= c;
          break;
        }
      }
      out[i] = uint8_t(mode == 2 ? peak : sum / count);
    }
  }
  return arg.ret(result);
}

// ---- the table ----------------------------------------------------------------------------

const NativeRow BUFFER_ROWS[] = {
    typeDecl("B", 0, "a mutable byte buffer, changed in place by these natives"),
    // buffers
    fn("bufNew", "fun[I]B", bufNew, "a buffer of n zero bytes"),
    fn("bufClear", "fun[B]B", bufClear, "sets every byte of a buffer to 0"),
    fn("bufSet", "fun[B I I]B", bufSet, "stores the low 8 bits of v at index i"),
    fn("bufSubstr", "fun[S I I]B", bufSubstr, "a new buffer copied from part of a string, as strsub cuts it"),
    fn("bufToS", "fun[B]S", bufToS, "the buffer itself, as a string"),
    // mixing
    fn("bufMixStereo16", "fun[B I S I I I] B", bufMixStereo16,
     "adds 16-bit stereo frames shifted right into 16-bit stereo, wrapping"),
    fn("bufMixMono16", "fun[B I S I I I]B", bufMixMono16,
     "stores 16-bit mono samples shifted right into both channels of 16-bit stereo"),
    fn("bufMixStereo16to32", "fun[B I S I I I I I I]B", bufMixStereo16to32,
     "adds 16-bit stereo times ramped volumes into a 32-bit stereo accumulator"),
    fn("bufMixMono16to32", "fun[B I S I I I I I I]B", bufMixMono16to32,
     "adds 16-bit mono times ramped volumes into both channels of a 32-bit accumulator"),
    fn("bufMixStereo32to32", "fun[B I S I I I I I I]B", bufMixStereo32to32,
     "adds 32-bit stereo (>> 8) times ramped volumes into a 32-bit accumulator"),
    fn("bufMixStereo32to16", "fun[B I S I I I I I I]B", bufMixStereo32to16,
     "adds 32-bit stereo times ramped volumes (>> 16) into 16-bit stereo, saturating"),
    // measures
    fn("bufMixStereo32Volume", "fun[S I I I]I", volume<8, 4, true>,
     "sqrt of the sum of squares of a 32-bit stereo channel, divided by the frames"),
    fn("bufMixStereo16Volume", "fun[S I I I]I", volume<4, 2, true>,
     "sqrt of the sum of squares of a 16-bit stereo channel, divided by the frames"),
    fn("bufMixMono16Volume", "fun[S I I]I", volume<2, 2, false>,
     "sqrt of the sum of squares of 16-bit mono samples, divided by their count"),
    fn("bufMixStereo32Amp", "fun[S I I I]I", amp<8, 4>, "the peak of a 32-bit stereo channel"),
    fn("bufMixStereo16Amp", "fun[S I I I]I", amp<4, 2>, "the peak of a 16-bit stereo channel"),
    // shaping
    fn("bufFade", "fun[B I I]B", bufFade,
     "multiplies 16-bit samples by a rising linear gain, from the start or from the end"),
    fn("strfusion", "fun[S I I I I I]S", strfusion,
     "an 8-bit signal reduced or stretched to n bytes: mean, mean of magnitudes or peak"),
};

}  // namespace

}  // namespace velta::buffers

namespace velta {

extern const NativePackage BUFFER_PACKAGE{"buffers", buffers::BUFFER_ROWS};

}  // namespace velta
