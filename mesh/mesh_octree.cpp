// Solid voxel octrees from triangle meshes: coloured STL triangles or
// textured OBJ triangles are cut down to unit cells, the enclosed empty space
// is filled, and the host octree becomes a tree of Grid records.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "mesh/mesh_internal.hpp"
#include "ui/bitmap.hpp"

namespace velta::mesh {

namespace {

// Edges up to 2^16 cells: deeper models need more memory than a block
// holds long before that, and coordinates stay exact in floats.
constexpr int MAX_OCTREE_DEPTH = 16;
// Host cells beyond this give nil instead of exhausting memory.
constexpr size_t MAX_OCTREE_CELLS = size_t(1) << 25;
constexpr int32_t WHITE = 0xFFFFFF;

enum CellKind : int8_t { FILLED = 0, EMPTY = 1, INTERNAL = 2 };

struct Cell {
  int32_t first = -1;  // first of 8 consecutive children when internal
  int32_t x, y, z, edge;
  int32_t colour = WHITE;
  int32_t parent;
  CellKind kind = EMPTY;
  bool outside = false;
};

struct Triangle {
  double v[3][3];
  double lo[3], hi[3];
  double uv[3][2];
  int32_t colour;  // or the material index of an OBJ triangle
};

struct Texture {
  const uint8_t* pixels = nullptr;
  int32_t width = 0, height = 0, stride = 0;
};

// Whether any point of the triangle lies in the closed cube: clipped against
// the six planes in turn, something must be left.
bool touches(const Triangle& t, const double lo[3], double edge) {
  bool inside = true;
  for (int a = 0; a < 3; a++) {
    if (t.hi[a] < lo[a] || t.lo[a] > lo[a] + edge) return false;
    inside = inside && t.lo[a] >= lo[a] && t.hi[a] <= lo[a] + edge;
  }
  if (inside) return true;  // nothing to clip
  double poly[2][12][3];
  int n = 3;
  for (int i = 0; i < 3; i++)
    for (int a = 0; a < 3; a++) poly[0][i][a] = t.v[i][a];
  int cur = 0;
  for (int plane = 0; plane < 6; plane++) {
    int a = plane / 2;
    bool upper = plane & 1;
    double at = upper ? lo[a] + edge : lo[a];
    auto side = [&](const double* p) { return upper ? at - p[a] : p[a] - at; };  // >= 0 inside
    int m = 0;
    for (int i = 0; i < n; i++) {
      const double* p = poly[cur][i];
      const double* q = poly[cur][(i + 1) % n];
      double sp = side(p), sq = side(q);
      if (sp >= 0 && m < 12) std::copy(p, p + 3, poly[1 - cur][m++]);
      if ((sp > 0 && sq < 0) || (sp < 0 && sq > 0)) {
        double s = sp / (sp - sq);
        if (m < 12) {
          for (int c = 0; c < 3; c++) poly[1 - cur][m][c] = p[c] + s * (q[c] - p[c]);
          m++;
        }
      }
    }
    n = m;
    cur = 1 - cur;
    if (n == 0) return false;
  }
  return true;
}

class OctreeBuilder {
 public:
  OctreeBuilder(std::vector<Triangle>&& triangles, int depth) : tris_(std::move(triangles)), depth_(depth) {}

  std::vector<Texture> textures;  // by material, for textured triangles
  bool textured = false;

  // Builds the solid octree; false when it would pass the cell limit.
  bool build() {
    int32_t size = int32_t(1) << depth_;
    cells_.reserve(1024);
    cells_.push_back(cellAt(0, 0, 0, size, -1));
    lists_.assign(size_t(depth_) + 2, {});
    // The root's list is the input in reverse order.
    for (size_t i = tris_.size(); i-- > 0;) lists_[0].push_back(int32_t(i));
    if (!split(0, 0)) return false;
    fillEnclosed();
    return true;
  }

