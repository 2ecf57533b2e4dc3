// The signature: state update, text form and integer form.
#include "lib/signature.hpp"

namespace velta {

void Signature::update(const uint8_t* bytes, size_t n) {
  unsigned p = 0;
  for (size_t j = 0; j < n; j++) {
    int32_t b = static_cast<int8_t>(bytes[j]);
    for (unsigned k = 0; k < 16; k++) {
      unsigned i = (p + k) & 15;
      s[i] = uint8_t(s[i] + r);
      int32_t t = int32_t(r) * b + 1;
      r = uint8_t(t + (t >> 8));  // >> on a negative int is arithmetic in C++20
    }
    p = (p - 1) & 15;
  }
}

void Signature::text(char out[16]) const {
  static constexpr char DIGITS[] = "0123456789abcdefghijklmnopqrstuv";
  for (int i = 0; i < 16; i++) out[i] = DIGITS[(s[i] >> 2) & 31];
}

int32_t Signature::word() const {
  uint32_t high = uint32_t(int8_t(s[1]) + int8_t(s[3])) << 24;
  return int32_t(uint32_t(s[0]) + (uint32_t(s[2]) << 16) + high);
}

}  // namespace velta
