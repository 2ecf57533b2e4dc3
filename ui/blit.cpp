// Rectangle transfers between bitmaps: clipping, the same-size modes, the
// nearest-pixel stretch and the area-average scale.
#include "ui/blit.hpp"

#include <algorithm>
#include <cstring>
#include <vector>

namespace velta {

namespace {

// A rectangle at a position of a bitmap; every one of a transfer moves with
// the others when one of them is cut.
struct Place {
  const Bitmap* bitmap;
  int64_t x, y;
};

// Clips w × h at every place (the target first) so that it lies inside each
// bitmap; false when nothing is left. Arithmetic is 64-bit, so no argument
// can wrap a sum.
bool clipPlaces(Place* places, int count, int64_t& w, int64_t& h) {
  if (w <= 0 || h <= 0) return false;
  for (int i = 0; i < count; i++)
    if (places[i].x >= places[i].bitmap->width || places[i].y >= places[i].bitmap->height) return false;
  for (int i = 0; i < count; i++) {
    w = std::min(w, places[i].bitmap->width - places[i].x);
    h = std::min(h, places[i].bitmap->height - places[i].y);
  }
  for (int i = 0; i < count; i++) {
    if (int64_t cut = -places[i].x; cut > 0) {
      for (int k = 0; k < count; k++) places[k].x += cut;
      w -= cut;
    }
    if (int64_t cut = -places[i].y; cut > 0) {
      for (int k = 0; k < count; k++) places[k].y += cut;
      h -= cut;
    }
    if (w <= 0 || h <= 0) return false;
  }
  return true;
}

// Source rows of a transfer. When the source is the target itself the
// rectangle is read from a copy, so every mode sees the pixels as they were.
class SourceRows {
 public:
  SourceRows(const Bitmap* src, int64_t x, int64_t y, int64_t w, int64_t h, const Bitmap* dst) {
    if (src != dst) {
      first_ = reinterpret_cast<const uint8_t*>(src->row(int(y)) + x);
      stride_ = src->stride;
      return;
    }
    copy_.resize(size_t(w * h));
    for (int64_t r = 0; r < h; r++) std::memcpy(&copy_[size_t(r * w)], src->row(int(y + r)) + x, size_t(w) * 4);
    first_ = reinterpret_cast<const uint8_t*>(copy_.data());
    stride_ = w * 4;
  }
  const uint32_t* row(int64_t r) const { return reinterpret_cast<const uint32_t*>(first_ + r * stride_); }

