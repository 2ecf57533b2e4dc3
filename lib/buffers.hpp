// The buffer package: mutable byte buffers (type B) and the sample loops that
// build sound in software (mixing, level and peak, fading, reduction).
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage BUFFER_PACKAGE;

}  // namespace velta
