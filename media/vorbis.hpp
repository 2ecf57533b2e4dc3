// The Ogg Vorbis natives: Ogg readers of whole files, Ogge encoders.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage VORBIS_PACKAGE;

}  // namespace velta
