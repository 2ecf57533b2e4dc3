// The compiler state shared by all source files of one command line.
#pragma once
#include <optional>
#include <string>

#include "runtime/instance.hpp"

namespace velta::compiler {

struct CompilerState {
  VmInstance* vm = nullptr;
  int noSource = 1;                         // 1 until the first source file is compiled
  std::optional<std::string> binaryName;    // bytecode file named on the command line
  int started = 0;                          // banner and packages done
  // Runs the machine's one-time start (banner, packages); set by the host.
  int (*initMachine)(VmInstance*) = nullptr;
};

CompilerState* compilerCreate(VmInstance* vm);
void compilerFree(CompilerState* state);

}  // namespace velta::compiler
