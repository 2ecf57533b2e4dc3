// Mesh readers: binary STL triangles and Wavefront OBJ text.
#include <cmath>
#include <cstdio>
#include <string_view>

#include "mesh/mesh_internal.hpp"

namespace velta::mesh {

void axisOrder(int32_t axes, int order[3]) {
  // Negative values count the other way; the remainder is kept non-negative
  // whatever the value.
  auto mod3 = [](int64_t v) { return int(((v % 3) + 3) % 3); };
  if (axes >= 0) {
    for (int i = 0; i < 3; i++) order[i] = mod3(int64_t(axes) + i);
  } else {
    for (int i = 0; i < 3; i++) order[i] = mod3(int64_t(axes) + 6 - i);
  }
}

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24; }

constexpr int64_t STL_HEADER = 84;
constexpr int64_t STL_FACET = 50;
constexpr int64_t STL_MAX_FACETS = 16777216;

}  // namespace

// [9 floats per triangle, one attribute word per triangle or nil], or nil.
int stlToFloats(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg data = arg.str(0);
  if (!data || data.length <= 4) return arg.retNil();
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.bytes);
  bool solid = data.length >= 5 && std::memcmp(bytes, "solid", 5) == 0;
  // A binary header may start with "solid"; its count then has a zero high byte.
  bool binary = data.length > 83 && (!solid || bytes[83] == 0);
  if (!binary) return arg.retNil();
  int64_t n = le32(bytes + 80);
  if (n < 1 || n > STL_MAX_FACETS || data.length < STL_HEADER + STL_FACET * n) return arg.retNil();

  bool swapColours = false;
  for (int at = 0; at <= 73 && !swapColours; at++) swapColours = std::memcmp(bytes + at, "COLOR=", 6) == 0;
  int order[3];
  axisOrder(arg.i(1), order);

  Value out = newFloats(arg, 9 * n, false);
  if (!out) return arg.retNil();
  float* to = reinterpret_cast<float*>(stringBytes(arg.vm(), out));
  bool anyAttribute = false;
  for (int64_t t = 0; t < n; t++) {
    const uint8_t* facet = bytes + STL_HEADER + STL_FACET * t;
    for (int v = 0; v < 3; v++) {
      float corner[3];
      std::memcpy(corner, facet + 12 + 12 * v, 12);
      for (int a = 0; a < 3; a++) to[9 * t + 3 * v + order[a]] = corner[a];
    }
    anyAttribute |= facet[48] != 0 || facet[49] != 0;
  }
  if (!anyAttribute) {
    arg.keep(NIL);
    return arg.retTuple(2);
  }
  Value attributes = arg.newString(2 * n, nullptr);
  if (!attributes) return arg.retNil();
  // The reader's own bytes are unchanged by the allocation: blocks do not move.
  uint8_t* words = reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), attributes));
  for (int64_t t = 0; t < n; t++) {
    const uint8_t* facet = bytes + STL_HEADER + STL_FACET * t;
    uint32_t a = facet[48] | facet[49] << 8;
    // This header marks facet colours stored blue first.
    if (swapColours) a = ((a << 10) & 0x7FFF) | ((a >> 10) & 0x1F) | (a & 0x3E0);
    words[2 * t] = uint8_t(a);
    words[2 * t + 1] = uint8_t(a >> 8);
  }
  return arg.retTuple(2);
}

// ---- OBJ ----------------------------------------------------------------------------

namespace {

// One scan of OBJ text. The first scan counts; the second, given the
// destination arrays, fills them. Both take exactly the same steps.
struct ObjScan {
  std::string_view text;
  size_t pos = 0;
  int order[3] = {0, 1, 2};
  // Counts.
  int64_t vertices = 0;
  int64_t textures = 1;  // entry 0 is (0, 0)
  int64_t triangles = 0;
  std::vector<std::string_view> libraries;
  std::vector<std::string_view> materials;
  // Destinations of the filling scan.
  float* positions = nullptr;
  float* uvs = nullptr;
  int32_t* corners = nullptr;
  int32_t material = 0;
  std::vector<int64_t> refs;  // one face's references: vertex, texture, ...

  bool more() const { return pos < text.size(); }
  unsigned char at(size_t i) const { return i < text.size() ? static_cast<unsigned char>(text[i]) : 0; }
  void skipBlanks() {
    while (more() && at(pos) < '!') pos++;
  }
  static bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }
  // A keyword is followed by a blank (any character below "!").
  bool keyword(std::string_view word) const {
    return text.substr(pos, word.size()) == word && pos + word.size() < text.size() &&
           at(pos + word.size()) < '!';
  }

  // Sign, digits, fraction and exponent, as far as they go; computed in
  // extended precision and rounded once to a float.
  float number() {
    skipBlanks();
    bool negative = false;
    if (at(pos) == '-' || at(pos) == '+') negative = text[pos++] == '-';
    long double mantissa = 0;
    int64_t exponent = 0;
    while (isDigit(at(pos))) mantissa = mantissa * 10 + (text[pos++] - '0');
    if (at(pos) == '.') {
      pos++;
      while (isDigit(at(pos))) {
        mantissa = mantissa * 10 + (text[pos++] - '0');
        exponent--;
      }
    }
    if (at(pos) == 'e' || at(pos) == 'E') {
      pos++;
      bool negativeExp = false;
      if (at(pos) == '-' || at(pos) == '+') negativeExp = text[pos++] == '-';
      int64_t e = 0;
      while (isDigit(at(pos))) {
        if (e < 100000) e = e * 10 + (text[pos] - '0');
        pos++;
      }
      exponent += negativeExp ? -e : e;
    }
    long double value = mantissa == 0 ? 0 : mantissa * std::pow(10.0L, static_cast<long double>(exponent));
    return static_cast<float>(negative ? -value : value);
  }
  // Digits as a number, saturating far beyond any index.
  int64_t digits() {
    int64_t v = 0;
    while (isDigit(at(pos))) {
      if (v < (int64_t(1) << 40)) v = v * 10 + (text[pos] - '0');
      pos++;
    }
    return v;
  }
  // The next blank-free word.
  std::string_view word() {
    skipBlanks();
    size_t start = pos;
    while (more() && at(pos) >= '!') pos++;
    return text.substr(start, pos - start);
  }

