// The native package registry: packages of host functions, constants, types,
// fields and constructors, declared to the compiler and entered in the
// run-time name table through which programs are linked.
#pragma once
#include "runtime/instance.hpp"
#include "runtime/program.hpp"

namespace velta {

// One row of a package table: the name as programs write it (none for a type
// declaration), the host function or value word, the argument count or kind,
// and the type string.
struct NativeDef {
  const char* name;
  NativeFn function;   // host functions (value >= 0)
  Value code;          // others: the count, value word, index or number
  int value;           // argument count >= 0, or a kind below
  const char* type;
};

enum NativeKind : int {
  NATIVE_TYPE = -1,
  NATIVE_CONSTANT = -2,
  NATIVE_FIELD = -3,
  NATIVE_CONSTRUCTOR = -4,
  NATIVE_CONSTRUCTOR0 = -5,
};

// Declares every entry to the compiler (while sources are being compiled),
// enters every host function in the run-time table and lists the entries when
// -dump is set. Returns 0, or -5 when a type string or constant is refused.
[[nodiscard]] int registerPackage(VmInstance* vm, const NativeDef* defs, int n, void* userData);

uint8_t nativeHash(const char* name);
NativeEntry* nativeLookup(const char* name, const ProgramContext* program);

}  // namespace velta
