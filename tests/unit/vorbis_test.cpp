// The Ogg Vorbis natives against oggdec and ogginfo: fixtures made by oggenc
// decode to exactly oggdec's raw output; what the encoder makes decodes to the
// signal it was given.
#include "media/vorbis.hpp"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "media/vorbis_stream.hpp"
#include "native_fixture.hpp"
#include "run_tool.hpp"

namespace velta::testing {
namespace {

constexpr Value I(int32_t n) { return mkInt(n); }

std::string fixturePath(const std::string& name) { return unitTestFile("ogg/" + name); }

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// oggdec's 16-bit little-endian signed output of a file.
std::string oggdec(const std::string& path) { return pipeThrough("oggdec -Q -R -o - " + path, ""); }

// Writes bytes to a temporary file that lasts as long as the object.
struct TempFile {
  explicit TempFile(const std::string& bytes) {
    char name[] = "/tmp/velta_ogg_XXXXXX";
    int fd = mkstemp(name);
    EXPECT_EQ(write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    close(fd);
    path = name;
  }
  ~TempFile() { unlink(path.c_str()); }
  std::string path;
};

std::vector<int16_t> samples(const std::string& pcm) {
  std::vector<int16_t> out(pcm.size() / 2);
  for (size_t k = 0; k < out.size(); k++) out[k] = int16_t(uint8_t(pcm[2 * k]) | uint8_t(pcm[2 * k + 1]) << 8);
  return out;
}

class VorbisTest : public NativeTest {
 protected:
  void SetUp() override {
    NativeTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&VORBIS_PACKAGE}), OK);
  }

  // Opens the file through oggCreate: the reader and its three numbers, the
  // reader kept on the stack.
  Value open(const std::string& bytes, int want[3]) {
    Value t = call("oggCreate", {str(bytes)});
    if (t == NIL) return NIL;
    std::vector<Value> s = slots(t);
    for (int k = 0; k < 3; k++) want[k] = intOf(s[size_t(k) + 1]);
    return s[0];
  }
  // Reads to the end in reads of `count` frames; the last read must be empty.
  std::string readAll(Value ogg, int count) {
    std::string all;
    for (;;) {
      Value r = call("oggRead", {ogg, I(count)});
      EXPECT_NE(r, NIL);
      std::string piece = text(r);
      vmDrop(ctx, 1);
      if (piece.empty()) return all;
      all += piece;
    }
  }
  // Encodes `pcm` fed in the given pieces, then ends it.
  std::string encode(bool stereo, int rate, int quality, const std::string& pcm, const std::vector<size_t>& cuts) {
    StackGuard guard(ctx);
    Value e = call("oggeCreate", {I(stereo), I(rate), I(quality)});
    EXPECT_NE(e, NIL);
    Value s = str(pcm);
    std::string out;
    size_t from = 0;
    std::vector<size_t> ends = cuts;
    ends.push_back(pcm.size());
    for (size_t to : ends) {
      Value r = call("oggeProcess", {e, s, I(int(from)), I(int(to - from))});
      if (r != NIL) out += text(r);
      vmDrop(ctx, 1);
      // A piece from past the end selects no byte at all, with half a frame pending or not.
      r = call("oggeProcess", {e, s, I(int(pcm.size())), NIL});
      if (r != NIL) out += text(r);
      vmDrop(ctx, 1);
      from = to;
    }
    Value last = call("oggeDestroy", {e});
    if (last != NIL) out += text(last);
    return out;
  }
};

TEST_F(VorbisTest, DecodesFixturesExactlyAsOggdec) {
  struct Case {
    const char* file;
    int channels, rate, frames;
  } cases[] = {{"mono22050.ogg", 1, 22050, 13230}, {"stereo44100.ogg", 2, 44100, 22050}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    StackGuard guard(ctx);
    int info[3];
    Value ogg = open(readFile(fixturePath(c.file)), info);
    ASSERT_NE(ogg, NIL);
    EXPECT_EQ(info[0], c.channels);
    EXPECT_EQ(info[1], c.rate);
    EXPECT_EQ(info[2], c.frames);
    std::string first = text(call("oggRead", {ogg, I(1000)}));
    EXPECT_EQ(first.size(), size_t(1000 * 2 * c.channels));
    std::string all = first + readAll(ogg, 777);
    EXPECT_EQ(all, oggdec(fixturePath(c.file)));
    EXPECT_EQ(text(call("oggRead", {ogg, I(10)})), "");  // past the end: empty, not nil
  }
}

