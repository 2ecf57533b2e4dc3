// The event loop that serves program callbacks after main has returned.
#pragma once
#include "runtime/heap.hpp"

namespace velta {

// Runs until a native sets stopCode or no event source is left.
void runMessageLoop(VmInstance* vm);

}  // namespace velta
