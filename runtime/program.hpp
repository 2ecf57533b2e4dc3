// The program context: the run-time native table and the loaded program's tables.
#pragma once
#include <cstdint>
#include <vector>

#include "runtime/value.hpp"

namespace velta {

struct ExecContext;

// A host function: takes its arguments from the top of the context's stack,
// leaves one result in their place, returns 0 or a negative error code.
using NativeFn = int (*)(ExecContext* ctx, void* userData);

struct NativeEntry {
  int argCount;
  const char* name;
  NativeFn function;
  void* userData;
  NativeEntry* next;
};

struct ProgramContext {
  NativeEntry* buckets[256] = {};
  std::vector<uint8_t> image;
  std::vector<NativeEntry*> linkTable;
  std::vector<const uint8_t*> stringTable;
  std::vector<int32_t> functionTable;
  const uint8_t* codeBase = nullptr;
  Value globals = NIL;
  int argCount = 0;
  // Entries are owned here and freed with the context.
  std::vector<NativeEntry*> ownedEntries;

  ProgramContext() = default;
  ProgramContext(const ProgramContext&) = delete;
  ProgramContext& operator=(const ProgramContext&) = delete;
  ~ProgramContext() {
    for (NativeEntry* e : ownedEntries) delete e;
  }
};

}  // namespace velta
