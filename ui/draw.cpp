// Drawing into bitmaps: points, lines, boxes, dithered boxes, ellipses and
// convex polygons, flat or textured. Everything is clipped to the bitmap;
// coordinates are taken in 64 bits so that no program value wraps a sum.
#include <algorithm>
#include <cmath>
#include <vector>

#include "ui/bitmap.hpp"

namespace velta {

namespace {

// Writes a colour: blue, green and red (alpha kept), or for an alpha colour
// only the alpha byte.
inline void put(uint32_t& p, int32_t colour) {
  if (isAlphaColour(colour))
    p = (p & 0xFFFFFFu) | (uint32_t(colour) & 0xFF) << 24;
  else
    p = (p & 0xFF000000u) | uint32_t(colour);
}

inline bool inside(const Bitmap* b, int64_t x, int64_t y) { return x >= 0 && y >= 0 && x < b->width && y < b->height; }

void hline(Bitmap* b, int64_t x1, int64_t x2, int64_t y, int32_t colour) {
  if (x1 > x2) std::swap(x1, x2);
  if (y < 0 || y >= b->height || x2 < 0 || x1 >= b->width) return;
  x1 = std::max<int64_t>(x1, 0);
  x2 = std::min<int64_t>(x2, b->width - 1);
  uint32_t* row = b->row(int(y));
  if (isAlphaColour(colour)) {
    for (int64_t x = x1; x <= x2; x++) put(row[x], colour);
  } else {
    for (int64_t x = x1; x <= x2; x++) row[x] = (row[x] & 0xFF000000u) | uint32_t(colour);
  }
}

void vline(Bitmap* b, int64_t x, int64_t y1, int64_t y2, int32_t colour) {
  if (y1 > y2) std::swap(y1, y2);
  if (x < 0 || x >= b->width || y2 < 0 || y1 >= b->height) return;
  y1 = std::max<int64_t>(y1, 0);
  y2 = std::min<int64_t>(y2, b->height - 1);
  for (int64_t y = y1; y <= y2; y++) put(b->row(int(y))[x], colour);
}

// Moves the end (x1, y1) of a line onto the border coordinate `to` of the axis
// (x, y being that axis and the other), the other coordinate moved along the
// line in single precision, truncated.
inline void moveEnd(int64_t& a1, int64_t& b1, int64_t a2, int64_t b2, int64_t to) {
  b1 += int64_t(std::trunc(float(to - a1) * float(b2 - b1) / float(a2 - a1)));
  a1 = to;
}

// Cuts the line at the four borders in turn (left, right, top, bottom); false
// when both ends lie beyond one of them.
bool clipLine(const Bitmap* b, int64_t& x1, int64_t& y1, int64_t& x2, int64_t& y2) {
  int64_t right = b->width - 1, bottom = b->height - 1;
  if (x1 < 0 && x2 < 0) return false;
  if (x1 < 0) moveEnd(x1, y1, x2, y2, 0);
  if (x2 < 0) moveEnd(x2, y2, x1, y1, 0);
  if (x1 > right && x2 > right) return false;
  if (x1 > right) moveEnd(x1, y1, x2, y2, right);
  if (x2 > right) moveEnd(x2, y2, x1, y1, right);
  if (y1 < 0 && y2 < 0) return false;
  if (y1 < 0) moveEnd(y1, x1, y2, x2, 0);
  if (y2 < 0) moveEnd(y2, x2, y1, x1, 0);
  if (y1 > bottom && y2 > bottom) return false;
  if (y1 > bottom) moveEnd(y1, x1, y2, x2, bottom);
  if (y2 > bottom) moveEnd(y2, x2, y1, x1, bottom);
  return true;
}

}  // namespace

void drawHLine(Bitmap* b, int x1, int x2, int y, int32_t colour) { hline(b, x1, x2, y, colour); }
void drawVLine(Bitmap* b, int x, int y1, int y2, int32_t colour) { vline(b, x, y1, y2, colour); }

void drawLine(Bitmap* b, int ix1, int iy1, int ix2, int iy2, int32_t colour) {
  int64_t x1 = ix1, y1 = iy1, x2 = ix2, y2 = iy2;
  if (b->width <= 0 || b->height <= 0 || !clipLine(b, x1, y1, x2, y2)) return;
  int64_t adx = std::abs(x2 - x1), ady = std::abs(y2 - y1);
  // Rounding in the cut can leave an end a pixel outside: each point is checked.
  auto plot = [&](int64_t x, int64_t y) {
    if (inside(b, x, y)) put(b->row(int(y))[x], colour);
  };
  if (adx < ady) {
    if (y1 > y2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    int64_t step = x2 > x1 ? 1 : -1, e = ady >> 1, x = x1;
    for (int64_t y = y1; y <= y2; y++) {
      plot(x, y);
      e += adx;
      if (e > ady) {
        x += step;
        e -= ady;
      }
    }
  } else {
    if (x1 > x2) {
      std::swap(x1, x2);
      std::swap(y1, y2);
    }
    int64_t step = y2 > y1 ? 1 : -1, e = adx >> 1, y = y1;
    for (int64_t x = x1; x <= x2; x++) {
      plot(x, y);
      e += ady;
      if (e > adx) {
        y += step;
        e -= adx;
      }
    }
  }
}

namespace {

// The width or height argument of a box: nil is the bitmap's.
int64_t sideArg(const NativeArgs& arg, int i, int32_t side) { return arg.isNil(i) ? side : arg.i(i); }

}  // namespace

int bitmapPlot(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (b && inside(b, arg.i(1), arg.i(2))) put(b->row(arg.i(2))[arg.i(1)], arg.i(3));
  return arg.ret(arg[0]);
}

int bitmapLine(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  if (auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE)) drawLine(b, arg.i(1), arg.i(2), arg.i(3), arg.i(4), arg.i(5));
  return arg.ret(arg[0]);
}

int bitmapBox(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int64_t x = arg.i(1), y = arg.i(2), w = sideArg(arg, 3, b->width), h = sideArg(arg, 4, b->height);
  int32_t colour = arg.i(5);
  if (w > 0 && h > 0) {
    hline(b, x, x + w - 1, y, colour);
    hline(b, x, x + w - 1, y + h - 1, colour);
    vline(b, x, y, y + h - 1, colour);
    vline(b, x + w - 1, y, y + h - 1, colour);
  }
  return arg.ret(arg[0]);
}

int bitmapBoxF(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int64_t x = arg.i(1), y = arg.i(2), w = sideArg(arg, 3, b->width), h = sideArg(arg, 4, b->height);
  int64_t top = std::max<int64_t>(y, 0), end = std::min<int64_t>(y + h, b->height);
  if (w > 0)
    for (int64_t r = top; r < end; r++) hline(b, x, x + w - 1, r, arg.i(5));
  return arg.ret(arg[0]);
}

// The phase of the two colours follows the bitmap's own coordinates.
int bitmapBoxM(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 8);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int64_t x = arg.i(1), y = arg.i(2), w = sideArg(arg, 3, b->width), h = sideArg(arg, 4, b->height);
  int32_t c1 = arg.i(5), c2 = arg.i(6), level = arg.i(7);
  if (w <= 0 || h <= 0) return arg.ret(arg[0]);
  int64_t top = std::max<int64_t>(y, 0), end = std::min<int64_t>(y + h, b->height);
  int64_t left = std::max<int64_t>(x, 0), right = std::min<int64_t>(x + w, b->width);
  uint32_t odd1 = uint32_t(c1) & 0xFFFFFF, even1 = uint32_t(c2) & 0xFFFFFF;
  for (int64_t r = top; r < end; r++) {
    bool alternate = (r & 1) && level >= 1 && level <= 3;
    if (alternate || level == 2) {
      // Odd rows: colour1 on odd columns; level 2 on even rows: on even columns.
      uint32_t onOdd = alternate ? odd1 : even1, onEven = alternate ? even1 : odd1;
      uint32_t* row = b->row(int(r));
      for (int64_t c = left; c < right; c++) row[c] = (row[c] & 0xFF000000u) | ((c & 1) ? onOdd : onEven);
    } else {
      hline(b, x, x + w - 1, r, level < 2 ? c2 : c1);
    }
  }
  return arg.ret(arg[0]);
}

