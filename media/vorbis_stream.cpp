// Ogg Vorbis reading from memory and encoding in pieces.
#include "media/vorbis_stream.hpp"

#include <vorbis/vorbisenc.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "platform/library.hpp"

namespace velta::vorbis {

namespace {

// libogg, libvorbis, libvorbisenc and libvorbisfile are opened when a program
// first reads or encodes a stream: linked in, their tables cost every start
// of the machine 3 ms of relocations.
#define VELTA_OGG_FUNCTIONS(X) \
  X(ogg_stream_init) X(ogg_stream_packetin) X(ogg_stream_pageout) X(ogg_stream_flush) X(ogg_stream_clear)
#define VELTA_VORBIS_FUNCTIONS(X)                                                                               \
  X(vorbis_info_init) X(vorbis_info_clear) X(vorbis_comment_init) X(vorbis_comment_clear) X(vorbis_analysis_init) \
  X(vorbis_block_init) X(vorbis_block_clear) X(vorbis_dsp_clear) X(vorbis_analysis_headerout)                     \
  X(vorbis_analysis_buffer) X(vorbis_analysis_wrote) X(vorbis_analysis_blockout) X(vorbis_analysis)               \
  X(vorbis_bitrate_addblock) X(vorbis_bitrate_flushpacket)
#define VELTA_VORBISENC_FUNCTIONS(X) X(vorbis_encode_init_vbr)
#define VELTA_VORBISFILE_FUNCTIONS(X) \
  X(ov_open_callbacks) X(ov_info) X(ov_pcm_total) X(ov_streams) X(ov_pcm_seek) X(ov_clear) X(ov_read_float)

struct Libraries {
  struct Ogg {
    VELTA_LIBRARY_MEMBERS(VELTA_OGG_FUNCTIONS)
  } ogg;
  struct Codec {
    VELTA_LIBRARY_MEMBERS(VELTA_VORBIS_FUNCTIONS)
  } codec;
  struct Encoder {
    VELTA_LIBRARY_MEMBERS(VELTA_VORBISENC_FUNCTIONS)
  } enc;
  struct File {
    VELTA_LIBRARY_MEMBERS(VELTA_VORBISFILE_FUNCTIONS)
  } file;
  bool ok = false;

  Libraries() {
    std::string why;
    ok = VELTA_OPEN_LIBRARY(ogg, "libogg.so.0", VELTA_OGG_FUNCTIONS, &why) &&
         VELTA_OPEN_LIBRARY(codec, "libvorbis.so.0", VELTA_VORBIS_FUNCTIONS, &why) &&
         VELTA_OPEN_LIBRARY(enc, "libvorbisenc.so.2", VELTA_VORBISENC_FUNCTIONS, &why) &&
         VELTA_OPEN_LIBRARY(file, "libvorbisfile.so.3", VELTA_VORBISFILE_FUNCTIONS, &why);
  }
};

// Once per process, as the dynamic linker would; none when a library is missing.
const Libraries* libraries() {
  static const Libraries loaded;
  return loaded.ok ? &loaded : nullptr;
}

// Past readerOpen or encoderOpen, the libraries are open.
const Libraries& lib() { return *libraries(); }

// The reader's view of its copy, through the library's callbacks.
size_t memoryRead(void* into, size_t size, size_t count, void* source) {
  auto* r = static_cast<Reader*>(source);
  if (size == 0) return 0;
  size_t n = std::min(size * count, r->bytes.size() - r->position);
  if (n > 0) std::memcpy(into, r->bytes.data() + r->position, n);  // an empty copy has no data pointer
  r->position += n;
  return n / size;
}

int memorySeek(void* source, ogg_int64_t offset, int origin) {
  auto* r = static_cast<Reader*>(source);
  int64_t length = int64_t(r->bytes.size());
  int64_t base = origin == SEEK_SET ? 0 : origin == SEEK_CUR ? int64_t(r->position) : length;
  if (origin != SEEK_SET && origin != SEEK_CUR && origin != SEEK_END) return -1;
  // Clamped rather than refused, so no offset reaches outside the copy.
  int64_t to = offset > length - base ? length : offset < -base ? 0 : base + offset;
  r->position = size_t(to);
  return 0;
}

long memoryTell(void* source) { return long(static_cast<Reader*>(source)->position); }

int memoryClose(void*) { return 0; }


}  // namespace

namespace {

// One sample as the decoder's float scaled to 16 bits: saturated, then
// rounded to nearest even (NaN counts as the lowest, as in the vector loop).
inline int16_t toSample(float x) {
  if (std::isnan(x)) return -32768;
  return int16_t(lrintf(std::clamp(x * 32768.f, -32768.f, 32767.f)));
}

inline void putSample(uint8_t* p, int16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint16_t(v) >> 8);
}

#ifdef __SSE2__
// Four samples the same way: saturated in float first (maxps gives the bound
// for NaN), so the conversion never sees a value out of range, then rounded
// by the default mode, which is to nearest even.
inline __m128i toSamples(const float* from) {
  __m128 x = _mm_mul_ps(_mm_loadu_ps(from), _mm_set1_ps(32768.f));
  x = _mm_min_ps(_mm_max_ps(x, _mm_set1_ps(-32768.f)), _mm_set1_ps(32767.f));
  return _mm_cvtps_epi32(x);
}
#endif

}  // namespace

