// Latin-1, UTF-8 and UTF-16 (little-endian) conversions, and small C-string helpers.
//
// Each conversion takes a length and a pointer and returns a new
// NUL-terminated buffer (free() it), or none when the input pointer is none or
// the input is malformed as stated; the output length is stored when asked.
// Lead bytes are recognised by their top bits only; continuation bytes are not
// checked; continuation bytes missing at the very end of the input read as 0,
// and nothing is read past it.
#pragma once
#include <cstdint>

namespace velta {

char* latin1ToUtf16(const char* in, int n, int* outLength);
char* utf16ToLatin1(const char* in, int n, char replacement, int* outLength);
char* latin1ToUtf8(const char* in, int n, int* outLength);
char* utf8ToLatin1(const char* in, int n, char replacement, int* outLength);
char* utf8ToUtf16(const char* in, int n, uint16_t replacement, int* outLength);
char* utf16ToUtf8(const char* in, int n, int* outLength);
// Number of characters: a lead byte 110xxxxx counts 2 bytes, 1110xxxx 3, 11110xxx 4, any other 1.
int utf8Count(const char* in, int n);
// Decodes the character at p (at most `available` bytes) by the same rule, up
// to 21 bits, and stores the bytes used; any other byte is returned as a signed byte.
int utf8Decode(const char* p, int available, int* used);

char* strDup(const char* s);
char* strDupN(const char* s, int n);
// prefix + suffix; a missing side copies the other. Frees prefix when asked.
char* strConcat(char* prefix, const char* suffix, bool freePrefix);

}  // namespace velta
