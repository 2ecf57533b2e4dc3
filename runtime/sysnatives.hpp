// The system packages: machine identification, the XML and JSON types, integers
// and random numbers, lists, tables, console output, time, the log mask, machine
// control, memory, opening documents and partial application.
#pragma once
#include <span>

#include "runtime/registry.hpp"

namespace velta {

struct NativePackage {
  const char* name;
  std::span<const NativeDef> defs;
};

// The system packages in registration order; every package's user data is the instance.
std::span<const NativePackage> systemPackages();

// Registers every system package in order: 0, or the first error code.
[[nodiscard]] int registerSystemPackages(VmInstance* vm);

// Group tables, each defined beside its natives.
std::span<const NativeDef> listNatives();
std::span<const NativeDef> tableNatives();
std::span<const NativeDef> echoNatives();

// `hd` and `tl`, which the interpreter recognises in the link table.
int nativeHd(ExecContext* ctx, void* userData);
int nativeTl(ExecContext* ctx, void* userData);

}  // namespace velta
