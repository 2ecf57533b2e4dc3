// The plain row loops: the blend tables read exactly as the transfers define
// them. The vector loops are checked against these.
#include "ui/blit.hpp"

namespace velta {

namespace {

// Byte k of a pixel, counting from the low end: 0 blue, 1 green, 2 red, 3 alpha, matching the
// 0xRRGGBB keys.
inline uint32_t byteOf(uint32_t p, int k) { return (p >> (8 * k)) & 0xFF; }
// Tables are 256 by 256 and row-major, so [x][y] is x * 256 + y. The target is weighted by 255 - a
// and the source by a, and the two products are combined through add.
inline uint8_t tableBlend(const BlendTables& t, uint32_t d, uint32_t s, uint32_t a) {
  return t.add[t.mul[d * 256 + (255 - a)] * 256 + t.mul[s * 256 + a]];
}

// A skipped pixel leaves the target untouched. A copied one brings the source's alpha byte too,
// since only the low 24 bits are compared.
void copyKey(uint32_t* d, const uint32_t* s, int n, uint32_t key, const BlendTables&) {
  for (int i = 0; i < n; i++)
    if ((s[i] & 0xFFFFFF) != key) d[i] = s[i];
}

void eor(uint32_t* d, const uint32_t* s, int n, const BlendTables&) {
  // Alpha is forced to 255 whatever either input held.
  for (int i = 0; i < n; i++) d[i] = ((d[i] ^ s[i]) & 0xFFFFFF) | 0xFF000000u;
}

void add(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
  for (int i = 0; i < n; i++) {
    // Alpha starts at 255 and only the three colour bytes go through the table, here and in mul.
    uint32_t r = 0xFF000000u;
    for (int k = 0; k < 3; k++) r |= uint32_t(t.add[byteOf(d[i], k) * 256 + byteOf(s[i], k)]) << (8 * k);
    d[i] = r;
  }
}

void mul(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
  for (int i = 0; i < n; i++) {
    uint32_t r = 0xFF000000u;
    for (int k = 0; k < 3; k++) r |= uint32_t(t.mul[byteOf(d[i], k) * 256 + byteOf(s[i], k)]) << (8 * k);
    d[i] = r;
  }
}

void alphaMask(uint32_t* d, const uint32_t* s, const uint32_t* m, int n, const BlendTables& t) {
  for (int i = 0; i < n; i++) {
    uint32_t r = 0;
    for (int k = 0; k < 4; k++)
      r |= uint32_t(tableBlend(t, byteOf(d[i], k), byteOf(s[i], k), byteOf(m[i], k))) << (8 * k);
    d[i] = r;
  }
}

void alphaSource(uint32_t* d, const uint32_t* s, int n, const BlendTables& t) {
  for (int i = 0; i < n; i++) {
    uint32_t a = s[i] >> 24, r = 0;
    for (int k = 0; k < 3; k++) r |= uint32_t(tableBlend(t, byteOf(d[i], k), byteOf(s[i], k), a)) << (8 * k);
    // The alpha byte blends the target alpha with a itself: add[mul[da][255 - a]][mul[a][a]].
    r |= uint32_t(tableBlend(t, d[i] >> 24, a, a)) << 24;
    d[i] = r;
  }
}

void alphaConst(uint32_t* d, const uint32_t* s, int n, int a, int64_t key, const BlendTables& t) {
  for (int i = 0; i < n; i++) {
    // Keys are compared as 24-bit colour, so alpha never matters, and any negative key turns the
    // test off.
    if (key >= 0 && (s[i] & 0xFFFFFF) == uint32_t(key)) continue;
    uint32_t r = 0;
    for (int k = 0; k < 4; k++) r |= uint32_t(tableBlend(t, byteOf(d[i], k), byteOf(s[i], k), uint32_t(a))) << (8 * k);
    d[i] = r;
  }
}

void alphaToGray(uint32_t* d, const uint32_t* s, int n, const BlendTables&) {
  for (int i = 0; i < n; i++) {
    uint32_t a = s[i] >> 24;
    d[i] = 0xFF000000u | a << 16 | a << 8 | a;
  }
}

void grayToAlpha(uint32_t* d, const uint32_t* s, int n, const BlendTables&) {
  // The source's red byte becomes the target alpha; the target's colour bytes stay.
  for (int i = 0; i < n; i++) d[i] = (d[i] & 0xFFFFFF) | (byteOf(s[i], 2) << 24);
}

constexpr PixelOps SCALAR{"scalar", copyKey, eor, add, mul, alphaMask, alphaSource, alphaConst, alphaToGray,
                          grayToAlpha, stretchRowPlain};

}  // namespace

// pos is 16.16 fixed point: pos 0 and step 0x8000 read s[0], s[0], s[1], s[1]. The key is tested
// on the pixel after the lookup.
void stretchRowPlain(uint32_t* d, const uint32_t* s, int n, uint32_t pos, uint32_t step, int64_t key) {
  for (int j = 0; j < n; j++, pos += step) {
    uint32_t p = s[pos >> 16];
    if (key < 0 || (p & 0xFFFFFF) != uint32_t(key)) d[j] = p;
  }
}

const PixelOps& scalarPixelOps() { return SCALAR; }

const PixelOps& bestPixelOps() {
  // AVX2 needs both its code built into this program and the processor's support; otherwise SSE2.
  if (const PixelOps* avx2 = avx2PixelOps(); avx2 && __builtin_cpu_supports("avx2")) return *avx2;
  return sse2PixelOps();
}

}  // namespace velta
