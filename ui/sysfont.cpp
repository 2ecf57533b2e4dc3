// System fonts: the face that fontconfig finds for a name, its glyphs
// rendered by FreeType once and kept, then measured and drawn by the same
// coverage rules as the bitmap fonts' glyphs.
#include <algorithm>
#include <new>
#include <unordered_map>

#include "platform/fonts.hpp"
#include "ui/bmpfont.hpp"

namespace velta {

namespace {

constexpr int64_t SCREEN_DPI = 96;        // what the screen is taken to have for point sizes
constexpr int64_t DEFAULT_HEIGHT = 16;    // the cell height asked for by a size of 0
constexpr int64_t LARGEST_HEIGHT = 1024;  // glyphs beyond are refused, not rendered
constexpr int64_t LARGEST_STRIP = int64_t(1) << 26;
constexpr size_t LARGEST_CACHE = size_t(1) << 26;
constexpr uint32_t TAB = 9;

struct Glyph {
  int32_t advance = 0;
  int32_t left = 0, top = 0;  // of the image, from the pen on the baseline (top upwards)
  int32_t w = 0, h = 0;
  std::vector<uint8_t> cover;
};

}  // namespace

struct SystemFont {
  const platform::FreeType* ft = nullptr;
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  bool emboldened = false, slanted = false;  // the face lacked them
  int32_t ascent = 0, height = 1, average = 1;
  int32_t underlineTop = -1, strikeTop = -1, lineRows = 1;  // rows from the cell's top; -1: none
  Glyph latin[256];
  bool latinReady[256] = {};
  std::unordered_map<FT_UInt, Glyph> others;  // by glyph index: every code the face lacks shares one
  size_t cached = 0;                           // bytes of glyph images held

  ~SystemFont() {
    if (face) ft->FT_Done_Face(face);
    if (library) ft->FT_Done_FreeType(library);
  }