  // Converts the cells below `cell` into Grid records hung from `grid`.
  // Every new block is stored in a reachable one before the next is made.
  bool toGrid(VmInstance* vm, int32_t cell, Value grid) {
    const Cell& c = cells_[cell];
    if (c.kind == FILLED) {
      gridSet(vm, grid, MAT, mkInt(c.colour));
      return true;
    }
    Value sons = heapAlloc(KIND_ARRAY, 8, vm);
    if (!sons) return false;
    gridSet(vm, grid, SONS, sons);
    for (int k = 0; k < 8; k++) {
      int32_t child = cells_[cell].first + k;
      if (cells_[child].kind == EMPTY) continue;
      Value g = heapAlloc(KIND_ARRAY, GRID_FIELDS, vm);
      if (!g) return false;
      storeSlot(g, vm, k, sons);
      if (!toGrid(vm, child, g)) return false;
    }
    return true;
  }
  CellKind rootKind() const { return cells_[0].kind; }

 private:
  Cell cellAt(int32_t x, int32_t y, int32_t z, int32_t edge, int32_t parent) {
    Cell c;
    c.x = x;
    c.y = y;
    c.z = z;
    c.edge = edge;
    c.parent = parent;
    return c;
  }

  // Cuts a cell whose triangles are lists_[level] (already filtered) and sets
  // its kind, bottom-up.
  bool split(int32_t cell, int level) {
    const std::vector<int32_t>& list = lists_[level];
    if (list.empty()) {
      cells_[cell].kind = EMPTY;
      return true;
    }
    if (cells_[cell].edge == 1) {
      makeFilled(cell, list.front());
      return true;
    }
    if (cells_.size() + 8 > MAX_OCTREE_CELLS) return false;
    int32_t first = int32_t(cells_.size());
    Cell parent = cells_[cell];
    int32_t half = parent.edge / 2;
    for (int k = 0; k < 8; k++)
      cells_.push_back(cellAt(parent.x + (k >> 2) * half, parent.y + ((k >> 1) & 1) * half, parent.z + (k & 1) * half,
                              half, cell));
    cells_[cell].first = first;
    int filled = 0, empty = 0;
    for (int k = 0; k < 8; k++) {
      const Cell& c = cells_[first + k];
      double lo[3] = {double(c.x), double(c.y), double(c.z)};
      std::vector<int32_t>& sub = lists_[level + 1];
      sub.clear();
      // Each level keeps its parent's triangles in reverse order.
      for (size_t i = list.size(); i-- > 0;)
        if (touches(tris_[list[i]], lo, half)) sub.push_back(list[i]);
      if (!split(first + k, level + 1)) return false;
      CellKind kind = cells_[first + k].kind;
      filled += kind == FILLED && cells_[first + k].first < 0;
      empty += kind == EMPTY;
    }
    if (empty == 8 || filled == 8) {
      makeFilled(cell, list.front());
      cells_[cell].first = -1;
    } else {
      cells_[cell].kind = INTERNAL;
    }
    return true;
  }

  void makeFilled(int32_t cell, int32_t triangle) {
    Cell& c = cells_[cell];
    c.kind = FILLED;
    c.first = -1;
    c.colour = textured ? sample(tris_[triangle], c) : tris_[triangle].colour;
  }

