// Mesh writers: binary STL, OBJ with its material library, FBX 6.1 ASCII and
// COLLADA 1.4.1, each printed from the faces of the common pipeline.
#include <cstdarg>
#include <cstdio>
#include <string>

#include "mesh/mesh_faces.hpp"
#include "mesh/mesh_internal.hpp"

namespace velta::mesh {

namespace {

// Formatted pieces of at most a line go through a scratch buffer.
class Text {
 public:
  Text() { out_.reserve(1024); }
  void put(const char* s) { out_ += s; }
  // vsnprintf returns the length the whole text would have had, so a piece of 1024 characters or
  // more is cut to the 1023 that fit; a zero or negative result appends nothing.
  void f(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    char line[1024];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n > 0) out_.append(line, size_t(std::min(n, int(sizeof line) - 1)));
  }
  std::string& str() { return out_; }

 private:
  std::string out_;
};

// Metres per unit of the unit index: millimetre, centimetre, inch, foot, metre.
double metresPerUnit(int32_t unit) {
  // Indexed by the unit argument of the FBX and COLLADA writers, from 0 for millimetres to 4 for
  // metres.
  constexpr double METRES[5] = {0.001, 0.01, 0.0254, 0.3048, 1.0};
  // Any index outside 0 to 4 falls back to one metre per unit.
  return unit >= 0 && unit < 5 ? METRES[unit] : 1.0;
}

// A material's components over 255, each rounded to a float.
void materialRgb(uint32_t colour, float rgb[3]) {
  // Bits 16 to 23 go to rgb[0], bits 8 to 15 to rgb[1] and bits 0 to 7 to rgb[2]. A byte of 0x80,
  // for example, becomes 128/255, about 0.502; the division is done in double and rounded to float
  // once.
  for (int i = 0; i < 3; i++) rgb[i] = float(double((colour >> (16 - 8 * i)) & 0xFF) / 255.0);
}

// The product is taken in float, as in the STL records, and only widened to double so that %g can
// print it.
double scaled(int32_t halves, float scale) { return double(vertexCoord(halves) * scale); }

int retText(NativeArgs& arg, const std::string& text) { return arg.retString(text.data(), int64_t(text.size())); }

// The OBJ normal line that matches each direction's normal written as (z, x, y).
constexpr int OBJ_NORMAL_LINE[6] = {6, 4, 5, 3, 1, 2};

// OBJ indices start at 1, hence the +1. Corners go out as 0, 3, 2, 1, or 0, 2, 1 for a triangle,
// the reverse of their stored order. A negative fourth index marks a triangle, and every corner
// shares the one normal line of its direction.
void objFace(Text& obj, const MeshFace& face) {
  const int32_t* v = face.v;
  int n = OBJ_NORMAL_LINE[face.dir];
  if (v[3] >= 0)
    obj.f("f %d//%d %d//%d %d//%d %d//%d\n", v[0] + 1, n, v[3] + 1, n, v[2] + 1, n, v[1] + 1, n);
  else
    obj.f("f %d//%d %d//%d %d//%d\n", v[0] + 1, n, v[2] + 1, n, v[1] + 1, n);
}

}  // namespace

