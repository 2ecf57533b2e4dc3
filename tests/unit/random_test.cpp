// The fallback generator follows drand48's recurrence (checked against the C library's jrand48).
#include "runtime/random.hpp"

#include <gtest/gtest.h>

#include <cstdlib>

namespace velta {
namespace {

// The C library's generator on the same 48-bit state gives bits 16..47 of each step.
struct Oracle {
  // The 48-bit state as three 16-bit words, least significant first, the layout jrand48 steps in
  // place.
  unsigned short x[3];
  explicit Oracle(uint64_t s) {
    x[0] = uint16_t(s);
    x[1] = uint16_t(s >> 16);
    x[2] = uint16_t(s >> 32);
  }
  uint32_t next() { return uint32_t(jrand48(x)); }
};

// A call takes whole 32-bit words, least significant byte first: the 3-byte call uses one word and
// drops its top byte, so the second call starts the second word and the 4-byte call uses the
// third. A default state equals the seed given to the oracle here.
TEST(PrngTest, EachWordIsOneStepAndShortCallsDiscardTheRest) {
  PrngState state;
  Oracle oracle(0x1234ABCD330Eull);
  uint8_t a[3], b[3];
  prngBytes(state, a, 3);
  prngBytes(state, b, 3);
  uint32_t w1 = oracle.next(), w2 = oracle.next();
  EXPECT_EQ(a[0], uint8_t(w1));
  EXPECT_EQ(a[1], uint8_t(w1 >> 8));
  EXPECT_EQ(a[2], uint8_t(w1 >> 16));
  EXPECT_EQ(b[0], uint8_t(w2)) << "the second call starts a new word";
  EXPECT_EQ(b[2], uint8_t(w2 >> 16));
  uint8_t c[4];
  prngBytes(state, c, 4);
  EXPECT_EQ(c[3], uint8_t(oracle.next() >> 24)) << "exactly two steps were used before";
}

TEST(PrngTest, SeedIsSignExtendedAndMixed) {
  for (int32_t seed : {0, 1, -1, 123456789, INT32_MIN}) {
    PrngState state;
    prngSeed(state, seed);
    // Seed -1 sign-extends to all ones before the XOR; the oracle keeps only bits 0..47 of the
    // result.
    Oracle oracle(uint64_t(int64_t(seed)) ^ 0x5DEECE66Dull);
    uint8_t bytes[8];
    prngBytes(state, bytes, 8);
    uint32_t w1 = oracle.next(), w2 = oracle.next();
    uint32_t got1 = bytes[0] | bytes[1] << 8 | bytes[2] << 16 | uint32_t(bytes[3]) << 24;
    uint32_t got2 = bytes[4] | bytes[5] << 8 | bytes[6] << 16 | uint32_t(bytes[7]) << 24;
    EXPECT_EQ(got1, w1) << seed;
    EXPECT_EQ(got2, w2) << seed;
  }
}

}  // namespace
}  // namespace velta