  // The texture colour under the cell's centre, seen from the triangle.
  int32_t sample(const Triangle& t, const Cell& c) const {
    int32_t m = t.colour;
    if (m < 0 || size_t(m) >= textures.size() || !textures[m].pixels) return WHITE;
    const Texture& tex = textures[m];
    double centre[3] = {c.x + c.edge / 2.0, c.y + c.edge / 2.0, c.z + c.edge / 2.0};
    double e1[3], e2[3], d[3];
    for (int a = 0; a < 3; a++) {
      e1[a] = t.v[1][a] - t.v[0][a];
      e2[a] = t.v[2][a] - t.v[0][a];
      d[a] = centre[a] - t.v[0][a];
    }
    auto dot = [](const double* p, const double* q) { return p[0] * q[0] + p[1] * q[1] + p[2] * q[2]; };
    double a11 = dot(e1, e1), a12 = dot(e1, e2), a22 = dot(e2, e2), b1 = dot(d, e1), b2 = dot(d, e2);
    double det = a11 * a22 - a12 * a12;
    double w1 = 0, w2 = 0;
    if (det != 0) {
      w1 = (b1 * a22 - b2 * a12) / det;
      w2 = (a11 * b2 - a12 * b1) / det;
    }
    // On an edge: the centre projected onto it, its parameter kept in [0, 1].
    auto onEdge = [&](int from, int to) {
      double e[3], p[3];
      for (int a = 0; a < 3; a++) {
        e[a] = t.v[to][a] - t.v[from][a];
        p[a] = centre[a] - t.v[from][a];
      }
      double len = dot(e, e);
      double s = len > 0 ? std::clamp(dot(p, e) / len, 0.0, 1.0) : 0.0;
      return std::array<double, 2>{t.uv[from][0] + s * (t.uv[to][0] - t.uv[from][0]),
                                   t.uv[from][1] + s * (t.uv[to][1] - t.uv[from][1])};
    };
    std::array<double, 2> uv;
    if (w2 < 0)
      uv = onEdge(0, 1);
    else if (w1 < 0)
      uv = onEdge(0, 2);
    else if (w1 + w2 > 1)
      uv = onEdge(1, 2);
    else
      for (int i = 0; i < 2; i++) uv[i] = (1 - w1 - w2) * t.uv[0][i] + w1 * t.uv[1][i] + w2 * t.uv[2][i];
    // A coordinate that is not a number reads as 0.
    for (double& u : uv)
      if (!std::isfinite(u)) u = 0;
    int64_t column = int64_t((uv[0] - std::floor(uv[0])) * tex.width);
    int64_t row = tex.height - 1 - int64_t((uv[1] - std::floor(uv[1])) * tex.height);
    column = std::clamp<int64_t>(column, 0, tex.width - 1);
    row = std::clamp<int64_t>(row, 0, tex.height - 1);
    uint32_t pixel;
    std::memcpy(&pixel, tex.pixels + row * tex.stride + 4 * column, 4);
    return int32_t(pixel & 0xF8F8F8);
  }

  // Calls visit(cell) for every leaf (empty or filled) whose cube holds the
  // coordinate `at` on axis a and overlaps the square [from, from + edge) on
  // the two other axes.
  template <class Visit>
  void leavesAcross(int32_t cell, int a, int32_t at, const int32_t from[3], int32_t edge, Visit& visit) const {
    const Cell& c = cells_[cell];
    const int32_t lo[3] = {c.x, c.y, c.z};
    if (at < lo[a] || at >= lo[a] + c.edge) return;
    for (int b = 0; b < 3; b++)
      if (b != a && (lo[b] >= from[b] + edge || lo[b] + c.edge <= from[b])) return;
    if (c.kind != INTERNAL) {
      visit(cell);
      return;
    }
    for (int k = 0; k < 8; k++) leavesAcross(c.first + k, a, at, from, edge, visit);
  }

  // Marks the empty space reachable from the cube's boundary, then fills the
  // rest with the colour of the neighbouring material.
  void fillEnclosed() {
    int32_t size = cells_[0].edge;
    std::vector<int32_t> queue;
    for (int32_t i = 0; i < int32_t(cells_.size()); i++) {
      const Cell& c = cells_[i];
      if (c.kind != EMPTY || isHidden(i)) continue;
      bool boundary = c.x == 0 || c.y == 0 || c.z == 0 || c.x + c.edge == size || c.y + c.edge == size ||
                      c.z + c.edge == size;
      if (boundary) {
        cells_[i].outside = true;
        queue.push_back(i);
      }
    }
    for (size_t q = 0; q < queue.size(); q++) {
      const Cell c = cells_[queue[q]];
      const int32_t lo[3] = {c.x, c.y, c.z};
      auto visit = [&](int32_t n) {
        if (cells_[n].kind == EMPTY && !cells_[n].outside) {
          cells_[n].outside = true;
          queue.push_back(n);
        }
      };
      for (int a = 0; a < 3; a++) {
        if (lo[a] > 0) leavesAcross(0, a, lo[a] - 1, lo, c.edge, visit);
        if (lo[a] + c.edge < size) leavesAcross(0, a, lo[a] + c.edge, lo, c.edge, visit);
      }
    }
    std::vector<int32_t> representative(cells_.size(), WHITE);
    representativeOf(0, representative);
    for (int32_t i = 1; i < int32_t(cells_.size()); i++) {
      Cell& c = cells_[i];
      if (c.kind == EMPTY && !c.outside && !isHidden(i)) {
        c.kind = FILLED;
        c.colour = representative[c.parent];
      }
    }
    mergeUniform(0);
  }

