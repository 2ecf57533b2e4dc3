// Ogg Vorbis over libvorbisfile and libvorbisenc: a reader of a whole file
// held in memory, and an encoder fed 16-bit PCM piece by piece.
#pragma once
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/bytevector.hpp"

namespace velta::vorbis {

// A file read from its own copy of the bytes.
struct Reader {
  std::vector<uint8_t> bytes;
  size_t position = 0;
  OggVorbis_File file{};
  int channels = 0;  // of the first logical stream: the width of every frame read
  int rate = 0;
  int64_t frames = 0;  // over all logical streams, or the library's error code
  OwnedByteVector scratch{vecNew()};  // reused by every read: no fresh pages each time
};

// Opens the copy; false when it is no Ogg Vorbis stream (nothing to close then).
bool readerOpen(Reader& r, const uint8_t* data, size_t n);
void readerClose(Reader& r);
// Decodes up to `frames` frames of `channels` 16-bit samples into `out` and
// returns how many were decoded (fewer at the end, or at a decoding error). A
// logical stream with fewer channels repeats its last one; extra ones are left out.
int64_t readerDecode(Reader& r, int64_t frames, ByteVector* out);
// Interleaves `frames` frames of `width` 16-bit little-endian samples from the
// decoder's float channels (`have` of them; a missing one repeats the last):
// each sample rounded to nearest even from x * 32768 and saturated.
void toPcm16(const float* const* channels, int width, int have, long frames, uint8_t* out);

struct Encoder {
  bool stereo = true;
  bool ended = false;
  vorbis_info info{};
  vorbis_comment comment{};
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  ogg_stream_state stream{};
  uint8_t pending[3] = {};  // bytes of a frame not complete yet
  int pendingCount = 0;
};

// Sets up variable-bitrate encoding of two channels at `rate` with quality
// `quality` (-0.1 .. 1) and writes the header pages to `out`; false when the
// library refuses (then nothing is left to free).
bool encoderOpen(Encoder& e, bool stereo, int rate, float quality, int serial, ByteVector* out);
// Encodes the complete frames of the bytes (with those kept from before) and
// writes the completed pages.
void encoderFeed(Encoder& e, const uint8_t* data, size_t n, ByteVector* out);
// Completes a partial frame with zeros, ends the stream and writes the last pages.
void encoderEnd(Encoder& e, ByteVector* out);
void encoderClose(Encoder& e);

}  // namespace velta::vorbis
