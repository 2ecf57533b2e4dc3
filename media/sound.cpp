// The sound natives: the output in data-callback or mixer mode, the input, and
// the loop-thread handlers that refill and deliver their buffers.
#include "media/sound.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/sound_mixer.hpp"
#include "platform/audio.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/native.hpp"

namespace velta {

namespace {

enum PlayMode { PLAY_STOPPED = 0, PLAY_DATA = 1, PLAY_MIXER = 2 };
// Event handles of the two sources: they count as live while they run.
enum SoundHandle : uint32_t { OUTPUT_HANDLE = 0, INPUT_HANDLE = 1 };
enum CallbackSlot { PLAY_CALLBACK = 0, RECORD_CALLBACK = 1 };

constexpr int MIXER_BLOCK = 2205;  // frames per buffer of the playback soundAdd starts
constexpr int IDLE_BUFFERS = 20;   // buffers without a voice before the mixer stops playback
constexpr int MAX_BUFFERS = 64;
constexpr int MAX_BUFFER_BYTES = 1 << 22;
constexpr int MIN_RATE = 1000, MAX_RATE = 384000;
constexpr int32_t MAX_VOICE_ID = 0x3FFFFFFF;

struct SoundState;

// One open device and what its thread may touch, fixed when it starts. The
// thread never sees the heap: it posts (generation, buffer index) to the loop.
struct DeviceLink {
  SoundState* state;
  HookWindow* hook;
  int message;
  int generation;
  bool mixer;
  platform::AudioFormat format;
  int bytes;
  platform::AudioDevice* device = nullptr;
  std::vector<int16_t> mix;  // the mixer's stereo scratch, device thread only

  int blockAlign() const { return format.channels * format.bits / 8; }
};

struct SoundState {
  VmInstance* vm;
  bool audioReady = false;
  int eventKind = 0;
  int outputMessage = 0, inputMessage = 0, idleMessage = 0;
  Value callbacks = 0;  // root block [play-data callback, record-data callback]

  int playMode = PLAY_STOPPED;
  DeviceLink* output = nullptr;
  int levels[2] = {65535, 65535};  // left, right
  int outputGeneration = 0;        // closes of the output so far

  bool recording = false;
  DeviceLink* input = nullptr;
  int inputGeneration = 0;

