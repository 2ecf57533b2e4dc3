// The compressor natives against a plain model of the integer formulas
// (compressor_oracle.py), over signals that cross the threshold both ways.
#include "media/compressor.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "native_fixture.hpp"
#include "run_tool.hpp"

namespace velta::testing {
namespace {

constexpr Value I(int32_t n) { return mkInt(n); }

struct Params {
  float threshold, slope, attack, release;
  int rate;
  float gain, limit;
  int shift, flags;
};

// A 32-bit stereo accumulator: quiet, loud, quiet again, as a mixer leaves
// 16-bit samples scaled by a volume of 256.
std::string accumulator(int frames, int seed) {
  std::mt19937 rng{uint32_t(seed)};
  std::string out;
  for (int k = 0; k < frames; k++) {
    double loud = k < frames / 4 || k > 3 * frames / 4 ? 0.02 : (k < frames / 2 ? 0.9 : 0.4);
    for (int c = 0; c < 2; c++) {
      double x = loud * std::sin(k * (0.03 + 0.01 * c)) + 0.01 * (int(rng() % 200) - 100) / 100.0;
      int32_t v = int32_t(std::lround(x * 32767 * 256));
      for (int b = 0; b < 4; b++) out.push_back(char(uint32_t(v) >> (8 * b)));
    }
  }
  return out;
}

std::string floatHex(float f) {
  uint32_t bits;
  float seen = floatOf(mkFloat(f));  // what the native receives
  std::memcpy(&bits, &seen, 4);
  char text[16];
  std::snprintf(text, sizeof text, "%08x", bits);
  return text;
}

class CompressorTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&COMPRESSOR_PACKAGE}), OK);
  }
  Value create(const Params& p, Value previous = NIL) {
    return call("compressorNew", {mkFloat(p.threshold), mkFloat(p.slope), mkFloat(p.attack), mkFloat(p.release),
                                  I(p.rate), mkFloat(p.gain), mkFloat(p.limit), I(p.shift), previous, I(p.flags)});
  }
  // Runs passes of `counts` frames over `input`; the gains, and the output.
  std::string run(const Params& p, const std::string& input, const std::vector<int>& counts, std::string& out) {
    StackGuard guard(ctx);
    Value c = create(p);
    Value dst = str(std::string(input.size() / 2, '\0'));
    Value src = str(input);
    std::string gains;
    int at = 0;
    for (int n : counts) {
      Value g = call("bufStereoCompressor32to16", {dst, I(at), src, I(at), I(n), c});
      gains += (gains.empty() ? "" : " ") + (g == NIL ? std::string("nil") : std::to_string(intOf(g)));
      at += n;
    }
    out = text(dst);
    return gains;
  }
};

TEST_F(CompressorTest, MatchesTheModel) {
  const Params cases[] = {
      {-20, 0.5f, 0.01f, 0.2f, 44100, 3, 1, 6, 8},     // RMS
      {-30, 0.25f, 0.001f, 0.5f, 44100, 6, 1, 8, 2},   // peak
      {-12, 0.1f, 0.05f, 0.05f, 22050, 0, 0.9f, 4, 4}, // average
      {-40, 0, 0.002f, 1, 48000, 10, 2, 5, 0},         // no flag: average, a hard knee
      {-20, 1, 0.01f, 0.1f, 44100, 0, 1, 6, 8},        // slope 1: the level never matters
      {-24, 0.3f, 0.01f, 0.3f, 44100, 0, 1, 6, 10},    // RMS and peak bits: RMS, not averaged
  };
  std::string input = accumulator(20000, 1);
  // Counts that are not multiples of the blocks leave frames unprocessed.
  std::vector<int> counts = {5000, 1000, 3333, 64, 10603};
  for (const Params& p : cases) {
    SCOPED_TRACE(std::to_string(p.flags) + " shift " + std::to_string(p.shift));
    std::string args;
    for (float f : {p.threshold, p.slope, p.attack, p.release}) args += " " + floatHex(f);
    args += " " + std::to_string(p.rate) + " " + floatHex(p.gain) + " " + floatHex(p.limit) + " " +
            std::to_string(p.shift) + " " + std::to_string(p.flags);
    for (int n : counts) args += " " + std::to_string(n);
    std::string want = pipeThrough(debianPython() + " " + unitTestFile("compressor_oracle.py") + args, input);
    size_t eol = want.find('\n');
    ASSERT_NE(eol, std::string::npos);
    std::string out;
    EXPECT_EQ(run(p, input, counts, out), want.substr(0, eol));
    EXPECT_TRUE(out == want.substr(eol + 1)) << "output differs";
  }
}

