// FNT0 bitmap fonts on arbitrary bytes: parsing, then measuring and drawing a
// text of every code and building the atlas layout.
#include <memory>

#include "ui/bmpfont.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  std::unique_ptr<Font> font(fontParse(data, size));
  if (!font) return 0;
  static BlendTables* tables = [] {
    auto* t = new BlendTables;
    buildBlendTables(t);
    return t;
  }();
  std::vector<uint32_t> codes;
  for (uint32_t c = 0; c < 300; c += 7) codes.push_back(c);
  textWidth(*font, codes);
  std::unique_ptr<Bitmap, void (*)(Bitmap*)> b(bitmapNew(nullptr, 40, 12), bitmapFree);
  drawText(b.get(), -3, -2, 2, codes, *font, 0x123456, 0x654321, *tables);
  drawText(b.get(), 5, 3, 9, codes, *font, 0x1000000, -1, *tables);
  return 0;
}
