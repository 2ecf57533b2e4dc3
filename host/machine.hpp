// The machine's one-time start: banner and registration of every native package.
#pragma once
#include <span>

#include "runtime/registry.hpp"

namespace velta {

// Runs once per instance, on the first source file or before the first load.
[[nodiscard]] int initMachineOnce(VmInstance* vm);
// The three banner lines, at the machine level.
void printBanner(VmInstance* vm);
// Every native package in registration order.
std::span<const NativePackage* const> nativePackages();

}  // namespace velta
