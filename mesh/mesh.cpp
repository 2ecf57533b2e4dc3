// The mesh package table and its state.
#include "mesh/mesh.hpp"

#include <new>

#include "mesh/mesh_internal.hpp"

namespace velta {

namespace {

using namespace mesh;

const NativeRow MESH_ROWS[] = {
    {nullptr, "Grid", nullptr, NATIVE_TYPE, mkInt(GRID_FIELDS), "a voxel octree cell: sons, face cache, colour, position, edge, neighbours, mark"},
    {"stlToFloats", "fun[S I][Floats S]", stlToFloats, NATIVE_FUNCTION, 0, "binary STL data to [9 floats per triangle, 16-bit attributes or nil]; axes reorders coordinates"},
    {"meshOctoization", "fun[Floats S I I]Grid", meshOctoization, NATIVE_FUNCTION, 0, "solid octree of depth d from triangles in the unit cube, coloured by attributes or the default colour"},
    {"meshRange", "fun[Floats][F F F F F F]", meshRange, NATIVE_FUNCTION, 0, "bounding box of points as [xmin xmax ymin ymax zmin zmax]"},
    {"sonsG", "fun[Grid]tab Grid", nullptr, NATIVE_FIELD, mkInt(SONS), "the 8 children of an internal cell (nil for a leaf)"},
    {"tabsG", "fun[Grid]tab Floats", nullptr, NATIVE_FIELD, mkInt(TABS), "face cache of meshBuild (set to nil after a change)"},
    {"matG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(MAT), "a leaf's colour 0xRRGGBB (nil: white)"},
    {"meshBuild", "fun[Grid I tab I Floats][Floats tab I]", meshBuild, NATIVE_FUNCTION, 0, "visible faces split by a clip box: [floats, 12 group lengths]; reuses the given Floats when it fits"},
    {"meshStlExport", "fun[I Floats tab I F I I]S", meshStlExport, NATIVE_FUNCTION, 0, "binary STL of a face list (depth, floats, groups, scale, stride, colour flag), watertight"},
    {"meshObjExport", "fun[I Floats tab I  F I I I][S S]", meshObjExport, NATIVE_FUNCTION, 0, "[OBJ text, material library] of a face list (depth, floats, groups, scale, stride, simple, materials)"},
    {"objOctoization", "fun[Floats Floats S tab Bitmap I]Grid", objOctoization, NATIVE_FUNCTION, 0, "solid octree of depth d from OBJ triangles, coloured from the textures by material"},
    {"objParse", "fun[S I][Floats Floats S tab S tab S]", objParse, NATIVE_FUNCTION, 0, "OBJ text to [positions, texture coordinates, triangles of 7 integers, mtllib names, usemtl names]"},
    {"xG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(XG), "a leaf's x (from gridBuildGeometryNative)"},
    {"yG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(YG), "a leaf's y"},
    {"zG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(ZG), "a leaf's z"},
    {"wG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(WG), "a leaf's edge length"},
    {"nextG", "fun[Grid]list Grid", nullptr, NATIVE_FIELD, mkInt(NEXT), "the leaves sharing a face with this leaf"},
    {"tagG", "fun[Grid]I", nullptr, NATIVE_FIELD, mkInt(TAG), "a leaf's mark (written by gridMarkNative)"},
    {"gridSampler", "fun[F F F F F Grid tab F I]Grid", gridSampler, NATIVE_FUNCTION, 0, "resamples a grid through a 4x4 matrix around a centre and half-edge, down to a minimum half-edge"},
    {"gridBuildGeometryNative", "fun[Grid I]I", gridBuildGeometryNative, NATIVE_FUNCTION, 0, "sets every leaf's position, edge, neighbour list and mark; returns 0"},
    {"gridMarkNative", "fun[Grid I I tab I I I]I", gridMarkNative, NATIVE_FUNCTION, 0, "marks the leaves connected to a start leaf within a box; returns their number"},
    {"meshDaeExport", "fun[I Floats tab I  F I I I]S", meshDaeExport, NATIVE_FUNCTION, 0, "COLLADA 1.4.1 text of a face list (depth, floats, groups, scale, stride, simple, unit)"},
    {"meshFbxExport", "fun[I Floats tab I  F I I I]S", meshFbxExport, NATIVE_FUNCTION, 0, "FBX 6.1 ASCII text of a face list (depth, floats, groups, scale, stride, simple, unit)"},
    {"gridManifoldNative", "fun[Grid I]list[I I I I I I]", gridManifoldNative, NATIVE_FUNCTION, 0, "boxes [x0 y0 z0 x1 y1 z1] around non-manifold vertices and edges"},
};

int makeState(VmInstance*, void** state) {
  auto* st = new (std::nothrow) MeshBuildState;
  if (!st) return ERR_MEMORY;
  *state = st;
  return OK;
}

void freeState(VmInstance*, void* state) { delete static_cast<MeshBuildState*>(state); }

}  // namespace

extern const NativePackage MESH_PACKAGE{"mesh tools", MESH_ROWS, makeState, freeState};

}  // namespace velta
