// The compile driver.
#include "compiler/driver.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "host/paths.hpp"
#include "runtime/loader.hpp"

namespace velta::compiler {

CompilerState* compilerCreate(VmInstance* vm) {
  auto* state = new CompilerState;
  state->vm = vm;
  return state;
}

void compilerFree(CompilerState* state) {
  if (!state) return;
  state->arena.freeAll();  // every type node, scope entry and copied name
  delete state;
}

namespace {

bool readWhole(const std::string& path, std::vector<char>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

bool endsWithVlt(const std::string& s) {
  if (s.size() < 4) return false;
  std::string tail = s.substr(s.size() - 4);
  for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
  return tail == ".vlt";
}

int runInitMachine(CompilerState* state) {
  if (state->started) return OK;
  state->started = 1;
  return state->initMachine ? state->initMachine(state->vm) : OK;
}

}  // namespace

int compileSourceFile(CompilerState* state, const std::string& path) {
  VmInstance* vm = state->vm;
  if (state->binaryName) {
    compilerPrint(vm->logger, "Compiler : error : source file after a binary file in the command line\n");
    return ERR_SYNTAX;
  }
  state->noSource = 0;
  if (int err = runInitMachine(state)) return err;
  std::optional<std::string> resolved = resolvePath(path, *vm->paths);
  std::vector<char> text;
  if (!resolved || !readWhole(*resolved, text)) {
    logPrint(vm, LOG_RESOURCE, "Parser : cannot open file %s\n", path.c_str());
    return ERR_FILE;
  }
  // Declarations are compiled by the compiler proper, which is not part of this build yet.
  compilerPrint(vm->logger, "Compiler : cannot compile '%s' : no compiler in this build\n", path.c_str());
  return ERR_SYNTAX;
}

int compileListFile(const std::string& path, CompilerState* state) {
  VmInstance* vm = state->vm;
  std::optional<std::string> resolved = resolvePath(path, *vm->paths);
  std::vector<char> text;
  if (!resolved || !readWhole(*resolved, text)) {
    compilerPrint(vm->logger, "Compiler : cannot open file %s\n", path.c_str());
    return ERR_FILE;
  }
  size_t i = 0;
  while (i < text.size()) {
    size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 32) i++;
    std::string line(text.data() + start, i - start);
    while (i < text.size() && static_cast<unsigned char>(text[i]) < 32) i++;
    if (line.empty() || line[0] == '#' || line[0] == '/' || line[0] == ';') continue;
    if (!endsWithVlt(line)) continue;
    if (int err = compileSourceFile(state, line)) return err;
  }
  return OK;
}

static int finishCompilation(CompilerState* state) {
  compilerPrint(state->vm->logger, "Compiler : no compiler in this build\n");
  return ERR_SYNTAX;
}

int finishOrLoad(CompilerState* state) {
  VmInstance* vm = state->vm;
  if (state->noSource) {
    if (int err = runInitMachine(state)) return err;
    std::string name;
    if (state->binaryName) {
      name = *state->binaryName;
    } else {
      if (std::optional<std::string> dir = exeDirectory()) setCurrentDir(*dir, *vm->paths);
      name = "out.bvl";
    }
    return loadProgramFile(vm, name);
  }
  return finishCompilation(state);
}

}  // namespace velta::compiler
