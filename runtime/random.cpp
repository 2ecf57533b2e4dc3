// Random bytes.
#include "runtime/random.hpp"

#include "platform/system.hpp"

namespace velta {

void prngBytes(PrngState& state, void* buffer, size_t length) {
  auto* out = static_cast<uint8_t*>(buffer);
  uint32_t w = 0;
  for (size_t i = 0; i < length; i++) {
    if ((i & 3) == 0) {
      state.s = state.s * 0x5DEECE66Dull + 11;
      // Only bits 16..47 are kept, and the low 48 bits of the product never depend on higher ones,
      // so the state needs no 48-bit mask.
      w = static_cast<uint32_t>(state.s >> 16);
    }
    // A length of 6 takes two steps and uses only the low two bytes of the second word.
    out[i] = static_cast<uint8_t>(w);
    w >>= 8;
  }
}

void prngSeed(PrngState& state, int32_t seed) {
  state.s = static_cast<uint64_t>(static_cast<int64_t>(seed)) ^ 0x5DEECE66Dull;
}

void randomBytes(VmInstance* vm, size_t length, void* buffer) {
  if (!platform::systemRandom(buffer, length)) prngBytes(vm->prng, buffer, length);
}

}  // namespace velta