// Argument 3 is the coordinate scale and argument 5 turns on 15-bit facet colours. The reply is
// one binary string, or nil when the input, the face build or the allocation fails.
int meshStlExport(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 6);
  FaceInput in;
  if (!readFaceInput(arg, &in)) return arg.retNil();
  float scale = arg.f(3);
  bool colours = !arg.isNil(5) && arg.i(5) != 0;
  MeshFaces mesh;
  if (!buildMeshFaces(in, false, true, &mesh)) return arg.retNil();

  int64_t count = int64_t(mesh.faces.size());
  // The string holds 80 header bytes, a 4-byte facet count, then 50 bytes per facet: twelve floats
  // for the normal and three corners, and a 2-byte attribute.
  Value out = arg.newString(84 + 50 * count, nullptr);
  if (!out) return arg.retNil();
  uint8_t* p = reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), out));
  // The header is filled with spaces, with a fixed 21-byte label at its start and no zero
  // terminator.
  std::memset(p, ' ', 80);
  std::memcpy(p, "Exported from Brickle", 21);
  uint32_t n = uint32_t(count);
  // The facet count fills bytes 80 to 83, just before the first record.
  std::memcpy(p + 80, &n, 4);
  p += 84;
  // Faces are written last first, the same reverse order the FBX writer uses for its polygons.
  for (size_t i = mesh.faces.size(); i-- > 0;) {
    const MeshFace& face = mesh.faces[i];
    const int* normal = DIRECTION_NORMAL[face.dir];
    // The normal is stored as (z, x, y) of the direction's normal, which matches the axis order of
    // the corners below; the nine corner slots start at zero and are filled next.
    float record[12] = {float(normal[2]), float(normal[0]), float(normal[1])};
    // Corners 0, 2, 1 reverse the stored winding, and only the first three corners of a face are
    // read here.
    const int32_t corner[3] = {face.v[0], face.v[2], face.v[1]};
    for (int c = 0; c < 3; c++) {
      // Each vertex takes three integers, so vertex k starts at element 3k.
      const int32_t* xyz = &mesh.vertices[3 * size_t(corner[c])];
      record[3 + 3 * c] = vertexCoord(xyz[2]) * scale;
      record[4 + 3 * c] = vertexCoord(xyz[0]) * scale;
      record[5 + 3 * c] = vertexCoord(xyz[1]) * scale;
    }
    std::memcpy(p, record, 48);
    uint16_t attribute = 0;
    if (colours) {
      uint32_t c = mesh.materials[face.material];
      // The top five bits of each colour byte are packed 5:5:5, with bits 16 to 23 going to bits
      // 10 to 14. For example, 0xFF8000 gives 31<<10 | 16<<5 | 0 = 0x7E00, and bit 15 stays clear.
      attribute = uint16_t(((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F));
    }
    // The attribute is copied in host byte order, like the facet count.
    std::memcpy(p + 48, &attribute, 2);
    p += 50;
  }
  return arg.ret(out);
}

// When argument 5 is set, the simple face build is used. Argument 6 set writes a material library
// and groups the faces under usemtl lines. Both strings are returned, and the second stays empty
// when materials are off.
int meshObjExport(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 7);
  FaceInput in;
  if (!readFaceInput(arg, &in)) return arg.retNil();
  float scale = arg.f(3);
  bool simple = arg.i(5) != 0;
  bool withMaterials = arg.i(6) != 0;
  MeshFaces mesh;
  if (!buildMeshFaces(in, true, !simple, &mesh)) return arg.retNil();

  Text obj, mtl;
  // Positions are printed in (z, x, y) order, the same permutation the STL writer applies. Their
  // order sets the 1-based indices that objFace writes.
  for (size_t v = 0; v < mesh.vertices.size(); v += 3)
    obj.f("v %g %g %g\n", scaled(mesh.vertices[v + 2], scale), scaled(mesh.vertices[v], scale),
          scaled(mesh.vertices[v + 1], scale));
  // A fixed normal table whose line numbers OBJ_NORMAL_LINE refers to; reordering these lines
  // means updating that table too.
  obj.put("vn 0 0 1\nvn 1 0 0\nvn 0 1 0\nvn 0 0 -1\nvn -1 0 0\nvn 0 -1 0\n");
  if (!withMaterials) {
    // Without materials, faces go out last first, as in the STL writer.
    for (size_t i = mesh.faces.size(); i-- > 0;) objFace(obj, mesh.faces[i]);
  } else {
    // Materials are written highest index first, each named matN in both texts so that usemtl
    // matches newmtl. Faces inside a group keep their stored order, and each material scans every
    // face.
    for (size_t m = mesh.materials.size(); m-- > 0;) {
      float rgb[3];
      materialRgb(mesh.materials[m], rgb);
      mtl.f("newmtl mat%d\n", int(m));
      // Ambient is half the diffuse colour, the same rule the FBX and COLLADA writers follow.
      mtl.f("Ka %g %g %g\n", double(rgb[0] / 2), double(rgb[1] / 2), double(rgb[2] / 2));
      mtl.f("Kd %g %g %g\n", double(rgb[0]), double(rgb[1]), double(rgb[2]));
      mtl.put("Ks 0 0 0\n");
      obj.f("usemtl mat%d\n", int(m));
      for (const MeshFace& face : mesh.faces)
        if (face.material == int32_t(m)) objFace(obj, face);
    }
  }
  Value objText = arg.newString(int64_t(obj.str().size()), obj.str().data());
  // The material text is only allocated once the OBJ text exists, so a failure in either gives a
  // single nil reply.
  Value mtlText = objText ? arg.newString(int64_t(mtl.str().size()), mtl.str().data()) : 0;
  if (!mtlText) return arg.retNil();
  // The reply is the two strings just allocated, OBJ text first.
  return arg.retTuple(2);
}

