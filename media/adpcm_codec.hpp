// The "ADPs" stream: 4:1 ADPCM over 16-bit PCM with IMA step sizes, its own
// quantiser and header. Encoder and decoder take pieces of any size and give
// the same bytes whatever the cut.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/bytevector.hpp"

namespace velta::adpcm {

constexpr int STEP_COUNT = 89;
constexpr int HEADER_BYTES = 8;
extern const char MAGIC[4];

struct Channel {
  int32_t value = 0;  // predicted sample, -32768 .. 32767
  int32_t index = 0;  // step index, 0 .. 88
};

// Codes one sample (sign in bit 3, magnitude in bits 2..0) and moves the channel.
uint8_t encodeSample(Channel& ch, int32_t x);
// Applies one code and returns the new predicted sample.
int32_t decodeSample(Channel& ch, uint8_t code);
int32_t stepSize(int index);
// The first index for a channel whose first two samples are a and b.
int32_t initialIndex(int32_t a, int32_t b);

struct Encoder {
  int channels = 2;  // 1 or 2
  int phase = 1;     // 1: collecting the first two frames, 2: streaming
  int pending = 0;
  uint8_t pendingBytes[8] = {};
  Channel ch[2];
};

// Starts an encoder and writes the magic to `out`.
void encoderStart(Encoder& e, bool stereo, ByteVector* out);
// Encodes what completes frames; keeps the bytes of a partial frame.
void encoderFeed(Encoder& e, const uint8_t* data, size_t n, ByteVector* out);
// Completes a partial frame with zero bytes and encodes it (streaming only).
void encoderFlush(Encoder& e, ByteVector* out);

struct Decoder {
  int phase = 0;  // 0: looking for the magic, 1: reading the header, 2: streaming
  int pending = 0;
  uint8_t pendingBytes[HEADER_BYTES] = {};
  Channel ch[2];
};

// Decodes into 16-bit little-endian stereo.
void decoderFeed(Decoder& d, const uint8_t* data, size_t n, ByteVector* out);

}  // namespace velta::adpcm