// A mono stream followed by a stereo one: frames keep the first stream's width,
// so the second gives its first channel.
TEST_F(VorbisTest, ChainedStreamKeepsTheFirstWidth) {
  std::string mono = readFile(fixturePath("mono22050.ogg")), stereo = readFile(fixturePath("stereo44100.ogg"));
  int info[3];
  Value ogg = open(mono + stereo, info);
  ASSERT_NE(ogg, NIL);
  EXPECT_EQ(info[0], 1);
  EXPECT_EQ(info[2], 13230 + 22050);
  std::vector<int16_t> want = samples(oggdec(fixturePath("mono22050.ogg")));
  std::vector<int16_t> both = samples(oggdec(fixturePath("stereo44100.ogg")));
  for (size_t k = 0; k < both.size(); k += 2) want.push_back(both[k]);
  // One read far larger than the file: what there is, and no more.
  Value r = call("oggRead", {ogg, I((1 << 30) - 1)});
  EXPECT_EQ(samples(text(r)), want);
}

TEST_F(VorbisTest, BadInputGivesNil) {
  int info[3];
  EXPECT_EQ(open("no Ogg Vorbis file here", info), NIL);
  EXPECT_NE(errors.text().find("##Ogg : could not initiate Ogg context\n"), std::string::npos);
  std::string file = readFile(fixturePath("stereo44100.ogg"));
  EXPECT_EQ(open(file.substr(0, 100), info), NIL);  // cut inside the headers
  EXPECT_EQ(call("oggCreate", {NIL}), NIL);
  Value ogg = open(file, info);
  EXPECT_EQ(call("oggRead", {ogg, I(0)}), NIL);
  EXPECT_EQ(call("oggRead", {ogg, I(-5)}), NIL);
  EXPECT_EQ(call("oggRead", {ogg, NIL}), NIL);
  EXPECT_EQ(call("oggDestroy", {ogg}), ogg);
  EXPECT_EQ(call("oggRead", {ogg, I(100)}), NIL);
  EXPECT_NE(errors.text().find("Forget ogg "), std::string::npos);
  // Damage after the headers ends the decoding early, with what came before.
  std::string damaged = file;
  for (size_t k = 4000; k < damaged.size(); k += 7) damaged[k] = char(damaged[k] ^ 0x5A);
  Value d = open(damaged, info);
  if (d != NIL) {
    EXPECT_LE(readAll(d, 4096).size(), size_t(22050 * 4));
  }
  // Refused encoder settings.
  EXPECT_EQ(call("oggeCreate", {I(1), I(-44100), I(5)}), NIL);
  EXPECT_EQ(call("oggeCreate", {I(1), I(0), I(5)}), NIL);
}

