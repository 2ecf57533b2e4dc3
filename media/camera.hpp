// The camera package: capture devices streamed into a Bitmap, with a program
// callback after each frame.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage CAMERA_PACKAGE;

}  // namespace velta
