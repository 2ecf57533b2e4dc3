// The writers' common pipeline: rectangles of a face list merged, welded
// through an octree and cut into faces, ready for any of the file formats.
#pragma once
#include <cstdint>
#include <vector>

#include "lib/floats.hpp"

namespace velta::mesh {

// Integer normal of each face direction: low x, y, z sides, then high ones.
inline constexpr int DIRECTION_NORMAL[6][3] = {{-1, 0, 0}, {0, -1, 0}, {0, 0, -1}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};

struct MeshFace {
  int32_t v[4];      // vertex numbers a, b, c, d; d is -1 for a triangle
  int32_t material;
  int32_t dir;
};

struct MeshFaces {
  std::vector<int32_t> vertices;    // x, y, z per vertex number, in half units
  std::vector<uint32_t> materials;  // colour 0xRRGGBB per material number
  std::vector<MeshFace> faces;      // in creation order
};

// A vertex coordinate (in half units) as a float.
inline float vertexCoord(int32_t halves) { return float(halves) * 0.5f; }

struct FaceInput {
  FloatsRef floats;
  int64_t bounds[7];  // group boundaries in floats, clamped to the data
  int32_t depth;
  int32_t stride;
};

// Reads the face list of a writer's first arguments (depth, floats, groups,
// scale, stride): false when the floats or the groups are missing.
bool readFaceInput(const NativeArgs& arg, FaceInput* in);

// Merges, welds and cuts the rectangles: quads when `quads`, and T-junctions
// removed by fans around centre vertices when `fan`. False when the
// rectangles overlap so much that the fans would grow without measure.
[[nodiscard]] bool buildMeshFaces(const FaceInput& in, bool quads, bool fan, MeshFaces* out);

}  // namespace velta::mesh
