// Bitmap fonts: FNT0 parsing, text measuring and drawing, the glyph atlas
// and the text quads.
#include "ui/bmpfont.hpp"

#include <algorithm>
#include <cstring>
#include <new>

namespace velta {

namespace {

// Forget hook of FONT_TYPE: logs the host pointer through ptrLow and deletes the Font, so a Font
// pushed as a foreign value is freed here.
void fontForget(VmInstance* vm, void* host) {
  logPrint(vm, LOG_DEBUG, "Forget font %d\n", ptrLow(host));
  delete static_cast<Font*>(host);
}

// Little-endian read assembled in unsigned arithmetic. A value of 2^31 or more comes out negative,
// which the count, side and offset checks below refuse.
int32_t le32(const uint8_t* p) {
  return int32_t(uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
}

}  // namespace

// Lays the glyphs out on atlas lines of 1024 - widest columns, moving a glyph
// that would cross a line's end whole to the next line.
void layOutAtlas(Font* f) {
  // With line length 1024 - widest, a glyph placed at x > 0 ends by 1024 - widest and one at x = 0
  // ends by widest, so every glyph stays inside the 1024-column atlas.
  f->lineLength = 1024 - f->widest;
  // A glyph 1024 or more wide leaves no atlas. lineLength 0 is what fontBitmap and polyText test
  // for.
  if (f->lineLength <= 0) {
    f->lineLength = 0;
    return;
  }
  f->atlasX.resize(size_t(f->count));
  f->atlasLine.resize(size_t(f->count));
  int64_t x = 0, line = 0;
  for (int g = 0; g < f->count; g++) {
    int w = f->glyphWidth(g);
    // The x > 0 test keeps a glyph from being pushed off an empty line. Example: lineLength 1000,
    // x = 990, w = 20 moves the glyph to x = 0 on the next line.
    if (x > 0 && x + w > f->lineLength) {
      line++;
      x = 0;
    }
    f->atlasX[size_t(g)] = int32_t(x);
    f->atlasLine[size_t(g)] = int32_t(line);
    x += w;
  }
  // Each atlas line takes H rows plus one spare row, and the total is rounded up to a power of
  // two. H = 15 with 3 lines needs 48 rows and gets 64.
  int64_t rows = int64_t(f->H + 1) * (line + 1), height = 1;
  while (height < rows) height *= 2;
  // Heights past 2^30 give no atlas, marked by lineLength 0 as above.
  f->atlasHeight = height <= (int64_t(1) << 30) ? int32_t(height) : 0;
  if (!f->atlasHeight) f->lineLength = 0;
}

const ForeignType FONT_TYPE{"font", fontForget, nullptr};

// Refused: another magic, no glyph, sides not positive, data shorter than
// the header, the offsets or the strip, offsets that fall or leave the strip.
Font* fontParse(const uint8_t* data, size_t size) {
  // Layout: magic, count n at 4, n + 1 offsets from 8, width at 12 + 4n, height at 16 + 4n, then w
  // * h coverage bytes from 20 + 4n. With n = 2 the strip starts at 28.
  if (size < 20 || std::memcmp(data, "FNT0", 4) != 0) return nullptr;
  int64_t n = le32(data + 4);
  if (n <= 0 || 20 + 4 * n > int64_t(size)) return nullptr;
  int64_t w = le32(data + 12 + 4 * n), h = le32(data + 16 + 4 * n);
  // Each side is below 2^31, so w * h fits int64; the strip must fit in the bytes after the
  // header.
  if (w <= 0 || h <= 0 || w * h > int64_t(size) - 20 - 4 * n) return nullptr;
  auto* f = new (std::nothrow) Font;
  if (!f) return nullptr;
  f->count = int32_t(n);
  f->W = int32_t(w);
  f->H = int32_t(h);
  f->offsets.resize(size_t(n) + 1);
  for (int64_t i = 0; i <= n; i++) {
    int32_t o = le32(data + 8 + 4 * i);
    // Offsets are columns of the strip: each lies within 0..w and none is below the one before it.
    if (o < 0 || o > w || (i > 0 && o < f->offsets[size_t(i) - 1])) {
      delete f;
      return nullptr;
    }
    f->offsets[size_t(i)] = o;
  }
  // The strip holds w bytes a row, row-major, which is how fontBitmap indexes it.
  f->strip.assign(data + 20 + 4 * n, data + 20 + 4 * n + w * h);
  // widest must be known before layOutAtlas, which derives the line length from it.
  for (int g = 0; g < f->count; g++) f->widest = std::max(f->widest, f->glyphWidth(g));
  layOutAtlas(f);
  return f;
}

std::vector<uint32_t> textCodes(const char* text, size_t length, TextEncoding encoding) {
  std::vector<uint32_t> codes;
  auto* s = reinterpret_cast<const uint8_t*>(text);
  if (encoding == TextEncoding::Byte) {
    codes.assign(s, s + length);
  } else if (encoding == TextEncoding::Utf16) {
    // Little-endian pairs; an odd last byte is dropped and surrogates are not combined.
    for (size_t i = 0; i + 1 < length; i += 2) codes.push_back(uint32_t(s[i]) | uint32_t(s[i + 1]) << 8);
  } else {
    // A malformed sequence gives one U+FFFD per byte that starts nothing.
    for (size_t i = 0; i < length;) {
      uint8_t c = s[i];
      // Sequence length comes from the lead byte; a continuation byte or 0xF8 and up gives -1.
      // Example: C3 A9 gives extra 1 and code 0x03, then 0x03 << 6 | 0x29 = 0xE9.
      int extra = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
      uint32_t code = extra == 0 ? c : extra == 1 ? c & 0x1F : extra == 2 ? c & 0x0F : c & 0x07;
      // All continuation bytes must lie inside length before any is read.
      bool ok = extra >= 0 && i + size_t(extra) < length;
      for (int k = 1; ok && k <= extra; k++) {
        if ((s[i + size_t(k)] & 0xC0) != 0x80) ok = false;
        else code = code << 6 | (s[i + size_t(k)] & 0x3F);
      }
      codes.push_back(ok ? code : 0xFFFD);
      // A failure advances one byte, so a truncated E2 82 at the end gives two U+FFFD: one for E2
      // and one for the stray 82.
      i += ok ? size_t(extra) + 1 : 1;
    }
  }
  return codes;
}

int64_t textWidth(const Font& font, const std::vector<uint32_t>& codes) {
  if (font.systemFont) return systemTextWidth(font, codes);
  // The sum is kept in int64 so long texts of wide glyphs do not overflow.
  int64_t w = 0;
  for (uint32_t c : codes) w += font.glyphWidth(font.glyphOf(c));
  return w;
}

void paintCoverage(Bitmap* b, int64_t x, int64_t y, const uint8_t* cover, int64_t stride, int64_t w, int64_t h,
                   int32_t colour, int64_t background, const BlendTables& t) {
  // When isAlphaColour holds, coverage only replaces the target alpha and the colour bytes stay.
  bool alphaOnly = isAlphaColour(colour);
  uint32_t ink = (uint32_t(colour) & 0xFFFFFF) | 0xFF000000u, paper = (uint32_t(background) & 0xFFFFFF) | 0xFF000000u;
  // top..bottom and left..right are the cover rows and columns that land inside the bitmap; x = -3
  // starts at column 3.
  int64_t top = std::max<int64_t>(0, -y), bottom = std::min<int64_t>(h, b->height - y);
  int64_t left = std::max<int64_t>(0, -x), right = std::min<int64_t>(w, b->width - x);
  for (int64_t r = top; r < bottom && left < right; r++) {
    const uint8_t* row = cover + r * stride;
    uint32_t* out = b->row(int(y + r)) + x;
    for (int64_t c = left; c < right; c++) {
      uint32_t k = row[c], p = out[c];
      if (alphaOnly) {
        out[c] = (p & 0xFFFFFF) | k << 24;
      } else if (k == 255) {
        out[c] = ink;
      } else if (k == 0) {
        if (background >= 0) out[c] = paper;
      } else {
        uint32_t under = background >= 0 ? paper : p, result = 0xFF000000u;
        for (int n = 0; n < 3; n++) {
          uint32_t u = (under >> (8 * n)) & 0xFF, v = (ink >> (8 * n)) & 0xFF;
          result |= uint32_t(t.add[t.mul[u * 256 + 255 - k] * 256 + t.mul[v * 256 + k]]) << (8 * n);
        }
        out[c] = result;
      }
    }
  }
}

void drawText(Bitmap* b, int64_t x, int64_t y, int align, const std::vector<uint32_t>& codes, const Font& font,
              int32_t colour, int64_t background, const BlendTables& t) {
  if (font.systemFont) return systemDrawText(b, x, y, align, codes, font, colour, background, t);
  int64_t width = textWidth(font, codes);
  // Low two bits: 1 right-aligns and 2 centres (width 41 moves x by 20); other values leave x.
  // Bits 4 and 8 each raise y by one line height.
  if ((align & 3) == 1) x -= width;
  if ((align & 3) == 2) x -= width >> 1;
  if (align & 4) y -= font.H;
  if (align & 8) y -= font.H;
  for (uint32_t code : codes) {
    int g = font.glyphOf(code);
    int64_t gw = font.glyphWidth(g);
    // Glyphs only move right, so the first one at or past the right edge ends the loop. Glyphs
    // left of 0 are still clipped by paintCoverage.
    if (x >= b->width) break;
    // The glyph's coverage starts at its offset column in the strip's first row, with the strip
    // width W as stride.
    paintCoverage(b, x, y, &font.strip[size_t(font.offsets[size_t(g)])], font.W, gw, font.H, colour, background, t);
    x += gw;
  }
}

namespace {

// The font of an argument: nil is the default font; a dead or foreign value none.
Font* fontArg(const NativeArgs& arg, int i, void* ud) {
  // nil picks the state's defaultFont.
  if (arg.isNil(i)) return bitmapState(ud)->defaultFont;
  return arg.foreign<Font>(i, FONT_TYPE);
}

std::vector<uint32_t> codesArg(const StrArg& s, TextEncoding e) { return textCodes(s.bytes, size_t(s.length), e); }

}  // namespace

// name, size, flags. What the system refuses is logged with its reason.
int fontCreate(ExecContext* ctx, void*) {
  // A name string is required; size and flags go to systemFontCreate as integers.
  NativeArgs arg(ctx, 3);
  StrArg name = arg.str(0);
  if (!name) return arg.retNil();
  std::string why;
  Font* f = systemFontCreate(std::string(name.bytes, size_t(name.length)).c_str(), arg.i(1), arg.i(2), &why);
  if (!f) {
    logPrint(arg.vm(), LOG_RESOURCE, "fontCreate: %s\n", why.c_str());
    return arg.retNil();
  }
  Value v = vmPushForeign(ctx, f, &FONT_TYPE);
  // A failed push yields a false value, which is returned as nil.
  return arg.ret(v ? v : NIL);
}

int fontDestroy(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // Returns its argument whatever foreignKill did.
  foreignKill(arg.vm(), arg[0], FONT_TYPE);
  return arg.ret(arg[0]);
}

int fontFromData(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg data = arg.str(0);
  if (!data) return arg.retNil();
  // The string's bytes are taken as FNT0 data.
  Font* f = fontParse(reinterpret_cast<const uint8_t*>(data.bytes), size_t(data.length));
  if (!f) return arg.retNil();
  Value v = vmPushForeign(ctx, f, &FONT_TYPE);
  return arg.ret(v ? v : NIL);
}

int fontW(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  const Font* f = fontArg(arg, 0, ud);
  if (!f) return arg.retNil();
  if (f->systemFont) return arg.retInt(systemFontAverage(*f));
  // Gives the width of glyph 33 when the font has more than 33 glyphs, else of glyph 0.
  return arg.retInt(f->glyphWidth(f->count > 33 ? 33 : 0));
}

int fontH(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 1);
  const Font* f = fontArg(arg, 0, ud);
  if (!f) return arg.retNil();
  return arg.retInt(f->systemFont ? systemFontHeight(*f) : f->H);
}

template <TextEncoding E>
int fontStringW(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const Font* f = fontArg(arg, 0, ud);
  StrArg s = arg.str(1);
  if (!f || !s) return arg.retNil();
  // The width is capped at INT32_MAX >> 1 before narrowing to 32 bits.
  return arg.retInt(int32_t(std::min<int64_t>(textWidth(*f, codesArg(s, E)), INT32_MAX >> 1)));
}

template <TextEncoding E>
int fontStringH(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  const Font* f = fontArg(arg, 0, ud);
  if (!f || !arg.str(1)) return arg.retNil();
  // The string only has to be present; the answer is the font's line height.
  return arg.retInt(f->systemFont ? systemFontHeight(*f) : f->H);
}

// bitmap, x, y, alignment, text, font, colour, background (nil: transparent).
template <TextEncoding E>
int bitmapText(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 8);
  auto* b = arg.foreign<Bitmap>(0, BITMAP_TYPE);
  const Font* f = fontArg(arg, 5, ud);
  StrArg s = arg.str(4);
  if (b && f && s) {
    // A nil background becomes -1, so uncovered pixels keep the target. The bitmap is returned
    // even when nothing is drawn.
    int64_t background = arg.isNil(7) ? -1 : arg.i(7);
    drawText(b, arg.i(1), arg.i(2), arg.i(3), codesArg(s, E), *f, arg.i(6), background, bitmapState(ud)->tables());
  }
  return arg.ret(arg[0]);
}

