// The file packages: whole files and directories by name, and the File stream type.
#pragma once
#include <span>

#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage FILE_PACKAGE;
extern const NativePackage FILE_STREAM_PACKAGE;

}  // namespace velta