// Argument 6 is the unit index passed to metresPerUnit; the whole file is built in memory and
// returned as one string.
int meshFbxExport(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 7);
  FaceInput in;
  if (!readFaceInput(arg, &in)) return arg.retNil();
  float scale = arg.f(3);
  bool simple = arg.i(5) != 0;
  double metres = metresPerUnit(arg.i(6));
  MeshFaces mesh;
  if (!buildMeshFaces(in, true, !simple, &mesh)) return arg.retNil();
  int materials = int(mesh.materials.size());

  Text t;
  t.put("; FBX 6.1.0 project file\nFBXHeaderExtension:  {\n\tFBXHeaderVersion: 1003\n\tFBXVersion: 6100\n"
        "\tCreator: \"Brickle\"\n}\n");
  t.put("Definitions:  {\n\tVersion: 100\n");
  t.f("\tCount: %d\n", materials + 3);
  t.put("\tObjectType: \"Model\" {\n\t\tCount: 1\n\t}\n\tObjectType: \"Material\" {\n");
  t.f("\t\tCount: %d\n", materials);
  t.put("\t}\n\tObjectType: \"GlobalSettings\" {\n\t\tCount: 1\n\t}\n}\n");
  t.put("Objects:  {\n\tModel: \"Model::default\", \"Mesh\" {\n\t\tVersion: 232\n\t\tMultiLayer: 0\n"
        "\t\tMultiTake: 0\n\t\tShading: Y\n\t\tCulling: \"CullingOff\"\n\t\tVertices: ");
  // Unlike the OBJ and STL writers, this one keeps the vertices' stored x, y, z order; only the
  // first vertex is written without a leading comma.
  for (size_t v = 0; v < mesh.vertices.size(); v += 3)
    t.f("%s%g,%g,%g", v ? "," : "", scaled(mesh.vertices[v], scale), scaled(mesh.vertices[v + 1], scale),
        scaled(mesh.vertices[v + 2], scale));
  t.put("\n\t\tPolygonVertexIndex: ");
  const char* comma = "";
  // The loop step sets comma after each polygon, so only the first polygon has none.
  for (size_t i = mesh.faces.size(); i-- > 0; comma = ",") {
    const int32_t* v = mesh.faces[i].v;
    // The last index of each polygon is written as its bitwise complement, which marks the
    // polygon's end in FBX; index 5, for example, becomes -6. The corner order is 0, 3, 2, 1, as
    // in OBJ.
    if (v[3] >= 0)
      t.f("%s%d,%d,%d,%d", comma, v[0], v[3], v[2], ~v[1]);
    else
      t.f("%s%d,%d,%d", comma, v[0], v[2], ~v[1]);
  }
  t.put("\n\t\tGeometryVersion: 124\n");
  t.put("\t\tLayerElementNormal: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
        "\t\t\tMappingInformationType: \"ByPolygon\"\n\t\t\tReferenceInformationType: \"Direct\"\n\t\t\tNormals: ");
  comma = "";
  // Normals and material indices walk the faces in the same reverse order as the polygons, so the
  // n-th entry of each list belongs to the n-th polygon, as ByPolygon mapping needs.
  for (size_t i = mesh.faces.size(); i-- > 0; comma = ",") {
    const int* n = DIRECTION_NORMAL[mesh.faces[i].dir];
    t.f("%s%d,%d,%d", comma, n[0], n[1], n[2]);
  }
  t.put("\n\t\t}\n");
  t.put("\t\tLayerElementMaterial: 0 {\n\t\t\tVersion: 101\n\t\t\tName: \"\"\n"
        "\t\t\tMappingInformationType: \"ByPolygon\"\n\t\t\tReferenceInformationType: \"IndexToDirect\"\n"
        "\t\t\tMaterials: ");
  comma = "";
  for (size_t i = mesh.faces.size(); i-- > 0; comma = ",") t.f("%s%d", comma, mesh.faces[i].material);
  t.put("\n\t\t}\n");
  t.put("\t\tLayer: 0 {\n\t\t\tVersion: 100\n\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementNormal\"\n"
        "\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t\tLayerElement:  {\n\t\t\t\tType: \"LayerElementMaterial\"\n"
        "\t\t\t\tTypedIndex: 0\n\t\t\t}\n\t\t}\n\t\tNodeAttributeName: \"Geometry::default_ncl1_1\"\n\t}\n");
  // Material blocks go highest index first, while their connections below go lowest first; both
  // use the same matN names.
  for (int m = materials; m-- > 0;) {
    float rgb[3];
    materialRgb(mesh.materials[m], rgb);
    double r = rgb[0], g = rgb[1], b = rgb[2];
    t.f("\tMaterial: \"Material::mat%d\", \"\" {\n", m);
    t.put("\t\tVersion: 102\n\t\tShadingModel: \"phong\"\n\t\tMultiLayer: 0\n\t\tProperties60:  {\n"
          "\t\t\tProperty: \"ShadingModel\", \"KString\", \"\", \"Phong\"\n"
          "\t\t\tProperty: \"MultiLayer\", \"bool\", \"\",0\n"
          "\t\t\tProperty: \"EmissiveColor\", \"Color\", \"A\",0,0,0\n"
          "\t\t\tProperty: \"EmissiveFactor\", \"Number\", \"A\",1\n");
    t.f("\t\t\tProperty: \"AmbientColor\", \"Color\", \"A\",%g,%g,%g\n", r / 2, g / 2, b / 2);
    t.put("\t\t\tProperty: \"AmbientFactor\", \"Number\", \"A\",1\n");
    t.f("\t\t\tProperty: \"DiffuseColor\", \"Color\", \"A\",%g,%g,%g\n", r, g, b);
    t.put("\t\t\tProperty: \"DiffuseFactor\", \"Number\", \"A\",1\n"
          "\t\t\tProperty: \"Bump\", \"Vector3D\", \"\",0,0,0\n"
          "\t\t\tProperty: \"NormalMap\", \"Vector3D\", \"\",0,0,0\n"
          "\t\t\tProperty: \"BumpFactor\", \"double\", \"\",1\n"
          "\t\t\tProperty: \"TransparentColor\", \"Color\", \"A\",0,0,0\n"
          "\t\t\tProperty: \"TransparencyFactor\", \"Number\", \"A\",0\n"
          "\t\t\tProperty: \"DisplacementColor\", \"ColorRGB\", \"\",0,0,0\n"
          "\t\t\tProperty: \"DisplacementFactor\", \"double\", \"\",1\n"
          "\t\t\tProperty: \"VectorDisplacementColor\", \"ColorRGB\", \"\",0,0,0\n"
          "\t\t\tProperty: \"VectorDisplacementFactor\", \"double\", \"\",1\n"
          "\t\t\tProperty: \"SpecularColor\", \"Color\", \"A\",0,0,0\n"
          "\t\t\tProperty: \"SpecularFactor\", \"Number\", \"A\",1\n"
          "\t\t\tProperty: \"ShininessExponent\", \"Number\", \"A\",20\n"
          "\t\t\tProperty: \"ReflectionColor\", \"Color\", \"A\",0,0,0\n"
          "\t\t\tProperty: \"ReflectionFactor\", \"Number\", \"A\",1\n"
          "\t\t\tProperty: \"Emissive\", \"Vector3D\", \"\",0,0,0\n");
    t.f("\t\t\tProperty: \"Ambient\", \"Vector3D\", \"\",%g,%g,%g\n", r / 2, g / 2, b / 2);
    t.f("\t\t\tProperty: \"Diffuse\", \"Vector3D\", \"\",%g,%g,%g\n", r, g, b);
    t.put("\t\t\tProperty: \"Specular\", \"Vector3D\", \"\",0,0,0\n"
          "\t\t\tProperty: \"Shininess\", \"double\", \"\",20\n"
          "\t\t\tProperty: \"Opacity\", \"double\", \"\",1\n"
          "\t\t\tProperty: \"Reflectivity\", \"double\", \"\",0\n"
          "\t\t}\n\t}\n");
  }
  t.put("\tGlobalSettings:  {\n\t\tVersion: 1000\n\t\tProperties60:  {\n"
        "\t\t\tProperty: \"UpAxis\", \"int\", \"\",1\n"
        "\t\t\tProperty: \"UpAxisSign\", \"int\", \"\",1\n"
        "\t\t\tProperty: \"FrontAxis\", \"int\", \"\",2\n"
        "\t\t\tProperty: \"FrontAxisSign\", \"int\", \"\",1\n"
        "\t\t\tProperty: \"CoordAxis\", \"int\", \"\",0\n"
        "\t\t\tProperty: \"CoordAxisSign\", \"int\", \"\",1\n"
        "\t\t\tProperty: \"OriginalUpAxis\", \"int\", \"\",-1\n"
        "\t\t\tProperty: \"OriginalUpAxisSign\", \"int\", \"\",1\n");
  // The factor is centimetres per unit, so an inch, 0.0254 m, is written as 2.54.
  t.f("\t\t\tProperty: \"UnitScaleFactor\", \"double\", \"\",%g\n", metres * 100);
  t.put("\t\t\tProperty: \"OriginalUnitScaleFactor\", \"double\", \"\",1\n"
        "\t\t\tProperty: \"AmbientColor\", \"ColorRGB\", \"\",0,0,0\n"
        "\t\t\tProperty: \"DefaultCamera\", \"KString\", \"\", \"Producer Perspective\"\n"
        "\t\t\tProperty: \"TimeMode\", \"enum\", \"\",0\n"
        "\t\t\tProperty: \"TimeSpanStart\", \"KTime\", \"\",0\n"
        "\t\t\tProperty: \"TimeSpanStop\", \"KTime\", \"\",46186158000\n"
        "\t\t\tProperty: \"CustomFrameRate\", \"double\", \"\",-1\n"
        "\t\t}\n\t}\n}\n");
  t.put("Connections:  {\n\tConnect: \"OO\", \"Model::default\", \"Model::Scene\"\n");
  for (int m = 0; m < materials; m++) t.f("\tConnect: \"OO\", \"Material::mat%d\", \"Model::default\"\n", m);
  t.put("}\n");
  return retText(arg, t.str());
}

