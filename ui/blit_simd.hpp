// The vector row loops, written once over a small vector interface V (SSE2 or
// AVX2) and included by one file per instruction set. Bytes are widened to
// 16 bits for products; a product x = a * b <= 255 * 255 is divided by 255 as
// (x + 1 + (x >> 8)) >> 8, which equals x / 255 over that whole range (the
// unit test walks every pair). Tails shorter than a vector go to the plain loops.
#pragma once
#include "ui/blit.hpp"

namespace velta::simd {

template <class V>
struct Kernels {
  using T = typename V::T;
  static constexpr int N = V::N;

  static T div255(T x) { return V::srli16(V::add16(V::add16(x, V::set16(1)), V::srli16(x, 8)), 8); }
  // Per byte: mul(d, 255 - a) + mul(s, a), saturated.
  static T blend(T d, T s, T a) {
    T z = V::zero();
    T inv = V::xor_(a, V::set32(0xFFFFFFFFu));
    T lo = V::adds8(V::pack16(div255(V::mul16(V::lo8(d, z), V::lo8(inv, z))),
                              div255(V::mul16(V::hi8(d, z), V::hi8(inv, z)))),
                    V::pack16(div255(V::mul16(V::lo8(s, z), V::lo8(a, z))),
                              div255(V::mul16(V::hi8(s, z), V::hi8(a, z)))));
    return lo;
  }
  // Each pixel's alpha byte in all four of its bytes.
  static T spreadAlpha(T s) {
    T a = V::srli32(s, 24);
    a = V::or_(a, V::slli32(a, 8));
    return V::or_(a, V::slli32(a, 16));
  }
  // All ones in the pixels whose blue, green and red equal the key.
  static T keyMask(T s, T key) { return V::cmpeq32(V::and_(s, V::set32(0xFFFFFF)), key); }
  static T select(T mask, T ifSet, T ifClear) { return V::or_(V::and_(mask, ifSet), V::andnot(mask, ifClear)); }

  static void copyKey(uint32_t* d, const uint32_t* s, int n, uint32_t key, const BlendTables& t) {
    T k = V::set32(key);
    int i = 0;
    for (; i + N <= n; i += N) {
      T sv = V::load(s + i);
      V::store(d + i, select(keyMask(sv, k), V::load(d + i), sv));
    }
    scalarPixelOps().copyKey(d + i, s + i, n - i, key, t);
  }
  static void eor(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    T alpha = V::set32(0xFF000000u);
    int i = 0;
    for (; i + N <= n; i += N) V::store(d + i, V::or_(V::xor_(V::load(d + i), V::load(s + i)), alpha));
    scalarPixelOps().eor(d + i, s + i, n - i, t);
  }
  static void add(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    T alpha = V::set32(0xFF000000u);
    int i = 0;
    for (; i + N <= n; i += N) V::store(d + i, V::or_(V::adds8(V::load(d + i), V::load(s + i)), alpha));
    scalarPixelOps().add(d + i, s + i, n - i, t);
  }
  static void mul(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    T alpha = V::set32(0xFF000000u), z = V::zero();
    int i = 0;
    for (; i + N <= n; i += N) {
      T dv = V::load(d + i), sv = V::load(s + i);
      T r = V::pack16(div255(V::mul16(V::lo8(dv, z), V::lo8(sv, z))), div255(V::mul16(V::hi8(dv, z), V::hi8(sv, z))));
      V::store(d + i, V::or_(r, alpha));
    }
    scalarPixelOps().mul(d + i, s + i, n - i, t);
  }
  static void alphaMask(uint32_t* d, const uint32_t* s, const uint32_t* m, int n, const BlendTables& t) {
    int i = 0;
    for (; i + N <= n; i += N) V::store(d + i, blend(V::load(d + i), V::load(s + i), V::load(m + i)));
    scalarPixelOps().alphaMask(d + i, s + i, m + i, n - i, t);
  }
  static void alphaSource(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    int i = 0;
    for (; i + N <= n; i += N) {
      T sv = V::load(s + i);
      V::store(d + i, blend(V::load(d + i), sv, spreadAlpha(sv)));
    }
    scalarPixelOps().alphaSource(d + i, s + i, n - i, t);
  }
  static void alphaConst(uint32_t* d, const uint32_t* s, int n, int a, int64_t key, const BlendTables& t) {
    T av = V::set32(uint32_t(a) * 0x01010101u);
    int i = 0;
    if (key < 0) {
      for (; i + N <= n; i += N) V::store(d + i, blend(V::load(d + i), V::load(s + i), av));
    } else {
      T k = V::set32(uint32_t(key));
      for (; i + N <= n; i += N) {
        T dv = V::load(d + i), sv = V::load(s + i);
        V::store(d + i, select(keyMask(sv, k), dv, blend(dv, sv, av)));
      }
    }
    scalarPixelOps().alphaConst(d + i, s + i, n - i, a, key, t);
  }
  static void alphaToGray(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    T alpha = V::set32(0xFF000000u);
    int i = 0;
    for (; i + N <= n; i += N) V::store(d + i, V::or_(spreadAlpha(V::load(s + i)), alpha));
    scalarPixelOps().alphaToGray(d + i, s + i, n - i, t);
  }
  static void grayToAlpha(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
    T colour = V::set32(0xFFFFFF), alpha = V::set32(0xFF000000u);
    int i = 0;
    for (; i + N <= n; i += N)
      V::store(d + i, V::or_(V::and_(V::load(d + i), colour), V::and_(V::slli32(V::load(s + i), 8), alpha)));
    scalarPixelOps().grayToAlpha(d + i, s + i, n - i, t);
  }
};

template <class V>
constexpr PixelOps makeOps(const char* name) {
  using K = Kernels<V>;
  return PixelOps{name,       K::copyKey,     K::eor,        K::add,         K::mul,    K::alphaMask,
                  K::alphaSource, K::alphaConst, K::alphaToGray, K::grayToAlpha, stretchRowPlain};
}

}  // namespace velta::simd