  void face(bool fill) {
    refs.clear();
    for (;;) {
      skipBlanks();
      if (!isDigit(at(pos))) break;
      int64_t vertex = digits();
      int64_t texture = 0;
      if (at(pos) == '/') {
        pos++;
        texture = digits();
      }
      while (more() && at(pos) >= '!') pos++;  // a normal number and the like
      refs.push_back(vertex);
      refs.push_back(texture);
    }
    int64_t m = int64_t(refs.size()) / 2;
    if (m < 3) return;
    if (!fill) {
      triangles += m - 2;
      return;
    }
    for (int64_t r = 2; r < m; r++) {
      int32_t* t = corners + 7 * triangles++;
      int64_t pick[3] = {0, r - 1, r};
      for (int c = 0; c < 3; c++) {
        // Saturated above, so that a huge index stays out of range when narrowed.
        t[2 * c] = int32_t(std::min<int64_t>(refs[2 * pick[c]] - 1, INT32_MAX));
        t[2 * c + 1] = int32_t(std::min<int64_t>(refs[2 * pick[c] + 1], INT32_MAX));
      }
      t[6] = material;
    }
  }

  void run(bool fill) {
    pos = 0;
    vertices = 0;
    textures = 1;
    triangles = 0;
    material = 0;
    libraries.clear();
    materials.clear();
    while (more()) {
      bool wordStart = at(pos) >= '!' && (pos == 0 || at(pos - 1) < '!');
      if (!wordStart) {
        pos++;
        continue;
      }
      if (keyword("v")) {
        pos += 1;
        if (fill) {
          float xyz[3];
          for (float& c : xyz) c = number();
          for (int a = 0; a < 3; a++) positions[3 * vertices + order[a]] = xyz[a];
        }
        vertices++;
      } else if (keyword("vt")) {
        pos += 2;
        if (fill) {
          uvs[2 * textures] = number();
          uvs[2 * textures + 1] = number();
        }
        textures++;
      } else if (keyword("f")) {
        pos += 1;
        face(fill);
      } else if (keyword("usemtl")) {
        pos += 6;
        std::string_view name = word();
        size_t i = 0;
        while (i < materials.size() && materials[i] != name) i++;
        if (i == materials.size()) materials.push_back(name);
        material = int32_t(i);
      } else if (keyword("mtllib")) {
        pos += 6;
        libraries.push_back(word());
      } else {
        pos++;
      }
    }
  }
};

// A tab of new strings, kept on the stack; 0 when memory is short.
Value namesTab(NativeArgs& arg, const std::vector<std::string_view>& names) {
  Value tab = arg.newArray(int64_t(names.size()));
  if (!tab) return 0;
  for (size_t i = 0; i < names.size(); i++) {
    Value s = arg.newString(int64_t(names[i].size()), names[i].data());
    if (!s) return 0;
    storeSlot(s, arg.vm(), int(i), tab);
    vmDrop(arg.ctx(), 1);
  }
  return tab;
}

}  // namespace

// [positions, texture coordinates, triangles of 7 integers, mtllib names,
// usemtl names], or nil (an out-of-range reference is printed first).
int objParse(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg text = arg.str(0);
  if (!text) return arg.retNil();
  ObjScan scan;
  scan.text = text.view();
  axisOrder(arg.i(1), scan.order);
  scan.run(false);
  // Sizes are checked before anything is allocated.
  if (scan.vertices * 3 > FLOATS_MAX || scan.textures * 2 > FLOATS_MAX || scan.triangles * 7 > FLOATS_MAX)
    return arg.retNil();
  Value positions = newFloats(arg, scan.vertices * 3);
  Value uvs = positions ? newFloats(arg, scan.textures * 2) : 0;
  Value corners = uvs ? newFloats(arg, scan.triangles * 7) : 0;
  if (!corners) return arg.retNil();
  VmInstance* vm = arg.vm();
  scan.positions = reinterpret_cast<float*>(stringBytes(vm, positions));
  scan.uvs = reinterpret_cast<float*>(stringBytes(vm, uvs));
  scan.corners = reinterpret_cast<int32_t*>(stringBytes(vm, corners));
  scan.run(true);

  for (int64_t t = 0; t < scan.triangles; t++) {
    const int32_t* tri = scan.corners + 7 * t;
    for (int c = 0; c < 3; c++) {
      int32_t v = tri[2 * c], vt = tri[2 * c + 1];
      if (v < 0 || v >= scan.vertices || vt < 0 || vt >= scan.textures) {
        logPrint(vm, LOG_OUTPUT, "obj error face %d.%d %d/%d %d/%d\n", int(t), c, v, int(scan.vertices), vt,
                 int(scan.textures));
        return arg.retNil();
      }
    }
  }
  if (!namesTab(arg, scan.libraries) || !namesTab(arg, scan.materials)) return arg.retNil();
  return arg.retTuple(5);
}

}  // namespace velta::mesh
