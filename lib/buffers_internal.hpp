// Shared by the buffer package's files: sample access, the clipped ranges of
// the mixing natives, and the natives defined outside buffers.cpp.
#pragma once
#include <cstdint>
#include <cstring>

#include "runtime/native.hpp"

namespace velta::buffers {

// Little-endian samples at any byte position.
inline int32_t load16(const uint8_t* p) {
  int16_t v;
  std::memcpy(&v, p, 2);
  return v;
}
inline int32_t load32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void store16(uint8_t* p, int32_t v) {
  int16_t s = int16_t(v);
  std::memcpy(p, &s, 2);
}
inline void store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// The bytes of a buffer argument, changed in place.
inline uint8_t* mutableBytes(const StrArg& s) { return reinterpret_cast<uint8_t*>(const_cast<char*>(s.bytes)); }

// buffers_mix.cpp
int bufMixStereo16(ExecContext* ctx, void*);
int bufMixMono16(ExecContext* ctx, void*);
int bufMixStereo16to32(ExecContext* ctx, void*);
int bufMixMono16to32(ExecContext* ctx, void*);
int bufMixStereo32to32(ExecContext* ctx, void*);
int bufMixStereo32to16(ExecContext* ctx, void*);

}  // namespace velta::buffers
