// Face lists of a voxel grid for drawing and export: the visible faces of
// every leaf, cut by a clip box into the closed surfaces of the model's part
// inside the box and of the part outside it, cached per leaf so that an
// unchanged model is only copied.
#include <algorithm>

#include "mesh/mesh_internal.hpp"
#include "runtime/collector.hpp"

namespace velta::mesh {

namespace {

// Axes of a piece's two extent vectors A1, A2, by direction.
constexpr int EXTENT_AXES[6][2] = {{1, 2}, {2, 0}, {0, 1}, {2, 1}, {0, 2}, {1, 0}};

class FaceBuilder {
 public:
  FaceBuilder(VmInstance* vm, MeshBuildState* st) : vm_(vm), st_(st), budget_(vm) {}

  // The build pass over a cell with its six neighbours; false when memory ran out.
  bool walk(Value cell, const int64_t p[3], int64_t s, const Value nb[6], int depth) {
    GridKind kind = gridKind(vm_, cell);
    if (kind == GRID_EMPTY || !budget_.spend()) return true;
    if (gridField(vm_, cell, TABS) != NIL) {
      countCached(cell, depth);
      return true;
    }
    if (kind == GRID_LEAF) return buildLeaf(cell, p, s, nb);
    if (depth >= MAX_GRID_DEPTH) return true;
    Value sons = gridSons(vm_, cell);
    int64_t half = s / 2;
    for (int k = 0; k < 8; k++) {
      Value child = gridSon(vm_, sons, k);
      if (child == NIL) continue;
      int64_t q[3] = {p[0] + ((k >> 2) & 1) * half, p[1] + ((k >> 1) & 1) * half, p[2] + (k & 1) * half};
      Value around[6];
      for (int J = 0; J < 6; J++) around[J] = childNeighbour(vm_, sons, k, J, nb[J]);
      if (!walk(child, q, half, around, depth + 1)) return false;
    }
    gridSet(vm_, cell, TABS, st_->builtMark);
    return true;
  }

  // Copies every cached face, depth first, to its group's place in `out`.
  void copy(Value cell, float* out, int depth, WalkBudget& budget) {
    GridKind kind = gridKind(vm_, cell);
    if (!budget.spend()) return;
    if (kind == GRID_LEAF) {
      Value tabs = gridField(vm_, cell, TABS);
      for (int g = 0; g < FACE_GROUPS; g++) {
        FloatsRef f = cachedGroup(tabs, g);
        int64_t n = std::min<int64_t>(f.count, st_->totals[g] - st_->copied[g]);
        if (n <= 0) continue;
        std::memcpy(out + st_->offsets[g] + st_->copied[g], f.data, size_t(n) * 4);
        st_->copied[g] += n;
      }
    } else if (kind == GRID_INTERNAL && depth < MAX_GRID_DEPTH) {
      Value sons = gridSons(vm_, cell);
      for (int k = 0; k < 8; k++) copy(gridSon(vm_, sons, k), out, depth + 1, budget);
    }
  }

 private:
  // Group g of a leaf's face cache (none when absent or not floats).
  FloatsRef cachedGroup(Value tabs, int g) const {
    if (!isBlockOf(vm_, tabs, KIND_ARRAY) || blockLength(vm_, tabs) <= uint32_t(g)) return {};
    return floatsRef(vm_, arraySlots(vm_, tabs)[g]);
  }

  // Adds the faces cached below a built cell; internal cells below it that
  // lost their mark get it again, leaves that lost theirs count nothing.
  void countCached(Value cell, int depth) {
    GridKind kind = gridKind(vm_, cell);
    if (!budget_.spend()) return;
    Value tabs = gridField(vm_, cell, TABS);
    if (kind == GRID_LEAF) {
      for (int g = 0; g < FACE_GROUPS; g++) st_->totals[g] += cachedGroup(tabs, g).count;
    } else if (kind == GRID_INTERNAL && depth < MAX_GRID_DEPTH) {
      if (tabs == NIL) gridSet(vm_, cell, TABS, st_->builtMark);
      Value sons = gridSons(vm_, cell);
      for (int k = 0; k < 8; k++) countCached(gridSon(vm_, sons, k), depth + 1);
    }
  }

  const int32_t* box() const { return st_->box; }