  void render(FT_UInt index, Glyph& g) {
    if (ft->FT_Load_Glyph(face, index, FT_LOAD_DEFAULT | FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot slot = face->glyph;
    if (slanted) ft->FT_GlyphSlot_Oblique(slot);
    if (emboldened) ft->FT_GlyphSlot_Embolden(slot);
    g.advance = int32_t((slot->advance.x + 32) >> 6);
    if (ft->FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bm = slot->bitmap;
    if (bm.pixel_mode != FT_PIXEL_MODE_GRAY || bm.pitch <= 0 || !bm.buffer) return;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.w = int32_t(bm.width);
    g.h = int32_t(bm.rows);
    g.cover.resize(size_t(g.w) * size_t(g.h));
    for (int32_t r = 0; r < g.h; r++)
      std::copy_n(bm.buffer + size_t(r) * size_t(bm.pitch), size_t(g.w), g.cover.data() + size_t(r) * size_t(g.w));
  }

  // The glyph stays valid until the next call: past LARGEST_CACHE bytes of
  // images, the cache starts again rather than grow with every character.
  const Glyph& glyph(uint32_t code) {
    if (code < 256) {
      if (!latinReady[code]) {
        makeRoom();
        latinReady[code] = true;
        render(ft->FT_Get_Char_Index(face, code), latin[code]);
        cached += latin[code].cover.size();
      }
      return latin[code];
    }
    FT_UInt index = ft->FT_Get_Char_Index(face, code);
    auto found = others.find(index);
    if (found != others.end()) return found->second;
    makeRoom();
    Glyph& g = others[index];
    render(index, g);
    cached += g.cover.size();
    return g;
  }

  void makeRoom() {
    if (cached < LARGEST_CACHE) return;
    for (int c = 0; c < 256; c++) latin[c] = Glyph();
    std::fill(latinReady, latinReady + 256, false);
    others.clear();
    cached = 0;
  }

  int64_t nextTab(int64_t pen) const {
    int64_t stop = int64_t(average) * 8;
    return (pen / stop + 1) * stop;
  }
};

void systemFontFree(SystemFont* s) { delete s; }

namespace {

SystemFont* systemOf(const Font& f) { return f.systemFont; }

// UTF-16 text arrives as units: a surrogate pair is one character here.
std::vector<uint32_t> joinSurrogates(const std::vector<uint32_t>& codes) {
  std::vector<uint32_t> out;
  out.reserve(codes.size());
  for (size_t i = 0; i < codes.size(); i++) {
    uint32_t c = codes[i];
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < codes.size() && codes[i + 1] >= 0xDC00 && codes[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (codes[++i] - 0xDC00);
    out.push_back(c);
  }
  return out;
}

int64_t scaled(int64_t units, FT_Fixed scale) { return (units * scale / 65536 + 32) >> 6; }

// The file fontconfig matches to the name, weight and slant, and whether the
// match has them.
bool findFace(const platform::FontLibraries& lib, const char* name, bool bold, bool italic, std::string* file, int* index,
              bool* hasBold, bool* hasItalic) {
  const platform::Fontconfig& fc = lib.fc;
  FcPattern* want = fc.FcPatternCreate();
  if (!want) return false;
  fc.FcPatternAddString(want, FC_FAMILY, reinterpret_cast<const FcChar8*>(name));
  fc.FcPatternAddInteger(want, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  fc.FcPatternAddInteger(want, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  fc.FcConfigSubstitute(lib.config, want, FcMatchPattern);
  fc.FcDefaultSubstitute(want);
  FcResult result = FcResultNoMatch;
  FcPattern* got = fc.FcFontMatch(lib.config, want, &result);
  fc.FcPatternDestroy(want);
  if (!got) return false;
  FcChar8* path = nullptr;
  int weight = FC_WEIGHT_REGULAR, slant = FC_SLANT_ROMAN;
  bool ok = fc.FcPatternGetString(got, FC_FILE, 0, &path) == FcResultMatch && path;
  if (ok) *file = reinterpret_cast<const char*>(path);
  if (fc.FcPatternGetInteger(got, FC_INDEX, 0, index) != FcResultMatch) *index = 0;
  fc.FcPatternGetInteger(got, FC_WEIGHT, 0, &weight);
  fc.FcPatternGetInteger(got, FC_SLANT, 0, &slant);
  *hasBold = weight >= FC_WEIGHT_DEMIBOLD;
  *hasItalic = slant != FC_SLANT_ROMAN;
  fc.FcPatternDestroy(got);
  return ok;
}

// Vertical metrics, the average width and where underline and strike-out go,
// once the size is set.
void measureFace(SystemFont* s, int64_t cell) {
  FT_Face face = s->face;
  const FT_Size_Metrics& m = face->size->metrics;
  s->ascent = int32_t((m.ascender + 63) >> 6);
  int32_t descent = -int32_t((m.descender + 63) >> 6);
  s->height = std::max(1, s->ascent + descent);
  if (cell > 0) {  // a cell height asked for is the height given, rounding aside
    s->height = int32_t(cell);
    s->ascent = std::min(s->ascent, s->height);
  }
  auto* os2 = static_cast<TT_OS2*>(s->ft->FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  bool hasOs2 = os2 && os2->version != 0xFFFF;
  int64_t average = hasOs2 && os2->xAvgCharWidth > 0 ? scaled(os2->xAvgCharWidth, m.x_scale) : s->glyph('x').advance;
  s->average = int32_t(std::clamp<int64_t>(average, 1, LARGEST_HEIGHT * 4));
  int64_t rows = std::max<int64_t>(1, scaled(face->underline_thickness, m.y_scale));
  s->lineRows = int32_t(std::min<int64_t>(rows, s->height));
  auto place = [&](int64_t top) { return int32_t(std::clamp<int64_t>(top, 0, s->height - s->lineRows)); };
  if (s->underlineTop >= 0)
    s->underlineTop = place(s->ascent - scaled(face->underline_position, m.y_scale) - s->lineRows / 2);
  if (s->strikeTop >= 0) {
    int64_t above = hasOs2 && os2->yStrikeoutSize > 0 ? scaled(os2->yStrikeoutPosition, m.y_scale) : s->ascent / 3;
    s->strikeTop = place(s->ascent - above);
  }
}

}  // namespace

// The size is the cell height in pixels (ascent plus descent); a negative
// size is the em height; with FONT_PIXEL, points on a 96 dpi screen.
Font* systemFontCreate(const char* name, int64_t size, int64_t flags, std::string* why) {
  const platform::FontLibraries* lib = platform::fontLibraries(why);
  if (!lib) return nullptr;
  if (flags & 16) size = (size * SCREEN_DPI + (size < 0 ? -36 : 36)) / 72;
  if (size == 0) size = DEFAULT_HEIGHT;
  if (size > LARGEST_HEIGHT || size < -LARGEST_HEIGHT) {
    *why = "size " + std::to_string(size) + " is beyond " + std::to_string(LARGEST_HEIGHT) + " pixels";
    return nullptr;
  }
  std::string file;
  int index = 0;
  bool hasBold = false, hasItalic = false;
  if (!findFace(*lib, name, flags & 1, flags & 2, &file, &index, &hasBold, &hasItalic)) {
    *why = std::string("no font for \"") + name + "\"";
    return nullptr;
  }
  auto* s = new (std::nothrow) SystemFont;
  auto* f = new (std::nothrow) Font;
  if (!s || !f) {
    delete s;
    delete f;
    *why = "out of memory";
    return nullptr;
  }
  s->ft = &lib->ft;
  f->systemFont = s;
  if (lib->ft.FT_Init_FreeType(&s->library) != 0 || lib->ft.FT_New_Face(s->library, file.c_str(), index, &s->face) != 0 ||
      !FT_IS_SCALABLE(s->face)) {
    *why = "cannot load " + file;
    delete f;
    return nullptr;
  }
  FT_Face face = s->face;
  int64_t em = -size * 64;  // 26.6 pixels
  if (size > 0) {
    int64_t cell = int64_t(face->ascender) - face->descender;
    em = cell > 0 ? size * 64 * face->units_per_EM / cell : size * 64;
  }
  if (lib->ft.FT_Set_Char_Size(face, 0, FT_F26Dot6(std::max<int64_t>(em, 1)), 72, 72) != 0) {
    *why = "cannot size " + file;
    delete f;
    return nullptr;
  }
  s->emboldened = (flags & 1) && !hasBold;
  s->slanted = (flags & 2) && !hasItalic;
  s->underlineTop = flags & 4 ? 0 : -1;
  s->strikeTop = flags & 8 ? 0 : -1;
  measureFace(s, size);
  return f;
}

int64_t systemTextWidth(const Font& font, const std::vector<uint32_t>& codes) {
  SystemFont* s = systemOf(font);
  int64_t pen = 0;
  for (uint32_t c : joinSurrogates(codes)) pen = c == TAB ? s->nextTab(pen) : pen + s->glyph(c).advance;
  return pen;
}

int32_t systemFontHeight(const Font& font) { return systemOf(font)->height; }

int32_t systemFontAverage(const Font& font) { return systemOf(font)->average; }

// The text is stamped into a coverage buffer over the part of the bitmap it
// can reach (glyphs may overhang their cells), lines added, then painted.
void systemDrawText(Bitmap* b, int64_t x, int64_t y, int align, const std::vector<uint32_t>& original,
                    const Font& font, int32_t colour, int64_t background, const BlendTables& t) {
  SystemFont* s = systemOf(font);
  std::vector<uint32_t> codes = joinSurrogates(original);
  int64_t width = systemTextWidth(font, codes);
  if ((align & 3) == 1) x -= width;
  if ((align & 3) == 2) x -= width >> 1;
  if (align & 8) y -= s->ascent;
  else if (align & 4) y -= s->height;
  int64_t low = 0, high = width, above = 0, below = s->height, pen = 0;
  for (uint32_t c : codes) {
    if (c == TAB) {
      pen = s->nextTab(pen);
      continue;
    }
    const Glyph& g = s->glyph(c);
    if (g.w) {
      low = std::min(low, pen + g.left);
      high = std::max(high, pen + g.left + g.w);
      above = std::min<int64_t>(above, s->ascent - g.top);
      below = std::max<int64_t>(below, s->ascent - g.top + g.h);
    }
    pen += g.advance;
  }
  int64_t left = std::max<int64_t>(x + low, 0), right = std::min<int64_t>(x + high, b->width);
  int64_t top = std::max<int64_t>(y + above, 0), bottom = std::min<int64_t>(y + below, b->height);
  if (left >= right || top >= bottom) return;
  int64_t w = right - left, h = bottom - top;
  std::vector<uint8_t> cover(size_t(w * h));
  auto stamp = [&](int64_t gx, int64_t gy, const uint8_t* image, int64_t gw, int64_t gh) {
    int64_t c0 = std::max(left, gx), c1 = std::min(right, gx + gw);
    for (int64_t r = std::max(top, gy); r < std::min(bottom, gy + gh); r++) {
      uint8_t* out = cover.data() + (r - top) * w;
      for (int64_t c = c0; c < c1; c++) {
        uint8_t k = image ? image[(r - gy) * gw + c - gx] : 255;
        out[c - left] = std::max(out[c - left], k);
      }
    }
  };
  pen = x;
  for (uint32_t c : codes) {
    if (c == TAB) {
      pen = x + s->nextTab(pen - x);
      continue;
    }
    const Glyph& g = s->glyph(c);
    if (pen + std::min(0, g.left) >= right) break;
    if (g.w) stamp(pen + g.left, y + s->ascent - g.top, g.cover.data(), g.w, g.h);
    pen += g.advance;
  }
  for (int32_t line : {s->underlineTop, s->strikeTop})
    if (line >= 0) stamp(x, y + line, nullptr, width, s->lineRows);
  paintCoverage(b, left, top, cover.data(), w, w, h, colour, background, t);
}

bool systemFontStrip(Font* f) {
  SystemFont* s = systemOf(*f);
  if (f->count) return f->lineLength > 0;
  f->count = 224;
  f->offsets.assign(225, 0);
  for (int g = 0; g < f->count; g++) {
    int32_t advance = s->glyph(uint32_t(32 + g)).advance;
    f->offsets[size_t(g) + 1] = f->offsets[size_t(g)] + advance;
    f->widest = std::max(f->widest, advance);
  }
  f->W = f->offsets.back();
  f->H = s->height;
  if (f->W <= 0 || int64_t(f->W) * f->H > LARGEST_STRIP) return false;  // lineLength stays 0: no atlas
  f->strip.assign(size_t(f->W) * size_t(f->H), 0);
  for (int n = 0; n < f->count; n++) {
    const Glyph& g = s->glyph(uint32_t(32 + n));
    int64_t x0 = f->offsets[size_t(n)], y0 = s->ascent - g.top;
    for (int64_t r = std::max<int64_t>(0, -y0); r < g.h && y0 + r < f->H; r++)
      for (int64_t c = std::max<int64_t>(0, -g.left); c < g.w && g.left + c < g.advance; c++)
        f->strip[size_t((y0 + r) * f->W + x0 + g.left + c)] = g.cover[size_t(r * g.w + c)];
  }
  layOutAtlas(f);
  return f->lineLength > 0;
}

}  // namespace velta
