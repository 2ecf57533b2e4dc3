// The bitmap package: its table, its state, and the natives on whole
// bitmaps (creation, erasing, pixels, arrays, colour conversion, channels,
// the clipboard and the window transfer).
#include <algorithm>
#include <cstring>
#include <new>

#include "ui/bitmap.hpp"
#include "ui/blit.hpp"
#include "ui/bitmaps.hpp"
#include "ui/bmpfont.hpp"
#include "ui/window.hpp"

namespace velta {

namespace {

// Builds the package state: the pixel loops from bestPixelOps and the default font parsed from
// defaultFontData. The blend tables are left for the first native that asks for them. If the
// allocation fails or the font does not parse, nothing is stored, the half-built state is deleted
// and ERR_MEMORY is returned.
int makeState(VmInstance*, void** userData) {
  auto* state = new (std::nothrow) BitmapState;
  if (!state) return ERR_MEMORY;
  state->ops = &bestPixelOps();
  std::vector<uint8_t> font = defaultFontData();
  state->defaultFont = fontParse(font.data(), font.size());
  if (!state->defaultFont) {
    delete state;
    return ERR_MEMORY;
  }
  *userData = state;
  return OK;
}

void freeState(VmInstance*, void* userData) {
  // The font is deleted through the state first, because the state is gone after the next line.
  delete bitmapState(userData)->defaultFont;
  delete bitmapState(userData);
}

// Arguments are width and height. bitmapNew refuses a negative side, more than MAX_BITMAP_PIXELS
// or memory it cannot get, and the program then receives nil.
int bitmapCreate(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  Bitmap* b = bitmapNew(arg.vm(), arg.i(0), arg.i(1));
  if (!b) return arg.retNil();
  // A new bitmap is black and transparent, never what its memory held before.
  std::memset(b->pixels, 0, size_t(b->stride) * size_t(b->height));
  Value v = pushBitmap(ctx, b);
  // A failed push leaves an empty value, which reaches the program as nil.
  return arg.ret(v ? v : NIL);
}

// The destroy shared by the foreign types of this package: finalise now.
int bitmapDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  foreignKill(arg.vm(), arg[0], BITMAP_TYPE);
  return arg.ret(arg[0]);
}

// Every pixel of the bitmap becomes `pixel` under `keep` (bits kept from before).
void fillPixels(Bitmap* b, uint32_t keep, uint32_t pixel) {
  for (int y = 0; y < b->height; y++) {
    uint32_t* row = b->row(y);
    // With keep 0, whole rows are overwritten by std::fill; any other mask reads each pixel to
    // merge in the kept bits.
    if (keep == 0)
      std::fill(row, row + b->width, pixel);
    else
      for (int x = 0; x < b->width; x++) row[x] = (row[x] & keep) | pixel;
  }
}

// The colour's low 24 bits are stored with alpha 255, so 0x12345678 becomes pixel 0xFF345678. A
// first argument that is not a bitmap changes nothing and is returned as given.
int bitmapErase(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE)) fillPixels(b, 0, (uint32_t(arg.i(1)) & 0xFFFFFF) | 0xFF000000u);
  return arg.ret(arg[0]);
}

// Keeps each pixel's colour under mask 0xFFFFFF and sets alpha from the argument's low byte, so
// 0x180 gives alpha 0x80.
int bitmapEraseAlpha(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  if (auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE)) fillPixels(b, 0xFFFFFF, (uint32_t(arg.i(1)) & 0xFF) << 24);
  return arg.ret(arg[0]);
}

// Arguments are a window, two ints, a bitmap and four ints, passed on to windowShowBitmap in that
// order. If either object is not of its type nothing is shown, and the window argument comes back.
int bitmapToWindow(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 8);
  auto* win = arg.foreign<WindowRecord>(0, WINDOW_TYPE);
  auto* b = arg.foreign<Bitmap>(3, BITMAP_TYPE);
  if (win && b) windowShowBitmap(win, b, arg.i(1), arg.i(2), arg.i(4), arg.i(5), arg.i(6), arg.i(7));
  return arg.ret(arg[0]);
}

