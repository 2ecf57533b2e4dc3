// SHA-256 for the few digests the machine needs before, or without, the
// crypto library: the machine identifier at every start and the RSA padding's
// mask generation. The SHA-2 natives use libcrypto's hardware paths.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velta::platform {

class Sha256 {
 public:
  static constexpr size_t BLOCK = 64, DIGEST = 32;
  Sha256();
  ~Sha256();
  void update(const void* bytes, size_t length);
  void final(uint8_t out[DIGEST]);

 private:
  void compress(const uint8_t* block);
  uint32_t state_[8];
  uint8_t buffer_[BLOCK];
  uint64_t length_ = 0;  // bytes so far
};

void sha256(const void* bytes, size_t length, uint8_t out[Sha256::DIGEST]);

// Sets memory to zero in a way the compiler cannot leave out (secrets).
void wipe(void* memory, size_t length);
// Compares in time that depends on the length only; 0 when equal.
int compareConstantTime(const void* a, const void* b, size_t length);

}  // namespace velta::platform
