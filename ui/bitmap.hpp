// Bitmaps: 32-bit pixel images in memory (blue, green, red, alpha; rows top
// down), their foreign type, the blend and colour tables, and the package
// state that the window, OpenGL and font code share.
#pragma once
#include <cstdint>
#include <memory>

#include "runtime/native.hpp"
#include "runtime/registry.hpp"

namespace velta {

struct PixelOps;
struct Font;

// The host record of a Bitmap. A window package may later hand the pixels to
// a system image (systemBitmap); until then they are our own allocation.
struct Bitmap {
  VmInstance* vm;
  uint8_t* pixels;       // first byte of the top row
  int32_t stride;        // bytes from one row to the next
  int32_t width;
  int32_t height;
  void* systemBitmap;    // owner of the pixels when set, else none
  void (*freeSystem)(Bitmap*) = nullptr;  // releases systemBitmap

  uint32_t* row(int y) const { return reinterpret_cast<uint32_t*>(pixels + int64_t(y) * stride); }
};

// Largest bitmap: 2^28 pixels, the 1 GiB that a heap block may hold.
constexpr int64_t MAX_BITMAP_PIXELS = int64_t(1) << 28;

extern const ForeignType BITMAP_TYPE;

// A new bitmap of uninitialised pixels, or none when a side is negative, the
// size passes MAX_BITMAP_PIXELS or the memory cannot be had.
Bitmap* bitmapNew(VmInstance* vm, int64_t width, int64_t height);
// Releases a bitmap that never became a program value.
void bitmapFree(Bitmap* bitmap);
// Pushes the bitmap as a program value (the record is freed if that fails).
Value pushBitmap(ExecContext* ctx, Bitmap* bitmap);

// The blend and colour tables.
struct BlendTables {
  uint8_t add[256 * 256];   // min(a + b, 255)
  uint8_t mul[256 * 256];   // a * b / 255
  uint8_t clampBytes[768];  // clamp[v + 256] for -256 <= v < 512
  // RGB to YUV products, each truncated toward zero.
  int16_t yuvB[3][256], yuvG[3][256], yuvR[3][256];
  // YUV to RGB products of U and V (index u + 128 / v + 128).
  int16_t rgbU[3][256], rgbV[3][256];

  uint8_t clamp(int v) const { return clampBytes[v + 256]; }
};
void buildBlendTables(BlendTables* tables);

// The package's state: the pixel loops chosen for this processor, the
// default font, and the tables, built when a transfer, a conversion or text
// first needs them: building them at start would cost every program's start-up
// more than it takes to run a small program.
struct BitmapState {
  const PixelOps* ops = nullptr;
  Font* defaultFont = nullptr;

  const BlendTables& tables() {
    if (!tables_) {
      tables_ = std::make_unique<BlendTables>();
      buildBlendTables(tables_.get());
    }
    return *tables_;
  }

 private:
  std::unique_ptr<BlendTables> tables_;
};

// The package state from a native's user data.
inline BitmapState* bitmapState(void* userData) { return static_cast<BitmapState*>(userData); }

// A program colour: 0xRRGGBB, or an alpha colour (0x1000000 and above, or
// negative) that writes only the alpha byte.
inline bool isAlphaColour(int32_t colour) { return uint32_t(colour) >= 0x1000000u; }

// ---- drawing primitives (draw.cpp), all clipped to the bitmap ----

// Row y from x1 to x2 (either order), by the colour rule above.
void drawHLine(Bitmap* b, int x1, int x2, int y, int32_t colour);
void drawVLine(Bitmap* b, int x, int y1, int y2, int32_t colour);
void drawLine(Bitmap* b, int x1, int y1, int x2, int y2, int32_t colour);

// Rows of the natives by file, gathered by the package table.
int bitmapToBitmap(ExecContext* ctx, void* ud);
int bitmapToBitmapEor(ExecContext* ctx, void* ud);
int bitmapToBitmapAdd(ExecContext* ctx, void* ud);
int bitmapToBitmapMul(ExecContext* ctx, void* ud);
int bitmapToBitmapAlpha(ExecContext* ctx, void* ud);
int bitmapToBitmapAlphaConst(ExecContext* ctx, void* ud);
int bitmapAlphaToGray(ExecContext* ctx, void* ud);
int bitmapGrayToAlpha(ExecContext* ctx, void* ud);
int bitmapStretch(ExecContext* ctx, void* ud);
int bitmapScale(ExecContext* ctx, void* ud);

int bitmapFromFile(ExecContext* ctx, void* ud);
int bitmapFromData(ExecContext* ctx, void* ud);
int bitmapFromGif(ExecContext* ctx, void* ud);
int bitmapToGif(ExecContext* ctx, void* ud);
int bitmapToJpg(ExecContext* ctx, void* ud);
int bitmapToPng(ExecContext* ctx, void* ud);

int bitmapPlot(ExecContext* ctx, void* ud);
int bitmapLine(ExecContext* ctx, void* ud);
int bitmapBox(ExecContext* ctx, void* ud);
int bitmapBoxF(ExecContext* ctx, void* ud);
int bitmapBoxM(ExecContext* ctx, void* ud);
int bitmapCircleF(ExecContext* ctx, void* ud);
int bitmapCircle(ExecContext* ctx, void* ud);
int bitmapFlatPoly(ExecContext* ctx, void* ud);
int bitmapPoly(ExecContext* ctx, void* ud);

}  // namespace velta
