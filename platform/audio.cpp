// Wave devices over SDL's audio thread: buffers streamed to and from SDL's
// callback, with the hand-back of each finished buffer.
#include "platform/audio.hpp"

#include <SDL2/SDL.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "platform/library.hpp"

namespace velta::platform {

struct AudioDevice {
  SDL_AudioDeviceID id = 0;
  bool capture = false;
  AudioFormat format{};
  int bytes = 0;
  AudioBufferDone done = nullptr;
  void* user = nullptr;
  std::vector<std::vector<uint8_t>> buffers;

  std::mutex lock;
  std::condition_variable queued;  // a buffer was queued, or the device is stopping
  std::deque<int> queue;           // buffers handed to the device, in order (guarded by lock)
  int current = -1;                // the buffer being played or filled (device thread)
  int offset = 0;                  // bytes of it done (device thread)
  bool stopping = false;           // guarded by lock
  std::atomic<uint32_t> levels{0xFFFFFFFFu};  // right << 16 | left
};

namespace {

// Scales the samples of an output chunk by the levels (whole frames: SDL asks for them).
void applyVolume(const AudioFormat& f, uint32_t levels, uint8_t* data, int length) {
  int left = int(levels & 0xFFFF), right = int(levels >> 16);
  if (left == 0xFFFF && right == 0xFFFF) return;
  int level[2] = {left, f.channels == 2 ? right : left};
  if (f.bits == 16) {
    int samples = length / 2;
    for (int i = 0; i < samples; i++) {
      int16_t s;
      std::memcpy(&s, data + 2 * i, 2);
      s = int16_t(s * level[i % f.channels] / 65535);
      std::memcpy(data + 2 * i, &s, 2);
    }
  } else {
    for (int i = 0; i < length; i++) data[i] = uint8_t(128 + (data[i] - 128) * level[i % f.channels] / 65535);
  }
}

// SDL's device thread: moves bytes between SDL's chunk and the queued
// buffers, waiting for the next buffer rather than skipping ahead.
void streamChunk(void* userData, Uint8* chunk, int length) {
  auto* d = static_cast<AudioDevice*>(userData);
  uint8_t* at = chunk;
  int left = length;
  std::unique_lock<std::mutex> guard(d->lock);
  while (left > 0) {
    if (d->current < 0) {
      d->queued.wait(guard, [d] { return !d->queue.empty() || d->stopping; });
      if (d->stopping) break;
      d->current = d->queue.front();
      d->queue.pop_front();
      d->offset = 0;
    }
    uint8_t* buffer = d->buffers[size_t(d->current)].data();
    int n = std::min(left, d->bytes - d->offset);
    if (d->capture)
      std::memcpy(buffer + d->offset, at, size_t(n));
    else
      std::memcpy(at, buffer + d->offset, size_t(n));
    at += n;
    left -= n;
    d->offset += n;
    if (d->offset == d->bytes) {
      int finished = d->current;
      d->current = -1;
      guard.unlock();
      d->done(d->user, finished);
      guard.lock();
    }
  }
  guard.unlock();
  if (d->capture) return;
  if (left > 0) std::memset(at, audioSilence(d->format.bits), size_t(left));
  applyVolume(d->format, d->levels.load(std::memory_order_relaxed), chunk, length);
}

// libSDL2 is opened when a program first opens a wave device: linked in, it
// and the libraries it pulls in would cost every start of the machine 15 ms.
#define VELTA_SDL_FUNCTIONS(X)                                                                          \
  X(SDL_SetHint) X(SDL_InitSubSystem) X(SDL_QuitSubSystem) X(SDL_OpenAudioDevice) X(SDL_PauseAudioDevice) \
  X(SDL_CloseAudioDevice)

struct Sdl {
  VELTA_LIBRARY_MEMBERS(VELTA_SDL_FUNCTIONS)
  bool ok = false;
  Sdl() {
    std::string why;
    ok = VELTA_OPEN_LIBRARY(*this, "libSDL2-2.0.so.0", VELTA_SDL_FUNCTIONS, &why);
  }
};

// Once per process, as the dynamic linker would; never closed, since SDL's
// threads may outlive a machine instance's teardown.
const Sdl& sdl() {
  static const Sdl library;
  return library;
}

}  // namespace

bool audioInit() {
  if (!sdl().ok) return false;
  // The machine handles SIGINT and SIGTERM itself.
  sdl().SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  return sdl().SDL_InitSubSystem(SDL_INIT_AUDIO) == 0;
}

void audioQuit() { sdl().SDL_QuitSubSystem(SDL_INIT_AUDIO); }

AudioDevice* audioOpen(bool capture, const AudioFormat& format, int count, int bytes, AudioBufferDone done,
                       void* user) {
  auto* d = new (std::nothrow) AudioDevice;
  if (!d) return nullptr;
  d->capture = capture;
  d->format = format;
  d->bytes = bytes;
  d->done = done;
  d->user = user;
  d->buffers.resize(size_t(count));
  for (auto& b : d->buffers) b.resize(size_t(bytes));

  SDL_AudioSpec want = {};
  want.freq = format.rate;
  want.format = format.bits == 8 ? AUDIO_U8 : AUDIO_S16LSB;
  want.channels = Uint8(format.channels);
  // SDL's chunks need not match the buffers: the stream crosses them.
  int frames = bytes / (format.channels * format.bits / 8);
  want.samples = Uint16(std::clamp(frames, 64, 8192));
  want.callback = streamChunk;
  want.userdata = d;
  SDL_AudioSpec have;
  d->id = sdl().SDL_OpenAudioDevice(nullptr, capture ? 1 : 0, &want, &have, 0);
  if (d->id == 0) {
    delete d;
    return nullptr;
  }
  return d;
}

uint8_t* audioBuffer(AudioDevice* d, int index) { return d->buffers[size_t(index)].data(); }

void audioQueue(AudioDevice* d, int index) {
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->queue.push_back(index);
  }
  d->queued.notify_one();
}

void audioStart(AudioDevice* d) { sdl().SDL_PauseAudioDevice(d->id, 0); }

void audioSetVolume(AudioDevice* d, int left, int right) {
  d->levels.store(uint32_t(right) << 16 | uint32_t(left), std::memory_order_relaxed);
}

int audioClose(AudioDevice* d) {
  // SDL's close waits for the chunk in progress, which may be waiting for a buffer.
  {
    std::lock_guard<std::mutex> guard(d->lock);
    d->stopping = true;
  }
  d->queued.notify_all();
  sdl().SDL_CloseAudioDevice(d->id);
  int held = int(d->queue.size()) + (d->current >= 0 ? 1 : 0);
  delete d;
  return held;
}

}  // namespace velta::platform
