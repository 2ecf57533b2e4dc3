// Sound: the mixer's cost per second of output with 64 voices, and the hop of
// a finished buffer from the device's thread to the loop and back. Camera:
// frames of 1280 x 720 converted into a bitmap, per second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "media/camera_convert.hpp"
#include "media/sound_mixer.hpp"
#include "platform/capture.hpp"
#include "platform/audio.hpp"
#include "runtime/eventloop.hpp"
#include "runtime/events.hpp"
#include "runtime/hookqueue.hpp"
#include "runtime/paths.hpp"
#include "ui/images.hpp"

namespace {

using namespace velta;
using Clock = std::chrono::steady_clock;

// One buffer of 2205 frames is 50 ms of 44.1 kHz output: 20 make a second.
void BM_mixer64Voices(benchmark::State& state) {
  sound::Mixer mixer;
  std::vector<int16_t> pcm(44100 * 2);
  for (size_t i = 0; i < pcm.size(); i++) pcm[i] = int16_t(8000 * std::sin(double(i) * 0.013));
  for (int v = 0; v < 64; v++)
    mixer.voices.push_back(sound::makeVoice(pcm.data(), int32_t(pcm.size() * 2), v, 40 + v, 44100, v * 100));
  std::vector<int16_t> out(2205 * 2);
  for (auto _ : state) {
    for (int b = 0; b < 20; b++) sound::mixBuffer(mixer, out.data(), 2205);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["cpu_share_%"] =
      benchmark::Counter(double(state.iterations()) / 100, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_mixer64Voices)->Unit(benchmark::kMicrosecond);

// The device finishes a buffer and posts it; the loop's handler queues it
// again at once. Latency from the post to the queueing, on SDL's disk driver
// writing to /dev/null without delay.
struct RoundTrip {
  platform::AudioDevice* device = nullptr;
  HookWindow* hook = nullptr;
  int message = 0;
  Clock::time_point posted;
  std::vector<double> micros;
  size_t target = 0;
};

void onDone(void* user, int index) {
  auto* r = static_cast<RoundTrip*>(user);
  r->posted = Clock::now();
  hookPost(r->hook, r->message, index, 0);
}

int onMessage(VmInstance* vm, void* user, int, intptr_t index, intptr_t) {
  auto* r = static_cast<RoundTrip*>(user);
  r->micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - r->posted).count());
  if (r->micros.size() == r->target) {
    vm->stopCode = 1;
    return 1;
  }
  platform::audioQueue(r->device, int(index));
  return 1;
}

void BM_bufferRoundTrip(benchmark::State& state) {
  setenv("SDL_AUDIODRIVER", "disk", 1);
  setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
  setenv("SDL_DISKAUDIODELAY", "0", 1);
  if (!platform::audioInit()) {
    state.SkipWithError("no audio");
    return;
  }
  std::vector<double> all;
  for (auto _ : state) {
    Logger logger;
    logger.mask = 0;
    PathContext paths;
    paths.currentDir = "/";
    VmInstance* vm = vmCreate(&paths, &logger);
    if (createHookWindow(vm) != 0) state.SkipWithError("no hook queue");
    RoundTrip r;
    r.hook = vm->hookWindow;
    r.message = addMessageHandler(vm, &r, onMessage);
    r.target = 2000;
    vmPush(vm->mainContext, mkInt(1));
    eventRegister(1, vm->mainContext, takeEventKind(vm));
    r.device = platform::audioOpen(false, {2, 44100, 16}, 1, 256, onDone, &r);
    platform::audioQueue(r.device, 0);
    platform::audioStart(r.device);
    runMessageLoop(vm);
    (void)platform::audioClose(r.device);
    vmFree(vm);
    all.insert(all.end(), r.micros.begin(), r.micros.end());
  }
  std::sort(all.begin(), all.end());
  state.counters["median_us"] = all[all.size() / 2];
  state.counters["p99_us"] = all[all.size() * 99 / 100];
  platform::audioQuit();
}
BENCHMARK(BM_bufferRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(5);

// A frame of the test pattern, as YUYV or as a JPEG of quality 80 made from it.
void cameraFrames(benchmark::State& state, bool mjpeg) {
  constexpr int W = 1280, H = 720;
  auto tables = std::make_unique<BlendTables>();
  buildBlendTables(tables.get());
  BitmapPtr bitmap(bitmapNew(nullptr, W, H));
  std::vector<uint8_t> scratch;
  std::vector<uint8_t> frame(size_t(W) * H * 2);
  platform::testPattern(frame.data(), W, H, 7);
  platform::CaptureFormat format{platform::PixelFormat::YUYV, W, H, W * 2};
  if (mjpeg) {
    camera::convertFrame(format, frame.data(), frame.size(), bitmap.get(), *tables, scratch);
    std::string jpeg;
    encodeJpeg(*bitmap, 80, jpeg);
    frame.assign(jpeg.begin(), jpeg.end());
    format = {platform::PixelFormat::MJPEG, W, H, 0};
  }
  for (auto _ : state)
    benchmark::DoNotOptimize(
        camera::convertFrame(format, frame.data(), frame.size(), bitmap.get(), *tables, scratch));
  state.counters["fps"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
void BM_camera720Yuyv(benchmark::State& state) { cameraFrames(state, false); }
void BM_camera720Mjpeg(benchmark::State& state) { cameraFrames(state, true); }
BENCHMARK(BM_camera720Yuyv)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_camera720Mjpeg)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
