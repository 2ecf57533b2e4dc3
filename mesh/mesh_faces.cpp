// The writers' common pipeline. A face list drawn for OpenGL is a run of
// axis-aligned rectangles on an integer grid; coplanar rectangles of one
// colour that share a whole side are merged (small ones first), corners are
// welded through an octree, and each rectangle becomes one quad, two
// triangles, or a fan round its centre that takes in every welded vertex on
// its sides, so that no T-junction is left.
#include "mesh/mesh_faces.hpp"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <unordered_map>

namespace velta::mesh {

namespace {

// Which coordinate the second and fourth corners take from the far corner.
constexpr int SECOND_FROM_FAR[6] = {1, 2, 0, 2, 0, 1};
constexpr int FOURTH_FROM_FAR[6] = {2, 0, 1, 1, 2, 0};

// Coordinates beyond this are clamped: sums and spans stay in 32 bits.
constexpr int32_t COORD_LIMIT = 1 << 29;

struct Rect {
  int32_t lo[3];  // first vertex
  int32_t hi[3];  // third vertex, the far corner
  uint32_t colour;
  int32_t dir;
  bool consumed = false;
  bool ordered() const { return lo[0] <= hi[0] && lo[1] <= hi[1] && lo[2] <= hi[2]; }
};

int32_t clampCoord(float f) { return std::clamp(truncToInt32(f), -COORD_LIMIT, COORD_LIMIT); }

// Side chains of the merge: every rectangle is entered under each of its four
// sides (again after it grows); entries whose rectangle has since changed or
// been consumed are skipped when looked up.
class SideIndex {
 public:
  explicit SideIndex(size_t rects) {
    // Chains stay short: about one entry for every two heads.
    size_t n = 1024;
    while (n < 8 * rects && n < (size_t(1) << 23)) n <<= 1;
    heads_.assign(n, -1);
    mask_ = n - 1;
    nodes_.reserve(6 * rects);
  }
  // side: axis * 2 + (0 for the low side, 1 for the high side).
  static uint64_t key(const Rect& r, int side, int32_t at, int32_t from, int32_t to) {
    int normal = r.dir % 3;
    uint64_t h = 0x9E3779B97F4A7C15ull;
    auto mix = [&h](uint64_t v) { h = (h ^ v) * 0xFF51AFD7ED558CCDull; h ^= h >> 29; };
    mix(uint64_t(r.dir) << 8 | uint64_t(side));
    mix(uint32_t(r.lo[normal]));
    mix(r.colour);
    mix(uint32_t(at));
    mix(uint64_t(uint32_t(from)) << 32 | uint32_t(to));
    return h;
  }
  void insert(const std::vector<Rect>& rects, int32_t index) {
    const Rect& r = rects[index];
    int normal = r.dir % 3;
    for (int a = 0; a < 3; a++) {
      if (a == normal) continue;
      int b = 3 - normal - a;
      add(key(r, 2 * a, r.lo[a], r.lo[b], r.hi[b]), index);
      add(key(r, 2 * a + 1, r.hi[a], r.lo[b], r.hi[b]), index);
    }
  }
  // A rectangle that continues `cur` across its side along axis a (high
  // side when `high`), or -1.
  int32_t find(const std::vector<Rect>& rects, int32_t cur, int a, bool high) const {
    const Rect& r = rects[cur];
    int normal = r.dir % 3;
    int b = 3 - normal - a;
    int32_t at = high ? r.hi[a] : r.lo[a];
    uint64_t k = key(r, 2 * a + (high ? 0 : 1), at, r.lo[b], r.hi[b]);
    for (int32_t e = heads_[k & mask_]; e >= 0; e = nodes_[e].next) {
      if (nodes_[e].key != k) continue;
      int32_t i = nodes_[e].rect;
      const Rect& c = rects[i];
      if (i == cur || c.consumed || c.dir != r.dir || c.colour != r.colour || !c.ordered()) continue;
      if (c.lo[normal] != r.lo[normal] || c.lo[b] != r.lo[b] || c.hi[b] != r.hi[b]) continue;
      if ((high ? c.lo[a] : c.hi[a]) != at) continue;
      return i;
    }
    return -1;
  }

