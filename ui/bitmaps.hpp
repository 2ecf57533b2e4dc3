// The bitmap package: bitmaps, drawing, transfers, image files and fonts.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage BITMAP_PACKAGE;

}  // namespace velta
