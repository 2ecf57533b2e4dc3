// The compile driver: source files and list files of the command line, and the
// final step that checks the program and loads it.
#pragma once
#include <string>

#include "compiler/state.hpp"

namespace velta::compiler {

// Creates the output buffers and the built-in types; runs once, before the
// natives are declared, when the first source file is compiled.
[[nodiscard]] int compilerStart(CompilerState* state);
[[nodiscard]] int compileSourceFile(CompilerState* state, const std::string& path);
[[nodiscard]] int compileListFile(const std::string& path, CompilerState* state);
// Once after the command line: loads the bytecode file when no source was
// compiled, else finishes the compilation and loads the image.
[[nodiscard]] int finishOrLoad(CompilerState* state);

}  // namespace velta::compiler
