// Where compiled code came from: function names and source lines by code
// offset, kept in memory by the compiler for the program it compiled (the
// bytecode file does not carry them), and the line that run-time errors add.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace velta {

struct VmInstance;

struct SourceMap {
  struct Line {
    uint32_t offset;  // code-area offset where code of this line starts
    uint32_t file;    // index in `files`
    uint32_t line;    // 1 for the first line
  };
  std::vector<std::string> files;          // as named on the command line
  std::vector<Line> lines;                 // by ascending offset
  std::vector<std::string> functionNames;  // by function number; empty: no name
  int bootFunction = -1;                   // the globals' initialisation and the call of main
};

// Logs, as a failure at the interpreter's error level, where the code at
// `offset` lies: "at 'name' in file:line" when the program was compiled in
// this run, else "at code offset N (function k)".
void logWhere(VmInstance* vm, int64_t offset);

}  // namespace velta