// Height picks the side at compile time, giving the bitmapW and bitmapH rows; a non-bitmap
// argument gives nil.
template <bool Height>
int bitmapSide(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.retNil();
  return arg.retInt(Height ? b->height : b->width);
}

// 0xRRGGBB, or the alpha byte; nil outside.
template <bool Alpha>
int bitmapPixel(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  int64_t x = arg.i(1), y = arg.i(2);
  // The bounds are tested on the 64-bit arguments before y is narrowed to int, so a huge
  // coordinate yields nil instead of wrapping.
  if (!b || x < 0 || y < 0 || x >= b->width || y >= b->height) return arg.retNil();
  uint32_t p = b->row(int(y))[x];
  // Alpha is the top byte, so pixel 0x80FF0000 gives 0x80 as alpha and 0xFF0000 as colour.
  return arg.retInt(int32_t(Alpha ? p >> 24 : p & 0xFFFFFF));
}

int bitmapFromTab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  Value tab = arg.array(1);
  // The array must hold exactly width times height entries, read row by row from the top. Any
  // other length, or a missing bitmap or array, leaves the pixels as they were.
  if (!b || !tab || int64_t(blockLength(arg.vm(), tab)) != int64_t(b->width) * b->height) return arg.ret(arg[0]);
  const Value* slots = arraySlots(arg.vm(), tab);
  for (int y = 0; y < b->height; y++) {
    uint32_t* row = b->row(y);
    // Each entry is read as an int, its low 24 bits are kept and alpha is set to 255.
    for (int x = 0; x < b->width; x++) row[x] = (uint32_t(intOf(*slots++)) & 0xFFFFFF) | 0xFF000000u;
  }
  return arg.ret(arg[0]);
}

int bitmapToTab(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.retNil();
  // The size is computed in 64 bits, and a failed allocation returns nil. Alpha is not carried
  // into the array.
  Value tab = arg.newArray(int64_t(b->width) * b->height);
  if (!tab) return arg.retNil();
  Value* slots = arraySlots(arg.vm(), tab);
  for (int y = 0; y < b->height; y++) {
    const uint32_t* row = b->row(y);
    for (int x = 0; x < b->width; x++) *slots++ = mkInt(int32_t(row[x] & 0xFFFFFF));
  }
  return arg.ret(tab);
}

int bitmapRgb2Yuv(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  // tables() builds the blend tables on its first call from any native, so the first conversion or
  // transfer pays for building them.
  const BlendTables& t = bitmapState(ud)->tables();
  for (int y = 0; y < b->height; y++) {
    uint8_t* p = reinterpret_cast<uint8_t*>(b->row(y));
    for (int x = 0; x < b->width; x++, p += 4) {
      uint8_t bl = p[0], gr = p[1], rd = p[2];
      // Bytes 0 and 1 take the chroma sums offset by 128 and byte 2 takes the luma sum, which is
      // the layout bitmapYuv2Rgb reads back as v, u and luma. Alpha is untouched.
      p[0] = uint8_t(t.yuvB[0][bl] + t.yuvG[0][gr] + t.yuvR[0][rd] + 128);
      p[1] = uint8_t(t.yuvB[1][bl] + t.yuvG[1][gr] + t.yuvR[1][rd] + 128);
      p[2] = uint8_t(t.yuvB[2][bl] + t.yuvG[2][gr] + t.yuvR[2][rd]);
    }
  }
  return arg.ret(arg[0]);
}

