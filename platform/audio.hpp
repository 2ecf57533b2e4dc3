// Wave devices over SDL's audio: a device owns a ring of caller-sized buffers
// that it plays (output) or fills (input) in the order they were queued, and
// hands each one back, on its own thread, once it is done with it.
#pragma once
#include <cstdint>

namespace velta::platform {

struct AudioFormat {
  int channels;  // 1 or 2
  int rate;      // frames per second
  int bits;      // 8 (unsigned) or 16 (signed, little-endian)
};

// Called on the device's thread with the buffer it has finished playing or
// filling. The buffer is the caller's until it queues it again; the callback
// may do so itself (audioQueue takes the device's lock, which is not held).
using AudioBufferDone = void (*)(void* user, int index);

struct AudioDevice;

// Starts SDL's audio subsystem, which needs no window and leaves the process's
// signals alone: false when no audio driver can start.
bool audioInit();
void audioQuit();

// Opens the default output (capture false) or input device with `count`
// buffers of `bytes` bytes each, none queued, the device not yet running;
// none when the device cannot be opened.
AudioDevice* audioOpen(bool capture, const AudioFormat& format, int count, int bytes, AudioBufferDone done,
                       void* user);
uint8_t* audioBuffer(AudioDevice* device, int index);
// Hands a buffer to the device, behind those already queued. Any thread.
void audioQueue(AudioDevice* device, int index);
// Starts the device: from now on it plays (or fills) the queued buffers. When
// none is queued it waits for the next one, so nothing queued is ever skipped.
void audioStart(AudioDevice* device);
// Output levels, 0 to 65535 (65535 leaves the samples as they are); mono
// output takes the left level.
void audioSetVolume(AudioDevice* device, int left, int right);
// Stops the device's thread and frees the device and its buffers. Returns how
// many buffers the device still held (queued or half done); the caller holds
// the others.
int audioClose(AudioDevice* device);

// The silence byte of a format: 127 for 8-bit sound, 0 for 16-bit.
inline uint8_t audioSilence(int bits) { return bits == 8 ? 127 : 0; }

}  // namespace velta::platform
