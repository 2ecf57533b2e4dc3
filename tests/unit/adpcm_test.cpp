// The ADPCM natives against a plain model of the stream (adpcm_oracle.py), fed
// in one piece and in random pieces, and their edge cases.
#include "media/adpcm.hpp"

#include "media/adpcm_codec.hpp"

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "native_fixture.hpp"
#include "run_tool.hpp"

namespace velta::testing {
namespace {

constexpr Value I(int32_t n) { return mkInt(n); }

std::string pcm(const std::vector<int>& samples) {
  std::string out;
  for (int s : samples) {
    out.push_back(char(s & 255));
    out.push_back(char((s >> 8) & 255));
  }
  return out;
}

std::string oracle(const std::string& args, const std::string& input) {
  return pipeThrough(debianPython() + " " + unitTestFile("adpcm_oracle.py") + " " + args, input);
}

class AdpcmTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&ADPCM_PACKAGE}), OK);
  }

  // The output of `process` over `input` cut at `cuts` (offsets, increasing),
  // then of `destroy` when it gives a string.
  std::string run(const char* create, int flag, const char* process, const char* destroy, const std::string& input,
                  const std::vector<size_t>& cuts) {
    StackGuard guard(ctx);
    Value codec = call(create, {I(flag)});
    Value s = str(input);
    std::string out;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(input.size());
    for (size_t to : ends) {
      Value r = call(process, {codec, s, I(int(from)), I(int(to - from))});
      if (r != NIL) out += text(r);
      vmDrop(ctx, 1);
      from = to;
    }
    Value last = call(destroy, {codec});
    if (isBlockOf(vm, last, KIND_STRING)) out += text(last);
    return out;
  }
  std::string encode(const std::string& input, bool stereo, const std::vector<size_t>& cuts = {}) {
    return run("adpeCreate", stereo, "adpeProcess", "adpeDestroy", input, cuts);
  }
  std::string decode(const std::string& input, const std::vector<size_t>& cuts = {}) {
    return run("adpCreate", 0, "adpProcess", "adpDestroy", input, cuts);
  }
};

std::vector<size_t> randomCuts(size_t length, std::mt19937& rng) {
  std::vector<size_t> cuts;
  for (size_t at = 0;;) {
    at += std::uniform_int_distribution<size_t>(0, 9)(rng);  // empty pieces too
    if (at >= length) return cuts;
    cuts.push_back(at);
  }
}

struct Signal {
  const char* name;
  std::vector<int> (*make)(int n);
};

const Signal SIGNALS[] = {
    {"silence", [](int n) { return std::vector<int>(size_t(n), 0); }},
    {"square", [](int n) {
       std::vector<int> v;
       for (int k = 0; k < n; k++) v.push_back((k / 20) % 2 ? -32768 : 32767);
       return v;
     }},
    {"sine", [](int n) {
       std::vector<int> v;
       for (int k = 0; k < n; k++) v.push_back(int(std::lround(20000 * std::sin(k * 0.05))));
       return v;
     }},
    {"noise", [](int n) {
       std::mt19937 rng(7);
       std::vector<int> v;
       for (int k = 0; k < n; k++) v.push_back(std::uniform_int_distribution<int>(-32768, 32767)(rng));
       return v;
     }},
    {"step", [](int n) {
       std::vector<int> v;
       for (int k = 0; k < n; k++) v.push_back(k < n / 2 ? -1000 : 30000);
       return v;
     }},
};

class AdpcmSignalTest : public AdpcmTest, public ::testing::WithParamInterface<Signal> {};