// Takes the same arguments as the FBX writer. Each material becomes its own geometry, bound
// through the shared symbol defaultMaterial.
int meshDaeExport(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 7);
  FaceInput in;
  if (!readFaceInput(arg, &in)) return arg.retNil();
  float scale = arg.f(3);
  bool simple = arg.i(5) != 0;
  double metres = metresPerUnit(arg.i(6));
  MeshFaces mesh;
  if (!buildMeshFaces(in, true, !simple, &mesh)) return arg.retNil();
  int materials = int(mesh.materials.size());

  Text t;
  t.put("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>\n"
        "<COLLADA xmlns=\"http://www.collada.org/2005/11/COLLADASchema\" version=\"1.4.1\">\n");
  t.put("  <asset>\n    <contributor>\n      <author>Brickler</author>\n"
        "      <authoring_tool>Brickle Exporter</authoring_tool>\n    </contributor>\n");
  // The meter attribute is the size of one unit in metres, for example 0.001 for millimetres.
  t.f("    <unit name=\"meter\" meter=\"%g\" />\n", metres);
  t.put("    <up_axis>Y_UP</up_axis>\n  </asset>\n");
  t.put("  <library_effects>\n");
  for (int m = materials; m-- > 0;) {
    float rgb[3];
    materialRgb(mesh.materials[m], rgb);
    double r = rgb[0], g = rgb[1], b = rgb[2];
    t.f("    <effect id=\"mat%d-fx\" name=\"mat%d\">\n", m, m);
    t.put("      <profile_COMMON>\n        <technique sid=\"standard\">\n          <phong>\n"
          "            <emission>\n              <color sid=\"emission\">0   0   0   1</color>\n"
          "            </emission>\n            <ambient>\n");
    t.f("              <color sid=\"ambient\">%g %g %g   1</color>\n", r / 2, g / 2, b / 2);
    t.put("            </ambient>\n            <diffuse>\n");
    t.f("              <color sid=\"diffuse\">%g %g %g   1</color>\n", r, g, b);
    t.put("            </diffuse>\n            <specular>\n"
          "              <color sid=\"specular\">0   0   0   1</color>\n            </specular>\n"
          "            <shininess>\n              <float sid=\"shininess\">0</float>\n            </shininess>\n"
          "            <transparency>\n              <float sid=\"transparency\">0</float>\n"
          "            </transparency>\n            <index_of_refraction>\n"
          "              <float sid=\"index_of_refraction\">1</float>\n            </index_of_refraction>\n"
          "          </phong>\n        </technique>\n      </profile_COMMON>\n    </effect>\n");
  }
  t.put("  </library_effects>\n  <library_materials>\n");
  for (int m = 0; m < materials; m++) {
    t.f("    <material id=\"mat%d\" name=\"mat%d\">\n", m, m);
    t.f("      <instance_effect url=\"#mat%d-fx\"/>\n", m);
    t.put("    </material>\n");
  }
  t.put("  </library_materials>\n  <library_geometries>\n");

  // Faces of each material by direction, most recent first.
  std::vector<std::vector<int32_t>> byMaterial(size_t(materials) * 6);
  // A face goes into bucket material*6 + dir; walking the faces backwards leaves each bucket's
  // indices most recent first.
  for (size_t i = mesh.faces.size(); i-- > 0;)
    byMaterial[size_t(mesh.faces[i].material) * 6 + mesh.faces[i].dir].push_back(int32_t(i));
  // Maps a vertex to its copy index within the current direction, or -1 when it has none. copies
  // and copyDir give each copy's source vertex and its direction.
  std::vector<int32_t> number(mesh.vertices.size() / 3, -1);
  std::vector<int32_t> copies;  // vertex of each copy, in number order
  std::vector<int32_t> copyDir;
  for (int m = materials; m-- > 0;) {
    copies.clear();
    copyDir.clear();
    size_t faceCount = 0;
    std::vector<int32_t> renumbered;  // per face corner, in face order
    // Numbering restarts for each direction, so a vertex shared by faces of different directions
    // gets one copy per direction, each with a single normal.
    for (int k = 0; k < 6; k++) {
      const auto& bucket = byMaterial[size_t(m) * 6 + k];
      faceCount += bucket.size();
      std::vector<int32_t> seen;
      for (int32_t i : bucket)
        for (int32_t v : mesh.faces[i].v)
          if (v >= 0 && number[v] < 0) {
            // Zero marks the vertex as already seen in this bucket, so it is listed only once; its
            // real number is set below.
            number[v] = 0;
            seen.push_back(v);
          }
      // The vertex seen last takes the lowest number of its direction.
      int32_t base = int32_t(copies.size());
      for (size_t s = seen.size(); s-- > 0;) {
        // For seen = [a, b, c] and base 4, c gets 4, b gets 5 and a gets 6, and copies receives c,
        // b, a, so copies[n] is the vertex numbered n.
        number[seen[s]] = base + int32_t(seen.size() - 1 - s);
        copies.push_back(seen[s]);
        copyDir.push_back(k);
      }
      // Each face adds four entries, with -1 for a missing fourth corner, which is why the output
      // loops below step by four.
      for (int32_t i : bucket)
        for (int32_t v : mesh.faces[i].v) renumbered.push_back(v >= 0 ? number[v] : -1);
      // Clearing the marks lets the next direction number its vertices afresh.
      for (int32_t v : seen) number[v] = -1;
    }
    int32_t copyCount = int32_t(copies.size());
    t.f("    <geometry id=\"meshId%d\" name=\"meshId%d_name\" >\n      <mesh>\n", m, m);
    // Positions and normals list the same copies in the same order, so copy c has both at index c
    // and one VERTEX input can carry them.
    for (int part = 0; part < 2; part++) {
      const char* what = part == 0 ? "positions" : "normals";
      t.f("        <source id=\"meshId%d-%s\" name=\"meshId%d-%s\">\n", m, what, m, what);
      t.f("          <float_array id=\"meshId%d-%s-array\" count=\"%d\">", m, what, 3 * copyCount);
      for (int32_t c = 0; c < copyCount; c++) {
        if (part == 0) {
          const int32_t* xyz = &mesh.vertices[3 * size_t(copies[c])];
          t.f(" %g %g %g", scaled(xyz[0], scale), scaled(xyz[1], scale), scaled(xyz[2], scale));
        } else {
          const int* n = DIRECTION_NORMAL[copyDir[c]];
          t.f(" %d %d %d", n[0], n[1], n[2]);
        }
      }
      t.put(" </float_array>\n          <technique_common>\n");
      t.f("            <accessor count=\"%d\" offset=\"0\" source=\"#meshId%d-%s-array\" stride=\"3\">\n",
          copyCount, m, what);
      t.put("              <param name=\"X\" type=\"float\" />\n              <param name=\"Y\" type=\"float\" />\n"
            "              <param name=\"Z\" type=\"float\" />\n            </accessor>\n"
            "          </technique_common>\n        </source>\n");
    }
    t.f("        <vertices id=\"meshId%d-vertices\">\n", m);
    t.f("          <input semantic=\"POSITION\" source=\"#meshId%d-positions\" />\n", m);
    t.f("          <input semantic=\"NORMAL\" source=\"#meshId%d-normals\" />\n", m);
    t.put("        </vertices>\n");
    // faceCount is the sum of this material's six direction buckets.
    t.f("        <polylist count=\"%d\" material=\"defaultMaterial\">\n", int(faceCount));
    t.f("          <input offset=\"0\" semantic=\"VERTEX\" source=\"#meshId%d-vertices\" />\n", m);
    t.put("          <vcount>");
    // One count per face: 4 or 3, depending on whether the fourth entry is present.
    for (size_t c = 0; c < renumbered.size(); c += 4) t.put(renumbered[c + 3] >= 0 ? " 4" : " 3");
    t.put(" </vcount>\n          <p>");
    for (size_t c = 0; c < renumbered.size(); c += 4) {
      const int32_t* v = &renumbered[c];
      // The same 0, 3, 2, 1 corner order as the OBJ and FBX writers.
      if (v[3] >= 0)
        t.f(" %d %d %d %d", v[0], v[3], v[2], v[1]);
      else
        t.f(" %d %d %d", v[0], v[2], v[1]);
    }
    t.put(" </p>\n        </polylist>\n      </mesh>\n    </geometry>\n");
  }
  t.put("  </library_geometries>\n  <library_visual_scenes>\n");
  t.put("    <visual_scene id=\"brickle.dae\" name=\"brickle.dae\">\n");
  // One node per material instantiates that material's geometry and binds defaultMaterial to mat
  // with the same index.
  for (int s = 0; s < materials; s++) {
    t.put("      <node id=\"defaultobject\" name=\"defaultobject\">\n"
          "        <matrix>1 0 0 0 0 1 0 0 0 0 1 0 0 0 0 1</matrix>\n");
    t.f("        <instance_geometry url=\"#meshId%d\">\n", s);
    t.put("          <bind_material>\n            <technique_common>\n");
    t.f("              <instance_material symbol=\"defaultMaterial\" target=\"#mat%d\" />\n", s);
    t.put("            </technique_common>\n          </bind_material>\n        </instance_geometry>\n"
          "      </node>\n");
  }
  t.put("    </visual_scene>\n  </library_visual_scenes>\n");
  t.put("\t  <scene>\n    <instance_visual_scene url=\"#brickle.dae\" />\n  </scene>\n</COLLADA>\n");
  return retText(arg, t.str());
}

}  // namespace velta::mesh
