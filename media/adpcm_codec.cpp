// The "ADPs" codec. Per-index tables turn the quantiser's division and the
// reconstruction into lookups, so a sample costs a few loads and compares.
#include "media/adpcm_codec.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace velta::adpcm {

const char MAGIC[4] = {'A', 'D', 'P', 's'};

namespace {

constexpr int32_t STEP[STEP_COUNT] = {
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,    21,    23,    25,    28,
    31,    34,    37,    41,    45,    50,    55,    60,    66,    73,    80,    88,    97,    107,   118,
    130,   143,   157,   173,   190,   209,   230,   253,   279,   307,   337,   371,   408,   449,   494,
    544,   598,   658,   724,   796,   876,   963,   1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,
    2272,  2499,  2749,  3024,  3327,  3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,
    9493,  10442, 11487, 12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};

constexpr int32_t ADJ[8] = {-1, -1, -1, -1, 2, 4, 6, 8};

struct Tables {
  // floor(2^40 / STEP[i]) + 1: for 4|d| < 2^18, 4|d| times it shifted right
  // by 40 (|d| times it shifted by 38) is exactly 4|d| / STEP[i]: the error
  // stays below 2^-22, and a quotient by a step is never within 2^-15 below
  // the next integer.
  uint64_t reciprocal[STEP_COUNT];
  // step[i][code] = (signed reconstruction delta << 7) | next index.
  int32_t step[STEP_COUNT][16];
};

constexpr Tables makeTables() {
  Tables t{};
  for (int i = 0; i < STEP_COUNT; i++) {
    t.reciprocal[i] = (uint64_t(1) << 40) / uint64_t(STEP[i]) + 1;
    for (int code = 0; code < 16; code++) {
      int m = code & 7;
      int32_t delta = (STEP[i] * (2 * m + 1)) >> 3;
      int next = std::clamp(i + ADJ[m], 0, STEP_COUNT - 1);
      t.step[i][code] = (code & 8 ? -delta : delta) * 128 + next;
    }
  }
  return t;
}

constexpr Tables TABLES = makeTables();

inline int32_t clamp16(int32_t v) { return std::clamp(v, -32768, 32767); }

inline int32_t apply(Channel& ch, uint8_t code) {
  int32_t packed = TABLES.step[ch.index][code];
  ch.value = clamp16(ch.value + (packed >> 7));
  ch.index = packed & 127;
  return ch.value;
}

inline uint8_t quantise(Channel& ch, int32_t x) {
  int32_t d = x - ch.value;
  uint8_t sign = d < 0 ? 8 : 0;
  uint64_t a = uint64_t(d < 0 ? -d : d);
  uint8_t code = uint8_t(std::min<uint64_t>((a * TABLES.reciprocal[ch.index]) >> 38, 7)) | sign;
  apply(ch, code);
  return code;
}

inline int32_t readSample(const uint8_t* p) { return int16_t(uint16_t(p[0] | p[1] << 8)); }

inline void putSample(uint8_t* p, int32_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(v >> 8);
}

// Room for n more bytes, returning where they go; the caller sets the length.
uint8_t* reserve(ByteVector* out, size_t n) {
  vecReserve(out, out->length + int(n));
  return out->data + out->length;
}

}  // namespace

uint8_t encodeSample(Channel& ch, int32_t x) { return quantise(ch, x); }

int32_t decodeSample(Channel& ch, uint8_t code) { return apply(ch, code & 15); }

int32_t stepSize(int index) { return STEP[index]; }

int32_t initialIndex(int32_t a, int32_t b) {
  int32_t diff = std::min(a > b ? a - b : b - a, 32767);
  if (diff < 8) return 0;
  return int32_t(std::lower_bound(STEP, STEP + STEP_COUNT, diff) - STEP);
}

void encoderStart(Encoder& e, bool stereo, ByteVector* out) {
  e = Encoder{};
  e.channels = stereo ? 2 : 1;
  vecAppend(out, MAGIC, 4);
}