  sound::Mixer mixer;
};

void logRelease(VmInstance* vm, int count) {
  for (int i = 0; i < count; i++) logPrint(vm, LOG_DEBUG, "###release audio buffer\n");
}

Value callbackSlot(SoundState* s, CallbackSlot slot) { return arraySlots(s->vm, s->callbacks)[slot]; }

// The device thread: a finished buffer goes to the loop, or in mixer mode is
// mixed again and queued at once.
void onBufferDone(void* user, int index) {
  auto* link = static_cast<DeviceLink*>(user);
  if (!link->mixer) {
    hookPost(link->hook, link->message, link->generation, index);
    return;
  }
  int frames = link->bytes / link->blockAlign();
  int idle = sound::mixBuffer(link->state->mixer, link->mix.data(), frames);
  uint8_t* buffer = platform::audioBuffer(link->device, index);
  sound::convertFrames(link->mix.data(), frames, buffer, link->format.channels, link->format.bits);
  int used = frames * link->blockAlign();
  std::memset(buffer + used, platform::audioSilence(link->format.bits), size_t(link->bytes - used));
  platform::audioQueue(link->device, index);
  // Closing the device is the loop's work: it stops unless a voice came meanwhile.
  if (idle == IDLE_BUFFERS + 1) hookPost(link->hook, link->state->idleMessage, link->generation, 0);
}

bool registerSource(SoundState* s, ExecContext* ctx, SoundHandle handle) {
  vmPush(ctx, mkInt(int32_t(handle)));
  Value f = eventRegister(handle, ctx, s->eventKind);
  vmDrop(ctx, 1);
  return f != NIL;
}

void forgetSource(SoundState* s, SoundHandle handle) {
  if (Value r = eventFind(s->eventKind, handle, s->vm)) eventForget(s->vm, r);
}

bool ensureAudio(SoundState* s) {
  if (!s->audioReady) s->audioReady = platform::audioInit();
  return s->audioReady;
}

// Opens a device for the five integers of the start natives: channels other
// than 1 become 2, bits other than 8 become 16; counts and sizes outside sane
// bounds, or a buffer smaller than one frame, are refused.
std::unique_ptr<DeviceLink> openDevice(SoundState* s, bool capture, bool mixer, int channels, int rate, int bits,
                                       int count, int bytes) {
  platform::AudioFormat format{channels == 1 ? 1 : 2, rate, bits == 8 ? 8 : 16};
  int align = format.channels * format.bits / 8;
  if (rate < MIN_RATE || rate > MAX_RATE || count < 1 || count > MAX_BUFFERS || bytes < align ||
      bytes > MAX_BUFFER_BYTES || !ensureAudio(s))
    return nullptr;
  HookWindow* hook = s->vm->hookWindow;
  if (!hook) return nullptr;
  auto link = std::unique_ptr<DeviceLink>(new (std::nothrow) DeviceLink{
      s, hook, capture ? s->inputMessage : s->outputMessage,
      capture ? s->inputGeneration : s->outputGeneration, mixer, format, bytes, nullptr, {}});
  if (!link) return nullptr;
  if (mixer) link->mix.resize(size_t(bytes / align) * 2);
  link->device = platform::audioOpen(capture, format, count, bytes, onBufferDone, link.get());
  if (!link->device) return nullptr;
  for (int i = 0; i < count; i++) {
    if (!capture) std::memset(platform::audioBuffer(link->device, i), platform::audioSilence(format.bits), size_t(bytes));
    platform::audioQueue(link->device, i);
  }
  return link;
}

bool startOutput(SoundState* s, ExecContext* ctx, int channels, int rate, int bits, int count, int bytes) {
  if (s->playMode != PLAY_STOPPED) return false;
  bool mixer = callbackSlot(s, PLAY_CALLBACK) == NIL;
  auto link = openDevice(s, false, mixer, channels, rate, bits, count, bytes);
  if (!link) return false;
  if (!registerSource(s, ctx, OUTPUT_HANDLE)) {
    (void)platform::audioClose(link->device);
    return false;
  }
  platform::audioSetVolume(link->device, s->levels[0], s->levels[1]);
  if (mixer) {
    std::lock_guard<std::mutex> guard(s->mixer.lock);
    s->mixer.idleCount = 0;
  }
  s->playMode = mixer ? PLAY_MIXER : PLAY_DATA;
  s->output = link.release();
  platform::audioStart(s->output->device);
  return true;
}

// Closes the output. Buffers the device still held come back as released; its
// voices end with it. `live` is false at teardown, when the event table is gone.
void stopOutput(SoundState* s, bool live) {
  if (s->playMode == PLAY_STOPPED) return;
  s->playMode = PLAY_STOPPED;
  s->outputGeneration++;
  DeviceLink* link = s->output;
  s->output = nullptr;
  logRelease(s->vm, platform::audioClose(link->device));
  delete link;
  if (live) forgetSource(s, OUTPUT_HANDLE);
  std::lock_guard<std::mutex> guard(s->mixer.lock);
  s->mixer.voices.clear();
}

bool startInput(SoundState* s, ExecContext* ctx, int channels, int rate, int bits, int count, int bytes) {
  if (s->recording) return false;
  auto link = openDevice(s, true, false, channels, rate, bits, count, bytes);
  if (!link) return false;
  if (!registerSource(s, ctx, INPUT_HANDLE)) {
    (void)platform::audioClose(link->device);
    return false;
  }
  s->recording = true;
  s->input = link.release();
  platform::audioStart(s->input->device);
  return true;
}

void stopInput(SoundState* s, bool live) {
  if (!s->recording) return;
  s->recording = false;
  s->inputGeneration++;
  DeviceLink* link = s->input;
  s->input = nullptr;
  logRelease(s->vm, platform::audioClose(link->device));
  delete link;
  if (live) forgetSource(s, INPUT_HANDLE);
}

// ---- loop-thread handlers ------------------------------------------------------

// A played buffer in data-callback mode: the program's callback gives the
// next sound for it. A buffer of a closed output is only released.
int onOutputDone(VmInstance* vm, void* userData, int, intptr_t generation, intptr_t index) {
  auto* s = static_cast<SoundState*>(userData);
  if (generation != s->outputGeneration || s->playMode != PLAY_DATA) {
    logRelease(vm, 1);
    return 1;
  }
  int bytes = s->output->bytes;
  uint8_t silence = platform::audioSilence(s->output->format.bits);
  Value function = callbackSlot(s, PLAY_CALLBACK);
  bool keep = false;
  Value result = NIL;
  if (function != NIL) {
    vmPush(vm->callbackContext, mkInt(0));
    keep = callbackRun(vm, 1, function, &result) != OK;
    // The callback may have stopped the output, or restarted it.
    if (generation != s->outputGeneration) {
      logRelease(vm, 1);
      return 1;
    }
  }
  // After an error the buffer plays again as it was. Nothing allocates
  // between the callback's return and this copy.
  if (!keep) {
    uint8_t* buffer = platform::audioBuffer(s->output->device, int(index));
    int n = 0;
    if (isBlockOf(vm, result, KIND_STRING)) {
      n = std::min(stringLength(vm, result), bytes);
      std::memcpy(buffer, stringBytes(vm, result), size_t(n));
    }
    std::memset(buffer + n, silence, size_t(bytes - n));
  }
  platform::audioQueue(s->output->device, int(index));
  return 1;
}

// A filled input buffer: handed to the record callback, then to the device again.
int onInputDone(VmInstance* vm, void* userData, int, intptr_t generation, intptr_t index) {
  auto* s = static_cast<SoundState*>(userData);
  if (generation != s->inputGeneration || !s->recording) {
    logRelease(vm, 1);
    return 1;
  }
  if (callbackSlot(s, RECORD_CALLBACK) != NIL) {
    ExecContext* cb = vm->callbackContext;
    // A string that cannot be made is passed as nil.
    (void)vmPushString(s->input->bytes, cb, platform::audioBuffer(s->input->device, int(index)));
    vmPush(cb, mkInt(0));
    (void)callbackRun(vm, 2, callbackSlot(s, RECORD_CALLBACK), nullptr);
    if (generation != s->inputGeneration) {
      logRelease(vm, 1);
      return 1;
    }
  }
  platform::audioQueue(s->input->device, int(index));
  return 1;
}

// The mixer ran idle: playback stops, unless a voice was added since.
int onMixerIdle(VmInstance*, void* userData, int, intptr_t generation, intptr_t) {
  auto* s = static_cast<SoundState*>(userData);
  if (generation != s->outputGeneration || s->playMode != PLAY_MIXER) return 1;
  bool idle;
  {
    std::lock_guard<std::mutex> guard(s->mixer.lock);
    idle = s->mixer.voices.empty() && s->mixer.idleCount > IDLE_BUFFERS;
  }
  if (idle) stopOutput(s, true);
  return 1;
}

// ---- natives ----------------------------------------------------------------------

SoundState* state(void* userData) { return static_cast<SoundState*>(userData); }

int soundPlayStart(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 5);
  if (!startOutput(state(ud), ctx, arg.i(0), arg.i(1), arg.i(2), arg.i(3), arg.i(4))) return arg.retNil();
  return arg.retInt(0);
}

int soundPlayStop(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  stopOutput(state(ud), true);
  return arg.retInt(0);
}

template <CallbackSlot Slot>
int soundSetCallback(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  SoundState* s = state(ud);
  storeSlot(arg[0], s->vm, Slot, s->callbacks);
  return arg.retInt(0);
}

int soundRecStart(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 5);
  if (!startInput(state(ud), ctx, arg.i(0), arg.i(1), arg.i(2), arg.i(3), arg.i(4))) return arg.retNil();
  return arg.retInt(0);
}

