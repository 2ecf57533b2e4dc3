// Floats, the packed array of single floats shared by the float natives, OpenGL
// vertex arrays, mesh face lists and the FFT, and the float package's registration.
#pragma once
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <span>

#include "runtime/native.hpp"
#include "runtime/registry.hpp"

namespace velta {

static_assert(std::endian::native == std::endian::little, "Floats hold little-endian floats in place");

// A Floats is a byte string whose bytes are n = byte count / 4 IEEE single
// floats, little-endian; trailing bytes past the last whole float are ignored.
//
//   payload words:  | byte count | f0 | f1 | ... | f(n-1) | NUL, padding |
//
// The floats start on a word boundary and are read and written in place. They
// keep whatever low bit they were given: only a float made into a value word
// loses it. The Fourier natives read the same floats as n/2 complex numbers,
// real part then imaginary part.

// Most floats one block can hold (a byte string of 4n bytes is n + 2 words).
constexpr int64_t FLOATS_MAX = int64_t(MAX_BLOCK_WORDS) - 2;

// The floats of a Floats value; no data for nil (or any non-reference).
struct FloatsRef {
  float* data = nullptr;
  int32_t count = 0;
  explicit operator bool() const { return data != nullptr; }
  std::span<float> span() const { return {data, static_cast<size_t>(count)}; }
};

inline FloatsRef floatsRef(const VmInstance* vm, Value v) {
  if (!isRef(v) || blockKind(vm, v) != KIND_STRING) return {};
  return {reinterpret_cast<float*>(stringBytes(vm, v)), stringLength(vm, v) / 4};
}
inline FloatsRef floatsArg(const NativeArgs& arg, int i) { return floatsRef(arg.vm(), arg.ref(i)); }

// A new Floats of n floats kept on the stack until ret(), all 0.0 when `zero`
// (otherwise the caller writes every float), or 0 when n is negative or beyond
// one block, or memory is short.
inline Value newFloats(NativeArgs& arg, int64_t n, bool zero = true) {
  if (n < 0 || n > FLOATS_MAX) return 0;
  Value v = arg.newString(4 * n, nullptr);
  if (v && zero) std::memset(stringBytes(arg.vm(), v), 0, static_cast<size_t>(4 * n));
  return v;
}

// Truncation toward zero into 32 bits, defined everywhere: NaN and values
// outside the 32-bit range give 0x80000000, as the x86 conversion does.
inline int32_t truncToInt32(double d) {
  if (!(d > -2147483649.0 && d < 2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(d);
}

// ---- the package ---------------------------------------------------------------

// The float package; its user data holds the FFT's angle tables.
extern const NativePackage FLOAT_PACKAGE;

}  // namespace velta
