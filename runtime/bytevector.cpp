// ByteVector: growth by doubling, little-endian words, jump patching, formatted appends.
#include "runtime/bytevector.hpp"

#include <cassert>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include <malloc.h>

#include "platform/system.hpp"

namespace velta {

namespace {

constexpr int kInitialCapacity = 128;

// The append functions have no way to report failure, and a silently shortened
// code buffer would be worse than stopping.
[[noreturn]] void outOfMemory() {
  std::fputs("Out of memory\n", stderr);
  std::abort();
}

// From this capacity on, the data lies on large pages (a big program's code
// buffer): filling fresh memory costs a fault per 4 KB otherwise.
constexpr int kLargeCapacity = 1 << 20;

void doubleCapacity(ByteVector* vec) {
  if (vec->capacity > INT_MAX / 2) outOfMemory();
  int capacity = vec->capacity * 2;
  if (capacity < kLargeCapacity) {
    // realloc: a buffer above the mapping threshold grows by remapping its
    // pages, not by copying them.
    auto* data = static_cast<uint8_t*>(std::realloc(vec->data, capacity));
    if (!data) outOfMemory();
    vec->data = data;
  } else if (malloc_usable_size(vec->data) < size_t(capacity)) {
    size_t size = size_t(capacity);
    auto* data = static_cast<uint8_t*>(platform::allocLargePages(&size));
    if (!data) outOfMemory();
    std::memcpy(data, vec->data, size_t(vec->length));
    std::free(vec->data);
    vec->data = data;
  }
  vec->capacity = capacity;
}

inline void storeWord(uint8_t* p, int32_t word) {
  auto w = static_cast<uint32_t>(word);
  p[0] = static_cast<uint8_t>(w);
  p[1] = static_cast<uint8_t>(w >> 8);
  p[2] = static_cast<uint8_t>(w >> 16);
  p[3] = static_cast<uint8_t>(w >> 24);
}

}  // namespace

ByteVector* vecNew() {
  auto* vec = new (std::nothrow) ByteVector;
  if (!vec) outOfMemory();
  vec->data = static_cast<uint8_t*>(std::malloc(kInitialCapacity));
  if (!vec->data) outOfMemory();
  vec->capacity = kInitialCapacity;
  vec->length = 0;
  return vec;
}

void vecFree(ByteVector* vec) {
  if (!vec) return;
  std::free(vec->data);
  delete vec;
}

void vecPushByte(ByteVector* vec, uint8_t byte) {
  if (vec->length >= vec->capacity) doubleCapacity(vec);
  vec->data[vec->length++] = byte;
}

// Grows exactly as four single-byte appends would: one doubling when the word
// does not fit, which is always enough since the capacity is at least 128.
void vecPushWord(ByteVector* vec, int32_t word) {
  if (vec->length + 4 > vec->capacity) doubleCapacity(vec);
  storeWord(vec->data + vec->length, word);
  vec->length += 4;
}

void vecReserve(ByteVector* vec, int n) {
  while (vec->capacity < n) doubleCapacity(vec);
}

void vecPutWord(ByteVector* vec, int position, int32_t word) {
  assert(position >= 0 && position + 4 <= vec->length);
  if (position < 0 || position > vec->length - 4) return;
  storeWord(vec->data + position, word);
}

void vecPatchJump(ByteVector* vec, int position) { vecPutWord(vec, position, vec->length - position); }

void vecAppend(ByteVector* vec, const void* bytes, int n) {
  if (n < 0) return;
  if (n > INT_MAX - vec->length) outOfMemory();
  while (vec->capacity <= vec->length + n) doubleCapacity(vec);
  if (n > 0) std::memcpy(vec->data + vec->length, bytes, n);
  vec->length += n;
}

void vecPrintf(ByteVector* vec, const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list retry;
  va_copy(retry, args);
  // The free space keeps one byte for the NUL, so a text fits when it is
  // shorter than capacity - length.
  int room = vec->capacity - vec->length;
  int n = std::vsnprintf(reinterpret_cast<char*>(vec->data + vec->length), room, format, args);
  if (n >= room) {
    while (n >= vec->capacity - vec->length) doubleCapacity(vec);
    std::vsnprintf(reinterpret_cast<char*>(vec->data + vec->length), vec->capacity - vec->length, format, retry);
  }
  if (n > 0) {
    vec->length += n;
  } else if (n < 0 && vec->length < vec->capacity) {
    vec->data[vec->length] = 0;  // an encoding error appends nothing
  }
  va_end(retry);
  va_end(args);
}

}  // namespace velta
