// The native package registry: packages of host functions, constants, types,
// fields and constructors, declared to the compiler and entered in the
// run-time name table through which programs are linked.
#pragma once
#include <initializer_list>
#include <span>

#include "runtime/heap.hpp"
#include "runtime/program.hpp"

namespace velta {

enum NativeKind : int {
  NATIVE_FUNCTION = 0,  // a host function; its argument count comes from its type
  NATIVE_TYPE = -1,
  NATIVE_CONSTANT = -2,
  NATIVE_FIELD = -3,
  NATIVE_CONSTRUCTOR = -4,
  NATIVE_CONSTRUCTOR0 = -5,
};

// One row of a package table, as programs see it:
//
//   fn("strlen", "fun[S]I", strlen_, "bytes in a string")
//   typeDecl("Timer", 0, "a timer")                    a type and its count
//   intConst("XK_Left", 0xFF51, "the left arrow key")
//   {"FIELD", "fun[T]I", nullptr, NATIVE_FIELD, mkInt(2), "..."}   other kinds
//
// `constant` is, by kind, the type's constructor or field count, the
// constant's value word, the field's index or the constructor's number, each
// as a value word. A host function's argument count is the number of argument
// types in its type string. `inlined` marks the few natives the interpreter
// runs without calling them.
struct NativeRow {
  const char* name;  // none for a type declaration
  const char* type;  // type string; the type's name for a type declaration
  NativeFn function = nullptr;
  int kind = NATIVE_FUNCTION;
  Value constant = 0;
  const char* doc = nullptr;  // one line for the reference of natives
  InlineNative inlined = InlineNative::None;
};

constexpr NativeRow fn(const char* name, const char* type, NativeFn function, const char* doc) {
  return {name, type, function, NATIVE_FUNCTION, 0, doc};
}
constexpr NativeRow intConst(const char* name, int32_t value, const char* doc) {
  return {name, "I", nullptr, NATIVE_CONSTANT, mkInt(value), doc};
}
constexpr NativeRow typeDecl(const char* name, int32_t count, const char* doc) {
  return {nullptr, name, nullptr, NATIVE_TYPE, mkInt(count), doc};
}

// A package: its rows in registration order, and optionally the user data
// passed to its host functions (the instance when the package makes none) and
// the cleanup that releases it when the instance is freed.
struct NativePackage {
  const char* name;
  std::span<const NativeRow> rows;
  // Makes the package's user data before its rows are registered: 0, or the
  // error code that ends start-up (out of memory, a host service refused).
  int (*makeUserData)(VmInstance* vm, void** userData) = nullptr;
  void (*cleanup)(VmInstance* vm, void* userData) = nullptr;
};

// Registers the packages in order: makes each one's user data, declares its
// rows to the compiler (while sources are being compiled), enters its host
// functions in the run-time table, lists its rows when -dump is set and adds
// its cleanup hook. Returns 0, the error code of a package that cannot start,
// or -5 when a type string or constant is refused.
[[nodiscard]] int registerPackages(VmInstance* vm, std::span<const NativePackage* const> packages);
[[nodiscard]] inline int registerPackages(VmInstance* vm, std::initializer_list<const NativePackage*> packages) {
  return registerPackages(vm, std::span(packages.begin(), packages.size()));
}
// One package with the given user data (no maker, no cleanup): for tests.
[[nodiscard]] int registerPackage(VmInstance* vm, std::span<const NativeRow> rows, void* userData);

// The number of argument types of a function type string ("fun[S I]S": 2),
// or -1 when the string is not a function type.
int nativeArity(const char* type);

uint8_t nativeHash(const char* name);
NativeEntry* nativeLookup(const char* name, const ProgramContext* program);

}  // namespace velta
