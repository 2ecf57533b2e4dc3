// Camera frames into bitmaps: each pixel format, clipping to the smaller of
// the two sizes, rows with padding, and frames too short for their rows.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "media/camera_convert.hpp"
#include "ui/images.hpp"

namespace velta {
namespace {

using platform::CaptureFormat;
using platform::PixelFormat;

struct Convert : ::testing::Test {
  void SetUp() override { buildBlendTables(tables.get()); }
  BitmapPtr bitmap(int w, int h, uint32_t fill = 0x01020304) {
    BitmapPtr b(bitmapNew(nullptr, w, h));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) b->row(y)[x] = fill;
    return b;
  }
  bool convert(const CaptureFormat& f, const std::vector<uint8_t>& frame, Bitmap* b) {
    return camera::convertFrame(f, frame.data(), frame.size(), b, *tables, scratch);
  }
  std::unique_ptr<BlendTables> tables = std::make_unique<BlendTables>();
  std::vector<uint8_t> scratch;
};

TEST_F(Convert, RgbRowsKeepTheirOrderAndSkipPadding) {
  // 3 x 2 pixels, rows of 12 bytes (3 of padding).
  std::vector<uint8_t> frame(24, 0xEE);
  for (int y = 0; y < 2; y++)
    for (int x = 0; x < 3; x++)
      for (int c = 0; c < 3; c++) frame[size_t(y * 12 + x * 3 + c)] = uint8_t(y * 100 + x * 10 + c);
  for (PixelFormat pixels : {PixelFormat::BGR24, PixelFormat::RGB24}) {
    BitmapPtr b = bitmap(4, 2);
    ASSERT_TRUE(convert({pixels, 3, 2, 12}, frame, b.get()));
    for (int y = 0; y < 2; y++)
      for (int x = 0; x < 3; x++) {
        uint32_t first = uint32_t(y * 100 + x * 10), third = first + 2;
        uint32_t blue = pixels == PixelFormat::BGR24 ? first : third;
        uint32_t red = pixels == PixelFormat::BGR24 ? third : first;
        EXPECT_EQ(b->row(y)[x], 0xFF000000u | red << 16 | (first + 1) << 8 | blue) << x << "," << y;
      }
    EXPECT_EQ(b->row(0)[3], 0x01020304u);  // past the frame's width: untouched
  }
}

TEST_F(Convert, YuyvPairsShareTheirChroma) {
  std::vector<uint8_t> frame = {50, 90, 200, 160};  // Y0 U Y1 V
  BitmapPtr b = bitmap(2, 1);
  ASSERT_TRUE(convert({PixelFormat::YUYV, 2, 1, 4}, frame, b.get()));
  const BlendTables& t = *tables;
  for (int x = 0; x < 2; x++) {
    int luma = frame[size_t(2 * x)];
    uint32_t want = 0xFF000000u;
    for (int k = 0; k < 3; k++) want |= uint32_t(t.clamp(luma + t.rgbU[k][90] + t.rgbV[k][160])) << (8 * k);
    EXPECT_EQ(b->row(0)[x], want);
  }
}

// A frame one byte short of its last row is refused; a short last row's
// padding is not needed.
TEST_F(Convert, ShortFramesAreRefused) {
  struct Case {
    CaptureFormat format;
    size_t length;
    bool ok;
  } cases[] = {
      {{PixelFormat::YUYV, 4, 3, 8}, 24, true},
      {{PixelFormat::YUYV, 4, 3, 8}, 23, false},
      {{PixelFormat::YUYV, 4, 3, 12}, 12 * 2 + 8, true},
      {{PixelFormat::YUYV, 4, 3, 12}, 12 * 2 + 7, false},
      {{PixelFormat::YUYV, 4, 3, 6}, 100, false},  // a stride shorter than a row
      {{PixelFormat::BGR24, 4, 2, 12}, 23, false},
      {{PixelFormat::RGB24, 4, 2, 12}, 24, true},
      {{PixelFormat::MJPEG, 4, 2, 0}, 0, false},
  };
  for (const Case& c : cases) {
    BitmapPtr b = bitmap(4, 3);
    std::vector<uint8_t> frame(c.length, 0x80);
    EXPECT_EQ(convert(c.format, frame, b.get()), c.ok) << int(c.format.pixels) << " " << c.length;
  }
}

// MJPEG frames decode as the image decoder decodes the same JPEG, clipped to
// a smaller bitmap or leaving the rest of a larger one; damaged data is refused.
TEST_F(Convert, MjpegMatchesTheImageDecoder) {
  BitmapPtr source = bitmap(37, 21);
  for (int y = 0; y < 21; y++)
    for (int x = 0; x < 37; x++) source->row(y)[x] = 0xFF000000u | uint32_t(x * 7) << 16 | uint32_t(y * 11) << 8 | uint32_t(x * y);
  std::string jpeg;
  ASSERT_TRUE(encodeJpeg(*source, 90, jpeg));
  std::vector<uint8_t> frame(jpeg.begin(), jpeg.end());
  BitmapPtr decoded = decodeJpeg(nullptr, frame.data(), frame.size());
  ASSERT_TRUE(decoded);
  for (auto [w, h] : {std::pair{20, 10}, std::pair{37, 21}, std::pair{50, 30}}) {
    BitmapPtr b = bitmap(w, h);
    ASSERT_TRUE(convert({PixelFormat::MJPEG, 37, 21, 0}, frame, b.get()));
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        ASSERT_EQ(b->row(y)[x], x < 37 && y < 21 ? decoded->row(y)[x] : 0x01020304u) << w << ": " << x << "," << y;
  }
  BitmapPtr b = bitmap(37, 21);
  std::vector<uint8_t> garbage = {0xFF, 0xD8, 1, 2, 3};
  EXPECT_FALSE(convert({PixelFormat::MJPEG, 37, 21, 0}, garbage, b.get()));
}

// The test pattern moves: frame n + 1 is frame n with the luma three steps on.
TEST(TestPattern, MovesFromFrameToFrame) {
  std::vector<uint8_t> a(8 * 2 * 3), b(a.size());
  platform::testPattern(a.data(), 8, 3, 10);
  platform::testPattern(b.data(), 8, 3, 11);
  for (size_t i = 0; i < a.size(); i += 2) EXPECT_EQ(uint8_t(a[i] + 3), b[i]) << i;
}

}  // namespace
}  // namespace velta
