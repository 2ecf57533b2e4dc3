// The SHA-2 and AES package: SHA-256 and SHA-512 digests, one-shot and
// incremental, and AES-128 in ECB and CBC modes, over libcrypto.
#pragma once
#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage SHA_AES_PACKAGE;

}  // namespace velta