// The atlas: the colour everywhere, each glyph's coverage as alpha.
int fontBitmap(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 2);
  Font* f = fontArg(arg, 0, ud);
  // A system font must first get a strip from systemFontStrip, and any font needs a laid-out atlas
  // (lineLength nonzero).
  if (!f || (f->systemFont && !systemFontStrip(f)) || !f->lineLength) return arg.retNil();
  Bitmap* atlas = bitmapNew(arg.vm(), 1024, f->atlasHeight);
  if (!atlas) return arg.retNil();
  // Colour only, so every atlas pixel starts at alpha 0, including the spare row under each line.
  uint32_t colour = uint32_t(arg.i(1)) & 0xFFFFFF;
  for (int y = 0; y < atlas->height; y++) std::fill(atlas->row(y), atlas->row(y) + 1024, colour);
  for (int g = 0; g < f->count; g++) {
    int32_t x0 = f->atlasX[size_t(g)], y0 = f->atlasLine[size_t(g)] * (f->H + 1), gw = f->glyphWidth(g);
    for (int r = 0; r < f->H; r++) {
      // Row r of glyph g is strip row r, starting at the glyph's offset column.
      const uint8_t* cover = &f->strip[size_t(r) * size_t(f->W) + size_t(f->offsets[size_t(g)])];
      uint32_t* out = atlas->row(y0 + r) + x0;
      // The column is also guarded against 1024, on top of the layout's own bound.
      for (int c = 0; c < gw && x0 + c < 1024; c++) out[c] = colour | uint32_t(cover[c]) << 24;
    }
  }
  Value v = pushBitmap(ctx, atlas);
  return arg.ret(v ? v : NIL);
}

