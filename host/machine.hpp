// The machine's one-time start: banner and registration of every native package.
#pragma once
#include "runtime/instance.hpp"

namespace velta {

// Runs once per instance, on the first source file or before the first load.
[[nodiscard]] int initMachineOnce(VmInstance* vm);
// The three banner lines, at the machine level.
void printBanner(VmInstance* vm);

}  // namespace velta
