// Text drawing speed, run by hand (not a test):
//
//   build/bench/velta_bench_fonts
//
// Glyphs per second drawn into a 1920 × 1080 bitmap with a system font
// (DejaVu Sans through fontconfig and FreeType, glyphs cached after their
// first use) at three em sizes, against the built-in bitmap font; measuring
// alone; and the first rendering of each glyph (the uncached cost), which a
// new font pays once per character.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ui/bmpfont.hpp"

using namespace velta;

namespace {

constexpr int W = 1920, H = 1080;
const char LINE[] = "The quick brown fox jumps over the lazy dog, 0123456789 (\xe9t\xe9)!";

double seconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Glyphs per second of f(), which handles `glyphs` glyphs, best of 5 runs of ~0.2 s.
template <class F>
double rate(size_t glyphs, F f) {
  double best = 0;
  for (int run = 0; run < 5; run++) {
    size_t done = 0;
    double start = seconds(), now = start;
    while (now - start < 0.2) {
      f();
      done += glyphs;
      now = seconds();
    }
    best = std::max(best, double(done) / (now - start));
  }
  return best;
}

}  // namespace

int main() {
  auto tables = std::make_unique<BlendTables>();
  buildBlendTables(tables.get());
  Bitmap* b = bitmapNew(nullptr, W, H);
  std::vector<uint32_t> codes = textCodes(LINE, sizeof LINE - 1, TextEncoding::Byte);
  int y = 0;
  auto drawWith = [&](const Font& f) {
    return rate(codes.size(), [&] {
      drawText(b, 0, y, 0, codes, f, 0x204080, -1, *tables);
      y = (y + 17) % H;
    });
  };
  std::vector<uint8_t> data = defaultFontData();
  std::unique_ptr<Font> builtIn(fontParse(data.data(), data.size()));
  std::printf("%-28s %14s %14s\n", "font", "draw glyphs/s", "measure /s");
  std::printf("%-28s %14.3g %14.3g\n", "built-in bitmap font", drawWith(*builtIn),
              rate(codes.size(), [&] { textWidth(*builtIn, codes); }));
  for (int em : {12, 24, 48}) {
    std::string why;
    std::unique_ptr<Font> f(systemFontCreate("DejaVu Sans", -em, 0, &why));
    if (!f) {
      std::printf("no system font: %s\n", why.c_str());
      return 1;
    }
    std::printf("DejaVu Sans em %-13d %14.3g %14.3g\n", em, drawWith(*f),
                rate(codes.size(), [&] { textWidth(*f, codes); }));
  }
  // Uncached: a new font renders codes 32 to 255 once.
  std::vector<uint32_t> all;
  for (uint32_t c = 32; c < 256; c++) all.push_back(c);
  for (int em : {12, 24, 48}) {
    double r = rate(all.size(), [&] {
      std::string why;
      std::unique_ptr<Font> f(systemFontCreate("DejaVu Sans", -em, 0, &why));
      textWidth(*f, all);
    });
    std::printf("first rendering, em %-7d %14.3g glyphs/s (font creation included)\n", em, r);
  }
  bitmapFree(b);
  return 0;
}