 private:
  std::vector<uint32_t> copy_;
  const uint8_t* first_;
  int64_t stride_;
};

enum class Mode { Copy, Eor, Add, Mul, AlphaToGray, GrayToAlpha };

// dst, dx, dy, src, sx, sy, w, h [, key]: nil w or h is the source's size.
template <Mode M>
int sameSizeTransfer(ExecContext* ctx, void* ud) {
  constexpr int ARGS = M == Mode::Copy ? 9 : 8;
  NativeArgs arg(ctx, ARGS);
  auto* dst = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* src = arg.foreign<Bitmap>(3, BITMAP_TYPE);
  if (!dst || !src) return arg.ret(arg[0]);
  int64_t w = arg.isNil(6) ? src->width : arg.i(6), h = arg.isNil(7) ? src->height : arg.i(7);
  Place places[2] = {{dst, arg.i(1), arg.i(2)}, {src, arg.i(4), arg.i(5)}};
  if (!clipPlaces(places, 2, w, h)) return arg.ret(arg[0]);
  BitmapState* state = bitmapState(ud);
  const PixelOps& ops = *state->ops;
  const BlendTables& t = state->tables();
  SourceRows rows(src, places[1].x, places[1].y, w, h, dst);
  for (int64_t r = 0; r < h; r++) {
    uint32_t* d = dst->row(int(places[0].y + r)) + places[0].x;
    const uint32_t* s = rows.row(r);
    int n = int(w);
    switch (M) {
      case Mode::Copy:
        if (arg.isNil(8))
          std::memcpy(d, s, size_t(n) * 4);
        else
          ops.copyKey(d, s, n, uint32_t(arg.i(8)) & 0xFFFFFF, t);
        break;
      case Mode::Eor: ops.eor(d, s, n, t); break;
      case Mode::Add: ops.add(d, s, n, t); break;
      case Mode::Mul: ops.mul(d, s, n, t); break;
      case Mode::AlphaToGray: ops.alphaToGray(d, s, n, t); break;
      case Mode::GrayToAlpha: ops.grayToAlpha(d, s, n, t); break;
    }
  }
  return arg.ret(arg[0]);
}

// The key argument of a transfer: 0xRRGGBB, or -1 for nil.
int64_t keyArg(const NativeArgs& arg, int i) { return arg.isNil(i) ? -1 : int64_t(uint32_t(arg.i(i)) & 0xFFFFFF); }

}  // namespace

int bitmapToBitmap(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::Copy>(ctx, ud); }
int bitmapToBitmapEor(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::Eor>(ctx, ud); }
int bitmapToBitmapAdd(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::Add>(ctx, ud); }
int bitmapToBitmapMul(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::Mul>(ctx, ud); }
int bitmapAlphaToGray(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::AlphaToGray>(ctx, ud); }
int bitmapGrayToAlpha(ExecContext* ctx, void* ud) { return sameSizeTransfer<Mode::GrayToAlpha>(ctx, ud); }

// dst, dx, dy, src, sx, sy, mask, mx, my, w, h.
int bitmapToBitmapAlpha(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 11);
  auto* dst = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* src = arg.foreign<Bitmap>(3, BITMAP_TYPE);
  auto* mask = arg.foreign<Bitmap>(6, BITMAP_TYPE);
  if (!dst || !src) return arg.ret(arg[0]);
  int64_t w = arg.isNil(9) ? src->width : arg.i(9), h = arg.isNil(10) ? src->height : arg.i(10);
  Place places[3] = {{dst, arg.i(1), arg.i(2)}, {src, arg.i(4), arg.i(5)}, {mask, arg.i(7), arg.i(8)}};
  if (!clipPlaces(places, mask ? 3 : 2, w, h)) return arg.ret(arg[0]);
  BitmapState* state = bitmapState(ud);
  SourceRows rows(src, places[1].x, places[1].y, w, h, dst);
  if (mask) {
    SourceRows maskRows(mask, places[2].x, places[2].y, w, h, dst);
    for (int64_t r = 0; r < h; r++)
      state->ops->alphaMask(dst->row(int(places[0].y + r)) + places[0].x, rows.row(r), maskRows.row(r), int(w),
                            state->tables());
  } else {
    for (int64_t r = 0; r < h; r++)
      state->ops->alphaSource(dst->row(int(places[0].y + r)) + places[0].x, rows.row(r), int(w), state->tables());
  }
  return arg.ret(arg[0]);
}

// dst, dx, dy, src, sx, sy, w, h, alpha, key.
int bitmapToBitmapAlphaConst(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 10);
  auto* dst = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* src = arg.foreign<Bitmap>(3, BITMAP_TYPE);
  if (!dst || !src) return arg.ret(arg[0]);
  int64_t w = arg.isNil(6) ? src->width : arg.i(6), h = arg.isNil(7) ? src->height : arg.i(7);
  Place places[2] = {{dst, arg.i(1), arg.i(2)}, {src, arg.i(4), arg.i(5)}};
  if (!clipPlaces(places, 2, w, h)) return arg.ret(arg[0]);
  BitmapState* state = bitmapState(ud);
  int alpha = arg.i(8) & 0xFF;
  int64_t key = keyArg(arg, 9);
  SourceRows rows(src, places[1].x, places[1].y, w, h, dst);
  for (int64_t r = 0; r < h; r++)
    state->ops->alphaConst(dst->row(int(places[0].y + r)) + places[0].x, rows.row(r), int(w), alpha, key,
                           state->tables());
  return arg.ret(arg[0]);
}

