// Mixing loops: 16-bit and 32-bit PCM added or stored into a destination
// buffer, with a shift or with linear volume ramps. The loops are plain
// per-sample code that the compiler vectorises (lib/CMakeLists.txt), with the
// same results.
#include <algorithm>

#include "lib/buffers_internal.hpp"

namespace velta::buffers {

namespace {

// The frames a mixing native works on: its destination and source bytes at
// their offsets and the frame count clipped to both. Arguments 0 to last must
// be non-nil, the offsets (1 and 3) non-negative; otherwise, or when the
// clipped range is empty, there is nothing to do.
struct MixRange {
  uint8_t* dst = nullptr;
  const uint8_t* src = nullptr;
  int64_t frames = 0;
};

MixRange mixRange(const NativeArgs& arg, int last, int dstFrame, int srcFrame) {
  for (int i = 0; i <= last; i++)
    if (arg.isNil(i)) return {};
  StrArg dst = arg.str(0), src = arg.str(2);
  int64_t dstOffset = arg.i(1), srcOffset = arg.i(3);
  if (!dst || !src || dstOffset < 0 || srcOffset < 0) return {};
  int64_t n = std::min({int64_t(arg.i(4)), dst.length / dstFrame - dstOffset, src.length / srcFrame - srcOffset});
  if (n <= 0) return {};
  return {mutableBytes(dst) + dstOffset * dstFrame, reinterpret_cast<const uint8_t*>(src.bytes) + srcOffset * srcFrame,
          n};
}

// A volume ramp: a 16.16 accumulator whose whole part is the volume of the
// current frame. It starts as the volume's low 16 bits shifted up (so 32768 or
// more starts negative) and, after each frame, grows by the increment and is
// clamped to 0 .. 4096.0. The growth is computed wide: a first volume near the
// top plus a large increment clamps at 4096 instead of wrapping to 0.
//
// From the second frame on the accumulator only moves one way, so it runs in
// pieces: a straight line (acc + j * inc, within the clamp) up to the frame
// where it would leave 0 .. 4096.0, then at rest on the bound. Each piece is a
// plain loop with an induction variable, which the vectoriser handles; the
// values are exactly those of the frame-by-frame rule.
constexpr int64_t RAMP_TOP = 0x10000000;

struct Piece {
  int32_t acc;  // at the piece's first frame
  int32_t inc;  // per frame, 0 at rest
  int64_t frames;
};

class Ramp {
 public:
  Ramp(int32_t volume, int32_t increment)
      : first_(int32_t(uint32_t(volume) << 16)),
        increment_(increment),
        acc_(std::clamp<int64_t>(int64_t(first_) + increment, 0, RAMP_TOP)) {}
  // The first frame, on its own.
  Piece first() const { return {first_, 0, 1}; }
  // The frames from the current one on that follow one straight line.
  Piece piece() const {
    if (increment_ > 0 && acc_ < RAMP_TOP) return {int32_t(acc_), increment_, (RAMP_TOP - acc_) / increment_ + 1};
    if (increment_ < 0 && acc_ > 0) return {int32_t(acc_), increment_, acc_ / -int64_t(increment_) + 1};
    return {int32_t(acc_), 0, INT64_MAX};
  }
  void advance(int64_t frames) { acc_ = std::clamp<int64_t>(acc_ + frames * increment_, 0, RAMP_TOP); }

 private:
  int32_t first_;
  int32_t increment_;
  int64_t acc_;  // from the second frame on
};

// Runs `run(from, count, left, right)` over the frames of a ramped native
// (arguments 5 to 8: left volume, left increment, right volume, right
// increment) in pieces where both ramps follow straight lines.
template <class Run>
void ramped(const NativeArgs& arg, int64_t frames, Run run) {
  Ramp left(arg.i(5), arg.i(6)), right(arg.i(7), arg.i(8));
  run(0, 1, left.first(), right.first());
  for (int64_t i = 1; i < frames;) {
    Piece l = left.piece(), r = right.piece();
    int64_t k = std::min({frames - i, l.frames, r.frames});
    run(i, k, l, r);
    left.advance(k);
    right.advance(k);
    i += k;
  }
}

}  // namespace

// dst += src >> shift per 16-bit sample, wrapping at 16 bits.
int bufMixStereo16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  if (MixRange r = mixRange(arg, 5, 4, 4); r.frames) {
    int shift = arg.i(5) & 31;
    for (int64_t i = 0; i < 2 * r.frames; i++)
      store16(r.dst + 2 * i, load16(r.dst + 2 * i) + (load16(r.src + 2 * i) >> shift));
  }
  return arg.ret(arg[0]);
}

