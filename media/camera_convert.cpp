// Frame conversion: each format into blue, green, red, alpha 255 pixels.
#include "media/camera_convert.hpp"

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace velta::camera {

namespace {

// A frame of rows `stride` apart, the last one `rowBytes` long, must fit its length.
bool rowsFit(const platform::CaptureFormat& f, size_t length, int bytesPerPixel) {
  size_t rowBytes = size_t(f.width) * size_t(bytesPerPixel);
  return size_t(f.stride) >= rowBytes && length >= size_t(f.stride) * size_t(f.height - 1) + rowBytes;
}

// Each pair Y0 U Y1 V gives the pixels (V, U, Y0) and (V, U, Y1), converted
// as bitmapYuv2Rgb converts a pixel in place.
void convertYuyv(const platform::CaptureFormat& f, const uint8_t* data, Bitmap* b, const BlendTables& t, int w,
                 int h) {
  for (int y = 0; y < h; y++) {
    const uint8_t* pair = data + size_t(y) * size_t(f.stride);
    auto* out = reinterpret_cast<uint8_t*>(b->row(y));
    for (int x = 0; x < w; x += 2, pair += 4) {
      int u = pair[1], v = pair[3];
      int chroma[3] = {t.rgbU[0][u] + t.rgbV[0][v], t.rgbU[1][u] + t.rgbV[1][v], t.rgbU[2][u] + t.rgbV[2][v]};
      for (int k = 0; k < 2 && x + k < w; k++) {
        int luma = pair[2 * k];
        uint8_t* p = out + 4 * (x + k);
        p[0] = t.clamp(luma + chroma[0]);
        p[1] = t.clamp(luma + chroma[1]);
        p[2] = t.clamp(luma + chroma[2]);
        p[3] = 255;
      }
    }
  }
}

void convertRgb(const platform::CaptureFormat& f, const uint8_t* data, Bitmap* b, int w, int h) {
  bool bgr = f.pixels == platform::PixelFormat::BGR24;
  for (int y = 0; y < h; y++) {
    const uint8_t* in = data + size_t(y) * size_t(f.stride);
    auto* out = reinterpret_cast<uint8_t*>(b->row(y));
    for (int x = 0; x < w; x++, in += 3) {
      out[4 * x + 0] = bgr ? in[0] : in[2];
      out[4 * x + 1] = in[1];
      out[4 * x + 2] = bgr ? in[2] : in[0];
      out[4 * x + 3] = 255;
    }
  }
}

struct JpegError {
  jpeg_error_mgr manager;
  jmp_buf jump;
};

void jpegFail(j_common_ptr info) { longjmp(reinterpret_cast<JpegError*>(info->err)->jump, 1); }
void jpegQuiet(j_common_ptr, int) {}

// Rows the bitmap has go straight into it; a wider frame goes through one row
// of scratch (the caller's: nothing with a destructor lives in this frame past
// setjmp). libjpeg-turbo supplies the Huffman tables that camera frames omit.
bool convertJpeg(const uint8_t* data, size_t length, Bitmap* b, std::vector<uint8_t>& scratch) {
  if (length < 3 || data[0] != 0xFF || data[1] != 0xD8) return false;
  jpeg_decompress_struct info;
  JpegError error;
  info.err = jpeg_std_error(&error.manager);
  error.manager.error_exit = jpegFail;
  error.manager.emit_message = jpegQuiet;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(length));
  jpeg_read_header(&info, TRUE);
  if (info.num_components != 1 && info.num_components != 3) jpegFail(reinterpret_cast<j_common_ptr>(&info));
  if (info.image_width > 16384 || info.image_height > 16384) jpegFail(reinterpret_cast<j_common_ptr>(&info));
  info.out_color_space = JCS_EXT_BGRA;
  jpeg_start_decompress(&info);
  scratch.resize(size_t(info.output_width) * 4);
  int w = std::min(int(info.output_width), b->width);
  while (info.output_scanline < info.output_height) {
    int y = int(info.output_scanline);
    bool direct = y < b->height && int(info.output_width) <= b->width;
    JSAMPROW row = direct ? reinterpret_cast<JSAMPROW>(b->row(y)) : scratch.data();
    jpeg_read_scanlines(&info, &row, 1);
    if (!direct && y < b->height) std::copy_n(scratch.data(), size_t(w) * 4, reinterpret_cast<uint8_t*>(b->row(y)));
  }
  jpeg_finish_decompress(&info);
  jpeg_destroy_decompress(&info);
  return true;
}

}  // namespace

bool convertFrame(const platform::CaptureFormat& f, const uint8_t* data, size_t length, Bitmap* b,
                  const BlendTables& t, std::vector<uint8_t>& scratch) {
  int w = std::min(f.width, b->width), h = std::min(f.height, b->height);
  switch (f.pixels) {
    case platform::PixelFormat::YUYV:
      if (!rowsFit(f, length, 2)) return false;
      convertYuyv(f, data, b, t, w, h);
      return true;
    case platform::PixelFormat::BGR24:
    case platform::PixelFormat::RGB24:
      if (!rowsFit(f, length, 3)) return false;
      convertRgb(f, data, b, w, h);
      return true;
    case platform::PixelFormat::MJPEG:
      return convertJpeg(data, length, b, scratch);
  }
  return false;
}

}  // namespace velta::camera