namespace {

// Cuts a stretch along one axis: d and s the positions, dn and sn the lengths,
// dl and sl the bitmaps' sides. False when nothing is left.
bool clipStretchAxis(int64_t& d, int64_t& dn, int64_t dl, int64_t& s, int64_t& sn, int64_t sl) {
  if (d + dn > dl) {
    sn = sn * (dl - d) / dn;
    dn = dl - d;
  }
  if (sn <= 0) return false;
  if (s + sn > sl) {
    dn = dn * (sl - s) / sn;
    sn = sl - s;
  }
  return dn > 0 && d + dn > 0 && s + sn > 0;
}

bool clipStretchStart(int64_t& d, int64_t& dn, int64_t& s, int64_t& sn) {
  if (d < 0) {
    s = s - d * sn / dn;
    sn = (d + dn) * sn / dn;
    dn = d + dn;
    d = 0;
  }
  if (sn <= 0) return false;
  if (s < 0) {
    d = d - s * dn / sn;
    dn = (s + sn) * dn / sn;
    sn = s + sn;
    s = 0;
  }
  return dn > 0;
}

}  // namespace

// dst, dx, dy, dw, dh, src, sx, sy, sw, sh, key.
int bitmapStretch(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 11);
  auto* dst = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* src = arg.foreign<Bitmap>(5, BITMAP_TYPE);
  if (!dst || !src) return arg.ret(arg[0]);
  int64_t dx = arg.i(1), dy = arg.i(2), dw = arg.i(3), dh = arg.i(4);
  int64_t sx = arg.i(6), sy = arg.i(7), sw = arg.i(8), sh = arg.i(9);
  int64_t key = keyArg(arg, 10);
  if (dw <= 0 || dh <= 0 || sw <= 0 || sh <= 0 || dx >= dst->width || dy >= dst->height || sx >= src->width ||
      sy >= src->height)
    return arg.ret(arg[0]);
  // Both axes are cut against the target's far side first, then the
  // source's, then the near sides: each check in the order the steps give.
  if (!clipStretchAxis(dx, dw, dst->width, sx, sw, src->width)) return arg.ret(arg[0]);
  if (!clipStretchAxis(dy, dh, dst->height, sy, sh, src->height)) return arg.ret(arg[0]);
  if (!clipStretchStart(dx, dw, sx, sw) || !clipStretchStart(dy, dh, sy, sh)) return arg.ret(arg[0]);
  // Still inside both bitmaps after the proportional cuts (they truncate).
  dw = std::min(dw, dst->width - dx);
  dh = std::min(dh, dst->height - dy);
  sw = std::min(sw, src->width - sx);
  sh = std::min(sh, src->height - sy);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return arg.ret(arg[0]);
  uint64_t stepX = uint64_t(sw) * 65536 / uint64_t(dw), stepY = uint64_t(sh) * 65536 / uint64_t(dh);
  const PixelOps& ops = *bitmapState(ud)->ops;
  bool narrow = uint64_t(dw) * stepX < (uint64_t(1) << 32);
  // A copy of the source when stretching within one bitmap.
  SourceRows rows(src, sx, sy, sw, sh, dst);
  uint64_t posY = 0;
  for (int64_t i = 0; i < dh; i++, posY += stepY) {
    const uint32_t* s = rows.row(int64_t(posY >> 16));
    uint32_t* d = dst->row(int(dy + i)) + dx;
    if (narrow) {
      ops.stretchRow(d, s, int(dw), 0, uint32_t(stepX), key);
      continue;
    }
    uint64_t posX = 0;
    for (int64_t j = 0; j < dw; j++, posX += stepX) {
      uint32_t p = s[posX >> 16];
      if (key < 0 || (p & 0xFFFFFF) != uint32_t(key)) d[j] = p;
    }
  }
  return arg.ret(arg[0]);
}

