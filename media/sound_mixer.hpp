// The voice mixer of the sound package: voices of 16-bit stereo frames mixed
// with saturation, and the conversion of the mix to the output's format.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace velta::sound {

struct MixerVoice {
  std::vector<int16_t> samples;  // left, right, left, right ...
  int32_t frames = 0;
  int32_t position = 0;          // next frame to mix; -1 when aborted
  int32_t id = 0;
  int32_t volume = 256;          // 256 is unity gain
  int32_t loopEnd = 0;           // frame at which the voice jumps back; 0 for no loop
  int32_t loopStart = 0;
};

// Makes a voice of the whole frames of `bytes`. Loop points are brought inside
// the voice: an end past the last frame ends at it, a negative end means no
// loop, and the start lies before the end, so mixing never reads outside.
std::unique_ptr<MixerVoice> makeVoice(const void* bytes, int32_t length, int32_t id, int32_t volume,
                                      int32_t loopEnd, int32_t loopStart);

// Adds the next `frames` frames of the voice on top of `out` (stereo), each
// sample saturated to -32767..32767, and advances the voice.
void mixVoice(MixerVoice& voice, int16_t* out, int frames);

// The voice list. Voices are added on the loop thread and mixed on the
// device's thread, always under `lock`.
struct Mixer {
  std::mutex lock;
  std::vector<std::unique_ptr<MixerVoice>> voices;  // oldest first
  int32_t nextId = 0;
  int idleCount = 0;  // consecutive buffers mixed with no voice
};

// Mixes one buffer of `frames` stereo frames into `out` (cleared first):
// voices newest first, then removes those that ended or were aborted.
// Returns the idle count: 0 after mixing voices, else one more than before.
int mixBuffer(Mixer& mixer, int16_t* out, int frames);

// Writes stereo 16-bit frames in the output's format: mono takes the mean of
// the two channels, 8-bit the high byte made unsigned.
void convertFrames(const int16_t* stereo, int frames, uint8_t* out, int channels, int bits);

}  // namespace velta::sound
