// FreeType and fontconfig, opened when a program first creates a system font:
// linked in, they would cost every start of the machine their relocations.
// Both stay for the life of the process, as linked libraries would.
#pragma once
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <string>

#include "platform/library.hpp"

namespace velta::platform {

#define VELTA_FREETYPE_FUNCTIONS(X)                                                                           \
  X(FT_Init_FreeType) X(FT_Done_FreeType) X(FT_New_Face) X(FT_Done_Face) X(FT_Set_Char_Size) X(FT_Get_Char_Index) \
  X(FT_Load_Glyph) X(FT_Render_Glyph) X(FT_Get_Sfnt_Table) X(FT_GlyphSlot_Embolden) X(FT_GlyphSlot_Oblique)

#define VELTA_FONTCONFIG_FUNCTIONS(X)                                                                        \
  X(FcPatternCreate) X(FcPatternDestroy) X(FcPatternAddString) X(FcPatternAddInteger) X(FcConfigSubstitute) \
  X(FcDefaultSubstitute) X(FcFontMatch) X(FcPatternGetString) X(FcPatternGetInteger) X(FcInitLoadConfigAndFonts) \
  X(FcConfigDestroy)

struct FreeType {
  VELTA_LIBRARY_MEMBERS(VELTA_FREETYPE_FUNCTIONS)
};

struct Fontconfig {
  VELTA_LIBRARY_MEMBERS(VELTA_FONTCONFIG_FUNCTIONS)
};

struct FontLibraries {
  FreeType ft;
  Fontconfig fc;
  FcConfig* config = nullptr;  // the font list, read once; matching leaves it as it is
};

// Both libraries, opened on the first call; nullptr when either cannot be,
// with the reason in *why.
const FontLibraries* fontLibraries(std::string* why = nullptr);

}  // namespace velta::platform