int bitmapYuv2Rgb(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  if (!b) return arg.ret(arg[0]);
  const BlendTables& t = bitmapState(ud)->tables();
  for (int y = 0; y < b->height; y++) {
    uint8_t* p = reinterpret_cast<uint8_t*>(b->row(y));
    for (int x = 0; x < b->width; x++, p += 4) {
      int luma = p[2], u = p[1], v = p[0];
      // clamp covers sums from -256 to 511. For example, luma 255 with u 255 and v 128 gives 255 +
      // 225 + 0 = 480 for blue, which is stored as 255.
      p[0] = t.clamp(luma + t.rgbU[0][u] + t.rgbV[0][v]);
      p[1] = t.clamp(luma + t.rgbU[1][u] + t.rgbV[1][v]);
      p[2] = t.clamp(luma + t.rgbU[2][u] + t.rgbV[2][v]);
    }
  }
  return arg.ret(arg[0]);
}

// Channel c of the programs is byte 2 - c of a pixel (0 red or Y, 1 green,
// 2 blue). Into4 and From4 work on whole 2 × 2 blocks.
enum class Channel { Extract, Insert, Extract4, Insert4 };

// Arguments are a byte string, a bitmap and a channel from 0 to 2. The extract modes copy channel
// bytes into the string and the insert modes copy them into the pixels. Both return the string
// argument, and any failed check leaves both unchanged.
template <Channel C>
int bitmapChannel(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  auto* b = arg.foreign<Bitmap>(1, BITMAP_TYPE);
  // A first argument that is not a string block counts as none.
  Value bytes = isBlockOf(arg.vm(), arg[0], KIND_STRING) ? arg[0] : 0;
  int32_t c = arg.i(2);
  if (!b || !bytes || arg.isNil(2) || c < 0 || c > 2) return arg.ret(arg[0]);
  bool quarter = C == Channel::Extract4 || C == Channel::Insert4;
  // The 2 × 2 modes halve each side rounding down, so an odd last row or column is never read or
  // written; a 5 × 3 bitmap takes a string of 2 bytes.
  int w = quarter ? b->width / 2 : b->width, h = quarter ? b->height / 2 : b->height;
  // The string length must equal the pixel or block count exactly, compared in 64 bits.
  if (int64_t(stringLength(arg.vm(), bytes)) != int64_t(w) * h) return arg.ret(arg[0]);
  auto* s = reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), bytes));
  int k = 2 - c;
  for (int y = 0; y < h; y++) {
    if (!quarter) {
      auto* p = reinterpret_cast<uint8_t*>(b->row(y)) + k;
      for (int x = 0; x < w; x++, p += 4, s++) {
        if (C == Channel::Extract) *s = *p;
        else *p = *s;
      }
      continue;
    }
    auto* p0 = reinterpret_cast<uint8_t*>(b->row(2 * y)) + k;
    auto* p1 = reinterpret_cast<uint8_t*>(b->row(2 * y + 1)) + k;
    for (int x = 0; x < w; x++, p0 += 8, p1 += 8, s++) {
      // Extract4 stores the truncated mean of the block, so 10, 11, 11 and 11 give 43 / 4 = 10.
      if (C == Channel::Extract4) {
        *s = uint8_t((p0[0] + p0[4] + p1[0] + p1[4]) / 4);
      } else {
        // Insert4 writes the one byte into all four pixels of its block.
        p0[0] = p0[4] = p1[0] = p1[4] = *s;
      }
    }
  }
  return arg.ret(arg[0]);
}

// The clipboard belongs to the display: without one nothing is copied or pasted.
int clipboardCopyS(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg text = arg.str(0);
  WindowState* st = windowState(arg.vm());
  // The session is looked up only when there is text and a window state; the text argument is
  // returned either way.
  platform::XSession* s = text && st ? windowSession(st) : nullptr;
  if (s) platform::xClipboardSet(s, std::string(text.view()));
  return arg.ret(arg[0]);
}

int clipboardPasteS(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 0);
  WindowState* st = windowState(arg.vm());
  platform::XSession* s = st ? windowSession(st) : nullptr;
  std::string text;
  // Returns nil when there is no window state, no session, or the read fails; otherwise it returns
  // a new string of the clipboard's bytes.
  if (!s || !platform::xClipboardGet(s, &text)) return arg.retNil();
  return arg.retString(text.data(), int64_t(text.size()));
}

