// What the codec natives share: the piece of a string argument they feed, and
// handing over the output gathered since the last call.
#pragma once
#include <algorithm>
#include <cstdint>

#include "lib/filepaths.hpp"
#include "runtime/bytevector.hpp"
#include "runtime/native.hpp"

namespace velta {

struct Piece {
  const uint8_t* bytes = nullptr;
  size_t length = 0;
};

// Bytes of string argument s from offset argument s+1, at most argument s+2 of
// them (nil: up to the end, clipped to the string); empty when the offset or
// the count is negative or the offset is past the end.
inline Piece pieceArg(const NativeArgs& arg, int s) {
  StrArg text = arg.str(s);
  int64_t offset = arg.i(s + 1);
  int64_t count = arg.isNil(s + 2) ? int64_t(text.length) : int64_t(arg.i(s + 2));
  if (!text || offset < 0 || count < 0 || offset >= text.length) return {};
  count = std::min(count, int64_t(text.length) - offset);
  return {reinterpret_cast<const uint8_t*>(text.bytes) + offset, size_t(count)};
}

// Room left in a string for output, to stop a piece whose output could not be
// handed over.
inline bool outputFits(const ByteVector* out, int64_t more) {
  return more >= 0 && int64_t(out->length) + more <= MAX_STRING_BYTES;
}

// The output as a new string, emptying the vector; nil when there is none (or
// no memory for it: the bytes then stay for the next call).
inline int retOutput(NativeArgs& arg, ByteVector* out) {
  if (out->length == 0) return arg.retNil();
  Value s = arg.newString(out->length, out->data);
  if (!s) return arg.retNil();
  out->length = 0;
  return arg.ret(s);
}

}  // namespace velta