// 1201 samples: odd, so the mono and stereo encoders both end on a flushed partial frame.
TEST_P(AdpcmSignalTest, BytesMatchTheModelWhateverThePieces) {
  std::string input = pcm(GetParam().make(1201));
  std::mt19937 rng(1);
  for (int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    std::string want = oracle("encode " + std::to_string(channels), input);
    std::string stream = encode(input, channels == 2);
    EXPECT_EQ(stream, want);
    EXPECT_EQ(encode(input, channels == 2, randomCuts(input.size(), rng)), want);
    std::string wantPcm = oracle("decode", want);
    EXPECT_EQ(decode(stream), wantPcm);
    EXPECT_EQ(decode(stream, randomCuts(stream.size(), rng)), wantPcm);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, AdpcmSignalTest, ::testing::ValuesIn(SIGNALS),
                         [](const auto& info) { return std::string(info.param.name); });

// The quantiser multiplies by a reciprocal: it must give the quotient of the
// division for every distance and step.
TEST(AdpcmQuantiser, EqualsTheDivisionEverywhere) {
  for (int index = 0; index < adpcm::STEP_COUNT; index++) {
    int32_t step = adpcm::stepSize(index);
    for (int32_t d = -65535; d <= 65535; d++) {
      adpcm::Channel ch{d < 0 ? 32767 : -32768, index};
      int32_t x = ch.value + d;
      int want = std::min(std::abs(d) * 4 / step, 7) + (d < 0 ? 8 : 0);
      uint8_t code = adpcm::encodeSample(ch, x);
      if (code != want) FAIL() << "index " << index << " distance " << d << ": " << int(code) << " for " << want;
    }
  }
}

TEST_F(AdpcmTest, StreamShape) {
  // Fewer than two frames: the magic alone.
  EXPECT_EQ(encode(pcm({5, 6, 7}), true), "ADPs");
  EXPECT_EQ(encode(pcm({5}), false), "ADPs");
  // N stereo frames: magic, header, N - 2 bytes; N - 1 frames back, the first one the input's.
  std::vector<int> samples;
  for (int k = 0; k < 2 * 50; k++) samples.push_back(k % 2 ? 1200 : -300);
  std::string stream = encode(pcm(samples), true);
  EXPECT_EQ(stream.size(), 4u + 8 + 48);
  std::string back = decode(stream);
  ASSERT_EQ(back.size(), 49u * 4);
  EXPECT_EQ(back.substr(0, 4), pcm({-300, 1200}));
  // A constant signal stays within a few units of itself.
  for (size_t k = 4; k < back.size(); k += 4) {
    EXPECT_NEAR(int16_t(uint8_t(back[k]) | uint8_t(back[k + 1]) << 8), -300, 8);
    EXPECT_NEAR(int16_t(uint8_t(back[k + 2]) | uint8_t(back[k + 3]) << 8), 1200, 8);
  }
}

TEST_F(AdpcmTest, DecoderSkipsWhatIsNoStreamAndClampsDamagedHeaders) {
  EXPECT_EQ(decode("this is no stream at all"), "");
  // Leading garbage in whole groups of four is dropped.
  std::string stream = oracle("encode 2", pcm(SIGNALS[2].make(300)));
  EXPECT_EQ(decode("junkJUNK" + stream), decode(stream));
  // Step indexes far outside the table, both ways.
  std::string damaged = "ADPs" + pcm({100, 30000, -100, -30000}) + std::string(64, char(0x7F));
  std::string got = decode(damaged);
  EXPECT_EQ(got, oracle("decode", damaged));
  EXPECT_EQ(got.size(), 65u * 4);
}

TEST_F(AdpcmTest, PiecesNilAndDestroyedCodecs) {
  StackGuard guard(ctx);
  Value e = call("adpeCreate", {NIL});
  Value s = str(pcm({1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(call("adpeProcess", {e, NIL, I(0), NIL}), NIL);
  // A negative offset or count feeds nothing, but the magic is still handed over.
  EXPECT_EQ(text(call("adpeProcess", {e, s, I(-1), NIL})), "ADPs");
  EXPECT_EQ(call("adpeProcess", {e, s, I(0), I(-1)}), NIL);
  EXPECT_EQ(call("adpeProcess", {e, s, I(40), NIL}), NIL);
  // A nil count reaches the end: six mono frames, a header and four bytes.
  EXPECT_EQ(text(call("adpeProcess", {e, s, I(0), NIL})).size(), 12u);
  EXPECT_EQ(call("adpeDestroy", {e}), NIL);
  EXPECT_EQ(call("adpeProcess", {e, s, I(0), NIL}), NIL);
  EXPECT_EQ(call("adpeDestroy", {e}), NIL);

  Value d = call("adpCreate", {I(0)});
  EXPECT_EQ(call("adpDestroy", {d}), d);  // returns the decoder, as its type says
  EXPECT_EQ(call("adpProcess", {d, s, I(0), NIL}), NIL);
  EXPECT_EQ(call("adpDestroy", {NIL}), NIL);
  std::string log = errors.text() + output.text();
  EXPECT_NE(log.find("Forget adpe "), std::string::npos);
  EXPECT_NE(log.find("Forget adp "), std::string::npos);
}

}  // namespace
}  // namespace velta::testing
