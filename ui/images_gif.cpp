// GIF decoding with giflib from memory: one record walk serves the single
// image of the decoder chain (every image painted on the logical screen) and
// the frames of an animation. A graphic-control extension applies to the
// next image only, and each image is painted with its own colour table.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "ui/images.hpp"

namespace velta {

namespace {

struct GifSource {
  const uint8_t* data;
  size_t size, at;
};

int gifRead(GifFileType* gif, GifByteType* out, int count) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  size_t n = std::min(size_t(count < 0 ? 0 : count), src->size - src->at);
  std::memcpy(out, src->data + src->at, n);
  src->at += n;
  return int(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int error;
    DGifCloseFile(gif, &error);
  }
};
using GifPtr = std::unique_ptr<GifFileType, GifCloser>;

GifPtr gifOpen(GifSource& src) {
  if (src.size < 6 || std::memcmp(src.data, "GIF", 3) != 0) return nullptr;
  int error;
  return GifPtr(DGifOpen(&src, gifRead, &error));
}

// The colour of index i in a table as a pixel (alpha 255), or `missing` when
// there is no table or the index lies beyond it.
inline uint32_t tableColour(const ColorMapObject* map, int i, uint32_t missing) {
  if (!map || i < 0 || i >= map->ColorCount) return missing;
  const GifColorType& c = map->Colors[i];
  return uint32_t(c.Blue) | uint32_t(c.Green) << 8 | uint32_t(c.Red) << 16 | 0xFF000000u;
}

// What a graphic-control extension says about the next image.
struct Control {
  int transparent = -1;
  int disposal = -1;
  int delay = -1;
};

// Walks the records, calling image(gif, control, indices) with each image's
// rows in display order (interlaced images are put back in order). False on
// a read error, an unknown record, an image outside the screen, or when
// image() gives false.
template <class ImageFn>
bool walkGif(GifFileType* gif, ImageFn image) {
  Control control;
  std::vector<GifPixelType> indices;
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return false;
    switch (type) {
      case EXTENSION_RECORD_TYPE: {
        int code;
        GifByteType* block;
        if (DGifGetExtension(gif, &code, &block) == GIF_ERROR) return false;
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
          control.transparent = (block[1] & 1) ? block[4] : -1;
          control.disposal = (block[1] >> 2) & 7;
          control.delay = int(block[2] | block[3] << 8);
        }
        while (block)
          if (DGifGetExtensionNext(gif, &block) == GIF_ERROR) return false;
        break;
      }
      case IMAGE_DESC_RECORD_TYPE: {
        if (DGifGetImageDesc(gif) == GIF_ERROR) return false;
        const GifImageDesc& d = gif->Image;
        if (d.Left < 0 || d.Top < 0 || d.Width <= 0 || d.Height <= 0 || int64_t(d.Left) + d.Width > gif->SWidth ||
            int64_t(d.Top) + d.Height > gif->SHeight)
          return false;
        if (int64_t(d.Width) * d.Height > MAX_BITMAP_PIXELS) return false;
        indices.resize(size_t(d.Width) * size_t(d.Height));
        if (d.Interlace) {
          static constexpr int START[4] = {0, 4, 2, 1}, STEP[4] = {8, 8, 4, 2};
          for (int pass = 0; pass < 4; pass++)
            for (int y = START[pass]; y < d.Height; y += STEP[pass])
              if (DGifGetLine(gif, &indices[size_t(y) * size_t(d.Width)], d.Width) == GIF_ERROR) return false;
        } else {
          for (int y = 0; y < d.Height; y++)
            if (DGifGetLine(gif, &indices[size_t(y) * size_t(d.Width)], d.Width) == GIF_ERROR) return false;
        }
        if (!image(gif, control, indices)) return false;
        control = Control{};  // the extension was this image's alone
        break;
      }
      case TERMINATE_RECORD_TYPE:
        return true;
      default:
        return false;
    }
  }
}

// The background as a pixel: its index in the global table, black without one.
uint32_t backgroundPixel(const GifFileType* gif) { return tableColour(gif->SColorMap, gif->SBackGroundColor, 0xFF000000u); }

}  // namespace

BitmapPtr decodeGif(VmInstance* vm, const uint8_t* data, size_t size) {
  GifSource src{data, size, 0};
  GifPtr gif = gifOpen(src);
  if (!gif || gif->SWidth <= 0 || gif->SHeight <= 0 ||
      int64_t(gif->SWidth) * gif->SHeight > MAX_BITMAP_PIXELS)
    return nullptr;
  BitmapPtr canvas(bitmapNew(vm, gif->SWidth, gif->SHeight));
  if (!canvas) return nullptr;
  uint32_t background = backgroundPixel(gif.get());
  for (int y = 0; y < canvas->height; y++) std::fill(canvas->row(y), canvas->row(y) + canvas->width, background);
  bool ok = walkGif(gif.get(), [&](GifFileType* g, const Control& control, const std::vector<GifPixelType>& indices) {
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    for (int y = 0; y < d.Height; y++) {
      const GifPixelType* in = &indices[size_t(y) * size_t(d.Width)];
      uint32_t* out = canvas->row(d.Top + y) + d.Left;
      for (int x = 0; x < d.Width; x++)
        if (in[x] != control.transparent) out[x] = tableColour(map, in[x], background);
    }
    return true;
  });
  if (!ok) return nullptr;
  return canvas;
}

namespace {

// The first colour, red varying fastest and blue slowest, that the table
// lacks: it stands for transparent pixels.
int32_t keyColour(const ColorMapObject* map) {
  std::vector<bool> used(1 << 24);
  if (map)
    for (int i = 0; i < map->ColorCount; i++) {
      const GifColorType& c = map->Colors[i];
      used[size_t(c.Red) << 16 | size_t(c.Green) << 8 | c.Blue] = true;
    }
  for (int32_t b = 0; b < 256; b++)
    for (int32_t g = 0; g < 256; g++)
      for (int32_t r = 0; r < 256; r++)
        if (!used[size_t(r << 16 | g << 8 | b)]) return r << 16 | g << 8 | b;
  return 0;  // a table holds at most 256 colours
}

}  // namespace

bool decodeGifAnimation(VmInstance* vm, const uint8_t* data, size_t size, GifAnimation& out) {
  GifSource src{data, size, 0};
  GifPtr gif = gifOpen(src);
  if (!gif) return false;
  out.width = gif->SWidth;
  out.height = gif->SHeight;
  out.background = int32_t(backgroundPixel(gif.get()) & 0xFFFFFF);
  uint32_t background = backgroundPixel(gif.get());
  return walkGif(gif.get(), [&](GifFileType* g, const Control& control, const std::vector<GifPixelType>& indices) {
    const GifImageDesc& d = g->Image;
    const ColorMapObject* map = d.ColorMap ? d.ColorMap : g->SColorMap;
    BitmapPtr frame(bitmapNew(vm, d.Width, d.Height));
    if (!frame) return false;
    int32_t key = control.transparent >= 0 ? keyColour(map) : -1;
    for (int y = 0; y < d.Height; y++) {
      const GifPixelType* in = &indices[size_t(y) * size_t(d.Width)];
      uint32_t* row = frame->row(y);
      for (int x = 0; x < d.Width; x++)
        row[x] = in[x] == control.transparent ? uint32_t(key) : tableColour(map, in[x], background);
    }
    out.frames.push_back(GifFrame{std::move(frame), d.Left, d.Top, key, control.disposal, control.delay});
    return true;
  });
}

}  // namespace velta
