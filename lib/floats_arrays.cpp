// The Floats natives: making, measuring, converting, slicing, copying and
// concatenating packed float arrays, and the 4x4 transform of 3D points.
#include <algorithm>

#include "lib/floats.hpp"
#include "lib/floats_natives.hpp"

namespace velta::floats {

int floatsNew(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value f = newFloats(arg, arg.i(0));  // nil reads as 0: an empty Floats
  return arg.ret(f ? f : NIL);
}

int floatsLen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  FloatsRef f = floatsArg(arg, 0);
  return f ? arg.retInt(f.count) : arg.retNil();
}

// Value words are packed as they are: nil slots become the smallest subnormal.
int tabToFloats(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  Value tab = arg.ref(0);
  if (!tab || blockKind(arg.vm(), tab) != KIND_ARRAY) return arg.retNil();
  uint32_t n = blockLength(arg.vm(), tab);
  Value f = newFloats(arg, n, false);
  if (!f) return arg.retNil();
  std::memcpy(stringBytes(arg.vm(), f), arraySlots(arg.vm(), tab), size_t(n) * 4);
  return arg.ret(f);
}

int floatsToTab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  FloatsRef f = floatsArg(arg, 0);
  if (!f) return arg.retNil();
  Value tab = arg.newArray(f.count);
  if (!tab) return arg.retNil();
  // Float words are even, never references: no barrier is needed.
  Value* slots = arraySlots(arg.vm(), tab);
  for (int32_t i = 0; i < f.count; i++) slots[i] = mkFloat(f.data[i]);
  return arg.ret(tab);
}

// The bytes of every element in order, nil elements skipped; the empty list
// gives nil, a list of nil elements an empty Floats.
int floatscatlist(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  Value list = arg[0];
  if (!isRef(list)) return arg.retNil();
  int64_t total = 0;
  for (Value l = list; isRef(l); l = cellTail(vm, l)) {
    Value s = cellHead(vm, l);
    if (isString(vm, s)) total += stringLength(vm, s);
  }
  if (total / 4 > FLOATS_MAX) return arg.retNil();
  Value out = arg.newString(total, nullptr);
  if (!out) return arg.retNil();
  char* to = stringBytes(vm, out);
  for (Value l = list; isRef(l); l = cellTail(vm, l)) {
    Value s = cellHead(vm, l);
    if (!isString(vm, s)) continue;
    std::memcpy(to, stringBytes(vm, s), size_t(stringLength(vm, s)));
    to += stringLength(vm, s);
  }
  return arg.ret(out);
}

// Up to c floats from index s (c nil: to the end); a negative s shortens c and
// starts at 0; an empty result, or s at or past the end, gives nil.
int floatsSub(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  FloatsRef f = floatsArg(arg, 0);
  if (!f || arg.isNil(1)) return arg.retNil();
  int64_t s = arg.i(1);
  int64_t c = arg.isNil(2) ? f.count - s : arg.i(2);
  if (s < 0) {
    c += s;
    s = 0;
  }
  c = std::min(c, f.count - s);
  if (c <= 0) return arg.retNil();
  Value out = newFloats(arg, c, false);
  if (!out) return arg.retNil();
  std::memcpy(stringBytes(arg.vm(), out), f.data + s, size_t(c) * 4);
  return arg.ret(out);
}

// floatsCopy dst d src s c: c floats of src from s into dst at d, in place.
// Indices are clipped to both arrays (a negative index moves the other one and
// shortens c); the ranges may overlap, and a count of zero or less copies nothing.
int floatsCopy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 5);
  FloatsRef dst = floatsArg(arg, 0), src = floatsArg(arg, 2);
  if (!dst || !src) return arg.retNil();
  int64_t d = arg.i(1), s = arg.i(3);
  int64_t c = arg.isNil(4) ? src.count - s : arg.i(4);
  if (s < 0) {
    d -= s;
    c += s;
    s = 0;
  }
  if (d < 0) {
    s -= d;
    c += d;
    d = 0;
  }
  c = std::min({c, src.count - s, dst.count - d});
  if (c > 0) std::memmove(dst.data + d, src.data + s, size_t(c) * 4);
  return arg.ret(arg[0]);
}

int floatsToS(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  return arg.ret(arg[0]);
}

// Each point (x, y, z) becomes the first three rows of m (column-major 4x4)
// applied to (x, y, z, 1).
int floatsProduct4(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  VmInstance* vm = arg.vm();
  FloatsRef f = floatsArg(arg, 0);
  Value mat = arg.ref(1);
  if (!f || f.count % 3 != 0 || !mat || blockKind(vm, mat) != KIND_ARRAY || blockLength(vm, mat) != 16)
    return arg.retNil();
  double m[16];
  for (int i = 0; i < 16; i++) m[i] = rawFloat(arraySlots(vm, mat)[i]);
  Value out = newFloats(arg, f.count, false);
  if (!out) return arg.retNil();
  const float* p = f.data;
  float* q = floatsRef(vm, out).data;
  for (int32_t i = 0; i < f.count; i += 3) {
    double x = p[i], y = p[i + 1], z = p[i + 2];
    q[i] = static_cast<float>(m[12] + x * m[0] + y * m[4] + z * m[8]);
    q[i + 1] = static_cast<float>(m[13] + x * m[1] + y * m[5] + z * m[9]);
    q[i + 2] = static_cast<float>(m[14] + x * m[2] + y * m[6] + z * m[10]);
  }
  return arg.ret(out);
}

}  // namespace velta::floats
