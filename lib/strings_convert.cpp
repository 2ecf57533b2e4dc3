// String natives for encodings: form (URL) encoding, hexadecimal text, and
// conversions between Latin-1, UTF-8 and UTF-16.
#include <cstdlib>

#include "lib/strings_internal.hpp"
#include "runtime/text.hpp"

namespace velta::strings {

namespace {

bool urlSafe(uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A '%' decodes when two more bytes follow it.
bool decodesAt(const StrArg& s, int64_t i) { return s.bytes[i] == '%' && i + 2 < s.length; }

// A byte that is not a hex digit counts as 0.
uint8_t digitOrZero(uint8_t c) { return uint8_t(hexValue(c) < 0 ? 0 : hexValue(c)); }

// Leaves a converted buffer as the result (freeing it); nil for none or beyond the block limit.
int retConverted(NativeArgs& arg, char* converted, int length) {
  int r = converted && fits(length) ? arg.retString(converted, length) : arg.retNil();
  std::free(converted);
  return r;
}

}  // namespace

// ---- form encoding and hexadecimal text --------------------------------------------------

int strtourl(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  const uint8_t* in = bytesOf(s);
  int64_t n = s.length;
  for (int32_t i = 0; i < s.length; i++) n += urlSafe(in[i]) || in[i] == ' ' ? 0 : 2;
  Value r;
  uint8_t* out = newBytes(arg, n, &r);
  if (!out) return arg.retNil();
  for (int32_t i = 0; i < s.length; i++) {
    uint8_t c = in[i];
    if (urlSafe(c)) {
      *out++ = c;
    } else if (c == ' ') {
      *out++ = '+';
    } else {
      *out++ = '%';
      *out++ = HEX_DIGITS[c >> 4];
      *out++ = HEX_DIGITS[c & 15];
    }
  }
  return arg.ret(r);
}

int urltostr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  int64_t n = s.length;
  for (int64_t i = 0; i < s.length; i++)
    if (decodesAt(s, i)) n -= 2, i += 2;
  Value r;
  uint8_t* out = newBytes(arg, n, &r);
  if (!out) return arg.retNil();
  const uint8_t* in = bytesOf(s);
  for (int64_t i = 0; i < s.length; i++) {
    if (decodesAt(s, i)) {
      *out++ = uint8_t(digitOrZero(in[i + 1]) << 4 | digitOrZero(in[i + 2]));
      i += 2;
    } else {
      *out++ = in[i] == '+' ? ' ' : in[i];
    }
  }
  return arg.ret(r);
}

int bintoh(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Value r;
  uint8_t* out = newBytes(arg, int64_t(s.length) * 2, &r);
  if (!out) return arg.retNil();
  for (int32_t i = 0; i < s.length; i++) {
    *out++ = HEX_DIGITS[bytesOf(s)[i] >> 4];
    *out++ = HEX_DIGITS[bytesOf(s)[i] & 15];
  }
  return arg.ret(r);
}

// With an odd length the first digit stands alone, as if a 0 came before it.
int htobin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Value r;
  uint8_t* out = newBytes(arg, (int64_t(s.length) + 1) / 2, &r);
  if (!out) return arg.retNil();
  const uint8_t* in = bytesOf(s);
  int32_t i = 0;
  if (s.length & 1) *out++ = digitOrZero(in[i++]);
  for (; i < s.length; i += 2) *out++ = uint8_t(digitOrZero(in[i]) << 4 | digitOrZero(in[i + 1]));
  return arg.ret(r);
}

// ---- character sets ----------------------------------------------------------------------------
// Every conversion's output stays below 2 GiB for an input within the block
// limit, so its int length is exact and is checked against the limit after.

int LatinToU8(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  int n = 0;
  char* out = latin1ToUtf8(s.bytes, s.length, &n);
  return retConverted(arg, out, n);
}

int U8ToLatin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  int n = 0;
  char* out = utf8ToLatin1(s.bytes, s.length, char(arg.i(1)), &n);
  return retConverted(arg, out, n);
}

int LatinToU16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s || !fits(int64_t(s.length) * 2)) return arg.retNil();
  int n = 0;
  char* out = latin1ToUtf16(s.bytes, s.length, &n);
  return retConverted(arg, out, n);
}

int U16ToLatin(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  int n = 0;
  char* out = utf16ToLatin1(s.bytes, s.length, char(arg.i(1)), &n);  // none for an odd length
  return retConverted(arg, out, n);
}

int U8ToU16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  if (!s || !fits(int64_t(utf8Count(s.bytes, s.length)) * 2)) return arg.retNil();
  int n = 0;
  char* out = utf8ToUtf16(s.bytes, s.length, uint16_t(arg.i(1)), &n);
  return retConverted(arg, out, n);
}

int U16ToU8(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  int n = 0;
  char* out = utf16ToUtf8(s.bytes, s.length, &n);  // none for an odd length
  return retConverted(arg, out, n);
}

}  // namespace velta::strings
