// Fuzz target for the mesh readers: any bytes read by stlToFloats and
// objParse give nil or well-formed results, with every triangle of objParse
// naming a vertex and a texture coordinate that exist.
#include <cstdint>
#include <cstdlib>

#include "lib/floats.hpp"
#include "mesh/mesh.hpp"
#include "runtime/native.hpp"
#include "runtime/paths.hpp"
#include "runtime/registry.hpp"

namespace {

using namespace velta;

// Owns one instance with the float and mesh packages; call runs a native directly and leaves its
// result on the stack.
struct MeshVm {
  MeshVm() {
    quiet.enabled = 0;
    paths.currentDir = "/";
    vm = vmCreate(&paths, &quiet);
    if (!vm || registerPackages(vm, {&FLOAT_PACKAGE, &MESH_PACKAGE}) != 0) std::abort();
    ctx = vm->mainContext;
  }
  ~MeshVm() { vmFree(vm); }
  // Calls a two-argument native on (bytes, axes) as the interpreter does.
  Value call(const char* name, const uint8_t* data, size_t size, int axes) {
    NativeEntry* e = nativeLookup(name, vm->program);
    if (!e || !vmPushString(int64_t(size), ctx, data)) std::abort();
    vmPush(ctx, mkInt(axes));
    // Both pushed arguments are consumed and one result is left, so the stack must end one below
    // its height after the second push.
    int before = ctx->sp - 1;
    if (e->function(ctx, e->userData) != OK || ctx->sp != before) std::abort();
    return vmTop(ctx);
  }
  Value slot(Value tuple, uint32_t i, uint32_t length, BlockKind kind) const {
    if (!isBlockOf(vm, tuple, KIND_ARRAY) || blockLength(vm, tuple) != length) std::abort();
    Value v = arraySlots(vm, tuple)[i];
    // A slot may be nil or a block of the given kind; anything else aborts.
    if (v != NIL && !isBlockOf(vm, v, kind)) std::abort();
    return v;
  }
  Logger quiet;
  PathContext paths;
  VmInstance* vm;
  ExecContext* ctx;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MeshVm m;
  // The first byte, read as signed, gives the axes argument; it also stays part of the parsed
  // bytes.
  int axes = size > 0 ? int(int8_t(data[0])) : 0;
  Value stl = m.call("stlToFloats", data, size, axes);
  if (stl != NIL) {
    Value f = m.slot(stl, 0, 2, KIND_STRING);
    // The first part must be present and a multiple of 36 bytes.
    if (f == NIL || stringLength(m.vm, f) % 36 != 0) std::abort();
    Value a = m.slot(stl, 1, 2, KIND_STRING);
    // The second part, when present, is an eighteenth of the first: 36 bytes of the first go with
    // 2 of the second.
    if (a != NIL && stringLength(m.vm, a) * 18 != stringLength(m.vm, f)) std::abort();
  }
  Value obj = m.call("objParse", data, size, axes);
  if (obj != NIL) {
    // Vertex entries are 12 bytes and coordinate entries 8, so these give the number of each.
    int64_t vertices = stringLength(m.vm, m.slot(obj, 0, 5, KIND_STRING)) / 12;
    int64_t coords = stringLength(m.vm, m.slot(obj, 1, 5, KIND_STRING)) / 8;
    Value t = m.slot(obj, 2, 5, KIND_STRING);
    const int32_t* tri = reinterpret_cast<const int32_t*>(stringBytes(m.vm, t));
    // Triangles are records of seven int32s; the first six are (vertex, coordinate) index pairs
    // for three corners, and the seventh is not checked.
    for (int32_t i = 0; i + 7 <= stringLength(m.vm, t) / 4; i += 7)
      for (int c = 0; c < 3; c++)
        if (tri[i + 2 * c] < 0 || tri[i + 2 * c] >= vertices || tri[i + 2 * c + 1] < 0 || tri[i + 2 * c + 1] >= coords)
          std::abort();
    // The last two slots must be arrays or nil.
    m.slot(obj, 3, 5, KIND_ARRAY);
    m.slot(obj, 4, 5, KIND_ARRAY);
  }
  return 0;
}
