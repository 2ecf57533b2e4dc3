// Image encoders into memory: GIF (giflib, with a given palette or its
// median-cut quantiser), JPEG (libjpeg-turbo) and PNG (libpng). The bitmap's
// rows are handed to the libraries as they are wherever a library can read
// blue, green, red order itself.
#include <gif_lib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>
#include <unordered_map>
#include <vector>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include "ui/images.hpp"

namespace velta {

namespace {

// A growing output buffer that the C libraries write through callbacks
// (no C++ allocation may fail inside them).
struct Sink {
  uint8_t* bytes = nullptr;
  size_t size = 0, capacity = 0;
  bool failed = false;

  explicit Sink(size_t initial) {
    bytes = static_cast<uint8_t*>(std::malloc(initial));
    capacity = bytes ? initial : 0;
    failed = !bytes;
  }
  ~Sink() { std::free(bytes); }
  bool write(const void* data, size_t n) {
    if (failed) return false;
    if (n > capacity - size) {
      // Doubling, or to the size needed when doubling is not enough.
      size_t want = std::max(capacity * 2, size + n);
      auto* grown = static_cast<uint8_t*>(std::realloc(bytes, want));
      if (!grown) return !(failed = true);
      bytes = grown;
      capacity = want;
    }
    std::memcpy(bytes + size, data, n);
    size += n;
    return true;
  }
};

int gifWrite(GifFileType* gif, const GifByteType* data, int n) {
  return static_cast<Sink*>(gif->UserData)->write(data, size_t(n)) ? n : 0;
}

// The index of the nearest palette entry by the sum of absolute differences;
// the first on ties, an exact match ending the search.
int nearest(const std::vector<Rgb>& palette, uint32_t pixel) {
  int r = int(pixel >> 16 & 0xFF), g = int(pixel >> 8 & 0xFF), b = int(pixel & 0xFF);
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < int(palette.size()); i++) {
    int d = std::abs(palette[i].r - r) + std::abs(palette[i].g - g) + std::abs(palette[i].b - b);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
      if (d == 0) break;
    }
  }
  return best;
}

}  // namespace

bool encodeGif(const Bitmap& b, const std::vector<Rgb>* palette, int bits, bool interlace, std::string& out) {
  if (b.width <= 0 || b.height <= 0 || b.width > 65535 || b.height > 65535) return false;
  int colours = 1 << bits;
  size_t count = size_t(b.width) * size_t(b.height);
  std::vector<GifByteType> indices(count);
  std::vector<GifColorType> table(size_t(colours), GifColorType{0, 0, 0});
  if (palette) {
    std::vector<Rgb> entries(size_t(colours), Rgb{0, 0, 0});
    for (size_t i = 0; i < std::min(palette->size(), entries.size()); i++) entries[i] = (*palette)[i];
    for (size_t i = 0; i < entries.size(); i++) table[i] = {entries[i].r, entries[i].g, entries[i].b};
    // Images repeat colours: each distinct colour is searched once.
    std::unordered_map<uint32_t, uint8_t> seen;
    for (int y = 0; y < b.height; y++) {
      const uint32_t* row = b.row(y);
      for (int x = 0; x < b.width; x++) {
        uint32_t c = row[x] & 0xFFFFFF;
        auto [it, fresh] = seen.try_emplace(c, 0);
        if (fresh) it->second = uint8_t(nearest(entries, c));
        indices[size_t(y) * size_t(b.width) + size_t(x)] = it->second;
      }
    }
  } else {
    std::vector<GifByteType> red(count), green(count), blue(count);
    for (int y = 0; y < b.height; y++) {
      const uint32_t* row = b.row(y);
      for (int x = 0; x < b.width; x++) {
        size_t i = size_t(y) * size_t(b.width) + size_t(x);
        blue[i] = GifByteType(row[x]);
        green[i] = GifByteType(row[x] >> 8);
        red[i] = GifByteType(row[x] >> 16);
      }
    }
    int size = colours;
    if (GifQuantizeBuffer(unsigned(b.width), unsigned(b.height), &size, red.data(), green.data(), blue.data(),
                          indices.data(), table.data()) == GIF_ERROR)
      return false;
  }
  ColorMapObject* map = GifMakeMapObject(colours, table.data());
  if (!map) return false;
  Sink sink(4096);
  int error;
  GifFileType* gif = EGifOpen(&sink, gifWrite, &error);
  if (!gif) {
    GifFreeMapObject(map);
    return false;
  }
  EGifSetGifVersion(gif, false);  // GIF87a
  bool ok = EGifPutScreenDesc(gif, b.width, b.height, bits, 0, map) != GIF_ERROR &&
            EGifPutImageDesc(gif, 0, 0, b.width, b.height, interlace, nullptr) != GIF_ERROR;
  auto putRow = [&](int y) {
    return EGifPutLine(gif, &indices[size_t(y) * size_t(b.width)], b.width) != GIF_ERROR;
  };
  if (interlace) {
    static constexpr int START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4 && ok; pass++)
      for (int y = START[pass]; y < b.height && ok; y += STEP[pass]) ok = putRow(y);
  } else {
    for (int y = 0; y < b.height && ok; y++) ok = putRow(y);
  }
  ok = EGifCloseFile(gif, &error) != GIF_ERROR && ok;
  GifFreeMapObject(map);
  if (!ok || sink.failed) return false;
  out.assign(reinterpret_cast<const char*>(sink.bytes), sink.size);
  return true;
}

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};
void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }

