// The vector row loops against the plain ones on random pixels, and the
// shortcuts they rely on proved over their whole range.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "ui/blit.hpp"

namespace velta {
namespace {

TEST(BlendTables, FollowTheirFormulas) {
  auto t = std::make_unique<BlendTables>();
  buildBlendTables(t.get());
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++) {
      ASSERT_EQ(t->add[a * 256 + b], std::min(a + b, 255));
      ASSERT_EQ(t->mul[a * 256 + b], a * b / 255);
    }
  EXPECT_EQ(t->clamp(-256), 0);
  EXPECT_EQ(t->clamp(300), 255);
  EXPECT_EQ(t->clamp(77), 77);
  // White: Y = 29 + 149 + 76, Cb + 128 = 128, Cr + 128 = 129.
  EXPECT_EQ(t->yuvB[2][255] + t->yuvG[2][255] + t->yuvR[2][255], 254);
  EXPECT_EQ(uint8_t(t->yuvB[1][255] + t->yuvG[1][255] + t->yuvR[1][255] + 128), 128);
  EXPECT_EQ(uint8_t(t->yuvB[0][255] + t->yuvG[0][255] + t->yuvR[0][255] + 128), 129);
}

// The vector division by 255 of a product of two bytes, over every product.
TEST(BlendTables, DivisionShortcutHoldsForEveryProduct) {
  for (uint32_t x = 0; x <= 255 * 255; x++) ASSERT_EQ((x + 1 + (x >> 8)) >> 8, x / 255) << x;
  // and only there: the first value past the range where it fails.
  uint32_t x = 255 * 255 + 1;
  while (((x + 1 + (x >> 8)) >> 8) == x / 255) x++;
  EXPECT_GT(x, 255u * 255u);
}

class VectorOps : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    tables = std::make_unique<BlendTables>();
    buildBlendTables(tables.get());
    std::string name = GetParam();
    if (name == "sse2") ops = &sse2PixelOps();
    if (name == "avx2") {
      if (!avx2PixelOps() || !__builtin_cpu_supports("avx2")) GTEST_SKIP() << "no AVX2 here";
      ops = avx2PixelOps();
    }
  }
  // Random pixels; about one in eight takes the key's colour with another alpha.
  std::vector<uint32_t> pixels(int n, uint32_t key) {
    std::vector<uint32_t> p(size_t(n) + 1);
    for (auto& v : p) v = uint32_t(rng());
    for (auto& v : p)
      if (rng() % 8 == 0) v = (v & 0xFF000000u) | key;
    // Extremes the products must get right.
    if (n > 3) {
      p[0] = 0xFFFFFFFFu;
      p[1] = 0;
      p[2] = 0x80FF00FFu;
    }
    return p;
  }
  std::unique_ptr<BlendTables> tables;
  const PixelOps* ops = nullptr;
  std::mt19937 rng{12345};
};

TEST_P(VectorOps, GiveThePlainResults) {
  const PixelOps& plain = scalarPixelOps();
  const BlendTables& t = *tables;
  for (int round = 0; round < 300; round++) {
    int n = int(rng() % 70);
    uint32_t key = uint32_t(rng()) & 0xFFFFFF;
    std::vector<uint32_t> d = pixels(n, key), s = pixels(n, key), m = pixels(n, key);
    int a = int(rng() % 256);
    auto check = [&](const char* what, auto run) {
      std::vector<uint32_t> want = d, got = d;
      run(plain, want.data());
      run(*ops, got.data());
      ASSERT_EQ(want, got) << what << " n=" << n;
    };
    check("copyKey", [&](const PixelOps& o, uint32_t* out) { o.copyKey(out, s.data(), n, key, t); });
    check("eor", [&](const PixelOps& o, uint32_t* out) { o.eor(out, s.data(), n, t); });
    check("add", [&](const PixelOps& o, uint32_t* out) { o.add(out, s.data(), n, t); });
    check("mul", [&](const PixelOps& o, uint32_t* out) { o.mul(out, s.data(), n, t); });
    check("alphaMask", [&](const PixelOps& o, uint32_t* out) { o.alphaMask(out, s.data(), m.data(), n, t); });
    check("alphaSource", [&](const PixelOps& o, uint32_t* out) { o.alphaSource(out, s.data(), n, t); });
    check("alphaConst", [&](const PixelOps& o, uint32_t* out) { o.alphaConst(out, s.data(), n, a, -1, t); });
    check("alphaConstKey", [&](const PixelOps& o, uint32_t* out) { o.alphaConst(out, s.data(), n, a, key, t); });
    check("alphaToGray", [&](const PixelOps& o, uint32_t* out) { o.alphaToGray(out, s.data(), n, t); });
    check("grayToAlpha", [&](const PixelOps& o, uint32_t* out) { o.grayToAlpha(out, s.data(), n, t); });
    // Stretch rows within a source of 3n + 1 pixels.
    std::vector<uint32_t> wide = pixels(3 * n + 1, key);
    uint32_t step = uint32_t(rng() % (3 << 16)), pos = uint32_t(rng() % 65536);
    check("stretchRow", [&](const PixelOps& o, uint32_t* out) { o.stretchRow(out, wide.data(), n, pos, step, -1); });
    check("stretchRowKey",
          [&](const PixelOps& o, uint32_t* out) { o.stretchRow(out, wide.data(), n, pos, step, key); });
  }
}

INSTANTIATE_TEST_SUITE_P(Sets, VectorOps, ::testing::Values("sse2", "avx2"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace velta
