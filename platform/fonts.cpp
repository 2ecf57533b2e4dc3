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
    if (ok) libraries.config = fc.FcInitLoadConfigAndFonts();
    if (ok && !libraries.config) {
      ok = false;
      why = "fontconfig has no configuration";
    }
    if (!ok) {
      closeLibrary(&ft.handle);
      closeLibrary(&fc.handle);
    }
  }

  // The library's own default configuration would never be freed.
  ~Loaded() {
    if (libraries.config) libraries.fc.FcConfigDestroy(libraries.config);
  }
};

}  // namespace

const FontLibraries* fontLibraries(std::string* why) {
  static const Loaded loaded;  // once per process, as the dynamic linker would
  if (!loaded.ok && why) *why = loaded.why;
  return loaded.ok ? &loaded.libraries : nullptr;
}

}  // namespace velta::platform
