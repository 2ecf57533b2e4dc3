// The row loops on SSE2, which every x86-64 processor has: 4 pixels a step.
#include <emmintrin.h>

#include "ui/blit_simd.hpp"

namespace velta {

namespace {

// The vector interface Kernels is written against, on 128-bit registers of four pixels; each
// member maps to one SSE2 intrinsic.
struct Sse2 {
  using T = __m128i;
  static constexpr int N = 4;
  static T load(const uint32_t* p) { return _mm_loadu_si128(reinterpret_cast<const T*>(p)); }
  static void store(uint32_t* p, T v) { _mm_storeu_si128(reinterpret_cast<T*>(p), v); }
  static T zero() { return _mm_setzero_si128(); }
  static T set32(uint32_t v) { return _mm_set1_epi32(int(v)); }
  static T set16(int v) { return _mm_set1_epi16(short(v)); }
  static T and_(T a, T b) { return _mm_and_si128(a, b); }
  static T andnot(T mask, T b) { return _mm_andnot_si128(mask, b); }
  static T or_(T a, T b) { return _mm_or_si128(a, b); }
  static T xor_(T a, T b) { return _mm_xor_si128(a, b); }
  static T adds8(T a, T b) { return _mm_adds_epu8(a, b); }
  static T add16(T a, T b) { return _mm_add_epi16(a, b); }
  // Products of two widened bytes reach at most 255 * 255 = 65025, which fits 16 unsigned bits, so
  // the low half of the product is exact.
  static T mul16(T a, T b) { return _mm_mullo_epi16(a, b); }
  static T srli16(T a, int n) { return _mm_srli_epi16(a, n); }
  static T srli32(T a, int n) { return _mm_srli_epi32(a, n); }
  static T slli32(T a, int n) { return _mm_slli_epi32(a, n); }
  static T cmpeq32(T a, T b) { return _mm_cmpeq_epi32(a, b); }
  static T lo8(T a, T z) { return _mm_unpacklo_epi8(a, z); }
  static T hi8(T a, T z) { return _mm_unpackhi_epi8(a, z); }
  // Unsigned saturating pack back to bytes; div255 results never exceed 255, so the blends never
  // clamp here.
  static T pack16(T lo, T hi) { return _mm_packus_epi16(lo, hi); }
};

// Built at compile time; stretchRow is the plain nearest-pixel loop here too.
constexpr PixelOps SSE2 = simd::makeOps<Sse2>("sse2");

}  // namespace

const PixelOps& sse2PixelOps() { return SSE2; }

}  // namespace velta
