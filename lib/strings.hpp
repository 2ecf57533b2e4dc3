// The string package: one ordered table of natives over byte strings, registered in one call.
#pragma once
#include <span>

#include "runtime/registry.hpp"

namespace velta {

// The package's entries in registration order; every user datum is the instance.
std::span<const NativeDef> stringNatives();

// Registers the string package: 0, or the first error code.
[[nodiscard]] int registerStringPackage(VmInstance* vm);

}  // namespace velta
