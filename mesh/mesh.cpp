// The mesh package table and its state.
#include "mesh/mesh.hpp"

#include <new>

#include "mesh/mesh_internal.hpp"

namespace velta {

namespace {

using namespace mesh;

// Rows of three kinds: typeDecl declares the Grid record, fn binds a native function, and the rows
// with a null function and NATIVE_FIELD expose one Grid slot as a reader, the mkInt value naming
// the field (SONS, TABS, MAT, XG and so on). Each row carries its name, its type signature and a
// description.
const NativeRow MESH_ROWS[] = {
    typeDecl("Grid", GRID_FIELDS, "a voxel octree cell: sons, face cache, colour, position, edge, neighbours, mark"),
    fn("stlToFloats", "fun[S I][Floats S]", stlToFloats, "binary STL data to [9 floats per triangle, 16-bit attributes or nil]; axes reorders coordinates"),
    fn("meshOctoization", "fun[Floats S I I]Grid", meshOctoization, "solid octree of depth d from triangles in the unit cube, coloured by attributes or the default colour"),
    fn("meshRange", "fun[Floats][F F F F F F]", meshRange, "bounding box of points as [xmin xmax ymin ymax zmin zmax]"),
    {"sonsG", "fun[Grid]tab Grid", nullptr, NATIVE_FIELD, mkInt(SONS), "the 8 children of an internal cell (nil for a leaf)"},
    {"tabsG", "fun[Grid]tab Floats", nullptr, NATIVE_FIELD, mkInt(TABS), "face cache of meshBuild (set to nil after a change)"},
    {"matG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(MAT), "a leaf's colour 0xRRGGBB (nil: white)"},
    fn("meshBuild", "fun[Grid I tab I Floats][Floats tab I]", meshBuild, "visible faces split by a clip box: [floats, 12 group lengths]; reuses the given Floats when it fits"),
    fn("meshStlExport", "fun[I Floats tab I F I I]S", meshStlExport, "binary STL of a face list (depth, floats, groups, scale, stride, colour flag), watertight"),
    fn("meshObjExport", "fun[I Floats tab I  F I I I][S S]", meshObjExport, "[OBJ text, material library] of a face list (depth, floats, groups, scale, stride, simple, materials)"),
    fn("objOctoization", "fun[Floats Floats S tab Bitmap I]Grid", objOctoization, "solid octree of depth d from OBJ triangles, coloured from the textures by material"),
    fn("objParse", "fun[S I][Floats Floats S tab S tab S]", objParse, "OBJ text to [positions, texture coordinates, triangles of 7 integers, mtllib names, usemtl names]"),
    {"xG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(XG), "a leaf's x (from gridBuildGeometryNative)"},
    {"yG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(YG), "a leaf's y"},
    {"zG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(ZG), "a leaf's z"},
    {"wG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(WG), "a leaf's edge length"},
    {"nextG", "fun[Grid]list Grid", nullptr, NATIVE_FIELD, mkInt(NEXT), "the leaves sharing a face with this leaf"},
    {"tagG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(TAG), "a leaf's mark (written by gridMarkNative)"},
    fn("gridSampler", "fun[F F F F F Grid tab F I]Grid", gridSampler, "resamples a grid through a 4x4 matrix around a centre and half-edge, down to a minimum half-edge"),
    fn("gridBuildGeometryNative", "fun[Grid I]I", gridBuildGeometryNative, "sets every leaf's position, edge, neighbour list and mark; returns 0"),
    fn("gridMarkNative", "fun[Grid I I tab I I I]I", gridMarkNative, "marks the leaves connected to a start leaf within a box; returns their number"),
    fn("meshDaeExport", "fun[I Floats tab I  F I I I]S", meshDaeExport, "COLLADA 1.4.1 text of a face list (depth, floats, groups, scale, stride, simple, unit)"),
    fn("meshFbxExport", "fun[I Floats tab I  F I I I]S", meshFbxExport, "FBX 6.1 ASCII text of a face list (depth, floats, groups, scale, stride, simple, unit)"),
    fn("gridManifoldNative", "fun[Grid I]list[I I I I I I]", gridManifoldNative, "boxes [x0 y0 z0 x1 y1 z1] around non-manifold vertices and edges"),
};

// Makes the state that the package's functions receive as `state`; meshBuild casts it to
// MeshBuildState and keeps its clip box, group totals, offsets, face buffers and built mark there
// between calls.
int makeState(VmInstance*, void** state) {
  // nothrow so that a failed allocation becomes ERR_MEMORY for the caller instead of an exception
  // crossing the native interface.
  auto* st = new (std::nothrow) MeshBuildState;
  // On failure *state is left untouched.
  if (!st) return ERR_MEMORY;
  *state = st;
  // The new state now belongs to the caller until freeState receives it back.
  return OK;
}

// Must match makeState's plain new; a null state is harmless, as deleting a null pointer does
// nothing.
void freeState(VmInstance*, void* state) { delete static_cast<MeshBuildState*>(state); }

}  // namespace

// extern is needed because a const object at namespace scope would otherwise have internal linkage
// and could not be found through the declaration in mesh.hpp.
extern const NativePackage MESH_PACKAGE{"mesh tools", MESH_ROWS, makeState, freeState};

}  // namespace velta