  // One piece (lower corner P, extents E, zero on the direction's axis)
  // as two triangles in its group.
  void emit(int J, const int64_t P[3], const int64_t E[3]) {
    int n = J % 3;
    bool inside = true;
    for (int a = 0; a < 3; a++) inside = inside && P[a] >= box()[2 * a] && P[a] + E[a] <= box()[2 * a + 1];
    int group = J;
    if (!inside)
      group = 6 + J;
    else if (P[n] == box()[2 * n + 1])
      group = J >= 3 ? J : 6 + J;
    else if (P[n] == box()[2 * n])
      group = J <= 2 ? J : 6 + J;
    int64_t a1[3] = {0, 0, 0}, a2[3] = {0, 0, 0};
    a1[EXTENT_AXES[J][0]] = E[EXTENT_AXES[J][0]];
    a2[EXTENT_AXES[J][1]] = E[EXTENT_AXES[J][1]];
    int64_t corner[4][3];
    for (int a = 0; a < 3; a++) {
      corner[0][a] = P[a];
      corner[1][a] = P[a] + a1[a];
      corner[2][a] = P[a] + a1[a] + a2[a];
      corner[3][a] = P[a] + a2[a];
    }
    static constexpr int ORDER[6] = {0, 1, 2, 0, 2, 3};
    std::vector<float>& to = st_->groups[group];
    for (int c : ORDER) {
      for (int a = 0; a < 3; a++) to.push_back(float(corner[c][a]));
      to.insert(to.end(), rgb_, rgb_ + 3);
    }
    pieces_++;
  }

  // A face open to empty space, cut along every box plane that crosses it.
  void emptyFace(int J, const int64_t P[3], const int64_t E[3]) {
    int b = EXTENT_AXES[J][0], c = EXTENT_AXES[J][1];
    if (E[b] <= 0 || E[c] <= 0) return;  // a cell below one unit shows nothing
    int64_t cutsB[4], cutsC[4];
    int nb = cuts(b, P[b], E[b], cutsB), nc = cuts(c, P[c], E[c], cutsC);
    for (int i = 0; i + 1 < nb; i++)
      for (int j = 0; j + 1 < nc; j++) {
        int64_t q[3] = {P[0], P[1], P[2]}, e[3] = {0, 0, 0};
        q[b] = cutsB[i];
        e[b] = cutsB[i + 1] - cutsB[i];
        q[c] = cutsC[j];
        e[c] = cutsC[j + 1] - cutsC[j];
        emit(J, q, e);
      }
  }
  // The interval [from, from + extent] cut at the box planes strictly inside it.
  int cuts(int axis, int64_t from, int64_t extent, int64_t out[4]) const {
    int n = 0;
    out[n++] = from;
    int64_t lo = box()[2 * axis], hi = box()[2 * axis + 1];
    int64_t planes[2] = {std::min(lo, hi), std::max(lo, hi)};
    for (int64_t at : planes)
      if (at > out[n - 1] && at < from + extent) out[n++] = at;
    out[n++] = from + extent;
    return n;
  }

  // A face against filled space shows only where it lies on the box's plane,
  // within the box.
  void coveredFace(int J, const int64_t P[3], const int64_t E[3]) {
    int n = J % 3;
    if (P[n] != box()[2 * n] && P[n] != box()[2 * n + 1]) return;
    int64_t q[3] = {P[0], P[1], P[2]}, e[3] = {0, 0, 0};
    for (int a = 0; a < 3; a++) {
      if (a == n) continue;
      int64_t lo = std::max<int64_t>(P[a], box()[2 * a]), hi = std::min<int64_t>(P[a] + E[a], box()[2 * a + 1]);
      if (hi <= lo) return;
      q[a] = lo;
      e[a] = hi - lo;
    }
    emit(J, q, e);
  }

  // The part (P, E) of a leaf's face J against the neighbour N.
  void faceAgainst(Value N, int J, const int64_t P[3], const int64_t E[3], int depth) {
    GridKind kind = gridKind(vm_, N);
    if (!budget_.spend()) return;
    int n = J % 3;
    int b = (n + 1) % 3, c = (n + 2) % 3;
    int64_t half = E[b] / 2;
    if (kind == GRID_EMPTY) return emptyFace(J, P, E);
    if (kind == GRID_LEAF || depth >= MAX_GRID_DEPTH || half == 0) return coveredFace(J, P, E);
    Value sons = gridSons(vm_, N);
    // The neighbour's children on the side facing the leaf.
    int nearBit = J >= 3 ? 0 : axisBit(n);
    for (int i = 0; i < 4; i++) {
      int hb = (i >> 1) & 1, hc = i & 1;
      int k = nearBit | (hb ? axisBit(b) : 0) | (hc ? axisBit(c) : 0);
      int64_t q[3] = {P[0], P[1], P[2]}, e[3] = {0, 0, 0};
      q[b] += hb * half;
      q[c] += hc * half;
      e[b] = half;
      e[c] = half;
      faceAgainst(gridSon(vm_, sons, k), J, q, e, depth + 1);
    }
  }