void toPcm16(const float* const* channels, int width, int have, long frames, uint8_t* out) {
  long k = 0;
#ifdef __SSE2__
  if (width == 2) {
    const float *left = channels[0], *right = channels[std::min(1, have - 1)];
    for (; k + 4 <= frames; k += 4) {
      __m128i l = toSamples(left + k), r = toSamples(right + k);
      __m128i frames4 = _mm_packs_epi32(_mm_unpacklo_epi32(l, r), _mm_unpackhi_epi32(l, r));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), frames4);
    }
  } else if (width == 1) {
    for (; k + 8 <= frames; k += 8) {
      __m128i samples = _mm_packs_epi32(toSamples(channels[0] + k), toSamples(channels[0] + k + 4));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 2 * k), samples);
    }
  }
#endif
  for (int c = 0; c < width; c++) {
    const float* from = channels[std::min(c, have - 1)];
    uint8_t* q = out + 2 * (k * width + c);
    for (long i = k; i < frames; i++, q += 2 * width) putSample(q, toSample(from[i]));
  }
}

bool readerOpen(Reader& r, const uint8_t* data, size_t n) {
  if (!libraries()) return false;
  r.bytes.assign(data, data + n);
  r.position = 0;
  ov_callbacks callbacks{memoryRead, memorySeek, memoryClose, memoryTell};
  if (lib().file.ov_open_callbacks(&r, &r.file, nullptr, 0, callbacks) != 0) {
    r.bytes.clear();
    return false;
  }
  vorbis_info* info = lib().file.ov_info(&r.file, -1);
  r.channels = info ? info->channels : 0;
  r.rate = info ? int(info->rate) : 0;
  r.frames = lib().file.ov_pcm_total(&r.file, -1);
  // Opened over a chain, the reader would begin with the second stream's
  // audio; back to the first sample, nothing is skipped.
  if (lib().file.ov_streams(&r.file) > 1 && lib().file.ov_pcm_seek(&r.file, 0) != 0) r.channels = 0;
  if (r.channels <= 0) {
    readerClose(r);
    return false;
  }
  return true;
}

void readerClose(Reader& r) {
  lib().file.ov_clear(&r.file);
  r.bytes.clear();
  r.bytes.shrink_to_fit();
}

int64_t readerDecode(Reader& r, int64_t frames, ByteVector* out) {
  const int width = r.channels;
  // Room for what a usual read gives, without trusting a huge count.
  vecReserve(out, out->length + int(std::min<int64_t>(frames, 1 << 16)) * width * 2);
  int64_t done = 0;
  while (done < frames) {
    float** pcm = nullptr;
    int link = 0;
    long got = lib().file.ov_read_float(&r.file, &pcm, int(std::min<int64_t>(frames - done, 4096)), &link);
    if (got <= 0) break;  // the end, or damage: what was decoded stands
    vorbis_info* info = lib().file.ov_info(&r.file, link);
    int have = info ? info->channels : 0;
    if (have <= 0) break;
    vecReserve(out, out->length + int(got) * width * 2);
    uint8_t* p = out->data + out->length;
    toPcm16(pcm, width, have, got, p);
    out->length += int(got) * width * 2;
    done += got;
  }
  return done;
}