 private:
  struct Node {
    uint64_t key;
    int32_t rect;
    int32_t next;
  };
  void add(uint64_t k, int32_t rect) {
    nodes_.push_back({k, rect, heads_[k & mask_]});
    heads_[k & mask_] = int32_t(nodes_.size() - 1);
  }
  std::vector<int32_t> heads_;
  std::vector<Node> nodes_;
  size_t mask_;
};

// Welding octree over coordinates offset to start at 0: each level picks a
// child by one bit of x, y and z (child 4x + 2y + z); below bit 0 the slot
// holds a vertex number.
class WeldTree {
 public:
  WeldTree(int top, const int32_t origin[3]) : top_(top) {
    for (int a = 0; a < 3; a++) origin_[a] = origin[a];
    nodes_.push_back(empty());
  }
  // The vertex at p, made (numbered next) when new.
  int32_t weld(const int32_t p[3], std::vector<int32_t>* vertices) {
    uint32_t q[3];
    offset(p, q);
    int32_t node = 0;
    for (int bit = top_; bit >= 0; bit--) {
      int k = childAt(q, bit);
      int32_t& slot = nodes_[node][k];
      if (bit == 0) {
        if (slot < 0) {
          slot = int32_t(vertices->size() / 3);
          for (int a = 0; a < 3; a++) vertices->push_back(2 * p[a]);
        }
        return slot;
      }
      if (slot < 0) {
        slot = int32_t(nodes_.size());
        nodes_.push_back(empty());  // may move nodes_: the reference is not used again
      }
      node = nodes_[node][k];
    }
    return -1;
  }
  size_t nodeCount() const { return nodes_.size(); }
  // Calls visit(vertex) for every welded vertex in the box [from, to], in
  // ascending or descending child order. Each node entered costs one from
  // `budget`; false when it ran out (the walk stops part way).
  template <class Visit>
  bool walk(const int32_t from[3], const int32_t to[3], bool ascending, int64_t* budget, Visit&& visit) const {
    uint32_t lo[3], hi[3];
    offset(from, lo);
    offset(to, hi);
    walkNode(0, top_, 0, 0, 0, lo, hi, ascending, budget, visit);
    return *budget >= 0;
  }

 private:
  using Node = std::array<int32_t, 8>;
  static Node empty() {
    Node n;
    n.fill(-1);
    return n;
  }
  static int childAt(const uint32_t q[3], int bit) {
    return int((q[0] >> bit) & 1) << 2 | int((q[1] >> bit) & 1) << 1 | int((q[2] >> bit) & 1);
  }
  void offset(const int32_t p[3], uint32_t q[3]) const {
    for (int a = 0; a < 3; a++) q[a] = uint32_t(int64_t(p[a]) - origin_[a]);
  }
  template <class Visit>
  void walkNode(int32_t node, int bit, uint32_t x, uint32_t y, uint32_t z, const uint32_t lo[3],
                const uint32_t hi[3], bool ascending, int64_t* budget, Visit& visit) const {
    if (--*budget < 0) return;
    uint32_t half = uint32_t(1) << bit;
    for (int i = 0; i < 8; i++) {
      int k = ascending ? i : 7 - i;
      int32_t child = nodes_[node][k];
      if (child < 0) continue;
      uint32_t base[3] = {x + ((k >> 2) & 1) * half, y + ((k >> 1) & 1) * half, z + (k & 1) * half};
      bool inside = true;
      for (int a = 0; a < 3 && inside; a++) {
        uint64_t end = uint64_t(base[a]) + (bit == 0 ? 0 : half - 1);
        inside = end >= lo[a] && base[a] <= hi[a];
      }
      if (!inside) continue;
      if (bit == 0)
        visit(child);
      else
        walkNode(child, bit - 1, base[0], base[1], base[2], lo, hi, ascending, budget, visit);
      if (*budget < 0) return;
    }
  }

