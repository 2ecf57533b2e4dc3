// The To7 package: the TO7, TO7/70 and MO5 computers run inside natives.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage TO7_PACKAGE;

}  // namespace velta