  bool buildLeaf(Value leaf, const int64_t p[3], int64_t s, const Value nb[6]) {
    // A record too short to hold its cache is drawn by no pass.
    if (blockLength(vm_, leaf) <= uint32_t(TABS)) return true;
    Value mat = gridField(vm_, leaf, MAT);
    for (int i = 0; i < 3; i++) rgb_[i] = mat == NIL ? 1.0f : float((intOf(mat) >> (16 - 8 * i)) & 0xFF) / 255.0f;
    for (auto& g : st_->groups) g.clear();
    pieces_ = 0;
    for (int J = 0; J < 6; J++) {
      int n = J % 3;
      int64_t P[3] = {p[0], p[1], p[2]}, E[3] = {s, s, s};
      if (J >= 3) P[n] += s;
      E[n] = 0;
      faceAgainst(nb[J], J, P, E, 0);
    }
    // The box's planes through the leaf close both parts.
    int64_t lo[3], hi[3];
    bool meets = true;
    for (int a = 0; a < 3; a++) {
      lo[a] = std::max<int64_t>(p[a], box()[2 * a]);
      hi[a] = std::min<int64_t>(p[a] + s, box()[2 * a + 1]);
      meets = meets && lo[a] <= hi[a];
    }
    for (int a = 0; a < 3 && meets; a++) {
      for (int side = 0; side < 2; side++) {
        int64_t at = box()[2 * a + side];
        if (!(p[a] < at && at < p[a] + s)) continue;
        int64_t q[3] = {lo[0], lo[1], lo[2]}, e[3] = {hi[0] - lo[0], hi[1] - lo[1], hi[2] - lo[2]};
        q[a] = at;
        e[a] = 0;
        if (e[(a + 1) % 3] <= 0 || e[(a + 2) % 3] <= 0) continue;
        emit(a, q, e);
        emit(a + 3, q, e);
      }
    }
    if (pieces_ == 0) {
      gridSet(vm_, leaf, TABS, st_->builtMark);
      return true;
    }
    Value tab = heapAlloc(KIND_ARRAY, FACE_GROUPS, vm_);
    if (!tab) return false;
    gridSet(vm_, leaf, TABS, tab);  // reachable through the leaf from now on
    for (int g = 0; g < FACE_GROUPS; g++) {
      const std::vector<float>& v = st_->groups[g];
      if (v.empty()) continue;
      if (!vmPushString(int64_t(v.size()) * 4, st_->ctx, v.data())) return false;
      storeSlot(vmTop(st_->ctx), vm_, g, tab);
      vmDrop(st_->ctx, 1);
      st_->totals[g] += int64_t(v.size());
    }
    for (int i = 0; i < 100; i++) gcStep(1, vm_);
    return true;
  }

  VmInstance* vm_;
  MeshBuildState* st_;
  WalkBudget budget_;
  float rgb_[3] = {1, 1, 1};
  int64_t pieces_ = 0;
};

}  // namespace

int meshBuild(ExecContext* ctx, void* state) {
  NativeArgs arg(ctx, 4);
  VmInstance* vm = arg.vm();
  auto* st = static_cast<MeshBuildState*>(state);
  Value grid = arg[0];
  Value box = arg.array(2);
  if (grid == NIL || !box || blockLength(vm, box) < 6) return arg.retNil();
  st->ctx = ctx;
  if (st->builtMark == NIL) {
    Value mark = arg.newArray(0);
    if (!mark || registerRoot(vm, mark) != OK) return arg.retNil();
    st->builtMark = mark;
  }
  for (int i = 0; i < 6; i++) st->box[i] = intOf(arraySlots(vm, box)[i]);
  for (int g = 0; g < FACE_GROUPS; g++) st->totals[g] = st->copied[g] = 0;

  FaceBuilder builder(vm, st);
  const int64_t origin[3] = {0, 0, 0};
  const Value outside[6] = {NIL, NIL, NIL, NIL, NIL, NIL};
  if (!builder.walk(grid, origin, arg.i(1), outside, 0)) return arg.retNil();

  int64_t need = 0;
  for (int g = 0; g < FACE_GROUPS; g++) {
    st->offsets[g] = need;
    need += st->totals[g];
  }
  if (need > FLOATS_MAX) return arg.retNil();
  Value out = arg.ref(3);
  FloatsRef given = floatsRef(vm, out);
  if (given && given.count > need && given.count <= 2 * need + 16) {
    arg.keep(out);
  } else {
    int64_t n = need * 5 / 4 + 16;
    out = newFloats(arg, n);
    if (!out) return arg.retNil();
    logPrint(vm, LOG_OUTPUT, "alloc MeshData %dMo\n", int((4 * n + 64) >> 20));
  }
  WalkBudget budget(vm);
  builder.copy(grid, reinterpret_cast<float*>(stringBytes(vm, out)), 0, budget);
  Value totals = arg.newArray(FACE_GROUPS);
  if (!totals) return arg.retNil();
  for (int g = 0; g < FACE_GROUPS; g++) arraySlots(vm, totals)[g] = mkInt(int32_t(st->totals[g]));
  return arg.retTuple(2);
}

}  // namespace velta::mesh