  int top_;
  int64_t origin_[3];
  std::vector<Node> nodes_;
};

int sizeClass(const Rect& r, int depth) {
  int32_t largest = 0;
  for (int a = 0; a < 3; a++) largest = std::max(largest, std::abs(r.hi[a] - r.lo[a]));
  int j = 0;
  while (j < 31 && (int64_t(2) << j) <= largest) j++;
  return std::min(j, depth);
}

}  // namespace

bool readFaceInput(const NativeArgs& arg, FaceInput* in) {
  in->floats = floatsArg(arg, 1);
  Value groups = arg.array(2);
  if (!in->floats || !groups || blockLength(arg.vm(), groups) < 7) return false;
  const Value* b = arraySlots(arg.vm(), groups);
  for (int k = 0; k < 7; k++) in->bounds[k] = std::clamp<int64_t>(intOf(b[k]), 0, in->floats.count);
  in->depth = std::clamp(arg.i(0), 0, 30);
  in->stride = arg.i(4) <= 0 ? 3 : arg.i(4);
  return true;
}

bool buildMeshFaces(const FaceInput& in, bool quads, bool fan, MeshFaces* out) {
  // 1. Rectangles, direction by direction.
  std::vector<Rect> rects;
  const float* f = in.floats.data;
  int64_t stride = in.stride;
  int32_t lowest[3] = {0, 0, 0}, highest = 0;
  for (int k = 0; k < 6; k++) {
    int64_t end = in.bounds[k + 1];
    for (int64_t i = in.bounds[k]; i < end; i += 6 * stride) {
      if (i + 2 * stride + 2 >= in.floats.count || (stride >= 6 && i + 5 >= in.floats.count)) break;
      Rect r;
      for (int a = 0; a < 3; a++) {
        r.lo[a] = clampCoord(f[i + a]);
        r.hi[a] = clampCoord(f[i + 2 * stride + a]);
        lowest[a] = std::min({lowest[a], r.lo[a], r.hi[a]});
        highest = std::max({highest, r.lo[a], r.hi[a]});
      }
      if (stride >= 6) {
        float c = f[i + 3] * 255.0f * 65536.0f + f[i + 4] * 255.0f * 256.0f + f[i + 5] * 255.0f;
        r.colour = uint32_t(truncToInt32(c));
      } else {
        r.colour = 0;
      }
      r.dir = k;
      rects.push_back(r);
    }
  }
  // Depth large enough for every coordinate, measured from the lowest one.
  int depth = in.depth;
  int64_t span = int64_t(highest) - std::min({lowest[0], lowest[1], lowest[2]});
  while (depth < 31 && (int64_t(2) << depth) <= span) depth++;

  // 2. Merge, small rectangles first.
  std::vector<std::vector<int32_t>> buckets(size_t(6) * (depth + 1));
  SideIndex sides(rects.size());
  for (int32_t i = 0; i < int32_t(rects.size()); i++) {
    buckets[size_t(rects[i].dir) * (depth + 1) + sizeClass(rects[i], depth)].push_back(i);
    sides.insert(rects, i);
  }
  std::vector<int32_t> produced;
  for (auto& bucket : buckets) {
    for (size_t n = bucket.size(); n-- > 0;) {
      int32_t cur = bucket[n];
      Rect& r = rects[cur];
      if (r.consumed) continue;
      int normal = r.dir % 3;
      bool grew = r.ordered();
      while (grew) {
        grew = false;
        for (int a = 0; a < 3 && !grew; a++) {
          if (a == normal) continue;
          for (int high = 1; high >= 0 && !grew; high--) {
            int32_t other = sides.find(rects, cur, a, high != 0);
            if (other < 0) continue;
            rects[other].consumed = true;
            for (int c = 0; c < 3; c++) {
              r.lo[c] = std::min(r.lo[c], rects[other].lo[c]);
              r.hi[c] = std::max(r.hi[c], rects[other].hi[c]);
            }
            sides.insert(rects, cur);
            grew = true;
          }
        }
      }
      produced.push_back(cur);
    }
  }
  std::vector<int32_t> order;  // the merged rectangles, first produced first
  for (int32_t i : produced)
    if (!rects[i].consumed) order.push_back(i);

  // 3. Corners and materials, newest first.
  std::vector<std::array<int32_t, 12>> corners(rects.size());
  std::vector<int32_t> material(rects.size());
  std::unordered_map<uint32_t, int32_t> byColour;
  for (size_t n = order.size(); n-- > 0;) {
    int32_t i = order[n];
    const Rect& r = rects[i];
    auto& c = corners[i];
    for (int a = 0; a < 3; a++) {
      c[a] = r.lo[a];
      c[3 + a] = r.lo[a];
      c[6 + a] = r.hi[a];
      c[9 + a] = r.lo[a];
    }
    c[3 + SECOND_FROM_FAR[r.dir]] = r.hi[SECOND_FROM_FAR[r.dir]];
    c[9 + FOURTH_FROM_FAR[r.dir]] = r.hi[FOURTH_FROM_FAR[r.dir]];
    auto [it, fresh] = byColour.try_emplace(r.colour, int32_t(out->materials.size()));
    if (fresh) out->materials.push_back(r.colour & 0xFFFFFF);
    material[i] = it->second;
  }

  // 4. Weld, first merged first.
  int32_t origin[3] = {lowest[0], lowest[1], lowest[2]};
  WeldTree tree(depth, origin);
  std::vector<std::array<int32_t, 4>> ids(rects.size());
  for (int32_t i : order)
    for (int c = 0; c < 4; c++) ids[i][c] = tree.weld(&corners[i][3 * c], &out->vertices);

  // 5 and 6. Faces. On a surface, rectangles do not overlap: a vertex lies on
  // the sides of a few rectangles at most, and few sides pass through any
  // node of the tree, so the walks cost about four descents a rectangle and
  // the fans add a few faces a vertex. Rectangles stacked on each other (not
  // a surface) would put every vertex of a line into the fan of every
  // rectangle along it: faces and time quadratic in the input. Past these
  // bounds (several times what surfaces need) they are refused.
  int64_t rectCount = int64_t(order.size());
  int64_t budget = 16 * rectCount * (depth + 2) + 64 * int64_t(tree.nodeCount());
  size_t faceLimit = size_t(8 * rectCount) + 32 * (out->vertices.size() / 3);
  auto add = [out](int32_t a, int32_t b, int32_t c, int32_t d, int32_t m, int32_t dir) {
    out->faces.push_back({{a, b, c, d}, m, dir});
  };
  for (int32_t i : order) {
    const auto& c = corners[i];
    const auto& id = ids[i];
    int32_t m = material[i], dir = rects[i].dir;
    if (fan) {
      // The centre is rounded down to the grid, except across a width of
      // one, where that would put it on a side and make flat triangles.
      int32_t centre = int32_t(out->vertices.size() / 3);
      for (int a = 0; a < 3; a++) {
        int32_t sum = c[3 + a] + c[9 + a];
        bool unit = std::abs(rects[i].hi[a] - rects[i].lo[a]) == 1;
        out->vertices.push_back(unit ? sum : 2 * (sum >> 1));
      }
      size_t first = out->faces.size();
      for (int e = 0; e < 4; e++) {
        const int32_t* s = &c[3 * e];
        const int32_t* t = &c[3 * ((e + 1) % 4)];
        int32_t lo[3], hi[3];
        for (int a = 0; a < 3; a++) {
          lo[a] = std::min(s[a], t[a]);
          hi[a] = std::max(s[a], t[a]);
        }
        bool ascending = int64_t(t[0]) + t[1] + t[2] > int64_t(s[0]) + s[1] + s[2];
        int32_t previous = -1;
        bool within = tree.walk(lo, hi, ascending, &budget, [&](int32_t v) {
          if (previous >= 0) add(previous, v, centre, -1, m, dir);
          previous = v;
        });
        if (!within || out->faces.size() > faceLimit) {
          out->faces.clear();
          out->vertices.clear();
          return false;
        }
      }
      if (out->faces.size() - first != 4) continue;
      // No vertex between the corners: the plain rectangle will do.
      out->faces.resize(first);
      out->vertices.resize(out->vertices.size() - 3);
    }
    if (quads) {
      add(id[0], id[1], id[2], id[3], m, dir);
    } else {
      add(id[0], id[1], id[2], -1, m, dir);
      add(id[0], id[2], id[3], -1, m, dir);
    }
  }
  return true;
}

}  // namespace velta::mesh
