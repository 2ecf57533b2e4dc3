// Text encoding conversions.
#include "runtime/text.hpp"

#include <cstdlib>
#include <cstring>

namespace velta {

namespace {

// Bytes taken by a character whose lead byte is b.
inline int leadLength(uint8_t b) {
  // Continuation bytes (10xxxxxx) and bytes 11111xxx fall through to 1, so a scan always advances
  // by at least one byte.
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

// Past the end of the input it yields 0 instead of reading, so a character cut short decodes as if
// its missing bytes were zero.
inline uint8_t at(const char* p, int i, int n) { return i < n ? static_cast<uint8_t>(p[i]) : 0; }

// calloc of n + 1 zeroed bytes leaves the NUL terminator in place after n bytes are written.
char* allocBytes(size_t n) { return static_cast<char*>(std::calloc(n + 1, 1)); }

void setLength(int* out, int n) {
  if (out) *out = n;
}

}  // namespace

char* latin1ToUtf16(const char* in, int n, int* outLength) {
  if (!in) return nullptr;
  // Two zeroed bytes per character plus a two-byte terminator; the high byte of each unit stays
  // zero from calloc, so the loop only writes low bytes.
  char* out = static_cast<char*>(std::calloc(size_t(n) * 2 + 2, 1));
  if (!out) return nullptr;
  for (int i = 0; i < n; i++) out[2 * i] = in[i];
  setLength(outLength, 2 * n);
  return out;
}

char* utf16ToLatin1(const char* in, int n, char replacement, int* outLength) {
  if (!in || (n & 1)) return nullptr;
  char* out = allocBytes(size_t(n / 2));
  if (!out) return nullptr;
  // Units are read low byte first; a nonzero high byte means a code above 0xFF, which takes the
  // replacement: E9 00 gives 0xE9, while AC 20 gives the replacement.
  for (int i = 0; i < n / 2; i++) out[i] = in[2 * i + 1] ? replacement : in[2 * i];
  setLength(outLength, n / 2);
  return out;
}

char* latin1ToUtf8(const char* in, int n, int* outLength) {
  if (!in) return nullptr;
  int m = 0;
  // The first pass sizes the output: bytes from 0x80 take two UTF-8 bytes, e.g. 0xE9 becomes C3
  // A9.
  for (int i = 0; i < n; i++) m += static_cast<uint8_t>(in[i]) < 0x80 ? 1 : 2;
  char* out = allocBytes(size_t(m));
  if (!out) return nullptr;
  char* q = out;
  for (int i = 0; i < n; i++) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    if (b < 0x80) {
      *q++ = char(b);
    } else {
      *q++ = char(0xC0 | (b >> 6));
      *q++ = char(0x80 | (b & 0x3F));
    }
  }
  setLength(outLength, m);
  return out;
}

char* utf8ToLatin1(const char* in, int n, char replacement, int* outLength) {
  if (!in) return nullptr;
  // Each character consumes at least one input byte and writes one output byte, so n bytes is
  // always enough.
  char* out = allocBytes(size_t(n));
  if (!out) return nullptr;
  int m = 0;
  for (int i = 0; i < n;) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    int len = leadLength(b);
    if (len == 2) {
      // A continuation byte missing at the very end reads as 0.
      int c = ((b << 6) & 0x7FF) | (at(in, i + 1, n) & 0x3F);
      out[m++] = c < 256 ? char(c) : replacement;
    } else if (len > 2) {
      // Three- and four-byte characters take the replacement without being decoded.
      out[m++] = replacement;
    } else {
      out[m++] = char(b);
    }
    // When the last character is cut short, i steps past n and the loop ends.
    i += len;
  }
  setLength(outLength, m);
  return out;
}

int utf8Count(const char* in, int n) {
  int count = 0;
  // A character cut short at the end still counts once, matching how the converters step.
  for (int i = 0; i < n; i += leadLength(static_cast<uint8_t>(in[i]))) count++;
  return count;
}