  // Cells below a filled cell were dropped when it merged its children.
  bool isHidden(int32_t cell) const {
    for (int32_t p = cells_[cell].parent; p >= 0; p = cells_[p].parent)
      if (cells_[p].kind != INTERNAL) return true;
    return false;
  }

  int32_t representativeOf(int32_t cell, std::vector<int32_t>& out) const {
    const Cell& c = cells_[cell];
    int32_t r = WHITE;
    if (c.kind == FILLED) {
      r = c.colour;
    } else if (c.kind == INTERNAL) {
      for (int k = 0; k < 8; k++) {
        int32_t child = representativeOf(c.first + k, out);
        if (cells_[c.first + k].kind != EMPTY) r = child;
      }
    }
    out[cell] = r;
    return r;
  }

  void mergeUniform(int32_t cell) {
    Cell& c = cells_[cell];
    if (c.kind != INTERNAL) return;
    bool uniform = true;
    for (int k = 0; k < 8; k++) {
      mergeUniform(c.first + k);
      const Cell& child = cells_[c.first + k];
      uniform = uniform && child.kind == FILLED && child.colour == cells_[c.first].colour;
    }
    if (uniform) {
      c.kind = FILLED;
      c.colour = cells_[c.first].colour;
    }
  }

  std::vector<Triangle> tris_;
  int depth_;
  std::vector<Cell> cells_;
  std::vector<std::vector<int32_t>> lists_;
};

void finishTriangle(Triangle* t) {
  for (int a = 0; a < 3; a++) {
    t->lo[a] = std::min({t->v[0][a], t->v[1][a], t->v[2][a]});
    t->hi[a] = std::max({t->v[0][a], t->v[1][a], t->v[2][a]});
  }
}

// Moves every vertex an eighth of a cell inward, so that faces lying on cell
// planes fall into one layer of cells.
void addMargin(std::vector<Triangle>& tris) {
  bool aligned = true;
  for (const Triangle& t : tris) {
    bool flat = false;
    for (int a = 0; a < 3; a++) flat |= t.v[0][a] == t.v[1][a] && t.v[0][a] == t.v[2][a];
    aligned &= flat;
  }
  if (aligned) {
    for (Triangle& t : tris) {
      double e1[3], e2[3], n[3], centroid[3];
      for (int a = 0; a < 3; a++) {
        e1[a] = t.v[1][a] - t.v[0][a];
        e2[a] = t.v[2][a] - t.v[0][a];
        centroid[a] = (t.v[0][a] + t.v[1][a] + t.v[2][a]) / 3;
      }
      n[0] = e1[1] * e2[2] - e1[2] * e2[1];
      n[1] = e1[2] * e2[0] - e1[0] * e2[2];
      n[2] = e1[0] * e2[1] - e1[1] * e2[0];
      auto normalise = [](double* v) {
        double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
        if (len > 0)
          for (int a = 0; a < 3; a++) v[a] /= len;
      };
      normalise(n);
      for (auto& v : t.v) {
        double in[3] = {centroid[0] - v[0], centroid[1] - v[1], centroid[2] - v[2]};
        normalise(in);
        for (int a = 0; a < 3; a++) v[a] += (in[a] - n[a]) / 8;
      }
      finishTriangle(&t);
    }
    return;
  }
  double lo[3], hi[3];
  for (int a = 0; a < 3; a++) {
    lo[a] = INFINITY;
    hi[a] = -INFINITY;
    for (const Triangle& t : tris) {
      lo[a] = std::min(lo[a], t.lo[a]);
      hi[a] = std::max(hi[a], t.hi[a]);
    }
  }
  for (Triangle& t : tris) {
    for (auto& v : t.v)
      for (int a = 0; a < 3; a++)
        if (hi[a] > lo[a]) v[a] = lo[a] + 0.125 + (v[a] - lo[a]) * (hi[a] - lo[a] - 0.25) / (hi[a] - lo[a]);
    finishTriangle(&t);
  }
}

// The octree as a Grid, or nil.
int finish(NativeArgs& arg, OctreeBuilder& builder) {
  if (!builder.build() || builder.rootKind() == EMPTY) return arg.retNil();
  Value root = arg.newArray(GRID_FIELDS);
  if (!root || !builder.toGrid(arg.vm(), 0, root)) return arg.retNil();
  return arg.ret(root);
}

}  // namespace

int meshOctoization(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 4);
  FloatsRef points = floatsArg(arg, 0);
  Value triangles = arg.ref(0);
  if (!points || stringLength(arg.vm(), triangles) % 36 != 0) return arg.retNil();
  int64_t n = points.count / 9;
  StrArg attributes = arg.str(1);
  if (!arg.isNil(1) && (!attributes || attributes.length != 2 * n)) return arg.retNil();
  int32_t fallback = arg.i(2) == 0 ? WHITE : arg.i(2);
  int depth = std::clamp(arg.i(3), 0, MAX_OCTREE_DEPTH);
  double scale = std::ldexp(1.0, depth);

