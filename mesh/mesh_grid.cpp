// Walks over voxel grids: resampling through a linear map, the neighbour
// graph of leaves, flood marking over that graph, and the search for spots
// where the surface is not a manifold.
#include <algorithm>
#include <cmath>

#include "mesh/mesh_internal.hpp"
#include "runtime/collector.hpp"

namespace velta::mesh {

namespace {

// Levels a resampled tree may have below its root, and the cells it may
// resolve: the cells to resolve grow about fourfold per level, and a tree
// past these bounds would exhaust memory; it gives nil instead.
constexpr int MAX_SAMPLE_DEPTH = 20;
constexpr int64_t MAX_SAMPLE_CELLS = int64_t(1) << 24;

// Runs n collector steps, as the walkers that allocate many blocks do.
void collectorSteps(VmInstance* vm, int n) {
  while (n-- > 0) gcStep(1, vm);
}

// ---- resampling ----------------------------------------------------------------

struct Sampler {
  VmInstance* vm;
  ExecContext* ctx;
  Value source;
  double size;
  double minHalf;
  double axes[3][3];  // images of the target's x, y and z axes
  int64_t resolved = 0;

  // The source cell holding the point: its lower corner, edge and value
  // (a leaf, or nil for empty space).
  Value cellAt(const double point[3], double lo[3], double* edge) const {
    Value cell = source;
    *edge = size;
    bool outside = false;
    for (int a = 0; a < 3; a++) {
      if (point[a] < 0) {
        lo[a] = -size;
        outside = true;
      } else if (point[a] >= size) {
        lo[a] = size;
        outside = true;
      } else {
        lo[a] = 0;
      }
    }
    if (outside) return NIL;
    for (int depth = 0; gridKind(vm, cell) == GRID_INTERNAL; depth++) {
      // A cyclic or very deep tree: what lies beyond the limit is empty.
      if (depth >= MAX_GRID_DEPTH) return NIL;
      double half = *edge / 2;
      int k = 0;
      for (int a = 0; a < 3; a++)
        if (point[a] >= lo[a] + half) {
          k |= axisBit(a);
          lo[a] += half;
        }
      cell = gridSon(vm, gridSons(vm, cell), k);
      *edge = half;
    }
    return gridKind(vm, cell) == GRID_LEAF ? cell : NIL;
  }

  // A new leaf with the colour word, kept on the stack; 0 when memory is short.
  Value leaf(Value mat) {
    Value g = heapAlloc(KIND_ARRAY, GRID_FIELDS, vm);
    if (!g) return 0;
    storeSlot(mat, vm, MAT, g);
    vmPush(ctx, g);
    return g;
  }

  // Resolves the target cell centred at m with half-edge h and pushes its
  // value (nil, a leaf, or an internal cell). False when memory ran out.
  bool resolve(const double m[3], double h, int depth) {
    if (++resolved > MAX_SAMPLE_CELLS) return false;
    double point[3] = {std::floor(m[0]), std::floor(m[1]), std::floor(m[2])};
    double lo[3], edge;
    Value cell = cellAt(point, lo, &edge);
    bool within = true;
    for (int a = 0; a < 3 && within; a++) {
      double reach = h * (std::fabs(axes[0][a]) + std::fabs(axes[1][a]) + std::fabs(axes[2][a]));
      within = m[a] - reach >= lo[a] && m[a] + reach <= lo[a] + edge;
    }
    if (h <= minHalf || within || depth >= MAX_SAMPLE_DEPTH || !(h > 0)) {
      if (cell == NIL) {
        vmPush(ctx, NIL);
        return true;
      }
      return leaf(gridField(vm, cell, MAT)) != 0;
    }
    int base = ctx->sp;
    double q = h / 2;
    for (int k = 0; k < 8; k++) {
      double c[3];
      for (int a = 0; a < 3; a++) {
        c[a] = m[a];
        for (int i = 0; i < 3; i++) c[a] += q * ((k & axisBit(i)) ? 1 : -1) * axes[i][a];
      }
      if (!resolve(c, q, depth + 1)) return false;
    }
    Value* kids = &vmSlot(ctx, base + 1);
    bool allNil = true, sameLeaf = true;
    for (int k = 0; k < 8; k++) {
      allNil = allNil && kids[k] == NIL;
      sameLeaf = sameLeaf && kids[k] != NIL && gridKind(vm, kids[k]) == GRID_LEAF &&
                 gridField(vm, kids[k], MAT) == gridField(vm, kids[0], MAT);
    }
    if (allNil || sameLeaf) {
      Value mat = sameLeaf ? gridField(vm, kids[0], MAT) : NIL;
      vmDrop(ctx, 8);
      if (allNil) {
        vmPush(ctx, NIL);
        return true;
      }
      return leaf(mat) != 0;
    }
    Value sons = vmMakeTuple(ctx, 8);  // the children become the sons table
    if (!sons) return false;
    Value g = heapAlloc(KIND_ARRAY, GRID_FIELDS, vm);
    if (!g) return false;
    storeSlot(sons, vm, SONS, g);
    storeSlot(g, vm, ctx->sp, ctx->stack);
    return true;
  }
};

// ---- the neighbour graph --------------------------------------------------------

struct GraphBuilder {
  VmInstance* vm;
  WalkBudget budget{vm};
  bool failed = false;