// font, text, right limit, bottom limit, x, y: [vertices, texture coordinates].
template <TextEncoding E>
int polyText(ExecContext* ctx, void* ud) {
  NativeArgs arg(ctx, 6);
  Font* f = fontArg(arg, 0, ud);
  StrArg s = arg.str(1);
  if (!f || !s) return arg.retNil();
  std::vector<uint32_t> codes = codesArg(s, E);
  // Odd-length UTF-16 text gives no quads, only two empty arrays.
  if (E == TextEncoding::Utf16 && (s.length & 1)) codes.clear();
  float right = arg.f(2), bottom = arg.f(3), x = arg.f(4), y = arg.f(5);
  std::vector<float> vertices, coords;
  if ((!f->systemFont || systemFontStrip(f)) && f->lineLength) {
    float texW = 1024.0f, texH = float(f->atlasHeight), gh = float(f->H);
    for (uint32_t code : codes) {
      int g = f->glyphOf(code);
      float gw = float(f->glyphWidth(g));
      float tx = float(f->atlasX[size_t(g)]), ty = float(f->atlasLine[size_t(g)] * (f->H + 1));
      // Left and top clipping at 0 shifts the texture start with it: x = -3 over tx = 100 gives x0
      // = 0 and s0 = 103.
      float x0 = std::max(x, 0.0f), s0 = x < 0 ? tx - x : tx;
      float y0 = std::max(y, 0.0f), t0 = y < 0 ? ty - y : ty;
      float x1 = x + gw, s1 = tx + gw, y1 = y + gh, t1 = ty + gh;
      // Right and bottom limits cut the end: x = 10, gw = 8, right = 15, tx = 100 gives x1 = 15
      // and s1 = 105.
      if (x + gw > right) {
        x1 = right;
        s1 = right - (x + gw) + tx + gw;
      }
      if (y + gh > bottom) {
        y1 = bottom;
        t1 = bottom - (y + gh) + ty + gh;
      }
      // Each visible glyph becomes two triangles: six vertices of x, y, 0 and six texture pairs.
      if (x0 < x1 && y0 < y1) {
        for (float v : {x0, y0, 0.0f, x1, y0, 0.0f, x1, y1, 0.0f, x0, y0, 0.0f, x1, y1, 0.0f, x0, y1, 0.0f})
          vertices.push_back(v);
        for (float v : {s0, t0, s1, t0, s1, t1, s0, t0, s1, t1, s0, t1})
          coords.push_back(v / ((coords.size() & 1) ? texH : texW));
      }
      x += gw;
    }
  }
  // Each list becomes a new array of floats; a failed array makes the whole result nil.
  for (const std::vector<float>* values : {&vertices, &coords}) {
    Value tab = arg.newArray(int64_t(values->size()));
    if (!tab) return arg.retNil();
    Value* slots = arraySlots(arg.vm(), tab);
    for (float v : *values) *slots++ = mkFloat(v);
  }
  return arg.retTuple(2);
}

// Explicit instantiations for all three encodings, so other files can name these templates without
// seeing their definitions.
template int fontStringW<TextEncoding::Byte>(ExecContext*, void*);
template int fontStringW<TextEncoding::Utf8>(ExecContext*, void*);
template int fontStringW<TextEncoding::Utf16>(ExecContext*, void*);
template int fontStringH<TextEncoding::Byte>(ExecContext*, void*);
template int fontStringH<TextEncoding::Utf8>(ExecContext*, void*);
template int fontStringH<TextEncoding::Utf16>(ExecContext*, void*);
template int bitmapText<TextEncoding::Byte>(ExecContext*, void*);
template int bitmapText<TextEncoding::Utf8>(ExecContext*, void*);
template int bitmapText<TextEncoding::Utf16>(ExecContext*, void*);
template int polyText<TextEncoding::Byte>(ExecContext*, void*);
template int polyText<TextEncoding::Utf8>(ExecContext*, void*);
template int polyText<TextEncoding::Utf16>(ExecContext*, void*);

}  // namespace velta
