// The voice mixer: saturated sums of voices, loops, conversion to the output.
#include "media/sound_mixer.hpp"

#include <algorithm>
#include <cstring>

namespace velta::sound {

std::unique_ptr<MixerVoice> makeVoice(const void* bytes, int32_t length, int32_t id, int32_t volume,
                                      int32_t loopEnd, int32_t loopStart) {
  auto v = std::make_unique<MixerVoice>();
  // The length is in bytes and each frame takes 4, so a trailing part frame is dropped and a
  // negative length gives no frames: 10 bytes make 2 frames.
  v->frames = std::max(length, 0) / 4;
  v->samples.resize(size_t(v->frames) * 2);
  if (v->frames) std::memcpy(v->samples.data(), bytes, size_t(v->frames) * 4);
  v->id = id;
  v->volume = volume;
  v->loopEnd = std::clamp(loopEnd, 0, v->frames);
  // Without a loop the start is 0; with one it is at most loopEnd - 1, so a loop holds at least
  // one frame and each pass of mixVoice's wrap advances.
  v->loopStart = v->loopEnd ? std::clamp(loopStart, 0, v->loopEnd - 1) : 0;
  return v;
}

void mixVoice(MixerVoice& v, int16_t* out, int frames) {
  int64_t volume = v.volume;
  while (frames > 0 && v.position >= 0) {
    int32_t end = v.loopEnd ? v.loopEnd : v.frames;
    // A position already at or past the end gives n <= 0, which ends the mix for this voice.
    int n = std::min(frames, end - v.position);
    if (n <= 0) break;
    const int16_t* in = v.samples.data() + size_t(v.position) * 2;
    if (volume >= -65536 && volume <= 65536) {
      // The product fits 32 bits: a loop the compiler vectorises.
      int32_t vol = int32_t(volume);
      // Volume 128 halves a sample: (128 * 1000) >> 8 = 500, added to what is already in out.
      for (int i = 0; i < 2 * n; i++) out[i] = int16_t(std::clamp(out[i] + ((vol * in[i]) >> 8), -32767, 32767));
    } else {
      // A larger volume saturates instead of wrapping.
      for (int i = 0; i < 2 * n; i++)
        out[i] = int16_t(std::clamp<int64_t>(out[i] + ((volume * in[i]) >> 8), -32767, 32767));
    }
    out += 2 * n;
    frames -= n;
    v.position += n;
    // A loop shorter than the rest of the buffer wraps as often as it takes.
    if (v.loopEnd && v.position == v.loopEnd)
      v.position = v.loopStart;
    else
      break;
  }
}

int mixBuffer(Mixer& m, int16_t* out, int frames) {
  // The buffer is cleared before the lock is taken, so an idle buffer is silence.
  std::memset(out, 0, size_t(frames) * 4);
  std::lock_guard<std::mutex> guard(m.lock);
  if (m.voices.empty()) return ++m.idleCount;
  m.idleCount = 0;
  // Each addition saturates, so the order of voices can change the result when the sum clips.
  for (auto it = m.voices.rbegin(); it != m.voices.rend(); ++it)
    if ((*it)->position >= 0) mixVoice(**it, out, frames);
  // A looping voice wraps before reaching `frames`, so only an abort removes it.
  std::erase_if(m.voices, [](const std::unique_ptr<MixerVoice>& v) {
    return v->position < 0 || v->position >= v->frames;
  });
  return 0;
}

void convertFrames(const int16_t* stereo, int frames, uint8_t* out, int channels, int bits) {
  if (channels == 2 && bits == 16) {
    std::memcpy(out, stereo, size_t(frames) * 4);
    return;
  }
  for (int i = 0; i < frames; i++) {
    int left = stereo[2 * i], right = stereo[2 * i + 1];
    int samples[2] = {left, right};
    // The mean truncates toward zero: left 3 and right -4 give 0.
    if (channels == 1) samples[0] = (left + right) / 2;
    for (int c = 0; c < channels; c++) {
      if (bits == 16) {
        int16_t s = int16_t(samples[c]);
        std::memcpy(out, &s, 2);
        out += 2;
      } else {
        *out++ = uint8_t((samples[c] >> 8) + 128);
      }
    }
  }
}

}  // namespace velta::sound