  // Puts every leaf of n's subtree that touches face J of a leaf at the
  // front of the leaf's neighbour list.
  void addTouching(Value leaf, Value n, int J, int depth) {
    GridKind kind = gridKind(vm, n);
    if (kind == GRID_EMPTY || failed || !budget.spend()) return;
    if (kind == GRID_INTERNAL) {
      if (depth >= MAX_GRID_DEPTH) return;
      Value sons = gridSons(vm, n);
      int a = J % 3;
      int nearBit = J >= 3 ? 0 : axisBit(a);
      for (int k = 0; k < 8; k++)
        if ((k & axisBit(a)) == nearBit) addTouching(leaf, gridSon(vm, sons, k), J, depth + 1);
      return;
    }
    Value cell = heapAlloc(KIND_ARRAY, 2, vm);
    if (!cell) {
      failed = true;
      return;
    }
    storeSlot(n, vm, 0, cell);
    storeSlot(gridField(vm, leaf, NEXT), vm, 1, cell);
    gridSet(vm, leaf, NEXT, cell);
  }

  void walk(Value cell, const int32_t p[3], int32_t s, const Value nb[6], int depth) {
    GridKind kind = gridKind(vm, cell);
    if (kind == GRID_EMPTY || failed || !budget.spend()) return;
    if (kind == GRID_LEAF) {
      gridSet(vm, cell, XG, mkInt(p[0]));
      gridSet(vm, cell, YG, mkInt(p[1]));
      gridSet(vm, cell, ZG, mkInt(p[2]));
      gridSet(vm, cell, WG, mkInt(s));
      gridSet(vm, cell, NEXT, NIL);
      gridSet(vm, cell, TAG, mkInt(0));
      for (int J = 0; J < 6; J++) addTouching(cell, nb[J], J, 0);
      collectorSteps(vm, 10);
      return;
    }
    if (depth >= MAX_GRID_DEPTH) return;
    Value sons = gridSons(vm, cell);
    int32_t half = s / 2;
    for (int k = 0; k < 8; k++) {
      int32_t q[3] = {p[0] + ((k >> 2) & 1) * half, p[1] + ((k >> 1) & 1) * half, p[2] + (k & 1) * half};
      Value around[6];
      for (int J = 0; J < 6; J++) around[J] = childNeighbour(vm, sons, k, J, nb[J]);
      walk(gridSon(vm, sons, k), q, half, around, depth + 1);
    }
  }
};

// ---- non-manifold spots ---------------------------------------------------------

struct ManifoldSearch {
  VmInstance* vm;
  ListBuilder* boxes;
  ExecContext* ctx_;
  WalkBudget budget{vm};

  bool report(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1) {
    int32_t v[6] = {x0, y0, z0, x1, y1, z1};
    for (int32_t c : v) vmPush(ctx_, mkInt(c));
    Value t = vmMakeTuple(ctx_, 6);
    if (!t) return false;
    bool ok = boxes->append(t);
    vmDrop(ctx_, 1);
    return ok;
  }

  // The eight cells of edge g meeting at V (numbered like children).
  bool group(const Value cells[8], const int32_t V[3], int32_t g, int depth) {
    if (!budget.spend()) return true;
    bool split = false;
    for (int i = 0; i < 8; i++) split |= gridKind(vm, cells[i]) == GRID_INTERNAL;
    // Cells below one unit, or past the depth limit, count as filled.
    if (split && g >= 2 && depth < MAX_GRID_DEPTH) {
      int32_t h = g / 2;
      for (int k = 0; k < 8; k++) {
        Value sub[8];
        int32_t W[3];
        for (int a = 0; a < 3; a++) W[a] = V[a] - h + ((k & axisBit(a)) ? h : 0);
        for (int j = 0; j < 8; j++) {
          int cell = 0, child = 0;
          for (int a = 0; a < 3; a++) {
            int at = ((k & axisBit(a)) ? 1 : 0) + ((j & axisBit(a)) ? 1 : 0);
            if (at >> 1) cell |= axisBit(a);
            if (at & 1) child |= axisBit(a);
          }
          Value c = cells[cell];
          Value sons = gridSons(vm, c);
          sub[j] = sons ? gridSon(vm, sons, child) : c;
        }
        if (!group(sub, W, h, depth + 1)) return false;
      }
      return true;
    }
    bool filled[8];
    for (int i = 0; i < 8; i++) filled[i] = gridKind(vm, cells[i]) != GRID_EMPTY;
    int32_t w = g >= 16 ? g / 16 : 1;
    int count = 0;
    for (bool f : filled) count += f;
    static constexpr int OPPOSITE[4][2] = {{0, 7}, {1, 6}, {2, 5}, {3, 4}};
    if (count == 2)
      for (const auto& o : OPPOSITE)
        if (filled[o[0]] && filled[o[1]] && !report(V[0] - w, V[1] - w, V[2] - w, V[0] + w, V[1] + w, V[2] + w))
          return false;
    // Two cells of a half meeting only along an edge: [a, d] against [b, c].
    auto crossed = [&](int a, int b, int c, int d) {
      return (filled[a] && filled[d] && !filled[b] && !filled[c]) ||
             (!filled[a] && !filled[d] && filled[b] && filled[c]);
    };
    if (crossed(0, 1, 2, 3) && !report(V[0] - g, V[1] - w, V[2] - w, V[0], V[1] + w, V[2] + w)) return false;
    if (crossed(0, 1, 4, 5) && !report(V[0] - w, V[1] - g, V[2] - w, V[0] + w, V[1], V[2] + w)) return false;
    if (crossed(0, 2, 4, 6) && !report(V[0] - w, V[1] - w, V[2] - g, V[0] + w, V[1] + w, V[2])) return false;
    return true;
  }
};

}  // namespace

int gridSampler(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 8);
  VmInstance* vm = arg.vm();
  Value matrix = arg.array(6);
  if (!matrix || blockLength(vm, matrix) != 16) return arg.retNil();
  Sampler s{vm, ctx, arg[5], double(arg.i(7)), arg.f(4), {}};
  const Value* m = arraySlots(vm, matrix);
  for (int r = 0; r < 3; r++)
    for (int c = 0; c < 3; c++) s.axes[r][c] = floatOf(m[4 * r + c]);
  double centre[3] = {arg.f(0), arg.f(1), arg.f(2)};
  if (!s.resolve(centre, arg.f(3), 0)) return arg.retNil();
  return arg.ret(vmTop(ctx));
}