// One second of a tone in random pieces, empty ones too: ogginfo and oggdec
// see a stereo 44100 Hz stream of 44100 frames close to the input.
TEST_F(VorbisTest, EncodedStreamDecodesToTheSignal) {
  std::string pcm;
  for (int k = 0; k < 44100; k++) {
    int left = int(std::lround(16000 * std::sin(k * 2 * M_PI * 440 / 44100)));
    int right = int(std::lround(9000 * std::sin(k * 2 * M_PI * 660 / 44100)));
    for (int v : {left, right}) {
      pcm.push_back(char(v & 255));
      pcm.push_back(char((v >> 8) & 255));
    }
  }
  std::mt19937 rng(5);
  std::vector<size_t> cuts;
  for (size_t at = 0; (at += std::uniform_int_distribution<size_t>(0, 9000)(rng)) < pcm.size();) {
    cuts.push_back(at);
    cuts.push_back(at);  // an empty piece must not end the stream
  }
  std::string stream = encode(true, 44100, 5, pcm, cuts);
  TempFile file(stream);
  std::string info = pipeThrough("ogginfo " + file.path, "");
  EXPECT_NE(info.find("Channels: 2"), std::string::npos) << info;
  EXPECT_NE(info.find("Rate: 44100"), std::string::npos) << info;
  std::vector<int16_t> got = samples(oggdec(file.path)), want = samples(pcm);
  ASSERT_EQ(got.size(), want.size());
  double signal = 0, noise = 0;
  for (size_t k = 0; k < want.size(); k++) {
    signal += double(want[k]) * want[k];
    noise += double(got[k] - want[k]) * (got[k] - want[k]);
  }
  EXPECT_GT(10 * std::log10(signal / noise), 25.0);
  int numbers[3];
  EXPECT_NE(open(stream, numbers), NIL);
  EXPECT_EQ(numbers[0], 2);
  EXPECT_EQ(numbers[1], 44100);
  EXPECT_EQ(numbers[2], 44100);
}

// Mono input goes to both channels; a partial frame waits for its other byte.
TEST_F(VorbisTest, MonoEncoderMakesEqualChannels) {
  std::string pcm;
  for (int k = 0; k < 22050; k++) {
    int v = int(std::lround(12000 * std::sin(k * 0.07)));
    pcm.push_back(char(v & 255));
    pcm.push_back(char((v >> 8) & 255));
  }
  std::string stream = encode(false, 22050, 3, pcm, {1, 3, 3, 1001});
  std::vector<int16_t> got = samples(oggdec(TempFile(stream).path));
  ASSERT_EQ(got.size(), 2u * 22050);
  for (size_t k = 0; k < got.size(); k += 2) ASSERT_EQ(got[k], got[k + 1]) << k;
  EXPECT_NE(errors.text().find("Forget ogge "), std::string::npos);
}

// The vector conversion against the plain formula, over values that round
// both ways, the bounds, and what a damaged stream may hold (infinities, NaN),
// for frame counts that leave a tail.
TEST(VorbisConversion, VectorLoopsMatchThePlainFormula) {
  std::vector<float> values = {0.f, -0.f, 1.f, -1.f, 0.99999f, -0.99999f, 1.5f, -1.5f, 2e9f, -2e9f,
                               0.5f / 32768, 1.5f / 32768, 2.5f / 32768, -0.5f / 32768, -2.5f / 32768,
                               32766.5f / 32768, 32767.5f / 32768, -32767.5f / 32768, -32768.5f / 32768,
                               std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::infinity(),
                               std::numeric_limits<float>::quiet_NaN()};
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> wide(-1.2f, 1.2f);
  while (values.size() < 61) values.push_back(wide(rng));
  auto plain = [](float x) -> int16_t {
    double scaled = double(x) * 32768;
    if (std::isnan(x) || scaled <= -32768) return -32768;
    if (scaled >= 32767) return 32767;
    return int16_t(std::nearbyint(scaled));  // the default mode: to nearest even
  };
  std::vector<float> right(values.rbegin(), values.rend());
  const float* channels[2] = {values.data(), right.data()};
  for (int width : {1, 2})
    for (int have : {1, 2})
      for (long frames : {long(values.size()), 7L, 3L}) {
        std::vector<uint8_t> out(size_t(frames * width * 2));
        vorbis::toPcm16(channels, width, have, frames, out.data());
        for (long k = 0; k < frames; k++)
          for (int c = 0; c < width; c++) {
            int16_t want = plain(channels[std::min(c, have - 1)][k]);
            size_t at = size_t(2 * (k * width + c));
            int16_t got = int16_t(out[at] | out[at + 1] << 8);
            ASSERT_EQ(got, want) << "width " << width << " have " << have << " frame " << k;
          }
      }
}

}  // namespace
}  // namespace velta::testing
