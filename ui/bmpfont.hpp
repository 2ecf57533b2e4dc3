// Bitmap fonts: the FNT0 format, the built-in default font, measuring and
// drawing text into bitmaps (single bytes, UTF-8, UTF-16), and the glyph
// atlas and quads that OpenGL programs draw text with.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "ui/bitmap.hpp"

namespace velta {

struct SystemFont;  // sysfont.cpp
void systemFontFree(SystemFont* s);

// The host record of a Font. A system font measures and draws through its
// own glyphs; its strip (codes 32 to 255, for the atlas and the quads) is made
// when first asked for.
struct Font {
  SystemFont* systemFont = nullptr;
  int32_t count = 0;               // glyph i is code 32 + i
  std::vector<int32_t> offsets;    // count + 1 strip columns, rising
  std::vector<uint8_t> strip;      // W × H coverage bytes
  int32_t W = 0, H = 0;
  int32_t widest = 1;
  // Where each glyph sits in the atlas: no glyph straddles a line.
  int32_t lineLength = 0;          // 1024 - widest; 0 when there is no atlas
  std::vector<int32_t> atlasX, atlasLine;
  int32_t atlasHeight = 0;

  Font() = default;
  Font(const Font&) = delete;
  Font& operator=(const Font&) = delete;
  ~Font() {
    if (systemFont) systemFontFree(systemFont);
  }

  int32_t glyphWidth(int g) const { return offsets[size_t(g) + 1] - offsets[size_t(g)]; }
  // The glyph of a character code: glyph 0 for codes outside 32 .. 32 + count - 1.
  int glyphOf(uint32_t code) const { return code >= 32 && code - 32 < uint32_t(count) ? int(code - 32) : 0; }
};

extern const ForeignType FONT_TYPE;

// A font from FNT0 bytes, or none when they are refused.
Font* fontParse(const uint8_t* data, size_t size);
std::vector<uint8_t> defaultFontData();

enum class TextEncoding { Byte, Utf8, Utf16 };

// System fonts (sysfont.cpp). A font of the face found for the name, or none
// with the reason in *why.
Font* systemFontCreate(const char* name, int64_t size, int64_t flags, std::string* why);
int64_t systemTextWidth(const Font& font, const std::vector<uint32_t>& codes);
int32_t systemFontHeight(const Font& font);
int32_t systemFontAverage(const Font& font);
void systemDrawText(Bitmap* b, int64_t x, int64_t y, int align, const std::vector<uint32_t>& codes, const Font& font,
                    int32_t colour, int64_t background, const BlendTables& t);
// Renders codes 32 to 255 into the strip, once; false when it would be too big.
bool systemFontStrip(Font* f);

// The character codes of a text.
std::vector<uint32_t> textCodes(const char* text, size_t length, TextEncoding encoding);
int64_t textWidth(const Font& font, const std::vector<uint32_t>& codes);
// Lays the glyphs of the strip out on atlas lines.
void layOutAtlas(Font* f);
// Paints a coverage rectangle at (x, y), clipped to the bitmap, by the text
// rules: the colour through the coverage over the background (< 0:
// transparent), or the coverage into alpha alone for an alpha colour.
void paintCoverage(Bitmap* b, int64_t x, int64_t y, const uint8_t* cover, int64_t stride, int64_t w, int64_t h,
                   int32_t colour, int64_t background, const BlendTables& t);
// Draws at (x, y) with the alignment flags; background < 0 is transparent.
void drawText(Bitmap* b, int64_t x, int64_t y, int align, const std::vector<uint32_t>& codes, const Font& font,
              int32_t colour, int64_t background, const BlendTables& t);

// Natives; the templates are instantiated for the three encodings.
int fontCreate(ExecContext* ctx, void* ud);
int fontDestroy(ExecContext* ctx, void* ud);
int fontFromData(ExecContext* ctx, void* ud);
int fontW(ExecContext* ctx, void* ud);
int fontH(ExecContext* ctx, void* ud);
template <TextEncoding E> int fontStringW(ExecContext* ctx, void* ud);
template <TextEncoding E> int fontStringH(ExecContext* ctx, void* ud);
template <TextEncoding E> int bitmapText(ExecContext* ctx, void* ud);
template <TextEncoding E> int polyText(ExecContext* ctx, void* ud);
int fontBitmap(ExecContext* ctx, void* ud);

}  // namespace velta
