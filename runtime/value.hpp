// The value word and the heap block layout shared by every part of Velta.
#pragma once
#include <cmath>
#include <cstdint>
#include <cstring>

namespace velta {

// A value is one 32-bit word:
//
//   ...........................0   integer n stored as 2n (or a float: IEEE single, low bit cleared)
//   000000000000000000000000000001  nil (the word 1)
//   ...........................1   reference: arena offset of a block + 1
//
// Offsets are multiples of 4 and never 0, so a reference is never nil.
using Value = int32_t;

constexpr Value NIL = 1;

inline constexpr Value mkInt(int32_t n) { return static_cast<Value>(static_cast<uint32_t>(n) << 1); }
inline constexpr int32_t intOf(Value v) { return v >> 1; }
inline constexpr bool isRef(Value v) { return (v & 1) && v != NIL; }
inline constexpr bool isTrue(Value v) { return v != 0 && v != NIL; }

inline Value mkFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return static_cast<Value>(bits & ~1u);
}
inline float floatOf(Value v) {
  uint32_t bits = static_cast<uint32_t>(v) & ~1u;
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}
// The float a value word holds, exactly as stored: nil (the word 1) reads as
// the smallest positive subnormal, which is what the float natives compute with.
inline float rawFloat(Value v) {
  float f;
  std::memcpy(&f, &v, 4);
  return f;
}
// A result computed in double, rounded to single precision, low bit cleared.
inline Value floatWord(double d) { return mkFloat(static_cast<float>(d)); }
// `sqrt` of a float word, as the native computes it and the interpreter runs it inline.
inline Value floatSqrt(Value v) { return floatWord(std::sqrt(static_cast<double>(rawFloat(v)))); }

// Heap block, in 32-bit words from the block's offset:
//
//   +0  header   (length << 2) | kind
//   +1  colour   blackColour, whiteColour, or (grey) the next grey block's value, 0 ending the list
//   +2  next     value of the next block in the block list, 0 ending it
//   +3  payload  length words
//
// A foreign block has length 3 in its header but its payload holds two
// host-width fields (host pointer, foreign type): four words on a 64-bit host.
// The words of the block that reference `ref` names in the heap at `base`.
inline uint32_t* blockAt(uint8_t* base, Value ref) {
  return reinterpret_cast<uint32_t*>(base + (static_cast<uint32_t>(ref) - 1));
}

enum BlockKind : uint32_t { KIND_STRING = 0, KIND_ARRAY = 1, KIND_FOREIGN = 2 };

constexpr uint32_t HEADER_WORDS = 3;
constexpr uint32_t FOREIGN_LENGTH = 3;
constexpr uint32_t FOREIGN_PAYLOAD_WORDS = 2 * sizeof(void*) / 4;
// Largest block payload in words (1 GiB blocks).
constexpr uint32_t MAX_BLOCK_WORDS = (1u << 30) / 4 - HEADER_WORDS;
// The most values a context's stack holds (128 MiB): a recursion some four
// million calls deep. An unbounded one stops there, as when memory runs out,
// instead of growing the stack to the largest block.
constexpr uint32_t MAX_STACK_SLOTS = 1u << 25;

inline constexpr uint32_t mkHeader(uint32_t length, BlockKind kind) { return (length << 2) | kind; }

// Host pointers print with "%d" as their low 32 bits.
inline int ptrLow(const void* p) {
  return static_cast<int>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(p)));
}

}  // namespace velta
