// The big-integer package: arbitrary-precision signed integers (Bignum) with
// conversions, arithmetic, modular arithmetic, probable primes and RSA with
// PKCS #1 v1.5 and OAEP blocks.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage BIGNUM_PACKAGE;

}  // namespace velta
