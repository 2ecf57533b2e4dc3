// The Vectrex package: a console run cycle by cycle inside its natives,
// returning the segments its beam drew.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage VECTREX_PACKAGE;

}  // namespace velta