TEST_F(CompressorTest, ArgumentsClippingAndContinuity) {
  StackGuard guard(ctx);
  Params p{-20, 0.5f, 0.01f, 0.2f, 44100, 0, 1, 4, 8};
  Value c = create(p);
  Value src = str(accumulator(100, 2));
  Value dst = str(std::string(4 * 40, '\x55'));
  // Clipped to the 40 destination frames: two blocks of 16, the last 8 frames untouched.
  EXPECT_NE(call("bufStereoCompressor32to16", {dst, I(0), src, I(0), I(1000), c}), NIL);
  EXPECT_EQ(text(dst).substr(4 * 32), std::string(4 * 8, '\x55'));
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(30), src, I(0), I(100), c}), NIL);  // 10 frames: no block
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(-1), src, I(0), I(16), c}), NIL);
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(0), src, I(0), I(0), c}), NIL);
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(0), NIL, I(0), I(16), c}), NIL);
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(0), src, I(0), I(16), NIL}), NIL);

  // Loud input pulls the gain down; a compressor made from this one starts there.
  std::string loud;
  for (int k = 0; k < 2 * 4096; k++) {
    int32_t v = (k & 2 ? 1 : -1) * 30000 * 256;
    for (int b = 0; b < 4; b++) loud.push_back(char(uint32_t(v) >> (8 * b)));
  }
  Value big = str(loud);
  Value out = str(std::string(4 * 4096, '\0'));
  int32_t g = intOf(call("bufStereoCompressor32to16", {out, I(0), big, I(0), I(4096), c}));
  EXPECT_LT(g, 32767 / 2);
  Value next = create(Params{-10, 0.8f, 0.1f, 0.1f, 44100, 0, 1, 4, 8}, c);
  Value fresh = create(Params{-10, 0.8f, 0.1f, 0.1f, 44100, 0, 1, 4, 8});
  Value a = str(std::string(64, '\0')), b = str(std::string(64, '\0'));
  call("bufStereoCompressor32to16", {a, I(0), big, I(0), I(16), next});
  call("bufStereoCompressor32to16", {b, I(0), big, I(0), I(16), fresh});
  auto first = [&](Value s) { return int16_t(uint8_t(text(s)[0]) | uint8_t(text(s)[1]) << 8); };
  EXPECT_LT(std::abs(first(a)), std::abs(first(b)) / 2);
}

// Settings at the ends of their ranges: the shift is clamped, products that
// leave 32 bits saturate the output rather than wrap.
TEST_F(CompressorTest, ExtremeSettingsStayBounded) {
  StackGuard guard(ctx);
  std::string loud;
  for (int k = 0; k < 2 * 256; k++) {
    int32_t v = k % 4 < 2 ? INT32_MAX : INT32_MIN;
    for (int b = 0; b < 4; b++) loud.push_back(char(uint32_t(v) >> (8 * b)));
  }
  Value src = str(loud);
  Value dst = str(std::string(4 * 256, '\0'));
  Value hot = create(Params{0, 1, 0, 0, 0, 100, 1e6f, -3, 8});  // huge makeup and ceiling; shift 0
  EXPECT_NE(call("bufStereoCompressor32to16", {dst, I(0), src, I(0), I(256), hot}), NIL);
  for (int k = 2; k < 2 * 256; k++) {
    int16_t v = int16_t(uint8_t(text(dst)[2 * k]) | uint8_t(text(dst)[2 * k + 1]) << 8);
    ASSERT_EQ(v, k % 4 < 2 ? 32767 : -32768) << k;
  }
  Value wide = create(Params{-20, 0.5f, 0.01f, 0.2f, 44100, 0, 1, 62, 2});  // 2^62 frames a block
  EXPECT_EQ(call("bufStereoCompressor32to16", {dst, I(0), src, I(0), I(256), wide}), NIL);
}

}  // namespace
}  // namespace velta::testing
