// The system packages: machine identification, the XML and JSON types, integers
// and random numbers, lists, tables, console output, time, the log mask, machine
// control, memory, opening documents and partial application. Every package's
// user data is the instance.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage MACHINE_PACKAGE;
extern const NativePackage XML_TYPES_PACKAGE;
extern const NativePackage JSON_TYPE_PACKAGE;
extern const NativePackage INTEGER_PACKAGE;
extern const NativePackage LIST_PACKAGE;
extern const NativePackage TABLE_PACKAGE;
extern const NativePackage CONSOLE_PACKAGE;
extern const NativePackage CONTROL_PACKAGE;
extern const NativePackage FIXARG_PACKAGE;

}  // namespace velta