// Each native row gives a program name, its signature, the native and a description. typeDecl rows
// declare the types the signatures use, and intConst rows name the constants. bitmapPixel,
// bitmapSide and bitmapChannel each serve more than one row, and the text and measuring templates
// get one row per encoding.
const NativeRow BITMAP_ROWS[] = {
    typeDecl("Bitmap", 0, "a 32-bit image in memory"),
    typeDecl("Window", 0, "a window on the screen"),
    {"bitmapCreate", "fun[I I]Bitmap", bitmapCreate, 0, 0, "a new bitmap of width × height pixels"},
    {"bitmapDestroy", "fun[Bitmap]Bitmap", bitmapDestroy, 0, 0, "frees a bitmap now"},
    {"bitmapErase", "fun[Bitmap I]Bitmap", bitmapErase, 0, 0, "fills a bitmap with a colour, alpha 255"},
    {"bitmapToWindow", "fun[Window I I Bitmap I I I I]Window", bitmapToWindow, 0, 0,
     "copies a rectangle of a bitmap into a window"},
    {"bitmapFromFile", "fun[S]Bitmap", bitmapFromFile, 0, 0, "reads a BMP, PNG, GIF or JPEG file"},
    {"bitmapLine", "fun[Bitmap I I I I I]Bitmap", bitmapLine, 0, 0, "draws a line"},
    {"bitmapToBitmap", "fun[Bitmap I I Bitmap I I I I I]Bitmap", bitmapToBitmap, 0, 0,
     "copies a rectangle, skipping a key colour when given"},
    {"bitmapStretch", "fun[Bitmap I I I I Bitmap I I I I I]Bitmap", bitmapStretch, 0, 0,
     "copies a rectangle resized to another, nearest pixel"},
    {"bitmapToBitmapEor", "fun[Bitmap I I Bitmap I I I I]Bitmap", bitmapToBitmapEor, 0, 0,
     "exclusive-or of a rectangle's colours"},
    {"bitmapToBitmapAdd", "fun[Bitmap I I Bitmap I I I I]Bitmap", bitmapToBitmapAdd, 0, 0,
     "adds a rectangle's colours, saturating"},
    {"bitmapToBitmapMul", "fun[Bitmap I I Bitmap I I I I]Bitmap", bitmapToBitmapMul, 0, 0,
     "multiplies a rectangle's colours"},
    {"bitmapToBitmapAlpha", "fun[Bitmap I I Bitmap I I Bitmap I I I I]Bitmap", bitmapToBitmapAlpha, 0, 0,
     "blends a rectangle by a mask bitmap or the source's alpha"},
    {"bitmapToBitmapAlphaConst", "fun[Bitmap I I Bitmap I I I I I I]Bitmap", bitmapToBitmapAlphaConst, 0, 0,
     "blends a rectangle by a constant alpha, skipping a key colour"},
    {"bitmapW", "fun[Bitmap]I", bitmapSide<false>, 0, 0, "width in pixels"},
    {"bitmapH", "fun[Bitmap]I", bitmapSide<true>, 0, 0, "height in pixels"},
    typeDecl("Font", 0, "a font for drawing text"),
    {"bitmapText", "fun[Bitmap I I I S Font I I]Bitmap", bitmapText<TextEncoding::Byte>, 0, 0,
     "draws single-byte text with a font, colour and background"},
    {"fontW", "fun[Font]I", fontW, 0, 0, "a font's typical character width"},
    {"fontH", "fun[Font]I", fontH, 0, 0, "a font's height"},
    intConst("ALIGN_BASELINE", 8, "text stands on its baseline at y"),
    intConst("ALIGN_BOTTOM", 4, "text ends at y"),
    intConst("ALIGN_TOP", 0, "text starts at y"),
    intConst("ALIGN_CENTER", 2, "text is centred on x"),
    intConst("ALIGN_RIGHT", 1, "text ends at x"),
    intConst("ALIGN_LEFT", 0, "text starts at x"),
    {"bitmapFromGif", "fun[S][I I I list[Bitmap I I I I I]]", bitmapFromGif, 0, 0,
     "every frame of a GIF file with its position, key colour, disposal and delay"},
    {"bitmapFromTab", "fun[Bitmap tab I]Bitmap", bitmapFromTab, 0, 0, "pixels from an array of 0xRRGGBB colours"},
    {"bitmapToTab", "fun[Bitmap]tab I", bitmapToTab, 0, 0, "a new array of the pixels' 0xRRGGBB colours"},
    {"bitmapBox", "fun[Bitmap I I I I I]Bitmap", bitmapBox, 0, 0, "draws a rectangle's outline"},
    {"bitmapBoxF", "fun[Bitmap I I I I I]Bitmap", bitmapBoxF, 0, 0, "fills a rectangle"},
    {"bitmapCircleF", "fun[Bitmap I I I I I]Bitmap", bitmapCircleF, 0, 0, "fills the ellipse inscribed in a box"},
    {"bitmapCircle", "fun[Bitmap I I I I I]Bitmap", bitmapCircle, 0, 0, "draws the ellipse inscribed in a box"},
    {"bitmapFlatPoly", "fun[Bitmap list[I I] I]Bitmap", bitmapFlatPoly, 0, 0, "fills a convex polygon"},
    {"bitmapPoly", "fun[Bitmap list[I I I I] Bitmap I]Bitmap", bitmapPoly, 0, 0,
     "fills a convex polygon with a texture"},
    {"bitmapPlot", "fun[Bitmap I I I]Bitmap", bitmapPlot, 0, 0, "sets one pixel"},
    {"fontCreate", "fun[S I I]Font", fontCreate, 0, 0, "a system font by face name, size and flags"},
    intConst("FONT_BOLD", 1, "bold system font"),
    intConst("FONT_ITALIC", 2, "italic system font"),
    intConst("FONT_UNDERLINE", 4, "underlined system font"),
    intConst("FONT_STRIKED", 8, "struck-out system font"),
    intConst("FONT_PIXEL", 16, "size in points scaled to screen pixels"),
    {"fontDestroy", "fun[Font]Font", fontDestroy, 0, 0, "frees a font now"},
    {"bitmapToGif", "fun[Bitmap list[I I I] I I]S", bitmapToGif, 0, 0, "GIF bytes of a bitmap"},
    {"bitmapScale", "fun[Bitmap Bitmap]Bitmap", bitmapScale, 0, 0, "resamples a whole bitmap into another by area"},
    {"bitmapToJpg", "fun[Bitmap I]S", bitmapToJpg, 0, 0, "JPEG bytes of a bitmap at a quality"},
    {"clipboardCopyS", "fun[S]S", clipboardCopyS, 0, 0, "puts text on the clipboard"},
    {"clipboardPasteS", "fun[]S", clipboardPasteS, 0, 0, "the clipboard's text, or nil"},
    {"fontStringW", "fun[Font S]I", fontStringW<TextEncoding::Byte>, 0, 0, "width of single-byte text"},
    {"fontStringH", "fun[Font S]I", fontStringH<TextEncoding::Byte>, 0, 0, "height of single-byte text"},
    {"bitmapRgb2Yuv", "fun[Bitmap]Bitmap", bitmapRgb2Yuv, 0, 0, "converts the pixels from RGB to YUV in place"},
    {"bitmapYuv2Rgb", "fun[Bitmap]Bitmap", bitmapYuv2Rgb, 0, 0, "converts the pixels from YUV to RGB in place"},
    {"bitmapExtract", "fun[B Bitmap I]B", bitmapChannel<Channel::Extract>, 0, 0,
     "copies one colour channel into a buffer"},
    {"bitmapInsert", "fun[S Bitmap I]S", bitmapChannel<Channel::Insert>, 0, 0,
     "copies bytes into one colour channel"},
    {"bitmapExtract4", "fun[B Bitmap I]B", bitmapChannel<Channel::Extract4>, 0, 0,
     "one channel averaged over 2 × 2 blocks into a buffer"},
    {"bitmapInsert4", "fun[S Bitmap I]S", bitmapChannel<Channel::Insert4>, 0, 0,
     "bytes into one channel of 2 × 2 blocks"},
    {"bitmapFromData", "fun[S]Bitmap", bitmapFromData, 0, 0, "decodes BMP, PNG, GIF or JPEG bytes"},
    {"bitmapBoxM", "fun[Bitmap I I I I I I I]Bitmap", bitmapBoxM, 0, 0, "fills a rectangle with two dithered colours"},
    {"fontFromData", "fun[S]Font", fontFromData, 0, 0, "a bitmap font from FNT0 bytes"},
    {"bitmapGet", "fun[Bitmap I I]I", bitmapPixel<false>, 0, 0, "one pixel's 0xRRGGBB colour"},
    {"bitmapToPng", "fun[Bitmap I]S", bitmapToPng, 0, 0, "PNG bytes of a bitmap, with or without alpha"},
    {"bitmapEraseAlpha", "fun[Bitmap I]Bitmap", bitmapEraseAlpha, 0, 0, "sets every alpha byte"},
    {"bitmapAlphaToGray", "fun[Bitmap I I Bitmap I I I I]Bitmap", bitmapAlphaToGray, 0, 0,
     "a rectangle's alpha as gray colours"},
    {"bitmapGrayToAlpha", "fun[Bitmap I I Bitmap I I I I]Bitmap", bitmapGrayToAlpha, 0, 0,
     "a rectangle's red bytes as alpha"},
    {"bitmapText8", "fun[Bitmap I I I S Font I I]Bitmap", bitmapText<TextEncoding::Utf8>, 0, 0, "draws UTF-8 text"},
    {"fontStringW8", "fun[Font S]I", fontStringW<TextEncoding::Utf8>, 0, 0, "width of UTF-8 text"},
    {"fontStringH8", "fun[Font S]I", fontStringH<TextEncoding::Utf8>, 0, 0, "height of UTF-8 text"},
    {"bitmapText16", "fun[Bitmap I I I S Font I I]Bitmap", bitmapText<TextEncoding::Utf16>, 0, 0, "draws UTF-16 text"},
    {"fontStringW16", "fun[Font S]I", fontStringW<TextEncoding::Utf16>, 0, 0, "width of UTF-16 text"},
    {"fontStringH16", "fun[Font S]I", fontStringH<TextEncoding::Utf16>, 0, 0, "height of UTF-16 text"},
    {"fontBitmap", "fun[Font I]Bitmap", fontBitmap, 0, 0, "the glyph atlas (codes 32 to 255) of a font in a colour"},
    {"polyText", "fun[Font S F F F F][tab F tab F]", polyText<TextEncoding::Byte>, 0, 0,
     "textured quads of single-byte text for the atlas"},
    {"polyText8", "fun[Font S F F F F][tab F tab F]", polyText<TextEncoding::Utf8>, 0, 0,
     "textured quads of UTF-8 text"},
    {"polyText16", "fun[Font S F F F F][tab F tab F]", polyText<TextEncoding::Utf16>, 0, 0,
     "textured quads of UTF-16 text"},
    {"bitmapGetAlpha", "fun[Bitmap I I]I", bitmapPixel<true>, 0, 0, "one pixel's alpha byte"},
};

}  // namespace

// Joins the package name, the rows, makeState and freeState. The state makeState stores through
// userData is what freeState deletes, and it is what natives here cast with bitmapState.
extern const NativePackage BITMAP_PACKAGE{"bitmaps", BITMAP_ROWS, makeState, freeState};

}  // namespace velta
