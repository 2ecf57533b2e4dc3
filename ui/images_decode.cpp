// Image decoders: BMP (our own), PNG (libpng), JPEG (libjpeg-turbo), and the
// chain that tries them with GIF (images_gif.cpp). Every size is checked
// against the data in 64 bits before anything is read or allocated.
#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include "ui/images.hpp"

namespace velta {

namespace {

uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint32_t le16(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }

}  // namespace

// Headers of 40 or 12 bytes, no compression; 1, 8, 24 and 32 bits per pixel.
// A positive height stores the rows bottom-up.
BitmapPtr decodeBmp(VmInstance* vm, const uint8_t* data, size_t size) {
  if (size < 54 || data[0] != 'B' || data[1] != 'M') return nullptr;
  uint32_t headerSize = le32(data + 14);
  int64_t width, height;
  int bits;
  if (headerSize == 40) {
    width = int32_t(le32(data + 18));
    height = int32_t(le32(data + 22));
    bits = int(le16(data + 28));
    if (le32(data + 30) != 0) return nullptr;
  } else if (headerSize == 12) {
    width = le16(data + 18);
    height = le16(data + 20);
    bits = int(le16(data + 24));
  } else {
    return nullptr;
  }
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return nullptr;
  bool bottomUp = height > 0;
  int64_t rows = bottomUp ? height : -height;
  if (width <= 0 || rows <= 0 || width * rows > MAX_BITMAP_PIXELS) return nullptr;
  int64_t rowSize = ((width * bits + 7) / 8 + 3) & ~int64_t(3);
  uint64_t offset = le32(data + 10);
  if (offset > size || uint64_t(rowSize) * uint64_t(rows) > size - offset) return nullptr;
  // The colour table of 1- and 8-bit images; indices past it read as black.
  uint32_t table[256] = {};
  if (bits <= 8) {
    uint64_t used = headerSize == 40 ? le32(data + 46) : 0;
    if (used == 0) used = uint64_t(1) << bits;
    uint64_t entrySize = headerSize == 40 ? 4 : 3, start = 14 + uint64_t(headerSize);
    if (used * entrySize > size - start) return nullptr;
    for (uint64_t i = 0; i < std::min<uint64_t>(used, 256); i++) {
      const uint8_t* e = data + start + i * entrySize;
      table[i] = uint32_t(e[0]) | uint32_t(e[1]) << 8 | uint32_t(e[2]) << 16;
    }
  }
  BitmapPtr out(bitmapNew(vm, width, rows));
  if (!out) return nullptr;
  for (int64_t y = 0; y < rows; y++) {
    const uint8_t* src = data + offset + uint64_t(bottomUp ? rows - 1 - y : y) * uint64_t(rowSize);
    uint32_t* dst = out->row(int(y));
    switch (bits) {
      case 32:
        for (int64_t x = 0; x < width; x++, src += 4) dst[x] = (le32(src) & 0xFFFFFF) | 0xFF000000u;
        break;
      case 24:
        for (int64_t x = 0; x < width; x++, src += 3)
          dst[x] = uint32_t(src[0]) | uint32_t(src[1]) << 8 | uint32_t(src[2]) << 16 | 0xFF000000u;
        break;
      case 8:  // alpha 0, as 8-bit images always had
        for (int64_t x = 0; x < width; x++) dst[x] = table[src[x]];
        break;
      case 1:
        for (int64_t x = 0; x < width; x++) dst[x] = table[(src[x >> 3] >> (7 - (x & 7))) & 1] | 0xFF000000u;
        break;
    }
  }
  return out;
}

namespace {

struct PngSource {
  const uint8_t* data;
  size_t size, at;
};

void pngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (count > src->size - src->at) png_error(png, "truncated");
  std::memcpy(out, src->data + src->at, count);
  src->at += count;
}

void pngQuiet(png_structp, png_const_charp) {}

// libpng leaves through longjmp: nothing with a destructor lives in this frame
// past setjmp, and what it must free is in volatile locals.
Bitmap* pngDecodeInto(VmInstance* vm, PngSource* src, png_bytep* volatile* rowsOut) {
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, pngQuiet);
  if (!png) return nullptr;
  png_infop info = png_create_info_struct(png);
  Bitmap* volatile bitmap = nullptr;
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    if (bitmap) bitmapFree(bitmap);
    return nullptr;
  }
  png_set_read_fn(png, src, pngRead);
  png_read_info(png, info);
  png_uint_32 width = png_get_image_width(png, info), height = png_get_image_height(png, info);
  if (uint64_t(width) * height > uint64_t(MAX_BITMAP_PIXELS)) png_error(png, "too large");
  // Every kind of PNG becomes 8-bit blue, green, red, alpha.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_bgr(png);
  png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  // The row width after the transforms is libpng's to say.
  if (png_get_rowbytes(png, info) != size_t(width) * 4) png_error(png, "unexpected row width");
  bitmap = bitmapNew(vm, width, height);
  if (!bitmap) png_error(png, "no memory");
  *rowsOut = static_cast<png_bytep*>(std::malloc(sizeof(png_bytep) * std::max<size_t>(height, 1)));
  if (!*rowsOut) png_error(png, "no memory");
  for (png_uint_32 y = 0; y < height; y++) (*rowsOut)[y] = reinterpret_cast<png_bytep>(bitmap->row(int(y)));
  png_read_image(png, *rowsOut);
  png_read_end(png, nullptr);
  png_destroy_read_struct(&png, &info, nullptr);
  return bitmap;
}

}  // namespace

BitmapPtr decodePng(VmInstance* vm, const uint8_t* data, size_t size) {
  if (size < 8 || png_sig_cmp(data, 0, 8) != 0) return nullptr;
  PngSource src{data, size, 0};
  png_bytep* volatile rows = nullptr;
  Bitmap* b = pngDecodeInto(vm, &src, &rows);
  std::free(rows);
  return BitmapPtr(b);
}

namespace {

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

}  // namespace

// Decoded by libjpeg-turbo straight into blue, green, red, alpha 255 rows
// (gray images too); other component counts are refused.
BitmapPtr decodeJpeg(VmInstance* vm, const uint8_t* data, size_t size) {
  if (size < 3 || data[0] != 0xFF || data[1] != 0xD8) return nullptr;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  Bitmap* volatile bitmap = nullptr;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    if (bitmap) bitmapFree(bitmap);
    return nullptr;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(size));
  jpeg_read_header(&info, TRUE);
  if (info.num_components != 1 && info.num_components != 3) jpegFail(reinterpret_cast<j_common_ptr>(&info));
  if (uint64_t(info.image_width) * info.image_height > uint64_t(MAX_BITMAP_PIXELS))
    jpegFail(reinterpret_cast<j_common_ptr>(&info));
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  bitmap = bitmapNew(vm, info.output_width, info.output_height);
  if (!bitmap) jpegFail(reinterpret_cast<j_common_ptr>(&info));
  while (info.output_scanline < info.output_height) {
    JSAMPROW row = reinterpret_cast<JSAMPROW>(bitmap->row(int(info.output_scanline)));
    jpeg_read_scanlines(&info, &row, 1);
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return BitmapPtr(bitmap);
}

BitmapPtr decodeImage(VmInstance* vm, const uint8_t* data, size_t size) {
  for (auto decoder : {decodeBmp, decodePng, decodeGif, decodeJpeg})
    if (BitmapPtr b = decoder(vm, data, size)) return b;
  return nullptr;
}

}  // namespace velta
