// ByteVector: the growable byte array in which the compiler builds code and
// tables, and the codecs build their output.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace velta {

// Capacity starts at 128 bytes. An append first doubles the capacity while it
// is too small: a single byte or word doubles once when length >= capacity; a
// run of n bytes doubles until capacity > length + n. Words are little-endian.
struct ByteVector {
  int capacity = 0;
  uint8_t* data = nullptr;
  int length = 0;
};

ByteVector* vecNew();
void vecFree(ByteVector* vec);
void vecPushByte(ByteVector* vec, uint8_t byte);
void vecPushWord(ByteVector* vec, int32_t word);
void vecPutWord(ByteVector* vec, int position, int32_t word);
// Stores at `position` the distance from that 4-byte jump operand to the current end.
void vecPatchJump(ByteVector* vec, int position);
void vecAppend(ByteVector* vec, const void* bytes, int n);
// Appends formatted text; the data stays NUL-terminated after it.
void vecPrintf(ByteVector* vec, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Doubles the capacity until it holds at least n bytes.
void vecReserve(ByteVector* vec, int n);

struct ByteVectorDeleter {
  void operator()(ByteVector* vec) const { vecFree(vec); }
};
using OwnedByteVector = std::unique_ptr<ByteVector, ByteVectorDeleter>;

}  // namespace velta
