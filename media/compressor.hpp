// The compressor natives: Compressor objects and the 32-bit to 16-bit stereo
// pass of the software mixer.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage COMPRESSOR_PACKAGE;

}  // namespace velta
