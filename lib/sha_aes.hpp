// The SHA-2 and AES package: SHA-256 and SHA-512 digests, one-shot and
// incremental, and AES-128 in ECB and CBC modes, over libcrypto.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/registry.hpp"

namespace velta {

extern const NativePackage SHA_AES_PACKAGE;

// The SHA-256 digest of `length` bytes into out[32]; false when libcrypto
// fails. Serves OAEP's hashes and mask generation.
bool sha256Digest(const void* bytes, size_t length, uint8_t out[32]);

}  // namespace velta