int utf8Decode(const char* p, int available, int* used) {
  uint8_t b = static_cast<uint8_t>(p[0]);
  int len = leadLength(b);
  int c;
  // The mask keeps the lead's payload bits: 5, 4 or 3 of them.
  switch (leadLength(b)) {
    case 2: c = b & 0x1F; break;
    case 3: c = b & 0x0F; break;
    case 4: c = b & 0x07; break;
    default:
      if (used) *used = 1;
      return static_cast<int8_t>(b);
  }
  // Continuation bytes missing at the very end of the text read as 0.
  for (int i = 1; i < len; i++) c = (c << 6) | (i < available ? (static_cast<uint8_t>(p[i]) & 0x3F) : 0);
  // Capped at available so a caller adding it to its position never passes the end. Example: E2 82
  // AC decodes to ((2 << 6 | 2) << 6) | 0x2C = 0x20AC with 3 used.
  if (used) *used = len < available ? len : available;
  return c;
}

char* utf8ToUtf16(const char* in, int n, uint16_t replacement, int* outLength) {
  if (!in) return nullptr;
  // The output is sized by the same stepping rule the loop uses, so k never exceeds count; the
  // extra two bytes are the terminator.
  int count = utf8Count(in, n);
  char* out = static_cast<char*>(std::calloc(size_t(count) * 2 + 2, 1));
  if (!out) return nullptr;
  int k = 0;
  for (int i = 0; i < n;) {
    uint8_t b = static_cast<uint8_t>(in[i]);
    int used;
    int c = utf8Decode(in + i, n - i, &used);
    uint16_t unit;
    switch (leadLength(b)) {
      case 2:
      // Two- and three-byte decodes fit in 16 bits; four-byte ones go above 0xFFFF and take the
      // replacement.
      case 3: unit = uint16_t(c); break;
      case 4: unit = replacement; break;
      default: unit = uint16_t(int16_t(int8_t(b))); break;
    }
    out[2 * k] = char(unit & 0xFF);
    out[2 * k + 1] = char(unit >> 8);
    k++;
    // Steps by lead length as utf8Count does, so exactly count units are written.
    i += leadLength(b);
  }
  setLength(outLength, 2 * count);
  return out;
}

char* utf16ToUtf8(const char* in, int n, int* outLength) {
  if (!in || (n & 1)) return nullptr;
  auto unitAt = [in](int i) {
    return uint16_t(uint8_t(in[2 * i]) | (uint8_t(in[2 * i + 1]) << 8));
  };
  int m = 0;
  for (int i = 0; i < n / 2; i++) {
    uint16_t u = unitAt(i);
    // Units from 0x800 take three bytes, e.g. 0x20AC becomes E2 82 AC.
    m += u < 0x80 ? 1 : u < 0x800 ? 2 : 3;
  }
  char* out = allocBytes(size_t(m));
  if (!out) return nullptr;
  char* q = out;
  for (int i = 0; i < n / 2; i++) {
    uint16_t u = unitAt(i);
    if (u < 0x80) {
      *q++ = char(u);
    } else if (u < 0x800) {
      *q++ = char(0xC0 | (u >> 6));
      *q++ = char(0x80 | (u & 0x3F));
    } else {
      *q++ = char(0xE0 | (u >> 12));
      *q++ = char(0x80 | ((u >> 6) & 0x3F));
      *q++ = char(0x80 | (u & 0x3F));
    }
  }
  setLength(outLength, m);
  return out;
}

char* strDup(const char* s) { return s ? strDupN(s, int(std::strlen(s))) : nullptr; }

char* strDupN(const char* s, int n) {
  // The zeroed extra byte terminates the copy; n of 0 gives an empty string.
  char* out = allocBytes(size_t(n));
  if (out && n > 0) std::memcpy(out, s, size_t(n));
  return out;
}

char* strConcat(char* prefix, const char* suffix, bool freePrefix) {
  // A null side counts as length 0.
  size_t a = prefix ? std::strlen(prefix) : 0, b = suffix ? std::strlen(suffix) : 0;
  char* out = allocBytes(a + b);
  if (out) {
    if (a) std::memcpy(out, prefix, a);
    if (b) std::memcpy(out + a, suffix, b);
  }
  // The prefix is freed even when the allocation failed.
  if (freePrefix) std::free(prefix);
  return out;
}

}  // namespace velta