namespace {

void takePages(Encoder& e, ByteVector* out, bool flush) {
  ogg_page page;
  while (flush ? lib().ogg.ogg_stream_flush(&e.stream, &page) : lib().ogg.ogg_stream_pageout(&e.stream, &page)) {
    vecAppend(out, page.header, int(page.header_len));
    vecAppend(out, page.body, int(page.body_len));
  }
}

// Analyses every block the encoder can give and pages out its packets.
void drain(Encoder& e, ByteVector* out) {
  while (lib().codec.vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
    lib().codec.vorbis_analysis(&e.block, nullptr);
    lib().codec.vorbis_bitrate_addblock(&e.block);
    ogg_packet packet;
    while (lib().codec.vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
      lib().ogg.ogg_stream_packetin(&e.stream, &packet);
      takePages(e, out, false);
    }
  }
}

constexpr size_t CHUNK_FRAMES = 1024;

// Whole frames of 16-bit little-endian samples: stereo interleaved, or mono
// given to both channels.
void writeFrames(Encoder& e, const uint8_t* in, size_t frames, ByteVector* out) {
  while (frames > 0) {
    size_t n = std::min(frames, CHUNK_FRAMES);
    float** buffer = lib().codec.vorbis_analysis_buffer(&e.dsp, int(n));
    for (size_t k = 0; k < n; k++) {
      if (e.stereo) {
        buffer[0][k] = float(int16_t(in[0] | in[1] << 8)) / 32768.f;
        buffer[1][k] = float(int16_t(in[2] | in[3] << 8)) / 32768.f;
        in += 4;
      } else {
        buffer[0][k] = buffer[1][k] = float(int16_t(in[0] | in[1] << 8)) / 32768.f;
        in += 2;
      }
    }
    lib().codec.vorbis_analysis_wrote(&e.dsp, int(n));
    drain(e, out);
    frames -= n;
  }
}

}  // namespace

bool encoderOpen(Encoder& e, bool stereo, int rate, float quality, int serial, ByteVector* out) {
  if (!libraries()) return false;
  e.stereo = stereo;
  lib().codec.vorbis_info_init(&e.info);
  if (rate <= 0 || lib().enc.vorbis_encode_init_vbr(&e.info, 2, rate, quality) != 0) {
    lib().codec.vorbis_info_clear(&e.info);
    return false;
  }
  lib().codec.vorbis_comment_init(&e.comment);
  lib().codec.vorbis_analysis_init(&e.dsp, &e.info);
  lib().codec.vorbis_block_init(&e.dsp, &e.block);
  lib().ogg.ogg_stream_init(&e.stream, serial);
  ogg_packet header, comments, codebooks;
  lib().codec.vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &comments, &codebooks);
  lib().ogg.ogg_stream_packetin(&e.stream, &header);
  lib().ogg.ogg_stream_packetin(&e.stream, &comments);
  lib().ogg.ogg_stream_packetin(&e.stream, &codebooks);
  takePages(e, out, true);  // audio starts on a page of its own
  return true;
}

void encoderFeed(Encoder& e, const uint8_t* data, size_t n, ByteVector* out) {
  if (e.ended) return;
  const size_t frame = e.stereo ? 4 : 2;
  if (e.pendingCount > 0) {
    uint8_t whole[4];
    size_t take = std::min(n, frame - size_t(e.pendingCount));
    if (take > 0) std::memcpy(e.pending + e.pendingCount, data, take);  // an empty piece has no bytes
    e.pendingCount += int(take);
    data += take;
    n -= take;
    if (size_t(e.pendingCount) < frame) return;
    std::memcpy(whole, e.pending, frame);
    e.pendingCount = 0;
    writeFrames(e, whole, 1, out);
  }
  size_t frames = n / frame;
  writeFrames(e, data, frames, out);
  e.pendingCount = int(n - frames * frame);
  if (e.pendingCount > 0) std::memcpy(e.pending, data + frames * frame, size_t(e.pendingCount));
}

void encoderEnd(Encoder& e, ByteVector* out) {
  if (e.ended) return;
  if (e.pendingCount > 0) {
    uint8_t zeros[4] = {};
    encoderFeed(e, zeros, (e.stereo ? 4 : 2) - size_t(e.pendingCount), out);
  }
  e.ended = true;
  lib().codec.vorbis_analysis_wrote(&e.dsp, 0);
  drain(e, out);
  takePages(e, out, true);
}

void encoderClose(Encoder& e) {
  lib().ogg.ogg_stream_clear(&e.stream);
  lib().codec.vorbis_block_clear(&e.block);
  lib().codec.vorbis_dsp_clear(&e.dsp);
  lib().codec.vorbis_comment_clear(&e.comment);
  lib().codec.vorbis_info_clear(&e.info);
}

}  // namespace velta::vorbis