namespace {

// Half-width of the ellipse on row i (rows counted from the box's top).
inline float ellipseHalf(float rx, float ry, int64_t i) {
  float g = ry - float(i) - 0.5f;
  float q = 1.0f - g * g / (ry * ry);
  return rx * std::sqrt(std::max(q, 0.0f));
}

inline int64_t truncF(float v) { return int64_t(v); }

}  // namespace

int bitmapCircleF(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int64_t x = arg.i(1), y = arg.i(2), w = sideArg(arg, 3, b->width), h = sideArg(arg, 4, b->height);
  if (w <= 0) return arg.ret(arg[0]);
  float ry = (float(h) - 0.1f) * 0.5f, rx = (float(w) - 0.1f) * 0.5f;
  int64_t first = std::max<int64_t>(0, -y), end = std::min<int64_t>(h, b->height - y);
  for (int64_t i = first; i < end; i++) {
    float k = ellipseHalf(rx, ry, i);
    hline(b, x + truncF(rx - k), x + truncF(rx + k), y + i, arg.i(5));
  }
  return arg.ret(arg[0]);
}

int bitmapCircle(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int64_t x = arg.i(1), y = arg.i(2), w = sideArg(arg, 3, b->width), h = sideArg(arg, 4, b->height);
  int32_t colour = arg.i(5);
  if (w <= 0 || h <= 0) return arg.ret(arg[0]);
  float ry = (float(h) - 0.1f) * 0.5f, rx = (float(w) - 0.1f) * 0.5f;
  auto half = [&](int64_t i) { return i == h - 1 ? 0.0f : ellipseHalf(rx, ry, i); };
  // Each row joins its extent to the previous row's, which is recomputed for
  // the first visible row.
  auto span = [&](int64_t row, int64_t from, int64_t to) {
    if (to != from) to += to > from ? -1 : 1;
    hline(b, x + from, x + to, row, colour);
  };
  int64_t first = std::max<int64_t>(0, -y), end = std::min<int64_t>(h, b->height - y);
  float prev = first == 0 ? -1.0f : half(first - 1);
  for (int64_t i = first; i < end; i++) {
    float k = half(i);
    span(y + i, truncF(rx + k), truncF(rx + prev));
    span(y + i, truncF(rx - k), truncF(rx - prev));
    prev = k;
  }
  return arg.ret(arg[0]);
}

