#include "platform/fonts.hpp"

namespace velta::platform {

namespace {

struct Loaded {
  FontLibraries libraries;
  std::string why;
  bool ok = false;

  Loaded() {
    FreeType& ft = libraries.ft;
    Fontconfig& fc = libraries.fc;
    ok = VELTA_OPEN_LIBRARY(ft, "libfreetype.so.6", VELTA_FREETYPE_FUNCTIONS, &why) &&
         VELTA_OPEN_LIBRARY(fc, "libfontconfig.so.1", VELTA_FONTCONFIG_FUNCTIONS, &why);
    if (!ok) closeLibrary(&ft.handle);
  }
};

}  // namespace

const FontLibraries* fontLibraries(std::string* why) {
  static const Loaded loaded;  // once per process, as the dynamic linker would
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.libraries : nullptr;
}

}  // namespace velta::platform