// Both channels of each stereo frame = the mono sample >> shift.
int bufMixMono16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  if (MixRange r = mixRange(arg, 5, 4, 2); r.frames) {
    int shift = arg.i(5) & 31;
    for (int64_t i = 0; i < r.frames; i++) {
      int32_t v = load16(r.src + 2 * i) >> shift;
      store16(r.dst + 4 * i, v);
      store16(r.dst + 4 * i + 2, v);
    }
  }
  return arg.ret(arg[0]);
}

// 32-bit accumulator += 16-bit stereo sample * ramp volume, wrapping at 32 bits.
int bufMixStereo16to32(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 9);
  if (MixRange r = mixRange(arg, 8, 8, 4); r.frames) {
    ramped(arg, r.frames, [&](int64_t from, int64_t count, Piece left, Piece right) {
      uint8_t* d = r.dst + 8 * from;
      const uint8_t* s = r.src + 4 * from;
      for (int64_t i = 0; i < count; i++, left.acc += left.inc, right.acc += right.inc) {
        store32(d + 8 * i, uint32_t(load32(d + 8 * i)) + uint32_t(load16(s + 4 * i) * (left.acc >> 16)));
        store32(d + 8 * i + 4, uint32_t(load32(d + 8 * i + 4)) + uint32_t(load16(s + 4 * i + 2) * (right.acc >> 16)));
      }
    });
  }
  return arg.ret(arg[0]);
}

// 32-bit accumulator += the mono sample * each channel's ramp volume.
int bufMixMono16to32(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 9);
  if (MixRange r = mixRange(arg, 8, 8, 2); r.frames) {
    ramped(arg, r.frames, [&](int64_t from, int64_t count, Piece left, Piece right) {
      uint8_t* d = r.dst + 8 * from;
      const uint8_t* s = r.src + 2 * from;
      for (int64_t i = 0; i < count; i++, left.acc += left.inc, right.acc += right.inc) {
        int32_t x = load16(s + 2 * i);
        store32(d + 8 * i, uint32_t(load32(d + 8 * i)) + uint32_t(x * (left.acc >> 16)));
        store32(d + 8 * i + 4, uint32_t(load32(d + 8 * i + 4)) + uint32_t(x * (right.acc >> 16)));
      }
    });
  }
  return arg.ret(arg[0]);
}

// 32-bit accumulator += (src >> 8) * volume, wrapping at 32 bits (the
// product's low 32 bits, as a 32-bit multiply keeps them: unsigned here).
int bufMixStereo32to32(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 9);
  if (MixRange r = mixRange(arg, 8, 8, 8); r.frames) {
    ramped(arg, r.frames, [&](int64_t from, int64_t count, Piece left, Piece right) {
      uint8_t* d = r.dst + 8 * from;
      const uint8_t* s = r.src + 8 * from;
      for (int64_t i = 0; i < count; i++, left.acc += left.inc, right.acc += right.inc) {
        store32(d + 8 * i, uint32_t(load32(d + 8 * i)) + uint32_t(load32(s + 8 * i) >> 8) * uint32_t(left.acc >> 16));
        store32(d + 8 * i + 4,
                uint32_t(load32(d + 8 * i + 4)) + uint32_t(load32(s + 8 * i + 4) >> 8) * uint32_t(right.acc >> 16));
      }
    });
  }
  return arg.ret(arg[0]);
}

namespace {

// dst + (((src >> 8) * volume) >> 8), saturated to -32767 .. 32767; the
// product is taken in 64 bits so that a loud source saturates instead of wrapping.
inline int32_t mixDown(int32_t dst, int32_t src, int32_t volume) {
  int64_t v = dst + ((int64_t(src >> 8) * volume) >> 8);
  return int32_t(std::clamp<int64_t>(v, -32767, 32767));
}

}  // namespace

int bufMixStereo32to16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 9);
  if (MixRange r = mixRange(arg, 8, 4, 8); r.frames) {
    ramped(arg, r.frames, [&](int64_t from, int64_t count, Piece left, Piece right) {
      uint8_t* d = r.dst + 4 * from;
      const uint8_t* s = r.src + 8 * from;
      for (int64_t i = 0; i < count; i++, left.acc += left.inc, right.acc += right.inc) {
        store16(d + 4 * i, mixDown(load16(d + 4 * i), load32(s + 8 * i), left.acc >> 16));
        store16(d + 4 * i + 2, mixDown(load16(d + 4 * i + 2), load32(s + 8 * i + 4), right.acc >> 16));
      }
    });
  }
  return arg.ret(arg[0]);
}

}  // namespace velta::buffers