namespace {

struct Vertex {
  float x, y, u, v;
};

// The points of a list of tuples (nil elements and short tuples skipped).
std::vector<Vertex> readVertices(const NativeArgs& arg, int i, int fields) {
  std::vector<Vertex> points;
  VmInstance* vm = arg.vm();
  for (Value cell = arg.array(i); cell; cell = nextCell(vm, cell)) {
    if (!isCell(vm, cell)) break;
    Value t = cellHead(vm, cell);
    if (!isBlockOf(vm, t, KIND_ARRAY) || blockLength(vm, t) < uint32_t(fields)) continue;
    const Value* s = arraySlots(vm, t);
    Vertex p{float(intOf(s[0])), float(intOf(s[1])), 0, 0};
    if (fields == 4) {
      p.u = float(intOf(s[2]));
      p.v = float(intOf(s[3]));
    }
    points.push_back(p);
  }
  return points;
}

// One side of the polygon: the edge that spans the current row, reached by
// walking the vertices in one direction from the top one.
class Chain {
 public:
  Chain(const std::vector<Vertex>& p, int top, int dir) : p_(p), dir_(dir), from_(top), to_(next(top)) {}

  // Moves to the first edge going down that ends at or below the row
  // (horizontal edges are passed over); at most once round.
  void reach(float row) {
    for (size_t steps = 0; steps < p_.size(); steps++) {
      if (p_[to_].y >= row && p_[to_].y != p_[from_].y) break;
      from_ = to_;
      to_ = next(to_);
    }
  }
  // x, u, v of the edge at the row.
  Vertex at(float row) const {
    const Vertex &a = p_[from_], &b = p_[to_];
    if (b.y == a.y) return a;
    float t = (row - a.y) / (b.y - a.y);
    return {a.x + (b.x - a.x) * t, row, a.u + (b.u - a.u) * t, a.v + (b.v - a.v) * t};
  }

