// Throughput of the ADPCM codec, counted in bytes of 16-bit PCM (in for the
// encoder, out for the decoder).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "media/adpcm_codec.hpp"
#include "media/compressor_dsp.hpp"

namespace {

using namespace velta;

constexpr size_t SAMPLES = 1 << 20;

// A music-like signal: two tones and some noise.
std::vector<uint8_t> signal() {
  std::mt19937 rng(3);
  std::vector<uint8_t> pcm;
  for (size_t k = 0; k < SAMPLES; k++) {
    int v = int(9000 * std::sin(k * 0.031) + 5000 * std::sin(k * 0.0071) + int(rng() % 2001) - 1000);
    pcm.push_back(uint8_t(v));
    pcm.push_back(uint8_t(v >> 8));
  }
  return pcm;
}

void adpcmEncode(benchmark::State& state) {
  std::vector<uint8_t> pcm = signal();
  ByteVector* out = vecNew();
  for (auto _ : state) {
    adpcm::Encoder e;
    out->length = 0;
    adpcm::encoderStart(e, state.range(0) == 2, out);
    adpcm::encoderFeed(e, pcm.data(), pcm.size(), out);
    benchmark::DoNotOptimize(out->data);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(pcm.size()));
  vecFree(out);
}
BENCHMARK(adpcmEncode)->Arg(1)->Arg(2);

void adpcmDecode(benchmark::State& state) {
  std::vector<uint8_t> pcm = signal();
  ByteVector* stream = vecNew();
  adpcm::Encoder e;
  adpcm::encoderStart(e, true, stream);
  adpcm::encoderFeed(e, pcm.data(), pcm.size(), stream);
  ByteVector* out = vecNew();
  int64_t produced = 0;
  for (auto _ : state) {
    adpcm::Decoder d;
    out->length = 0;
    adpcm::decoderFeed(d, stream->data, size_t(stream->length), out);
    produced += out->length;
    benchmark::DoNotOptimize(out->data);
  }
  state.SetBytesProcessed(produced);
  vecFree(out);
  vecFree(stream);
}
BENCHMARK(adpcmDecode);

// The compressor over 32-bit stereo frames as the mixer leaves them (RMS
// detection, blocks of 64 frames); items are frames: 44100 a second of sound.
void compressorStereo(benchmark::State& state) {
  std::vector<uint8_t> pcm = signal();  // 2^19 stereo frames of 16-bit samples
  std::vector<uint8_t> accumulator(pcm.size() * 2), out(pcm.size());
  for (size_t k = 0; k < pcm.size() / 2; k++) {
    int32_t v = int32_t(int16_t(pcm[2 * k] | pcm[2 * k + 1] << 8)) * 256;
    std::memcpy(&accumulator[4 * k], &v, 4);
  }
  compressor::State s;
  compressor::setup(s, compressor::Settings{-20, 0.5f, 0.01f, 0.2f, 44100, 3, 1, 6, compressor::RMS});
  size_t frames = pcm.size() / 4;
  for (auto _ : state) {
    compressor::process(s, out.data(), accumulator.data(), frames >> 6);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(frames));
}
BENCHMARK(compressorStereo);

}  // namespace

BENCHMARK_MAIN();
