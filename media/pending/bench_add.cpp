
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
