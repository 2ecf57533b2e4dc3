// Random bytes: the kernel's source, with drand48's recurrence as the fallback.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/heap.hpp"

namespace velta {

// Fills the buffer from the system's cryptographic source, or from prngBytes
// when that source fails.
void randomBytes(VmInstance* vm, size_t length, void* buffer);
// The fallback generator: each group of 4 bytes takes one state step
// s = s * 0x5DEECE66D + 11 and its bits 16..47, low byte first.
void prngBytes(PrngState& state, void* buffer, size_t length);
// What srand does: the sign-extended seed XOR 0x5DEECE66D.
void prngSeed(PrngState& state, int32_t seed);

}  // namespace velta