  std::vector<Triangle> tris(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    Triangle& t = tris[i];
    for (int v = 0; v < 3; v++)
      for (int a = 0; a < 3; a++) t.v[v][a] = double(points.data[9 * i + 3 * v + a]) * scale;
    if (attributes) {
      uint32_t w = uint8_t(attributes.bytes[2 * i]) | uint8_t(attributes.bytes[2 * i + 1]) << 8;
      t.colour = int32_t(((w & 0x1F) | (((w & 0x3E0) | ((w & 0x7C00) << 3)) << 3)) * 8);
    } else {
      t.colour = fallback;
    }
    finishTriangle(&t);
  }
  addMargin(tris);
  OctreeBuilder builder(std::move(tris), depth);
  return finish(arg, builder);
}

int objOctoization(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 5);
  FloatsRef positions = floatsArg(arg, 0);
  FloatsRef uvs = floatsArg(arg, 1);
  FloatsRef corners = floatsArg(arg, 2);
  if (!positions || !uvs || !corners) return arg.retNil();
  int depth = std::clamp(arg.i(4), 0, MAX_OCTREE_DEPTH);
  double scale = std::ldexp(1.0, depth);
  VmInstance* vm = arg.vm();

  const int32_t* ints = reinterpret_cast<const int32_t*>(corners.data);
  int64_t n = corners.count / 7;
  int64_t vertices = positions.count / 3, coords = uvs.count / 2;
  std::vector<Triangle> tris(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; i++) {
    Triangle& t = tris[i];
    const int32_t* k = ints + 7 * i;
    for (int v = 0; v < 3; v++) {
      int32_t p = k[2 * v], q = k[2 * v + 1];
      // A triangle from elsewhere may point anywhere: refused, not followed.
      if (p < 0 || p >= vertices || q < 0 || q >= coords) return arg.retNil();
      for (int a = 0; a < 3; a++) t.v[v][a] = double(positions.data[3 * p + a]) * scale;
      t.uv[v][0] = uvs.data[2 * q];
      t.uv[v][1] = uvs.data[2 * q + 1];
    }
    t.colour = k[6];
    finishTriangle(&t);
  }
  OctreeBuilder builder(std::move(tris), depth);
  builder.textured = true;
  // The texture table is read once; bitmaps stay alive as the table is an argument.
  Value table = arg.array(3);
  if (table) {
    uint32_t count = blockLength(vm, table);
    builder.textures.resize(count);
    for (uint32_t m = 0; m < count; m++) {
      const Bitmap* b = static_cast<const Bitmap*>(foreignHost(vm, arraySlots(vm, table)[m], BITMAP_TYPE));
      // A bitmap without pixels has no colour to give.
      if (b && b->pixels && b->width > 0 && b->height > 0)
        builder.textures[m] = {b->pixels, b->width, b->height, b->stride};
    }
  }
  return finish(arg, builder);
}

int meshRange(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  FloatsRef points = floatsArg(arg, 0);
  if (!points || stringLength(arg.vm(), arg.ref(0)) % 12 != 0) return arg.retNil();
  float lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  for (int32_t i = 0; i + 2 < points.count; i += 3)
    for (int a = 0; a < 3; a++) {
      float v = points.data[i + a];
      if (i == 0 || v < lo[a]) lo[a] = v;
      if (i == 0 || v > hi[a]) hi[a] = v;
    }
  for (int a = 0; a < 3; a++) {
    arg.keep(mkFloat(lo[a]));
    arg.keep(mkFloat(hi[a]));
  }
  return arg.retTuple(6);
}

}  // namespace velta::mesh