 private:
  int next(int i) const { return int((i + dir_ + int(p_.size())) % int(p_.size())); }
  const std::vector<Vertex>& p_;
  int dir_, from_, to_;
};

// Walks the rows of a convex polygon inside the bitmap, calling span(row,
// left, right) with the two edge points of each row, left first.
template <class SpanFn>
void walkPolygon(const Bitmap* b, const std::vector<Vertex>& p, SpanFn span) {
  if (p.size() < 3) return;
  int top = 0;
  float bottom = p[0].y;
  for (int i = 1; i < int(p.size()); i++) {
    if (p[i].y < p[top].y) top = i;
    bottom = std::max(bottom, p[i].y);
  }
  Chain forward(p, top, 1), backward(p, top, -1);
  int64_t first = std::max<int64_t>(int64_t(p[top].y), 0), last = std::min<int64_t>(int64_t(bottom), b->height - 1);
  for (int64_t row = first; row <= last; row++) {
    forward.reach(float(row));
    backward.reach(float(row));
    Vertex l = forward.at(float(row)), r = backward.at(float(row));
    if (l.x > r.x) std::swap(l, r);
    span(row, l, r);
  }
}

}  // namespace

int bitmapFlatPoly(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  int32_t colour = arg.i(2);
  walkPolygon(b, readVertices(arg, 1, 2), [&](int64_t row, const Vertex& l, const Vertex& r) {
    hline(b, int64_t(l.x), int64_t(r.x), row, colour);
  });
  return arg.ret(arg[0]);
}

// Texture positions interpolate along the edges and across each span; the
// span's u and v are worked out exactly every 16 pixels and advance in 16.16
// fixed point between. Positions are clamped to the texture when every point
// lies inside it, and repeat otherwise; a texture of no pixel draws nothing.
int bitmapPoly(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  auto* tex = arg.foreign<Bitmap>(2, BITMAP_TYPE);
  if (!b || !tex || tex->width <= 0 || tex->height <= 0) return arg.ret(arg[0]);
  std::vector<Vertex> points = readVertices(arg, 1, 4);
  int64_t key = arg.isNil(3) ? -1 : int64_t(uint32_t(arg.i(3)) & 0xFFFFFF);
  int64_t tw = tex->width, th = tex->height;
  bool repeat = false;
  for (const Vertex& p : points)
    if (p.u < 0 || p.v < 0 || p.u > float(tw - 1) || p.v > float(th - 1)) repeat = true;
  auto texel = [&](int64_t u, int64_t v) {
    if (repeat) {
      u = ((u % tw) + tw) % tw;
      v = ((v % th) + th) % th;
    } else {
      u = std::clamp<int64_t>(u, 0, tw - 1);
      v = std::clamp<int64_t>(v, 0, th - 1);
    }
    return tex->row(int(v))[u];
  };
  walkPolygon(b, points, [&](int64_t row, const Vertex& l, const Vertex& r) {
    int64_t x1 = int64_t(l.x), x2 = int64_t(r.x);
    if (x2 < 0 || x1 >= b->width) return;
    float len = r.x - l.x;
    float du = len > 0 ? (r.u - l.u) / len : 0, dv = len > 0 ? (r.v - l.v) / len : 0;
    int64_t from = std::max<int64_t>(x1, 0), to = std::min<int64_t>(x2, b->width - 1);
    uint32_t* out = b->row(int(row));
    auto fixedAt = [&](int64_t px, float base, float d) { return int64_t(std::floor((base + d * float(px - x1)) * 65536.0f)); };
    for (int64_t start = from; start <= to; start += 16) {
      int64_t stop = std::min(start + 16, to + 1);
      int64_t u = fixedAt(start, l.u, du), v = fixedAt(start, l.v, dv);
      int64_t su = (fixedAt(start + 16, l.u, du) - u) / 16, sv = (fixedAt(start + 16, l.v, dv) - v) / 16;
      for (int64_t px = start; px < stop; px++, u += su, v += sv) {
        uint32_t t = texel(u >> 16, v >> 16);
        if (key >= 0 && (t & 0xFFFFFF) == uint32_t(key)) continue;
        out[px] = (out[px] & 0xFF000000u) | (t & 0xFFFFFF);
      }
    }
  });
  return arg.ret(arg[0]);
}

}  // namespace velta
