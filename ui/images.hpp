// Image files: the decoder chain (BMP of our own, PNG, GIF, JPEG, always
// from memory), every frame of a GIF animation, and the GIF, JPEG and PNG
// encoders. Decoders write straight into a new bitmap (blue, green, red,
// alpha; rows top down) and give none for anything they refuse.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ui/bitmap.hpp"

namespace velta {

struct BitmapDeleter {
  void operator()(Bitmap* b) const { bitmapFree(b); }
};
using BitmapPtr = std::unique_ptr<Bitmap, BitmapDeleter>;

// `vm` only fills the records' instance field; tests and fuzzers pass none.
BitmapPtr decodeBmp(VmInstance* vm, const uint8_t* data, size_t size);
BitmapPtr decodePng(VmInstance* vm, const uint8_t* data, size_t size);
BitmapPtr decodeGif(VmInstance* vm, const uint8_t* data, size_t size);
BitmapPtr decodeJpeg(VmInstance* vm, const uint8_t* data, size_t size);
// BMP, PNG, GIF, JPEG in turn: the first that accepts the data.
BitmapPtr decodeImage(VmInstance* vm, const uint8_t* data, size_t size);

struct GifFrame {
  BitmapPtr bitmap;
  int left, top;
  int32_t key;       // 0xRRGGBB standing for transparent pixels, or -1
  int disposal;      // -1 without a graphic-control extension
  int delay;         // hundredths of a second, -1 without one
};
struct GifAnimation {
  int width = 0, height = 0;
  int32_t background = 0;  // 0xRRGGBB
  std::vector<GifFrame> frames;
};
bool decodeGifAnimation(VmInstance* vm, const uint8_t* data, size_t size, GifAnimation& out);

struct Rgb {
  uint8_t r, g, b;
};
// bits 1 to 8; palette none for the library's quantiser.
bool encodeGif(const Bitmap& b, const std::vector<Rgb>* palette, int bits, bool interlace, std::string& out);
bool encodeJpeg(const Bitmap& b, int quality, std::string& out);
bool encodePng(const Bitmap& b, bool alpha, std::string& out);

}  // namespace velta
