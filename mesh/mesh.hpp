// The mesh package: voxel grids built from STL and OBJ meshes, their face
// lists, and the STL, OBJ, FBX and COLLADA writers.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage MESH_PACKAGE;

}  // namespace velta
