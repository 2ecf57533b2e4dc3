// Ogg Vorbis reading from memory and encoding in pieces.
#include "media/vorbis_stream.hpp"

#include <vorbis/vorbisenc.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velta::vorbis {

namespace {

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

inline int16_t toSample(float x) {
  long v = lrintf(x * 32768.f);
  return int16_t(std::clamp(v, -32768L, 32767L));
}

inline void putSample(uint8_t* p, int16_t v) {
  p[0] = uint8_t(v);
  p[1] = uint8_t(uint16_t(v) >> 8);
}

}  // namespace

bool readerOpen(Reader& r, const uint8_t* data, size_t n) {
  r.bytes.assign(data, data + n);
  r.position = 0;
  ov_callbacks callbacks{memoryRead, memorySeek, memoryClose, memoryTell};
  if (ov_open_callbacks(&r, &r.file, nullptr, 0, callbacks) != 0) {
    r.bytes.clear();
    return false;
  }
  vorbis_info* info = ov_info(&r.file, -1);
  r.channels = info ? info->channels : 0;
  r.rate = info ? int(info->rate) : 0;
  r.frames = ov_pcm_total(&r.file, -1);
  // Opened over a chain, the reader would begin with the second stream's
  // audio; back to the first sample, nothing is skipped.
  if (ov_streams(&r.file) > 1 && ov_pcm_seek(&r.file, 0) != 0) r.channels = 0;
  if (r.channels <= 0) {
    readerClose(r);
    return false;
  }
  return true;
}

void readerClose(Reader& r) {
  ov_clear(&r.file);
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
    long got = ov_read_float(&r.file, &pcm, int(std::min<int64_t>(frames - done, 4096)), &link);
    if (got <= 0) break;  // the end, or damage: what was decoded stands
    vorbis_info* info = ov_info(&r.file, link);
    int have = info ? info->channels : 0;
    if (have <= 0) break;
    vecReserve(out, out->length + int(got) * width * 2);
    uint8_t* p = out->data + out->length;
    for (int c = 0; c < width; c++) {
      const float* from = pcm[std::min(c, have - 1)];
      uint8_t* q = p + 2 * c;
      for (long k = 0; k < got; k++, q += 2 * width) putSample(q, toSample(from[k]));
    }
    out->length += int(got) * width * 2;
    done += got;
  }
  return done;
}

namespace {

void takePages(Encoder& e, ByteVector* out, bool flush) {
  ogg_page page;
  while (flush ? ogg_stream_flush(&e.stream, &page) : ogg_stream_pageout(&e.stream, &page)) {
    vecAppend(out, page.header, int(page.header_len));
    vecAppend(out, page.body, int(page.body_len));
  }
}

// Analyses every block the encoder can give and pages out its packets.
void drain(Encoder& e, ByteVector* out) {
  while (vorbis_analysis_blockout(&e.dsp, &e.block) == 1) {
    vorbis_analysis(&e.block, nullptr);
    vorbis_bitrate_addblock(&e.block);
    ogg_packet packet;
    while (vorbis_bitrate_flushpacket(&e.dsp, &packet) == 1) {
      ogg_stream_packetin(&e.stream, &packet);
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
    float** buffer = vorbis_analysis_buffer(&e.dsp, int(n));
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
    vorbis_analysis_wrote(&e.dsp, int(n));
    drain(e, out);
    frames -= n;
  }
}

}  // namespace

bool encoderOpen(Encoder& e, bool stereo, int rate, float quality, int serial, ByteVector* out) {
  e.stereo = stereo;
  vorbis_info_init(&e.info);
  if (rate <= 0 || vorbis_encode_init_vbr(&e.info, 2, rate, quality) != 0) {
    vorbis_info_clear(&e.info);
    return false;
  }
  vorbis_comment_init(&e.comment);
  vorbis_analysis_init(&e.dsp, &e.info);
  vorbis_block_init(&e.dsp, &e.block);
  ogg_stream_init(&e.stream, serial);
  ogg_packet header, comments, codebooks;
  vorbis_analysis_headerout(&e.dsp, &e.comment, &header, &comments, &codebooks);
  ogg_stream_packetin(&e.stream, &header);
  ogg_stream_packetin(&e.stream, &comments);
  ogg_stream_packetin(&e.stream, &codebooks);
  takePages(e, out, true);  // audio starts on a page of its own
  return true;
}

void encoderFeed(Encoder& e, const uint8_t* data, size_t n, ByteVector* out) {
  if (e.ended) return;
  const size_t frame = e.stereo ? 4 : 2;
  if (e.pendingCount > 0) {
    uint8_t whole[4];
    size_t take = std::min(n, frame - size_t(e.pendingCount));
    std::memcpy(e.pending + e.pendingCount, data, take);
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
  std::memcpy(e.pending, data + frames * frame, size_t(e.pendingCount));
}

void encoderEnd(Encoder& e, ByteVector* out) {
  if (e.ended) return;
  if (e.pendingCount > 0) {
    uint8_t zeros[4] = {};
    encoderFeed(e, zeros, (e.stereo ? 4 : 2) - size_t(e.pendingCount), out);
  }
  e.ended = true;
  vorbis_analysis_wrote(&e.dsp, 0);
  drain(e, out);
  takePages(e, out, true);
}

void encoderClose(Encoder& e) {
  ogg_stream_clear(&e.stream);
  vorbis_block_clear(&e.block);
  vorbis_dsp_clear(&e.dsp);
  vorbis_comment_clear(&e.comment);
  vorbis_info_clear(&e.info);
}

}  // namespace velta::vorbis
