// The line that run-time errors add: the function and source line of a code offset.
#include "runtime/sourcemap.hpp"

#include <algorithm>

#include "runtime/instance.hpp"
#include "runtime/program.hpp"

namespace velta {

// The function is the table entry with the greatest start at or before the offset; the table is
// scanned whole rather than searched, so its order does not matter. The source line is then the
// last map entry at or before the offset, used only if it lies inside that function.
void logWhere(VmInstance* vm, int64_t offset) {
  const ProgramContext* program = vm->program;
  // Offsets outside the code area log nothing.
  if (!program || offset < 0 || offset >= int64_t(program->codeLength)) return;
  // The function whose record starts last at or before the offset.
  int function = -1;
  for (size_t k = 0; k < program->functionTable.size(); k++) {
    int32_t start = program->functionTable[k].offset;
    if (start <= offset && (function < 0 || start > program->functionTable[size_t(function)].offset))
      function = int(k);
  }
  // An offset below every function's start also logs nothing.
  if (function < 0) return;
  const SourceMap* map = program->sourceMap.get();
  if (!map) {
    interpreterPrint(vm->logger, "at code offset %d (function %d)\n", int(offset), function);
    return;
  }
  // The names vector may be shorter than the function table; a missing or empty name falls back to
  // "function k".
  std::string name = size_t(function) < map->functionNames.size() ? map->functionNames[size_t(function)] : "";
  std::string where = function == map->bootFunction ? "the initialisation of globals"
                      : name.empty()                 ? "function " + std::to_string(function)
                                                     : "'" + name + "'";
  auto after = std::upper_bound(map->lines.begin(), map->lines.end(), uint32_t(offset),
                                [](uint32_t at, const SourceMap::Line& l) { return at < l.offset; });
  // Example: functions start at 0 and 40, offset 45, line entries at 30 and 50. upper_bound stops
  // at 50 and the previous entry, 30, precedes function 1's start, so only the function is logged.
  if (after != map->lines.begin() && int64_t(std::prev(after)->offset) >= program->functionTable[size_t(function)].offset) {
    const SourceMap::Line& l = *std::prev(after);
    interpreterPrint(vm->logger, "at %s in %s:%u\n", where.c_str(), map->files[l.file].c_str(), l.line);
  } else {
    interpreterPrint(vm->logger, "at %s\n", where.c_str());
  }
}

}  // namespace velta