int gridBuildGeometryNative(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  GraphBuilder graph{arg.vm()};
  const int32_t origin[3] = {0, 0, 0};
  const Value outside[6] = {NIL, NIL, NIL, NIL, NIL, NIL};
  graph.walk(arg[0], origin, arg.i(1), outside, 0);
  return arg.retInt(0);
}

int gridMarkNative(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  VmInstance* vm = arg.vm();
  Value start = arg[0];
  Value boxTab = arg.array(3);
  if (start == NIL || !boxTab || blockLength(vm, boxTab) < 6) return arg.retNil();
  int32_t box[6];
  for (int i = 0; i < 6; i++) box[i] = intOf(arraySlots(vm, boxTab)[i]);
  Value tag = arg[1];
  bool byColour = !arg.isNil(2) && arg.i(2) != 0;
  bool outer = !arg.isNil(4) && arg.i(4) != 0;
  int64_t limit = arg.i(5);
  Value colour = gridField(vm, start, MAT);

  // Every leaf in the work list is reachable from the start through the
  // neighbour lists, which nothing changes while the native runs.
  std::vector<Value> work{start};
  int32_t count = 0;
  while (!work.empty()) {
    Value leaf = work.back();
    work.pop_back();
    // A record without a tag slot could never be marked: it is skipped.
    if (!isGrid(vm, leaf) || blockLength(vm, leaf) <= uint32_t(TAG)) continue;
    if (gridField(vm, leaf, TAG) == tag) continue;
    if (byColour && colour != NIL && gridField(vm, leaf, MAT) != colour) continue;
    int64_t lo[3], hi[3];
    for (int a = 0; a < 3; a++) {
      lo[a] = intOf(gridField(vm, leaf, XG + a));
      hi[a] = lo[a] + intOf(gridField(vm, leaf, WG));
    }
    bool skip = false;
    if (outer) {
      bool inside = true;
      for (int a = 0; a < 3; a++) {
        inside = inside && lo[a] >= box[2 * a] && hi[a] <= box[2 * a + 1];
        skip = skip || lo[a] >= limit || hi[a] <= 0;
      }
      skip = skip || inside;
    } else {
      for (int a = 0; a < 3; a++) skip = skip || std::min<int64_t>(hi[a], box[2 * a + 1]) <= std::max<int64_t>(lo[a], box[2 * a]);
    }
    if (skip) continue;
    gridSet(vm, leaf, TAG, tag);
    count++;
    // A list longer than the heap has cells is a cycle: the walk ends there.
    int64_t cells = 0;
    for (Value l = gridField(vm, leaf, NEXT); isCell(vm, l) && cells <= vm->blockCount; l = cellTail(vm, l), cells++) {
      work.push_back(cellHead(vm, l));
      collectorSteps(vm, 10);
    }
  }
  return arg.retInt(count);
}

int gridManifoldNative(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  Value grid = arg[0];
  if (grid == NIL) return arg.retNil();
  int32_t size = arg.i(1);
  ListBuilder boxes(ctx);
  ManifoldSearch search{arg.vm(), &boxes, ctx};
  Value cells[8] = {grid, NIL, NIL, NIL, NIL, NIL, NIL, NIL};
  const int32_t V[3] = {size, size, size};
  if (!search.group(cells, V, size, 0)) return arg.retNil();
  return arg.ret(boxes.list());
}

}  // namespace velta::mesh
