// The compiler state shared by all source files of one command line.
#pragma once
#include <optional>
#include <string>

#include "compiler/arena.hpp"
#include "compiler/types.hpp"
#include "runtime/instance.hpp"

namespace velta::compiler {

struct CompilerState {
  VmInstance* vm = nullptr;
  int noSource = 1;                         // 1 until the first source file is compiled
  std::optional<std::string> binaryName;    // bytecode file named on the command line
  int started = 0;                          // banner and packages done
  // Runs the machine's one-time start (banner, packages); set by the host.
  int (*initMachine)(VmInstance*) = nullptr;

  // Type nodes, scope entries and copied names; freed in one sweep by compilerFree.
  CompileArena arena;
  TypeNode* declaredTypes = nullptr;  // newest declaration first
  TypeStack typeStack;
  // Built-in types and prototypes (initBuiltinTypes).
  TypeNode* typeI = nullptr;
  TypeNode* typeF = nullptr;
  TypeNode* typeS = nullptr;
  TypeNode* typeCons = nullptr;        // fun[u0 list u0]list u0
  TypeNode* typeIndex = nullptr;       // fun[tab u0 I]u0
  TypeNode* typeCall = nullptr;        // fun[fun u0 u1 u0]u1
  TypeNode* typeMain = nullptr;        // fun[list S]I
  TypeNode* typeMainNoArgs = nullptr;  // fun[]I
};

CompilerState* compilerCreate(VmInstance* vm);
void compilerFree(CompilerState* state);

}  // namespace velta::compiler
