// The row loops of the transfers: one table of functions per instruction set
// (plain C++, SSE2, AVX2), chosen once at start. Every table gives exactly the
// results of the plain one, which follows the blend tables to the letter.
#pragma once
#include <cstdint>

#include "ui/bitmap.hpp"

namespace velta {

// Each works on n pixels of one row: d the target, s the source (m the mask).
// Keys are 0xRRGGBB; a pixel whose blue, green and red equal the key is skipped.
struct PixelOps {
  const char* name;
  void (*copyKey)(uint32_t* d, const uint32_t* s, int n, uint32_t key, const BlendTables& t);
  void (*eor)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  void (*add)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  void (*mul)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  // Every byte k: t = add[mul[t][255 - m_k]][mul[s][m_k]].
  void (*alphaMask)(uint32_t* d, const uint32_t* s, const uint32_t* m, int n, const BlendTables& t);
  // By the source alpha; the target alpha takes mul[a][a] in place of the source's.
  void (*alphaSource)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  // Constant alpha a on all four bytes; key < 0 for none.
  void (*alphaConst)(uint32_t* d, const uint32_t* s, int n, int a, int64_t key, const BlendTables& t);
  void (*alphaToGray)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  void (*grayToAlpha)(uint32_t* d, const uint32_t* s, int n, const BlendTables& t);
  // Nearest-pixel row: d[j] = s[(pos + j * step) >> 16] for positions that fit
  // 32 bits (pos + n * step < 2^32); key < 0 for none.
  void (*stretchRow)(uint32_t* d, const uint32_t* s, int n, uint32_t pos, uint32_t step, int64_t key);
};

// The nearest-pixel row of every table: gathered vector loads measured slower
// than single ones on the processors here.
void stretchRowPlain(uint32_t* d, const uint32_t* s, int n, uint32_t pos, uint32_t step, int64_t key);

const PixelOps& scalarPixelOps();
const PixelOps& sse2PixelOps();
// None when this build has no AVX2 code; callers check the processor.
const PixelOps* avx2PixelOps();
// The fastest table this processor runs.
const PixelOps& bestPixelOps();

}  // namespace velta
