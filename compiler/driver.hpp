// The compile driver: source files and list files of the command line, and the
// final step that checks the program and loads it.
#pragma once
#include <string>

#include "compiler/state.hpp"

namespace velta::compiler {

[[nodiscard]] int compileSourceFile(CompilerState* state, const std::string& path);
[[nodiscard]] int compileListFile(const std::string& path, CompilerState* state);
// Once after the command line: loads the bytecode file when no source was
// compiled, else finishes the compilation and loads the image.
[[nodiscard]] int finishOrLoad(CompilerState* state);

}  // namespace velta::compiler
