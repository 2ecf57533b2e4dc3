// Tests of the ByteVector: growth rules, little-endian words, jump patching, formatted appends.
#include "runtime/bytevector.hpp"

#include <gtest/gtest.h>

#include <string>

namespace velta {
namespace {

// Copies exactly length bytes, so a terminator past the end is never part of a comparison.
std::string contents(const ByteVector* vec) { return std::string(reinterpret_cast<char*>(vec->data), vec->length); }

// A fresh vector has room for 128 bytes. Single-byte pushes fill it exactly, and only the 129th
// byte doubles the capacity. vecFree also accepts a null vector.
TEST(ByteVector, ByteAppendsDoubleOnlyWhenFull) {
  ByteVector* vec = vecNew();
  EXPECT_EQ(vec->capacity, 128);
  EXPECT_EQ(vec->length, 0);
  for (int i = 0; i < 128; i++) vecPushByte(vec, static_cast<uint8_t>(i));
  EXPECT_EQ(vec->capacity, 128);
  vecPushByte(vec, 200);
  EXPECT_EQ(vec->capacity, 256);
  ASSERT_EQ(vec->length, 129);
  for (int i = 0; i < 128; i++) ASSERT_EQ(vec->data[i], i);
  EXPECT_EQ(vec->data[128], 200);
  vecFree(vec);
  vecFree(nullptr);
}

struct RunCase {
  int filled;  // bytes pushed first
  int n;       // then appended as one run
  int capacity;
};

// Unlike byte pushes, a run of n bytes needs capacity strictly above the new length. For example,
// 100 + 28 = 128 fills a 128-byte buffer exactly and still doubles it to 256, and a zero-length
// run onto a full buffer doubles too.
TEST(ByteVector, RunAppendsDoubleUntilCapacityExceedsNewLength) {
  const RunCase cases[] = {
      {0, 127, 128}, {0, 128, 256}, {0, 300, 512}, {0, 511, 512}, {0, 512, 1024},
      {100, 27, 128}, {100, 28, 256}, {128, 0, 256}, {1, 1000, 1024},
  };
  std::string run(1000, 'r');
  for (const RunCase& c : cases) {
    ByteVector* vec = vecNew();
    for (int i = 0; i < c.filled; i++) vecPushByte(vec, 'f');
    vecAppend(vec, run.data(), c.n);
    EXPECT_EQ(vec->capacity, c.capacity) << c.filled << " + " << c.n;
    EXPECT_EQ(contents(vec), std::string(c.filled, 'f') + run.substr(0, c.n));
    vecFree(vec);
  }
}

// Megabyte buffers move to large pages, where a doubling may find room in
// place: the capacity still doubles exactly and no byte is lost on the way.
TEST(ByteVector, GrowsThroughMegabytesKeepingEveryByte) {
  // Pushing 9 MiB in 4-byte words doubles from 128 up to 16 MiB; reserving one byte more than that
  // doubles once more, to 32 MiB.
  ByteVector* vec = vecNew();
  const int total = 9 << 20;
  for (int i = 0; i < total; i += 4) vecPushWord(vec, i);
  EXPECT_EQ(vec->capacity, 16 << 20);
  ASSERT_EQ(vec->length, total);
  for (int i = 0; i < total; i += 4) {
    int32_t w = int32_t(vec->data[i] | vec->data[i + 1] << 8 | vec->data[i + 2] << 16 | uint32_t(vec->data[i + 3]) << 24);
    ASSERT_EQ(w, i);
  }
  vecReserve(vec, (16 << 20) + 1);
  EXPECT_EQ(vec->capacity, 32 << 20);
  vecFree(vec);
}

TEST(ByteVector, WordsAreLittleEndianAndFitWhenNearlyFull) {
  ByteVector* vec = vecNew();
  vecPushWord(vec, 0x04030201);
  vecPushWord(vec, -2);
  EXPECT_EQ(contents(vec), std::string("\x01\x02\x03\x04\xfe\xff\xff\xff", 8));

  // 124 + 4 fits exactly; 126 + 4 needs the next doubling.
  for (int filled : {124, 126, 128}) {
    ByteVector* v = vecNew();
    for (int i = 0; i < filled; i++) vecPushByte(v, 0);
    vecPushWord(v, 0x7f000001);
    EXPECT_EQ(v->capacity, filled == 124 ? 128 : 256) << filled;
    EXPECT_EQ(v->length, filled + 4);
    EXPECT_EQ(contents(v).substr(filled), std::string("\x01\x00\x00\x7f", 4));
    vecFree(v);
  }
  vecFree(vec);
}

TEST(ByteVector, PutWordAndPatchJumpOverwriteInPlace) {
  ByteVector* vec = vecNew();
  vecPushByte(vec, 0xAA);  // an opcode
  int operand = vec->length;
  vecPushWord(vec, 0);
  for (int i = 0; i < 10; i++) vecPushByte(vec, 0xBB);
  // The patch writes the distance from the operand's own position to the current length: 15 − 1 =
  // 14, that is 0x0e, low byte first, in the four reserved bytes.
  vecPatchJump(vec, operand);
  EXPECT_EQ(vec->length, 15);
  EXPECT_EQ(contents(vec).substr(0, 6), std::string("\xaa\x0e\x00\x00\x00\xbb", 6));

  // −0x01020304 is 0xFEFDFCFC as an unsigned word, stored low byte first at offsets 11 to 14. The
  // length stays 15 because the write lands inside the contents.
  vecPutWord(vec, 11, -0x01020304);
  EXPECT_EQ(contents(vec).substr(10), std::string("\xbb\xfc\xfc\xfd\xfe", 5));
  EXPECT_EQ(vec->length, 15);
  vecFree(vec);
}

TEST(ByteVector, PrintfAppendsTextAndKeepsItTerminated) {
  ByteVector* vec = vecNew();
  vecPrintf(vec, "%d-%s", 42, "x");
  vecPrintf(vec, "%c", '!');
  EXPECT_EQ(contents(vec), "42-x!");
  // The byte just past the contents is a NUL, though contents() never includes it.
  EXPECT_EQ(vec->data[vec->length], 0);
  vecFree(vec);

  // A text fits while it leaves one byte for the NUL.
  struct {
    int filled, textLength, capacity;
  } cases[] = {{0, 127, 128}, {0, 128, 256}, {100, 27, 128}, {100, 28, 256}, {128, 0, 256}, {0, 1000, 1024}};
  for (const auto& c : cases) {
    ByteVector* v = vecNew();
    for (int i = 0; i < c.filled; i++) vecPushByte(v, 'f');
    std::string text(c.textLength, 't');
    vecPrintf(v, "%s", text.c_str());
    EXPECT_EQ(v->capacity, c.capacity) << c.filled << " + " << c.textLength;
    EXPECT_EQ(contents(v), std::string(c.filled, 'f') + text);
    EXPECT_EQ(v->data[v->length], 0);
    vecFree(v);
  }
}

}  // namespace
}  // namespace velta
