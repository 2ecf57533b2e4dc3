// The mesh natives on input no typed program can make (forged bytecode hands
// natives short records, odd byte counts and foreign values), and the colour
// round trip from face lists to materials.
#include <random>

#include "lib/floats.hpp"
#include "mesh/mesh.hpp"
#include "mesh/mesh_faces.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

class MeshTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&FLOAT_PACKAGE, &MESH_PACKAGE}), OK);
  }
  Value floats(const std::vector<float>& v) { return vmPushString(int64_t(v.size()) * 4, ctx, v.data()); }
  Value ints(const std::vector<int32_t>& v) { return vmPushString(int64_t(v.size()) * 4, ctx, v.data()); }
  Value tab(std::initializer_list<Value> slots) { return tuple(slots); }
  Value box(int32_t size) {
    return tab({mkInt(0), mkInt(size), mkInt(0), mkInt(size), mkInt(0), mkInt(size)});
  }
  // A record of n slots, all nil but the colour (when it has that slot).
  Value record(int n) {
    Value r = heapAlloc(KIND_ARRAY, n, vm);
    vmPush(ctx, r);
    if (n > 2) storeSlot(mkInt(0xFF0000), vm, 2, r);
    return r;
  }
};

TEST_F(MeshTest, RangeNeedsWholePoints) {
  EXPECT_EQ(call("meshRange", {str(std::string(13, '\0'))}), NIL);
  EXPECT_EQ(call("meshRange", {str(std::string(12, '\0'))}) != NIL, true);
}

TEST_F(MeshTest, ShortRecordsAreWalkedWithoutFaces) {
  // Internal cells whose sons tables are short, and leaves too short to hold a cache.
  Value sons = tab({record(1), record(1), NIL});
  Value root = record(1);
  storeSlot(sons, vm, 0, root);
  Value built = call("meshBuild", {root, mkInt(4), box(4), NIL});
  ASSERT_NE(built, NIL);
  for (Value n : slots(slots(built)[1])) EXPECT_EQ(n, mkInt(0));
  EXPECT_EQ(call("gridBuildGeometryNative", {root, mkInt(4)}), mkInt(0));
  EXPECT_EQ(call("gridMarkNative", {record(3), mkInt(1), mkInt(0), box(4), mkInt(0), mkInt(0)}), mkInt(0));
  EXPECT_NE(call("gridMarkNative", {record(9), mkInt(1), mkInt(0), box(4), mkInt(0), mkInt(0)}), NIL);
  // Filled cells of any length count for the manifold search: two leaves on a diagonal.
  Value diagonal = record(1);
  storeSlot(tab({record(1), NIL, NIL, NIL, NIL, NIL, NIL, record(3)}), vm, 0, diagonal);
  EXPECT_EQ(items(call("gridManifoldNative", {diagonal, mkInt(4)})).size(), 1u);
}

TEST_F(MeshTest, TexturedTrianglesOutsideTheirArraysAreRefused) {
  Value positions = floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1});
  Value uvs = floats({0, 0});
  EXPECT_EQ(call("objOctoization", {positions, uvs, ints({0, 0, 1, 0, 4, 0, 0}), NIL, mkInt(2)}), NIL);
  EXPECT_EQ(call("objOctoization", {positions, uvs, ints({0, 0, 1, 1, 2, 0, 0}), NIL, mkInt(2)}), NIL);
  // A texture table of anything but bitmaps colours nothing: white.
  std::vector<int32_t> faces;
  for (int32_t t : {0, 2, 1, 0, 1, 3, 1, 2, 3, 0, 3, 2})
    for (int32_t v : {t, 0}) faces.push_back(v);
  std::vector<int32_t> triangles;
  for (size_t i = 0; i < faces.size(); i += 6) {
    triangles.insert(triangles.end(), faces.begin() + long(i), faces.begin() + long(i) + 6);
    triangles.push_back(0);
  }
  Value grid = call("objOctoization", {positions, uvs, ints(triangles), tab({mkInt(5)}), mkInt(2)});
  ASSERT_NE(grid, NIL);
}

TEST_F(MeshTest, WritersNeedSevenBoundaries) {
  Value f = floats(std::vector<float>(36, 0));
  EXPECT_EQ(call("meshStlExport", {mkInt(2), f, tab({mkInt(0), mkInt(36)}), floatWord(1), mkInt(6), mkInt(0)}), NIL);
  // Boundaries that run backwards or past the data hold no face.
  Value stl = call("meshStlExport", {mkInt(2), f, tab({mkInt(36), mkInt(0), mkInt(-5), mkInt(99), mkInt(0), mkInt(0), mkInt(0)}),
                                     floatWord(1), mkInt(6), mkInt(0)});
  EXPECT_EQ(text(stl).size(), 84u);
}

// The colour of a face list made from a leaf colour (each component / 255 as
// a float) comes back as that colour, for every component value.
TEST_F(MeshTest, FaceColoursSurviveTheFloats) {
  std::mt19937 gen(5);
  std::vector<uint32_t> colours;
  for (uint32_t c = 0; c < 256; c++) colours.insert(colours.end(), {c << 16, c << 8, c, c * 0x010101});
  for (int i = 0; i < 2000; i++) colours.push_back(gen() & 0xFFFFFF);
  for (uint32_t colour : colours) {
    std::vector<float> face(36, 0);
    for (int v = 0; v < 6; v++)
      for (int i = 0; i < 3; i++) face[6 * v + 3 + i] = float((colour >> (16 - 8 * i)) & 0xFF) / 255.0f;
    face[12] = 1;
    face[13] = 1;
    mesh::FaceInput in{{face.data(), 36}, {0, 0, 0, 36, 36, 36, 36}, 2, 6};
    mesh::MeshFaces faces;
    mesh::buildMeshFaces(in, true, false, &faces);
    ASSERT_EQ(faces.materials.size(), 1u);
    EXPECT_EQ(faces.materials[0], colour) << std::hex << colour;
  }
}

}  // namespace
}  // namespace velta::testing