namespace {

// One target column or row of the area-average scale: the source pixels it
// covers, with the covered length of the first and the last (the others are
// covered whole), in 1/65536 of a pixel.
struct Span {
  int64_t first, last;
  uint64_t firstCover, lastCover;
};

std::vector<Span> coverSpans(int64_t target, int64_t source, uint64_t step) {
  std::vector<Span> spans(static_cast<size_t>(target));
  for (int64_t j = 0; j < target; j++) {
    uint64_t a = uint64_t(j) * step, b = a + step;  // [a, b)
    Span& s = spans[size_t(j)];
    s.first = std::min(int64_t(a >> 16), source - 1);
    s.last = std::min(int64_t((b - 1) >> 16), source - 1);
    if (s.first == s.last) {
      s.firstCover = s.lastCover = step;
    } else {
      s.firstCover = ((uint64_t(s.first) + 1) << 16) - a;
      s.lastCover = b - (uint64_t(s.last) << 16);
    }
  }
  return spans;
}

inline uint64_t coverOf(const Span& s, int64_t k) {
  return k == s.first ? s.firstCover : k == s.last ? s.lastCover : 65536;
}

}  // namespace

// dst, src: the whole source averaged into the whole target.
int bitmapScale(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* dst = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* src = arg.foreign<Bitmap>(1, BITMAP_TYPE);
  if (!dst || !src || dst->width <= 0 || dst->height <= 0 || src->width <= 0 || src->height <= 0)
    return arg.ret(arg[0]);
  int64_t tw = dst->width, th = dst->height, sw = src->width, sh = src->height;
  // 64-bit steps; a target more than 65536 times the source would make a step
  // of 0, which is taken as one unit (each pixel then repeats its source pixel).
  uint64_t stepX = std::max<uint64_t>(uint64_t(sw) * 65536 / uint64_t(tw), 1);
  uint64_t stepY = std::max<uint64_t>(uint64_t(sh) * 65536 / uint64_t(th), 1);
  std::vector<Span> columns = coverSpans(tw, sw, stepX), rowSpans = coverSpans(th, sh, stepY);
  // Scaling into itself reads the pixels as they were.
  std::vector<uint32_t> copy;
  const Bitmap* from = src;
  Bitmap snapshot;
  if (src == dst) {
    copy.resize(size_t(sw * sh));
    for (int64_t r = 0; r < sh; r++) std::memcpy(&copy[size_t(r * sw)], src->row(int(r)), size_t(sw) * 4);
    snapshot = *src;
    snapshot.pixels = reinterpret_cast<uint8_t*>(copy.data());
    snapshot.stride = int32_t(sw * 4);
    from = &snapshot;
  }
  std::vector<uint64_t> sums(size_t(tw) * 4);
  for (int64_t i = 0; i < th; i++) {
    const Span& rs = rowSpans[size_t(i)];
    std::fill(sums.begin(), sums.end(), 0);
    for (int64_t r = rs.first; r <= rs.last; r++) {
      uint64_t height = coverOf(rs, r);
      const uint32_t* s = from->row(int(r));
      for (int64_t j = 0; j < tw; j++) {
        const Span& cs = columns[size_t(j)];
        uint64_t acc[4] = {0, 0, 0, 0};
        for (int64_t c = cs.first; c <= cs.last; c++) {
          uint64_t cover = coverOf(cs, c);
          uint32_t p = s[c];
          for (int k = 0; k < 4; k++) acc[k] += ((p >> (8 * k)) & 0xFF) * cover;
        }
        for (int k = 0; k < 4; k++) sums[size_t(j) * 4 + k] += acc[k] / stepX * height;
      }
    }
    uint32_t* d = dst->row(int(i));
    for (int64_t j = 0; j < tw; j++) {
      uint32_t p = 0;
      for (int k = 0; k < 4; k++) p |= uint32_t(std::min<uint64_t>(sums[size_t(j) * 4 + k] / stepY, 255)) << (8 * k);
      d[j] = p;
    }
  }
  return arg.ret(arg[0]);
}

}  // namespace velta
