// Unit tests of the LZW text codec: exact encodings, round trips, damaged streams, limits.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/lzw.hpp"

namespace velta {
namespace {

using Bytes = std::vector<uint8_t>;
using lzw::Status;

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes zip(const Bytes& in, size_t limit = lzw::kMaxOutput) {
  ByteVector* vec = lzw::compress(in.data(), in.size(), limit);
  if (vec == nullptr) return {};
  Bytes out(vec->data, vec->data + vec->length);
  vecFree(vec);
  return out;
}

struct Unzipped {
  Status status;
  Bytes bytes;
};

// The stream is copied to a buffer of exactly its size, so that a sanitizer
// build sees any read past its end.
Unzipped unzip(const Bytes& in, size_t limit = lzw::kMaxOutput) {
  std::unique_ptr<uint8_t[]> exact(new uint8_t[in.size()]);
  if (!in.empty()) std::memcpy(exact.get(), in.data(), in.size());
  ByteVector* vec = reinterpret_cast<ByteVector*>(uintptr_t(1));  // must be overwritten
  Status status = lzw::expand(exact.get(), in.size(), &vec, limit);
  if (status != Status::Ok) {
    EXPECT_EQ(vec, nullptr);
    return {status, {}};
  }
  Unzipped result{status, Bytes(vec->data, vec->data + vec->length)};
  vecFree(vec);
  return result;
}

// An independent bit packer for building expected and hostile streams: each
// code most significant bit first, the last byte padded with 0 bits.
struct Code {
  uint32_t value;
  int width;
};

Bytes pack(const std::vector<Code>& codes) {
  Bytes out;
  int used = 8;
  for (Code code : codes) {
    for (int bit = code.width - 1; bit >= 0; --bit) {
      if (used == 8) {
        out.push_back(0);
        used = 0;
      }
      if ((code.value >> bit) & 1) out.back() |= uint8_t(0x80 >> used);
      ++used;
    }
  }
  return out;
}

// Width with which the decoder reads a code when it holds `entries` entries.
int readWidth(uint32_t entries) {
  return entries < 511 ? 9 : entries < 1023 ? 10 : entries < 2047 ? 11 : 12;
}

Bytes randomBytes(size_t n, uint32_t seed, int alphabet = 256) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> dist(0, alphabet - 1);
  Bytes out(n);
  for (auto& b : out) b = uint8_t(dist(rng));
  return out;
}

// 4096 bytes in which no two adjacent pairs are equal, so that every byte
// after the first misses in the dictionary and is written as its own code:
// 16 cycles x -> x + d (d odd, all 256 values each), cycle k starting at k,
// so the pairs where cycles meet differ by an even step.
Bytes distinctPairs() {
  Bytes out;
  for (int k = 0; k < 16; ++k)
    for (int j = 0; j < 256; ++j) out.push_back(uint8_t(k + j * (2 * k + 1)));
  return out;
}

TEST(LzwTest, EmptyAndOneByteEncodeToTheirExactBytes) {
  // End code 257 alone: 1000 0000 1|000 0000.
  EXPECT_EQ(zip({}), (Bytes{0x80, 0x80}));
  // 'A' (65) then the end code: 0010 0000 | 1100 0000 | 01|00 0000.
  EXPECT_EQ(zip(bytesOf("A")), (Bytes{0x20, 0xC0, 0x40}));

  Unzipped empty = unzip({0x80, 0x80});
  EXPECT_EQ(empty.status, Status::Ok);  // empty, not a failure
  EXPECT_TRUE(empty.bytes.empty());
}

// Codes worked out by hand; each stream must also expand back to its input.
TEST(LzwTest, GoldenEncodings) {
  struct Case {
    const char* name;
    Bytes input;
    std::vector<Code> codes;
  };
  std::vector<Code> widthSwitch;  // bytes 0..255: 254 misses take N from 258 to 512
  for (uint32_t b = 0; b <= 253; ++b) widthSwitch.push_back({b, 9});
  widthSwitch.push_back({254, 10});  // written at N = 512
  widthSwitch.push_back({255, 10});  // the last code, at N = 513
  widthSwitch.push_back({257, 10});  // end code, N counted to 514
  Bytes allBytes(256);
  for (int i = 0; i < 256; ++i) allBytes[i] = uint8_t(i);
  // Bytes 0..253: the last code is written at N = 511 with 9 bits, but the
  // decoder will have added its entry, so the end code already takes 10.
  std::vector<Code> endWidens(widthSwitch.begin(), widthSwitch.begin() + 254);
  endWidens.push_back({257, 10});
  Bytes firstBytes(allBytes.begin(), allBytes.begin() + 254);

  const Case cases[] = {
      // A, then 258 = "AA", read by the decoder when it equals its entry count.
      {"run of three", bytesOf("AAA"), {{65, 9}, {258, 9}, {257, 9}}},
      // A, B, AB, then 260 = "ABA" added one code earlier.
      {"abababa", bytesOf("ABABABA"), {{65, 9}, {66, 9}, {258, 9}, {260, 9}, {257, 9}}},
      {"width switch", allBytes, widthSwitch},
      {"end code widens", firstBytes, endWidens},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = pack(c.codes);
    EXPECT_EQ(zip(c.input), stream);
    Unzipped back = unzip(stream);
    EXPECT_EQ(back.status, Status::Ok);
    EXPECT_EQ(back.bytes, c.input);
  }
}

// Filling the dictionary writes the code at N = 4096 and the clear code with
// 12 bits; codes then start again at 9 bits.
TEST(LzwTest, FullDictionaryWritesClearCodeAndRestarts) {
  Bytes input = distinctPairs();
  // Byte i (before the reset) is written at N = 258 + i.
  auto widthAt = [](size_t i) { return i <= 253 ? 9 : i <= 765 ? 10 : i <= 1789 ? 11 : 12; };
  std::vector<Code> codes;
  for (size_t i = 0; i <= 3838; ++i) codes.push_back({input[i], widthAt(i)});
  codes.push_back({256, 12});
  for (size_t i = 3839; i < input.size(); ++i) codes.push_back({input[i], widthAt(i - 3839)});
  codes.push_back({257, 10});  // last byte at N = 514, N counted to 515
  ASSERT_EQ(codes[codes.size() - 2].width, 10);

  Bytes stream = pack(codes);
  EXPECT_EQ(zip(input), stream);
  Unzipped back = unzip(stream);
  EXPECT_EQ(back.status, Status::Ok);
  EXPECT_EQ(back.bytes, input);
}

TEST(LzwTest, RoundTrips) {
  Bytes allBytes(256);
  for (int i = 0; i < 256; ++i) allBytes[i] = uint8_t(255 - i);
  std::string text;
  for (int i = 0; i < 400; ++i)
    text += "let fun fact n = if n <= 1 then 1 else n * fact (n - " + std::to_string(i % 7) + ");;\n";
  Bytes pattern;
  for (int i = 0; i < 300000; ++i) pattern.push_back(uint8_t("abcab"[i % 5]));

  struct Case {
    const char* name;
    Bytes input;
  };
  const Case cases[] = {
      {"empty", {}},
      {"one byte", {0xFF}},
      {"two equal bytes", {7, 7}},
      {"all byte values", allBytes},
      {"text", bytesOf(text)},
      {"random", randomBytes(200000, 1234)},  // the dictionary fills every few KiB
      {"small alphabet", randomBytes(500000, 99, 3)},
      {"short pattern", pattern},
      // One byte repeated: entries grow by one byte each, about 7 MiB per
      // dictionary, so this resets it three times.
      {"long run", Bytes(24 << 20, 'z')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes stream = zip(c.input);
    ASSERT_FALSE(stream.empty());
    Unzipped back = unzip(stream);
    EXPECT_EQ(back.status, Status::Ok);
    EXPECT_TRUE(back.bytes == c.input);  // not EXPECT_EQ: no multi-MiB dumps
  }
}

TEST(LzwTest, HandBuiltStreams) {
  struct Case {
    const char* name;
    Bytes stream;
    Status status;
    std::string output;
  };
  const Case cases[] = {
      {"clear before anything", pack({{256, 9}, {65, 9}, {257, 9}}), Status::Ok, "A"},
      {"clear forgets entries", pack({{65, 9}, {66, 9}, {256, 9}, {66, 9}, {65, 9}, {258, 9}, {257, 9}}),
       Status::Ok, "ABBABA"},
      // The end code's last bit comes from the 0xFF read past the end.
      {"end code completed by padding", {0x80}, Status::Ok, ""},
      {"no bytes at all", {}, Status::BadFormat, ""},
      {"first code is the next entry", pack({{258, 9}, {257, 9}}), Status::BadFormat, ""},
      {"first code far beyond", pack({{500, 9}, {257, 9}}), Status::BadFormat, ""},
      {"entry code right after a clear", pack({{65, 9}, {66, 9}, {256, 9}, {258, 9}, {257, 9}}),
       Status::BadFormat, ""},
      {"code beyond the next entry", pack({{65, 9}, {259, 9}, {257, 9}}), Status::BadFormat, ""},
      {"no end code", pack({{65, 9}, {66, 9}}), Status::BadFormat, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Unzipped result = unzip(c.stream);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.bytes, bytesOf(c.output));
  }
}

// A hostile stream can fill the dictionary without ever clearing it: codes
// 258..4095 each equal to the entry count, so entry k is k - 256 'A's.
class FullDictionaryStream : public ::testing::Test {
 protected:
  void SetUp() override {
    codes.push_back({'A', 9});
    for (uint32_t n = 258; n < 4096; ++n) codes.push_back({n, readWidth(n)});
  }
  static constexpr size_t kFilledLength = 1 + (3839 * 3840 / 2 - 1);  // 1 + (2 + ... + 3839)
  std::vector<Code> codes;
};

TEST_F(FullDictionaryStream, KeepsDecodingWithoutAddingEntries) {
  codes.push_back({4095, 12});
  codes.push_back({4095, 12});
  codes.push_back({'B', 12});
  codes.push_back({257, 12});
  Unzipped result = unzip(pack(codes));
  ASSERT_EQ(result.status, Status::Ok);
  Bytes expected(kFilledLength + 2 * 3839, 'A');
  expected.push_back('B');
  EXPECT_TRUE(result.bytes == expected);
}

// Past the end, every code would be 4095: decoding must stop, not loop.
TEST_F(FullDictionaryStream, RunningPastTheEndFailsInsteadOfLooping) {
  EXPECT_EQ(unzip(pack(codes)).status, Status::BadFormat);
}

TEST(LzwTest, OutputLimits) {
  Bytes run(1 << 20, 0);
  Bytes stream = zip(run);
  Unzipped exact = unzip(stream, run.size());
  EXPECT_EQ(exact.status, Status::Ok);
  EXPECT_EQ(exact.bytes.size(), run.size());
  EXPECT_EQ(unzip(stream, run.size() - 1).status, Status::TooLarge);
  EXPECT_EQ(unzip(zip({}), 0).status, Status::Ok);

  Bytes noise = randomBytes(20000, 5);
  Bytes packed = zip(noise);
  ASSERT_FALSE(packed.empty());
  EXPECT_EQ(zip(noise, packed.size()), packed);
  EXPECT_EQ(lzw::compress(noise.data(), noise.size(), packed.size() - 1), nullptr);
  EXPECT_EQ(lzw::compress(nullptr, 0, 1), nullptr);  // even the end code needs two bytes
}

TEST(LzwTest, TruncatedStreamsFail) {
  std::string text;
  for (int i = 0; i < 50; ++i) text += "the quick brown fox jumps over the lazy dog " + std::to_string(i);
  Bytes stream = zip(bytesOf(text));
  // Dropping the last byte can leave an end code completed by the padding;
  // any shorter prefix loses whole codes.
  for (size_t cut = 0; cut + 1 < stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    EXPECT_EQ(unzip(Bytes(stream.begin(), stream.begin() + cut)).status, Status::BadFormat);
  }
}

// Damaged copies of a real stream: each must expand or fail, within its
// buffers (checked by the sanitizer build) and within the limit.
TEST(LzwTest, DamagedStreamsStayInBounds) {
  Bytes original = zip(randomBytes(10000, 7, 16));
  std::mt19937 rng(2024);
  int failures = 0;
  for (int round = 0; round < 1500; ++round) {
    Bytes damaged = original;
    int flips = 1 + int(rng() % 3);
    for (int i = 0; i < flips; ++i) damaged[rng() % damaged.size()] ^= uint8_t(1u << (rng() % 8));
    if (round % 4 == 0) damaged.resize(rng() % damaged.size());
    Unzipped result = unzip(damaged, 50000);
    if (result.status != Status::Ok) ++failures;
    EXPECT_LE(result.bytes.size(), 50000u);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace velta
