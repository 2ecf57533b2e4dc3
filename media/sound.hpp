// The sound package: one output, played from a program callback or from the
// package's voice mixer, and one input whose buffers go to a program callback.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage SOUND_PACKAGE;

}  // namespace velta
