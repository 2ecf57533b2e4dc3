// The 16-byte signature of a byte run, shared by strsign, strsigni and filesign.
#pragma once
#include <cstddef>
#include <cstdint>

namespace velta {

// Sixteen state bytes stirred by a running byte R. Each update call starts its
// position at 0 again, so a text signed in pieces signs differently from the
// same text signed at once.
struct Signature {
  uint8_t s[16] = {};
  uint8_t r = 0;

  void update(const uint8_t* bytes, size_t n);
  // Sixteen characters from "0123456789abcdefghijklmnopqrstuv", one per state byte.
  void text(char out[16]) const;
  // s[0] + (s[2] << 16) + ((signed s[1] + signed s[3]) << 24), as a 32-bit word.
  int32_t word() const;
};

}  // namespace velta
