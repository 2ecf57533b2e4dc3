// The string package: one ordered table of natives over byte strings.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage STRING_PACKAGE;

}  // namespace velta
