// The file packages: whole files and directories by name, and the File stream type.
#pragma once
#include <span>

#include "runtime/registry.hpp"

namespace velta {

// The two package tables in registration order; every user datum is the instance.
std::span<const NativeDef> namedFileNatives();
std::span<const NativeDef> fileStreamNatives();

// Registers both file packages: 0, or the first error code.
[[nodiscard]] int registerFilePackages(VmInstance* vm);

}  // namespace velta