int soundRecStop(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 0);
  stopInput(state(ud), true);
  return arg.retInt(0);
}

int soundPlayVolume(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  SoundState* s = state(ud);
  for (int i = 0; i < 2; i++) s->levels[i] = std::clamp(arg.i(i), 0, 65535);
  if (s->output) platform::audioSetVolume(s->output->device, s->levels[0], s->levels[1]);
  return arg.ret(arg[0]);
}

int soundAdd(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 4);
  SoundState* s = state(ud);
  StrArg samples = arg.str(0);
  if (!samples) return arg.retNil();
  int32_t id = s->mixer.nextId;
  s->mixer.nextId = id == MAX_VOICE_ID ? 0 : id + 1;
  auto voice = sound::makeVoice(samples.bytes, samples.length, id, arg.i(1), arg.i(2), arg.i(3));
  {
    std::lock_guard<std::mutex> guard(s->mixer.lock);
    s->mixer.voices.push_back(std::move(voice));
  }
  // Whenever the output is stopped (not only when the list was empty), so
  // that voices left by a stop never wait for a start that does not come.
  if (s->playMode == PLAY_STOPPED) (void)startOutput(s, ctx, 2, 44100, 16, 2, MIXER_BLOCK * 4);
  return arg.retInt(id);
}

int soundAbort(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  SoundState* s = state(ud);
  int32_t id = arg.i(0);
  {
    std::lock_guard<std::mutex> guard(s->mixer.lock);
    for (auto& v : s->mixer.voices)
      if (v->id == id) v->position = -1;
  }
  return arg.ret(arg[0]);
}

