// The row loops on AVX2 (8 pixels a step), used when the processor has it.
// This file alone is compiled for AVX2; nothing here runs unless chosen.
#include <immintrin.h>

#include "ui/blit_simd.hpp"

namespace velta {

namespace {

struct Avx2 {
  using T = __m256i;
  static constexpr int N = 8;
  static T load(const uint32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const T*>(p)); }
  static void store(uint32_t* p, T v) { _mm256_storeu_si256(reinterpret_cast<T*>(p), v); }
  static T zero() { return _mm256_setzero_si256(); }
  static T set32(uint32_t v) { return _mm256_set1_epi32(int(v)); }
  static T set16(int v) { return _mm256_set1_epi16(short(v)); }
  static T and_(T a, T b) { return _mm256_and_si256(a, b); }
  static T andnot(T mask, T b) { return _mm256_andnot_si256(mask, b); }
  static T or_(T a, T b) { return _mm256_or_si256(a, b); }
  static T xor_(T a, T b) { return _mm256_xor_si256(a, b); }
  static T adds8(T a, T b) { return _mm256_adds_epu8(a, b); }
  static T add16(T a, T b) { return _mm256_add_epi16(a, b); }
  static T mul16(T a, T b) { return _mm256_mullo_epi16(a, b); }
  static T srli16(T a, int n) { return _mm256_srli_epi16(a, n); }
  static T srli32(T a, int n) { return _mm256_srli_epi32(a, n); }
  static T slli32(T a, int n) { return _mm256_slli_epi32(a, n); }
  static T cmpeq32(T a, T b) { return _mm256_cmpeq_epi32(a, b); }
  // Unpacking and packing both work within 128-bit halves, so a pack undoes
  // an unpack in place.
  static T lo8(T a, T z) { return _mm256_unpacklo_epi8(a, z); }
  static T hi8(T a, T z) { return _mm256_unpackhi_epi8(a, z); }
  static T pack16(T lo, T hi) { return _mm256_packus_epi16(lo, hi); }
};

constexpr PixelOps AVX2 = simd::makeOps<Avx2>("avx2");

}  // namespace

const PixelOps* avx2PixelOps() { return &AVX2; }

}  // namespace velta
