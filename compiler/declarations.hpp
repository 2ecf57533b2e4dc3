// Declarations of a source file: fun, type, var, proto, ifdef and ifndef.
#pragma once
#include "compiler/state.hpp"

namespace velta::compiler {

// The declaration loop; inBlock = 1 inside an ifdef block, where a "}" ends it.
[[nodiscard]] int compileDeclarations(CompilerState* state, int inBlock);

}  // namespace velta::compiler
