// Pixel loops and image decoding, run by hand (not a test):
//
//   build/bench/velta_bench_bitmaps [photo.jpg photo.png]
//
// Megapixels per second of alpha blending, saturating add and nearest-pixel
// stretching on a 1920 × 1080 bitmap, for the plain, SSE2 and AVX2 loops and
// for pixman (OVER, ADD, a scaled SRC) as the outside reference; then the
// time to decode the photos with our decoders against libjpeg-turbo and
// libpng alone, decoding to RGB rows as djpeg does.
#include <pixman.h>
#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

// clang-format off
#include <jpeglib.h>
// clang-format on

#include "ui/blit.hpp"
#include "ui/images.hpp"

using namespace velta;

namespace {

constexpr int W = 1920, H = 1080;

// Best of several runs, in seconds.
double best(const std::function<void()>& run, int rounds = 15) {
  double fastest = 1e9;
  for (int i = 0; i < rounds; i++) {
    auto t0 = std::chrono::steady_clock::now();
    run();
    fastest = std::min(fastest, std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  return fastest;
}

void report(const char* what, const char* how, double seconds, double pixels) {
  std::printf("%-22s %-8s %8.1f Mpixel/s\n", what, how, pixels / seconds / 1e6);
}

std::vector<uint8_t> readFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// libjpeg-turbo alone: the whole image into RGB rows, as djpeg decodes.
void jpegAlone(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  jpeg_decompress_struct info;
  jpeg_error_mgr err;
  info.err = jpeg_std_error(&err);
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data.data(), data.size());
  jpeg_read_header(&info, TRUE);
  jpeg_start_decompress(&info);
  size_t stride = size_t(info.output_width) * size_t(info.output_components);
  out.resize(stride * info.output_height);
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = out.data() + stride * info.output_scanline;
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
}

// libpng alone: the simplified reader into RGB rows.
void pngAlone(const std::vector<uint8_t>& data, std::vector<uint8_t>& out) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&image, data.data(), data.size());
  image.format = PNG_FORMAT_RGB;
  out.resize(PNG_IMAGE_SIZE(image));
  png_image_finish_read(&image, nullptr, out.data(), 0, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  auto tables = std::make_unique<BlendTables>();
  buildBlendTables(tables.get());
  std::mt19937 rng(1);
  std::vector<uint32_t> src(size_t(W) * H), dst(size_t(W) * H), wide(size_t(W) * H);
  for (auto& p : src) p = uint32_t(rng());
  for (auto& p : dst) p = uint32_t(rng());
  std::vector<const PixelOps*> sets = {&scalarPixelOps(), &sse2PixelOps()};
  if (avx2PixelOps() && __builtin_cpu_supports("avx2")) sets.push_back(avx2PixelOps());
  double pixels = double(W) * H;

  pixman_image_t* ps = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, src.data(), W * 4);
  pixman_image_t* pd = pixman_image_create_bits(PIXMAN_a8r8g8b8, W, H, dst.data(), W * 4);
  for (const PixelOps* ops : sets)
    report("alpha (source alpha)", ops->name, best([&] {
             for (int y = 0; y < H; y++) ops->alphaSource(&dst[size_t(y) * W], &src[size_t(y) * W], W, *tables);
           }), pixels);
  report("alpha (source alpha)", "pixman", best([&] {
           pixman_image_composite32(PIXMAN_OP_OVER, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
         }), pixels);
  for (const PixelOps* ops : sets)
    report("saturating add", ops->name, best([&] {
             for (int y = 0; y < H; y++) ops->add(&dst[size_t(y) * W], &src[size_t(y) * W], W, *tables);
           }), pixels);
  report("saturating add", "pixman", best([&] {
           pixman_image_composite32(PIXMAN_OP_ADD, ps, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
         }), pixels);
  // Stretching a 1280 × 720 source up to the whole target, nearest pixel.
  constexpr int SW = 1280, SH = 720;
  uint32_t stepX = uint32_t(uint64_t(SW) * 65536 / W), stepY = uint32_t(uint64_t(SH) * 65536 / H);
  for (const PixelOps* ops : sets)
    report("stretch 720p to 1080p", ops->name, best([&] {
             uint32_t posY = 0;
             for (int y = 0; y < H; y++, posY += stepY)
               ops->stretchRow(&dst[size_t(y) * W], &src[size_t(posY >> 16) * SW], W, 0, stepX, -1);
           }), pixels);
  pixman_image_t* small = pixman_image_create_bits(PIXMAN_a8r8g8b8, SW, SH, src.data(), SW * 4);
  pixman_transform_t scale;
  pixman_transform_init_scale(&scale, pixman_int_to_fixed(SW) / W, pixman_int_to_fixed(SH) / H);
  pixman_image_set_transform(small, &scale);
  pixman_image_set_filter(small, PIXMAN_FILTER_NEAREST, nullptr, 0);
  report("stretch 720p to 1080p", "pixman", best([&] {
           pixman_image_composite32(PIXMAN_OP_SRC, small, nullptr, pd, 0, 0, 0, 0, 0, 0, W, H);
         }), pixels);
  pixman_image_unref(small);
  pixman_image_unref(ps);
  pixman_image_unref(pd);

  for (int i = 1; i < argc; i++) {
    std::vector<uint8_t> data = readFile(argv[i]);
    bool jpeg = data.size() > 2 && data[0] == 0xFF;
    std::vector<uint8_t> rgb;
    double alone = best([&] { jpeg ? jpegAlone(data, rgb) : pngAlone(data, rgb); }, 5);
    double ours = best([&] { (jpeg ? decodeJpeg : decodePng)(nullptr, data.data(), data.size()); }, 5);
    std::printf("%-22s %s alone %.3f s, ours %.3f s (%.2f ×)\n", argv[i], jpeg ? "libjpeg-turbo" : "libpng", alone,
                ours, ours / alone);
  }
  return 0;
}