int makeSoundState(VmInstance* vm, void** userData) {
  auto* s = new (std::nothrow) SoundState;
  if (!s) return ERR_MEMORY;
  s->vm = vm;
  s->callbacks = heapAlloc(KIND_ARRAY, 2, vm);
  if (!s->callbacks || registerRoot(vm, s->callbacks) != OK) {
    delete s;
    return ERR_MEMORY;
  }
  s->eventKind = takeEventKind(vm);
  s->outputMessage = addMessageHandler(vm, s, onOutputDone);
  s->inputMessage = addMessageHandler(vm, s, onInputDone);
  s->idleMessage = addMessageHandler(vm, s, onMixerIdle);
  *userData = s;
  return OK;
}

void cleanupSound(VmInstance*, void* userData) {
  SoundState* s = state(userData);
  stopOutput(s, false);
  stopInput(s, false);
  if (s->audioReady) platform::audioQuit();
  delete s;
}

const NativeRow SOUND_ROWS[] = {
    fn("soundPlayStart", "fun[I I I I I]I", soundPlayStart,
     "starts playback (channels, rate, bits, buffers, buffer bytes): the play-data callback's mode, else the mixer; 0, or nil"),
    fn("soundPlayStop", "fun[]I", soundPlayStop, "stops playback and drops the mixer's voices; 0"),
    fn("soundPlayCbData", "fun[fun[I]S]I", soundSetCallback<PLAY_CALLBACK>,
     "sets the callback that gives each output buffer (nil: the mixer), for the next start; 0"),
    fn("soundRecCbData", "fun[fun[S I]I]I", soundSetCallback<RECORD_CALLBACK>,
     "sets the callback that receives each recorded buffer; 0"),
    fn("soundRecStart", "fun[I I I I I]I", soundRecStart,
     "starts recording (channels, rate, bits, buffers, buffer bytes); 0, or nil"),
    fn("soundRecStop", "fun[]I", soundRecStop, "stops recording; 0"),
    fn("soundPlayVolume", "fun[I I]I", soundPlayVolume,
     "sets the left and right output levels, 0 to 65535; returns the first"),
    fn("soundAdd", "fun[S I I I]I", soundAdd,
     "mixes 16-bit stereo samples (volume 256 = unity, loop end, loop start), starting playback if stopped; the voice id"),
    fn("soundAbort", "fun[I]I", soundAbort, "silences every voice of that id; returns it"),
};

}  // namespace

extern const NativePackage SOUND_PACKAGE{"sound", SOUND_ROWS, makeSoundState, cleanupSound};

}  // namespace velta
