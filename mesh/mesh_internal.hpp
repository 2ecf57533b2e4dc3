// What the mesh package's files share: the Grid record's slots, the package
// state kept between face builds, and the natives named in the package table.
#pragma once
#include <cstdint>
#include <vector>

#include "lib/floats.hpp"
#include "runtime/native.hpp"

namespace velta::mesh {

// ---- the Grid record ----------------------------------------------------------

// A Grid is a program record of 9 slots. A program may build a short one, so
// every slot is read through gridField: a missing slot reads as nil.
enum GridField : int { SONS = 0, TABS, MAT, XG, YG, ZG, WG, NEXT, TAG, GRID_FIELDS };

inline bool isGrid(const VmInstance* vm, Value g) { return isBlockOf(vm, g, KIND_ARRAY); }
inline Value gridField(const VmInstance* vm, Value g, int field) {
  if (!isGrid(vm, g) || blockLength(vm, g) <= uint32_t(field)) return NIL;
  return arraySlots(vm, g)[field];
}
inline void gridSet(VmInstance* vm, Value g, int field, Value v) {
  if (isGrid(vm, g) && blockLength(vm, g) > uint32_t(field)) storeSlot(v, vm, field, g);
}
// Child k of an internal cell (its sons table), nil when absent or when the
// table is short.
inline Value gridSon(const VmInstance* vm, Value sons, int k) {
  if (!isBlockOf(vm, sons, KIND_ARRAY) || blockLength(vm, sons) <= uint32_t(k)) return NIL;
  return arraySlots(vm, sons)[k];
}
// The sons table of g when g is an internal cell, else 0.
inline Value gridSons(const VmInstance* vm, Value g) {
  Value s = gridField(vm, g, SONS);
  return isBlockOf(vm, s, KIND_ARRAY) ? s : 0;
}

enum GridKind { GRID_EMPTY, GRID_LEAF, GRID_INTERNAL };
// Empty space is nil (or anything that is no record); a leaf has no sons table.
inline GridKind gridKind(const VmInstance* vm, Value g) {
  if (!isGrid(vm, g)) return GRID_EMPTY;
  return gridSons(vm, g) ? GRID_INTERNAL : GRID_LEAF;
}

// The child bit of axis a (x 4, y 2, z 1) in a child number.
inline int axisBit(int a) { return 4 >> a; }

// The neighbour across face J (low x, y, z, then high x, y, z) of child k of
// an internal cell, given the cell's own neighbour across J: a sibling across
// an inner face; across an outer face the matching child of that neighbour
// when it is internal, else the neighbour itself.
inline Value childNeighbour(const VmInstance* vm, Value sons, int k, int J, Value outer) {
  int bit = axisBit(J % 3);
  bool inner = J >= 3 ? !(k & bit) : (k & bit) != 0;
  if (inner) return gridSon(vm, sons, k ^ bit);
  Value outerSons = gridSons(vm, outer);
  return outerSons ? gridSon(vm, outerSons, k ^ bit) : outer;
}

// Deepest octree any walker follows: edges of 2^30 down to 1 fit an integer,
// and a cyclic grid built by a program ends there instead of looping.
constexpr int MAX_GRID_DEPTH = 31;

// Cell visits a walker may make. A tree is visited a few times per cell, but
// a program may hang one cell under many parents (or under itself), which
// would ask for exponentially many visits: a walk stops, as if the rest were
// empty, once it has made more visits than a bound linear in the heap.
class WalkBudget {
 public:
  explicit WalkBudget(const VmInstance* vm) : left_(16 * int64_t(vm->blockCount) + 4096) {}
  bool spend() { return left_-- > 0; }

 private:
  int64_t left_;
};

// ---- package state -------------------------------------------------------------

// The twelve face groups of the face builder: six directions inside the clip
// box, six outside.
constexpr int FACE_GROUPS = 12;

struct MeshBuildState {
  ExecContext* ctx = nullptr;
  std::vector<float> groups[FACE_GROUPS];  // pieces of the leaf being built
  Value builtMark = NIL;                   // the shared empty table, a root once made
  int32_t box[6] = {};                     // x0 x1 y0 y1 z0 z1
  int64_t totals[FACE_GROUPS] = {};
  int64_t offsets[FACE_GROUPS] = {};
  int64_t copied[FACE_GROUPS] = {};
};

// The readers' axis choice: where the file's first, second and third
// coordinates go. Any value gives indices in 0..2.
void axisOrder(int32_t axes, int order[3]);

// ---- natives ---------------------------------------------------------------------

int stlToFloats(ExecContext* ctx, void*);
int objParse(ExecContext* ctx, void*);
int meshStlExport(ExecContext* ctx, void*);
int meshObjExport(ExecContext* ctx, void*);
int meshFbxExport(ExecContext* ctx, void*);
int meshDaeExport(ExecContext* ctx, void*);

int meshOctoization(ExecContext* ctx, void*);
int objOctoization(ExecContext* ctx, void*);
int meshRange(ExecContext* ctx, void*);
int meshBuild(ExecContext* ctx, void* state);
int gridSampler(ExecContext* ctx, void*);
int gridBuildGeometryNative(ExecContext* ctx, void*);
int gridMarkNative(ExecContext* ctx, void*);
int gridManifoldNative(ExecContext* ctx, void*);

}  // namespace velta::mesh
