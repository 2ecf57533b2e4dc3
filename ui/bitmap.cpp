// Bitmap records, their foreign type, and the blend and colour tables.
#include "ui/bitmap.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include "platform/system.hpp"
#include "runtime/collector.hpp"

namespace velta {

namespace {

void bitmapForget(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget bitmap %d\n", ptrLow(host));
  bitmapFree(static_cast<Bitmap*>(host));
}

}  // namespace

const ForeignType BITMAP_TYPE{"bitmap", bitmapForget, nullptr};

// What a bitmap counts against the collector: its pixels as asked for (large
// pages may round the allocation up).
static int64_t heldBytes(int64_t width, int64_t height) { return std::max<int64_t>(width * height, 1) * 4; }

Bitmap* bitmapNew(VmInstance* vm, int64_t width, int64_t height) {
  if (width < 0 || height < 0 || width * height > MAX_BITMAP_PIXELS) return nullptr;
  // A bitmap of no pixel still gets memory of its own, so pixels is never
  // none. Megabytes go on large pages: a fault per 4 KB page would cost more
  // than decoding an image into them.
  size_t bytes = size_t(heldBytes(width, height));
  auto* pixels = static_cast<uint8_t*>(bytes >= platform::LARGE_PAGE ? platform::allocLargePages(&bytes)
                                                                      : std::malloc(bytes));
  if (!pixels) return nullptr;
  auto* b = new (std::nothrow) Bitmap{vm, pixels, int32_t(width * 4), int32_t(width), int32_t(height), nullptr};
  if (!b) {
    std::free(pixels);
    return nullptr;
  }
  if (vm) gcForeignBytes(vm, heldBytes(width, height));  // none for a bitmap made outside any instance
  return b;
}

void bitmapFree(Bitmap* b) {
  if (b->vm) gcForeignBytes(b->vm, -heldBytes(b->width, b->height));
  if (b->systemBitmap && b->freeSystem)
    b->freeSystem(b);
  else
    std::free(b->pixels);
  delete b;
}

Value pushBitmap(ExecContext* ctx, Bitmap* b) {
  gcCollectForForeignBytes(ctx->vm);
  return vmPushForeign(ctx, b, &BITMAP_TYPE);
}

void buildBlendTables(BlendTables* t) {
  for (int a = 0; a < 256; a++)
    for (int b = 0; b < 256; b++) {
      t->add[a * 256 + b] = uint8_t(std::min(a + b, 255));
      t->mul[a * 256 + b] = uint8_t(a * b / 255);
    }
  for (int v = -256; v < 512; v++) t->clampBytes[v + 256] = uint8_t(std::clamp(v, 0, 255));
  // Rows: the byte written (0 blue, 1 green, 2 red).
  static constexpr double TO_YUV[3][3] = {{-0.081, -0.419, 0.5}, {0.5, -0.331, -0.169}, {0.114, 0.587, 0.299}};
  static constexpr double FROM_U[3] = {1.7721604, -0.3436954, -0.0009267};
  static constexpr double FROM_V[3] = {0.0009902, -0.714169, 1.4016868};
  for (int k = 0; k < 3; k++)
    for (int v = 0; v < 256; v++) {
      t->yuvB[k][v] = int16_t(TO_YUV[k][0] * v);
      t->yuvG[k][v] = int16_t(TO_YUV[k][1] * v);
      t->yuvR[k][v] = int16_t(TO_YUV[k][2] * v);
      t->rgbU[k][v] = int16_t(FROM_U[k] * (v - 128));
      t->rgbV[k][v] = int16_t(FROM_V[k] * (v - 128));
    }
}

}  // namespace velta