// Written with libjpeg's memory destination; its buffer is ours to free.
bool jpegCompress(const Bitmap& b, int quality, unsigned char** bytes, unsigned long* size) {
  jpeg_compress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  if (setjmp(error.jump)) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, bytes, size);
  info.image_width = JDIMENSION(b.width);
  info.image_height = JDIMENSION(b.height);
  // Blue, green, red and a byte left out: the file holds red, green, blue.
  info.input_components = 4;
  info.in_color_space = JCS_EXT_BGRX;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  while (info.next_scanline < info.image_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(b.row(int(info.next_scanline)));
    jpeg_write_scanlines(&info, &row, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

bool encodeJpeg(const Bitmap& b, int quality, std::string& out) {
  if (b.width <= 0 || b.height <= 0 || b.width > 65500 || b.height > 65500) return false;
  unsigned char* bytes = nullptr;
  unsigned long size = 0;
  bool ok = jpegCompress(b, quality, &bytes, &size);
  if (ok) out.assign(reinterpret_cast<const char*>(bytes), size);
  std::free(bytes);
  return ok;
}

namespace {

void pngWrite(png_structp png, png_bytep data, png_size_t n) {
  if (!static_cast<Sink*>(png_get_io_ptr(png))->write(data, n)) png_error(png, "no memory");
}
void pngFlush(png_structp) {}
void pngQuiet(png_structp, png_const_charp) {}

bool pngCompress(const Bitmap& b, bool alpha, Sink* sink) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngQuiet, pngQuiet);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_set_write_fn(png, sink, pngWrite, pngFlush);
  png_set_IHDR(png, info, png_uint_32(b.width), png_uint_32(b.height), 8,
               alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_set_bgr(png);
  // Without alpha, libpng drops each pixel's fourth byte itself.
  if (!alpha) png_set_filler(png, 0, PNG_FILLER_AFTER);
  for (int y = 0; y < b.height; y++) png_write_row(png, reinterpret_cast<png_const_bytep>(b.row(y)));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

bool encodePng(const Bitmap& b, bool alpha, std::string& out) {
  if (b.width <= 0 || b.height <= 0) return false;
  Sink sink(16384);
  if (sink.failed || !pngCompress(b, alpha, &sink) || sink.failed) return false;
  out.assign(reinterpret_cast<const char*>(sink.bytes), sink.size);
  return true;
}

}  // namespace velta
