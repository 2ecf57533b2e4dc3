// The text codec behind zip, unzip and the bytecode file body: variable-width LZW
// with 9- to 12-bit codes packed most significant bit first.
//
// Stream: codes only, no header, length or checksum. Code 256 clears the
// dictionary, code 257 ends the stream; the last byte is padded with 0 bits.
// Both directions allocate their dictionary once per call, never share it,
// and release everything they allocated except the result.
#pragma once
#include <cstddef>
#include <cstdint>

#include "runtime/bytevector.hpp"

namespace velta::lzw {

// Largest output either direction produces: a ByteVector's int capacity
// doubles from 128 and must stay above its length, so it stops at 1 GiB.
inline constexpr size_t kMaxOutput = (size_t(1) << 30) - 1;

enum class Status {
  Ok,
  BadFormat,  // a code that the dictionary cannot explain, or the input ran out
  TooLarge,   // the output would exceed the caller's limit
};

// Compresses `length` bytes. Returns a new vector (free it with vecFree), or
// none when the compressed stream would be longer than maxOutput bytes
// (clamped to kMaxOutput).
ByteVector* compress(const uint8_t* data, size_t length, size_t maxOutput = kMaxOutput);

// Expands a stream of `length` bytes. On Ok, *out is a new vector (free it
// with vecFree), empty for a stream holding only the end code; on failure
// *out is none and any partial output has been dropped. Never reads outside
// [data, data + length): the bits of a code that runs past the end read as
// 1s, but a code lying wholly past the end is BadFormat. Output beyond
// maxOutput (clamped to kMaxOutput) bytes is TooLarge.
[[nodiscard]] Status expand(const uint8_t* data, size_t length, ByteVector** out,
                            size_t maxOutput = kMaxOutput);

}  // namespace velta::lzw
