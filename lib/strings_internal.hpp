// Shared by the string package's files: the size limit, byte helpers, the
// natives defined outside strings.cpp, and the zlib passes behind deflate and inflate.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "runtime/native.hpp"

namespace velta::strings {

// Largest byte count one string block holds (a block is at most 1 GiB).
constexpr int64_t MAX_STRING = (int64_t(MAX_BLOCK_WORDS) - 2) * 4 + 3;

inline bool fits(int64_t n) { return n >= 0 && n <= MAX_STRING; }

inline const uint8_t* bytesOf(const StrArg& s) { return reinterpret_cast<const uint8_t*>(s.bytes); }

// A new string of n bytes kept on the stack, to be filled in; none when n is
// beyond the block limit or memory is out.
inline uint8_t* newBytes(NativeArgs& arg, int64_t n, Value* out) {
  *out = fits(n) ? arg.newString(n, nullptr) : 0;
  return *out ? reinterpret_cast<uint8_t*>(stringBytes(arg.vm(), *out)) : nullptr;
}

inline uint8_t foldCase(uint8_t c) { return c >= 'A' && c <= 'Z' ? uint8_t(c + 32) : c; }

// Value of a hex digit, -1 for any other byte.
inline int hexValue(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr char HEX_DIGITS[] = "0123456789abcdef";

// The leading hex digits of a NUL-terminated text as a 32-bit word (wrapping).
inline uint32_t hexWord(const uint8_t* p) {
  uint32_t v = 0;
  for (; hexValue(*p) >= 0; p++) v = (v << 4) | uint32_t(hexValue(*p));
  return v;
}

// ---- natives defined beside their group -----------------------------------------

// strings_convert.cpp
int strtourl(ExecContext* ctx, void*);
int urltostr(ExecContext* ctx, void*);
int bintoh(ExecContext* ctx, void*);
int htobin(ExecContext* ctx, void*);
int LatinToU8(ExecContext* ctx, void*);
int U8ToLatin(ExecContext* ctx, void*);
int LatinToU16(ExecContext* ctx, void*);
int U16ToLatin(ExecContext* ctx, void*);
int U8ToU16(ExecContext* ctx, void*);
int U16ToU8(ExecContext* ctx, void*);

// strings_text.cpp
int linebuild(ExecContext* ctx, void*);
int wordextr(ExecContext* ctx, void*);
int wordbuild(ExecContext* ctx, void*);
int lineextr(ExecContext* ctx, void*);

// strings_codec.cpp
int strsign(ExecContext* ctx, void*);
int strsigni(ExecContext* ctx, void*);
int strcrypt8(ExecContext* ctx, void*);
int struncrypt8(ExecContext* ctx, void*);
int zip(ExecContext* ctx, void*);
int unzip(ExecContext* ctx, void*);
int deflate(ExecContext* ctx, void*);
int inflate(ExecContext* ctx, void*);
int crc32(ExecContext* ctx, void*);

// ---- zlib passes ------------------------------------------------------------------

// One zlib stream of the whole input (default level, 15-bit window, memory
// level 8, default strategy) into out. False when zlib fails or the stream
// would pass `limit` bytes. Diagnostic lines go to the log at level 4.
bool deflateBytes(VmInstance* vm, const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out);
// Expands one zlib stream into out. False when the stream is damaged, stops
// before its end, or expands past `limit` bytes. Bytes after the stream's end are ignored.
bool inflateBytes(VmInstance* vm, const uint8_t* in, size_t n, size_t limit, std::vector<uint8_t>& out);

}  // namespace velta::strings