namespace {

// Two frames are in: the header, from the first frame and the step between them.
void writeHeader(Encoder& e, const uint8_t* frames, ByteVector* out) {
  int frame = 2 * e.channels;
  for (int c = 0; c < 2; c++) {
    int k = c < e.channels ? c : 0;  // mono repeats channel 1
    int32_t first = readSample(frames + 2 * k), second = readSample(frames + frame + 2 * k);
    e.ch[c] = Channel{first, initialIndex(first, second)};
  }
  uint8_t* p = reserve(out, HEADER_BYTES);
  for (int c = 0; c < 2; c++) {
    putSample(p + 4 * c, e.ch[c].value);
    putSample(p + 4 * c + 2, e.ch[c].index);
  }
  out->length += HEADER_BYTES;
}

// Encodes `frames` whole frames into as many bytes at p.
void encodeFrames(Encoder& e, const uint8_t* in, size_t frames, uint8_t* p) {
  if (e.channels == 2) {
    Channel left = e.ch[0], right = e.ch[1];
    for (size_t f = 0; f < frames; f++, in += 4) {
      uint8_t hi = quantise(left, readSample(in));
      uint8_t lo = quantise(right, readSample(in + 2));
      p[f] = uint8_t(hi << 4 | lo);
    }
    e.ch[0] = left;
    e.ch[1] = right;
  } else {
    Channel ch = e.ch[0];
    for (size_t f = 0; f < frames; f++, in += 2) {
      uint8_t code = quantise(ch, readSample(in));
      p[f] = uint8_t(code << 4 | code);
    }
    e.ch[0] = ch;
  }
}

}  // namespace

// An empty piece may come without bytes: nothing is copied from it.
void encoderFeed(Encoder& e, const uint8_t* data, size_t n, ByteVector* out) {
  const size_t frame = size_t(2 * e.channels);
  if (e.phase == 1) {
    size_t take = std::min(n, 2 * frame - size_t(e.pending));
    if (take) std::memcpy(e.pendingBytes + e.pending, data, take);
    e.pending += int(take);
    data += take;
    n -= take;
    if (size_t(e.pending) < 2 * frame) return;
    writeHeader(e, e.pendingBytes, out);
    e.pending = 0;
    e.phase = 2;
  }
  if (e.pending > 0) {
    size_t take = std::min(n, frame - size_t(e.pending));
    if (take) std::memcpy(e.pendingBytes + e.pending, data, take);
    e.pending += int(take);
    data += take;
    n -= take;
    if (size_t(e.pending) < frame) return;
    encodeFrames(e, e.pendingBytes, 1, reserve(out, 1));
    out->length += 1;
    e.pending = 0;
  }
  size_t frames = n / frame;
  if (frames > 0) {
    encodeFrames(e, data, frames, reserve(out, frames));
    out->length += int(frames);
  }
  size_t rest = n - frames * frame;
  if (rest) std::memcpy(e.pendingBytes, data + frames * frame, rest);
  e.pending = int(rest);
}

void encoderFlush(Encoder& e, ByteVector* out) {
  if (e.phase != 2 || e.pending == 0) return;
  std::memset(e.pendingBytes + e.pending, 0, sizeof e.pendingBytes - size_t(e.pending));
  encodeFrames(e, e.pendingBytes, 1, reserve(out, 1));
  out->length += 1;
  e.pending = 0;
}

void decoderFeed(Decoder& d, const uint8_t* data, size_t n, ByteVector* out) {
  while (n > 0 && d.phase < 2) {
    size_t want = d.phase == 0 ? 4 : HEADER_BYTES;
    size_t take = std::min(n, want - size_t(d.pending));
    if (take) std::memcpy(d.pendingBytes + d.pending, data, take);
    d.pending += int(take);
    data += take;
    n -= take;
    if (size_t(d.pending) < want) return;
    d.pending = 0;
    if (d.phase == 0) {
      // Anything else is dropped four bytes at a time.
      if (std::memcmp(d.pendingBytes, MAGIC, 4) == 0) d.phase = 1;
      continue;
    }
    // A damaged header's index is clamped, so it never reads outside the tables.
    for (int c = 0; c < 2; c++)
      d.ch[c] = Channel{readSample(d.pendingBytes + 4 * c),
                        std::clamp(readSample(d.pendingBytes + 4 * c + 2), 0, STEP_COUNT - 1)};
    uint8_t* p = reserve(out, 4);
    putSample(p, d.ch[0].value);
    putSample(p + 2, d.ch[1].value);
    out->length += 4;
    d.phase = 2;
  }
  if (n == 0) return;
  uint8_t* p = reserve(out, 4 * n);
  Channel left = d.ch[0], right = d.ch[1];
  for (size_t k = 0; k < n; k++, p += 4) {
    putSample(p, apply(left, data[k] >> 4));
    putSample(p + 2, apply(right, data[k] & 15));
  }
  d.ch[0] = left;
  d.ch[1] = right;
  out->length += int(4 * n);
}

}  // namespace velta::adpcm
