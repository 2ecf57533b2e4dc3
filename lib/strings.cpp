// The string package's table and registration; building and cutting, lengths
// and comparison, searching and replacing, case and number conversion.
#include "lib/strings.hpp"

#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/json.hpp"
#include "lib/strings_internal.hpp"
#include "runtime/random.hpp"
#include "runtime/text.hpp"

namespace velta::strings {

namespace {

// ---- building and cutting -----------------------------------------------------------

// A nil side gives the other side itself, not a copy.
int strcat(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg a = arg.str(0), b = arg.str(1);
  // When both sides are nil, arg[1] is returned, and it is itself nil.
  if (!a) return arg.ret(arg[1]);
  if (!b) return arg.ret(arg[0]);
  Value s;
  // The sum is taken in 64 bits, so two lengths near the 32-bit limit reach newBytes as their true
  // total rather than a wrapped one; a failed allocation gives nil.
  uint8_t* out = newBytes(arg, int64_t(a.length) + b.length, &s);
  if (!out) return arg.retNil();
  std::memcpy(out, a.bytes, size_t(a.length));
  std::memcpy(out + a.length, b.bytes, size_t(b.length));
  return arg.ret(s);
}

// First (Right false) or last n bytes, n clipped; n <= 0 gives nil.
template <bool Right>
int leftOrRight(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  // A nil count is refused before arg.i(1) is read, so a nil n gives nil just as n <= 0 does.
  if (!s || arg.isNil(1) || arg.i(1) <= 0) return arg.retNil();
  // For a 5-byte string, n = 3 gives bytes 0..2 from the left and bytes 2..4 from the right, where
  // the start is 5 - 3; n = 9 is clipped to 5 and gives the whole string.
  int32_t n = arg.i(1) < s.length ? arg.i(1) : s.length;
  return arg.retString(s.bytes + (Right ? s.length - n : 0), n);
}

int strsub(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg s = arg.str(0);
  if (!s || arg.isNil(1)) return arg.retNil();
  int64_t p = arg.i(1);
  // 2^40 is far above any string length, so the clamp below always cuts it to what remains after
  // p.
  int64_t l = arg.isNil(2) ? int64_t(1) << 40 : arg.i(2);  // nil: up to the end
  if (p < 0) {
    // For example p = -2, l = 5 on a 10-byte string gives p = 0, l = 3, that is bytes 0..2.
    l += p;  // the part before 0 is cut from the length too
    p = 0;
  }
  if (p >= s.length) return arg.retNil();
  // l is clamped to the bytes left after p, and an l that is zero or below, given or left by a
  // negative p, returns nil rather than an empty string.
  if (l > s.length - p) l = s.length - p;
  if (l <= 0) return arg.retNil();
  return arg.retString(s.bytes + p, l);
}

// The elements' lengths are counted first; nil elements add nothing.
int strcatlist(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  Value list = arg.ref(0);
  if (!list) return arg.retNil();
  int64_t total = 0;
  // The total is tested against MAX_STRING before each step, so counting ends once it has passed
  // the limit. Non-string elements, nil included, are skipped.
  for (Value c = list; c && total <= MAX_STRING; c = nextCell(vm, c))
    if (Value e = cellHead(vm, c); isString(vm, e)) total += stringLength(vm, e);
  Value s;
  uint8_t* out = newBytes(arg, total, &s);
  if (!out) return arg.retNil();
  // The second pass copies the string elements in list order, each directly after the previous
  // one, so the output holds them without separators.
  for (Value c = list; c; c = nextCell(vm, c)) {
    if (Value e = cellHead(vm, c); isString(vm, e)) {
      std::memcpy(out, stringBytes(vm, e), size_t(stringLength(vm, e)));
      out += stringLength(vm, e);
    }
  }
  return arg.ret(s);
}

int listtostr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  int64_t n = 0;
  for (Value c = arg.ref(0); c; c = nextCell(vm, c)) n += cellHead(vm, c) != NIL;
  Value s;
  uint8_t* out = newBytes(arg, n, &s);
  if (!out) return arg.retNil();
  for (Value c = arg.ref(0); c; c = nextCell(vm, c))
    if (Value e = cellHead(vm, c); e != NIL) *out++ = uint8_t(intOf(e));
  return arg.ret(s);
}

int strtolist(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  ListBuilder list(ctx);
  // The body is empty. The loop ends at the string's end or at the first failed append, and the
  // list built so far is returned in either case.
  for (int32_t i = 0; i < s.length && list.append(mkInt(bytesOf(s)[i])); i++) {
  }
  return arg.ret(list.list());
}

int ctoa(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  // The conversion to char keeps the low 8 bits, so 321 gives the byte 65 ("A").
  char c = char(arg.i(0));
  return arg.retString(&c, 1);
}

// With an odd length the last byte has no partner: it is lost and a 0 takes its place.
int strswap(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Value r;
  uint8_t* out = newBytes(arg, s.length, &r);
  if (!out) return arg.retNil();
  const uint8_t* in = bytesOf(s);
  int32_t i = 0;
  for (; i + 1 < s.length; i += 2) {
    out[i] = in[i + 1];
    out[i + 1] = in[i];
  }
  if (i < s.length) out[i] = 0;
  return arg.ret(r);
}

// A negative count gives nil rather than reach the allocator.
int strrand(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // Both nil and a negative count are checked before arg.i(0) reaches newBytes or size_t.
  if (arg.isNil(0) || arg.i(0) < 0) return arg.retNil();
  Value s;
  uint8_t* out = newBytes(arg, arg.i(0), &s);
  if (!out) return arg.retNil();
  randomBytes(arg.vm(), size_t(arg.i(0)), out);
  return arg.ret(s);
}

// ---- lengths and comparison -------------------------------------------------------------

int strlen(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  return arg.retInt(arg.str(0).length);
}

int strlen8(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  return arg.retInt(s ? utf8Count(s.bytes, s.length) : 0);
}

int strlen16(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  int32_t n = arg.str(0).length;
  // An odd byte count cannot be whole UTF-16 units, so it gives 0: 8 bytes give 4 and 7 bytes give
  // 0.
  return arg.retInt(n & 1 ? 0 : n / 2);
}

// nil is smaller than every string; two nils are equal.
int nilOrder(const StrArg& a, const StrArg& b) { return !a ? (b ? -1 : 0) : 1; }

int strcmp(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg a = arg.str(0), b = arg.str(1);
  if (!a || !b) return arg.retInt(nilOrder(a, b));
  // Only the common prefix is compared. If it is equal, the length difference decides, so "ab"
  // against "abc" gives -1. The result is then folded to -1, 0 or 1.
  int c = std::memcmp(a.bytes, b.bytes, size_t(a.length < b.length ? a.length : b.length));
  if (c == 0) c = a.length - b.length;
  return arg.retInt(c < 0 ? -1 : c > 0);
}

// As 0-terminated texts: the difference of the first differing folded bytes.
int strcmpi(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg a = arg.str(0), b = arg.str(1);
  if (!a || !b) return arg.retInt(nilOrder(a, b));
  const uint8_t *p = bytesOf(a), *q = bytesOf(b);
  while (*p && foldCase(*p) == foldCase(*q)) p++, q++;
  return arg.retInt(int(foldCase(*p)) - int(foldCase(*q)));
}

int strnthchar(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  // The position must lie in [0, length), so a nil or negative position and one at or past the end
  // all give nil.
  if (!s || arg.isNil(1) || arg.i(1) < 0 || arg.i(1) >= s.length) return arg.retNil();
  return arg.retInt(bytesOf(s)[arg.i(1)]);
}

// Sum of the bytes and the low byte of n, folded to 8 bits with end-around carry.
int strcheck(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 2);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  // Only the low byte of n starts the sum; for example n = 257 starts it at 1.
  uint64_t sum = uint8_t(arg.i(1));
  for (int32_t i = 0; i < s.length; i++) sum += bytesOf(s)[i];
  while (sum >= 256) sum = (sum & 255) + (sum >> 8);
  return arg.retInt(int32_t(sum));
}

// ---- searching and replacing -------------------------------------------------------------

// Whether n bytes at a equal the needle with ASCII case folded; a 0 byte met
// in both ends the comparison with success, as in strnicmp.
bool foldedEqual(const uint8_t* a, const uint8_t* needle, size_t n) {
  // Each byte pair is compared folded before the 0 test, so a 0 in a ends with success only when
  // the needle's byte at the same place also folds to 0.
  for (size_t k = 0; k < n; k++) {
    if (foldCase(a[k]) != foldCase(needle[k])) return false;
    if (a[k] == 0) return true;
  }
  return true;
}

// First position in [from, last] where the needle matches, or -1. last is the
// last position at which the whole needle fits.
template <bool Fold>
int64_t findForward(const uint8_t* h, int64_t from, int64_t last, const uint8_t* n, size_t m) {
  // The empty needle matches at from itself, provided from is not past last.
  if (from > last) return -1;
  if (m == 0) return from;
  if constexpr (!Fold) {
    // The span from h + from of (last - from) + m bytes holds exactly the starts from..last with
    // the whole needle fitting. For example, from = 2, last = 5, m = 3 searches 6 bytes.
    const void* hit = memmem(h + from, size_t(last - from) + m, n, m);
    return hit ? static_cast<const uint8_t*>(hit) - h : -1;
  } else {
    uint8_t first = foldCase(n[0]);
    // other is the upper-case partner when the folded first byte is a lower-case letter; otherwise
    // it equals first, and memchr can scan for the single byte.
    uint8_t other = first >= 'a' && first <= 'z' ? uint8_t(first - 32) : first;
    for (int64_t i = from; i <= last; i++) {
      // Skip to the next byte that can start a match.
      const uint8_t* p = h + i;
      const uint8_t* end = h + last + 1;
      if (first == other) {
        p = static_cast<const uint8_t*>(std::memchr(p, first, size_t(end - p)));
      } else {
        while (p < end && *p != first && *p != other) p++;
        if (p == end) p = nullptr;
      }
      if (!p) return -1;
      // i jumps to the candidate found. If foldedEqual fails, the loop's i++ resumes the scan one
      // past it.
      i = p - h;
      if (foldedEqual(p, n, m)) return i;
    }
    return -1;
  }
}

template <bool Fold>
bool matchesAt(const uint8_t* h, int64_t i, const uint8_t* n, size_t m) {
  return Fold ? foldedEqual(h + i, n, m) : std::memcmp(h + i, n, m) == 0;
}

template <bool Fold>
int strstrAny(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg h = arg.str(0), n = arg.str(1);
  if (!h || !n || arg.isNil(2)) return arg.retNil();
  int64_t p = arg.i(2);
  // The needle must fit at p itself. For h of 10 bytes and a 3-byte needle, p = 8 gives nil
  // because 8 + 3 > 10.
  if (p < 0 || p + n.length > h.length) return arg.retNil();
  int64_t at = findForward<Fold>(bytesOf(h), p, int64_t(h.length) - n.length, bytesOf(n), size_t(n.length));
  return at < 0 ? arg.retNil() : arg.retInt(int32_t(at));
}

// Backwards from the smaller of p and the last place where the needle fits.
template <bool Fold>
int strstrrevAny(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg h = arg.str(0), n = arg.str(1);
  if (!h || !n) return arg.retNil();
  // When the needle is longer than h, i starts negative and the loop gives nil. A given p that is
  // negative also gives nil.
  int64_t i = int64_t(h.length) - n.length;
  if (!arg.isNil(2) && arg.i(2) < i) i = arg.i(2);
  for (; i >= 0; i--)
    if (matchesAt<Fold>(bytesOf(h), i, bytesOf(n), size_t(n.length))) return arg.retInt(int32_t(i));
  return arg.retNil();
}

// Every occurrence, left to right without overlap, replaced: the matches are
// counted first so that the result is allocated once at its exact length. The
// first matches' positions are kept from the count; past them the write pass
// searches again.
template <bool Fold>
int strreplaceAny(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 3);
  StrArg s = arg.str(0), n = arg.str(1), r = arg.str(2);
  if (!s || !n || !r) return arg.retNil();
  if (n.length == 0) return arg.ret(arg[0]);
  const uint8_t *h = bytesOf(s), *needle = bytesOf(n);
  const int64_t m = n.length, last = int64_t(s.length) - m;
  // At most 65536 match positions are stored, so the count pass's memory stays bounded however
  // many matches there are.
  constexpr size_t KEPT = 1 << 16;
  std::vector<int32_t> kept;
  int64_t k = 0;
  // Each search resumes at at + m, so matches never overlap. In "aaaa" with needle "aa" they are
  // at 0 and 2, not also at 1.
  for (int64_t at = findForward<Fold>(h, 0, last, needle, m); at >= 0; at = findForward<Fold>(h, at + m, last, needle, m)) {
    if (kept.size() < KEPT) kept.push_back(int32_t(at));
    k++;
  }
  if (k == 0) return arg.ret(arg[0]);
  Value result;
  // Each match changes the length by r.length - m. Replacing "aa" by "b" in "aaaa" gives 4 + 2 *
  // (1 - 2) = 2 bytes, "bb".
  uint8_t* out = newBytes(arg, s.length + k * (int64_t(r.length) - m), &result);
  if (!out) return arg.retNil();
  int64_t from = 0;
  auto replaceAt = [&](int64_t at) {
    std::memcpy(out, h + from, size_t(at - from));
    out += at - from;
    std::memcpy(out, r.bytes, size_t(r.length));
    out += r.length;
    from = at + m;
  };
  // from must advance through the kept positions in order, because replaceAt copies the gap from
  // the previous match's end.
  for (int32_t at : kept) replaceAt(at);
  if (int64_t(kept.size()) < k) {
    // Resuming at from, which is the end of the last kept match, repeats the non-overlapping scan
    // of the count pass. It therefore finds the same remaining matches and fills the buffer
    // exactly.
    for (int64_t at = findForward<Fold>(h, from, last, needle, m); at >= 0; at = findForward<Fold>(h, from, last, needle, m))
      replaceAt(at);
  }
  // The bytes after the last match, possibly none, complete the result.
  std::memcpy(out, h + from, size_t(s.length - from));
  return arg.ret(result);
}

// ---- case and numbers -----------------------------------------------------------------------

template <uint8_t From, uint8_t Shift>
int changeCase(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  Value r;
  uint8_t* out = newBytes(arg, s.length, &r);
  if (!out) return arg.retNil();
  for (int32_t i = 0; i < s.length; i++) {
    uint8_t c = bytesOf(s)[i];
    // XOR with 0x20 flips the case bit of a letter in From..From+25. With From = 'A', 0x41 becomes
    // 0x61 ('a'); bytes outside the range pass through unchanged.
    out[i] = c >= From && c <= From + 25 ? uint8_t(c ^ Shift) : c;
  }
  return arg.ret(r);
}

// Unsigned arithmetic wraps in 32 bits; the integer keeps the low 31.
int atoi(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  const uint8_t* p = bytesOf(s);  // NUL-terminated: the scan stops there at the latest
  bool negative = *p == '-';
  if (negative) p++;
  uint32_t v = 0;
  // The scan takes digits only, so "12ab" gives 12, and "" or "-" give 0.
  for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + uint32_t(*p - '0');
  // Negation is done on the unsigned word: "-12" gives 0u - 12, which converts back to -12.
  return arg.retInt(int32_t(negative ? 0u - v : v));
}

int htoi(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  return arg.retInt(int32_t(hexWord(bytesOf(s))));
}

template <bool Hex>
int intToText(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  // A nil argument gives the three-letter text "nil", not a nil result.
  if (arg.isNil(0)) return arg.retCString("nil");
  char text[16];
  // The integer as its 32-bit two's-complement word.
  int n = Hex ? std::snprintf(text, sizeof text, "%x", uint32_t(arg.i(0)))
              : std::snprintf(text, sizeof text, "%d", arg.i(0));
  return arg.retString(text, n);
}

// ---- the table ----------------------------------------------------------------------------------

const NativeRow STRING_ROWS[] = {
    // building and cutting
    fn("strcat", "fun[S S]S", strcat, "a then b (a nil side gives the other)"),
    fn("strleft", "fun[S I]S", leftOrRight<false>, "the first n bytes (nil when n <= 0)"),
    fn("strright", "fun[S I]S", leftOrRight<true>, "the last n bytes (nil when n <= 0)"),
    fn("strsub", "fun[S I I]S", strsub, "at most l bytes from position p (l nil: to the end); nil when empty"),
    fn("strcatlist", "fun[list S]S", strcatlist, "the elements joined, nil ones skipped"),
    fn("linebuild", "fun[list S]S", linebuild, "each element followed by a newline"),
    fn("listtostr", "fun[list I]S", listtostr, "a string of the low bytes of the integers"),
    fn("strtolist", "fun[S]list I", strtolist, "the bytes as integers 0 to 255"),
    fn("ctoa", "fun[I]S", ctoa, "a one-byte string of the integer's low 8 bits"),
    fn("strswap", "fun[S]S", strswap, "swaps each pair of bytes (UTF-16 byte order)"),
    fn("strrand", "fun[I]S", strrand, "n bytes from the system's cryptographic random source"),
    // lengths and comparison
    fn("strlen", "fun[S]I", strlen, "length in bytes"),
    fn("strlen8", "fun[S]I", strlen8, "the number of UTF-8 characters"),
    fn("strlen16", "fun[S]I", strlen16, "the length in UTF-16 units (bytes / 2)"),
    fn("strcmp", "fun[S S]I", strcmp, "-1, 0 or 1, comparing bytes (nil is smallest)"),
    fn("strcmpi", "fun[S S]I", strcmpi, "compares ignoring ASCII case: negative, 0 or positive"),
    fn("strnthchar", "fun[S I]I", strnthchar, "the byte at position i (0 to 255), nil outside"),
    fn("strcheck", "fun[S I]I", strcheck, "an 8-bit checksum of the bytes"),
    // searching and replacing
    fn("strstr", "fun[S S I]I", strstrAny<false>, "the first position >= p where n occurs in h; nil if none"),
    fn("strstri", "fun[S S I]I", strstrAny<true>, "as strstr, ignoring ASCII case"),
    fn("strstrrev", "fun[S S I]I", strstrrevAny<false>, "the last position <= p (nil: from the end) where n occurs in h; nil if none"),
    fn("strstrrevi", "fun[S S I]I", strstrrevAny<true>, "as strstrrev, ignoring ASCII case"),
    fn("strreplace", "fun[S S S]S", strreplaceAny<false>, "s with every occurrence of n replaced by r"),
    fn("strreplacei", "fun[S S S]S", strreplaceAny<true>, "as strreplace, matching ignoring ASCII case"),
    // case and numbers
    fn("strlowercase", "fun[S]S", changeCase<'A', 0x20>, "ASCII letters to lower case"),
    fn("struppercase", "fun[S]S", changeCase<'a', 0x20>, "ASCII letters to upper case"),
    fn("atoi", "fun[S]I", atoi, "the decimal value at the start of the text (optional -); 0 without digits"),
    fn("itoa", "fun[I]S", intToText<false>, "the integer as decimal text"),
    fn("htoi", "fun[S]I", htoi, "the hexadecimal value at the start of the text; 0 without digits"),
    fn("itoh", "fun[I]S", intToText<true>, "the integer as lower-case hexadecimal text of its 32-bit word"),
    // encodings
    fn("strtourl", "fun[S]S", strtourl, "form (URL) encoding: spaces become +, other special bytes %XX"),
    fn("urltostr", "fun[S]S", urltostr, "form (URL) decoding: + becomes a space, %XX a byte"),
    fn("bintoh", "fun[S]S", bintoh, "two lower-case hex digits per byte"),
    fn("htobin", "fun[S]S", htobin, "bytes from pairs of hex digits"),
    // words and lines
    fn("wordextr", "fun[S]list list S", wordextr, "the text's lines, each the list of its words (backslash escapes undone)"),
    fn("wordbuild", "fun[list list S] S", wordbuild, "lines of words as text, words escaped and separated by spaces (inverse of wordextr)"),
    fn("lineextr", "fun[S]list S", lineextr, "the text's lines, cut at LF and CR"),
    // character sets
    fn("LatinToU8", "fun[S]S", LatinToU8, "Latin-1 text to UTF-8"),
    fn("U8ToLatin", "fun[S I]S", U8ToLatin, "UTF-8 text to Latin-1"),
    fn("LatinToU16", "fun[S]S", LatinToU16, "Latin-1 text to UTF-16 little-endian"),
    fn("U16ToLatin", "fun[S I]S", U16ToLatin, "UTF-16 little-endian text to Latin-1"),
    fn("U8ToU16", "fun[S I]S", U8ToU16, "UTF-8 text to UTF-16 little-endian"),
    fn("U16ToU8", "fun[S]S", U16ToU8, "UTF-16 little-endian text to UTF-8"),
    // signature, cipher, compression
    fn("strsign", "fun[S]S", strsign, "a 16-character signature of the bytes"),
    fn("strsigni", "fun[S]I", strsigni, "the signature of strsign as an integer"),
    fn("strcrypt8", "fun[S I I][S I]", strcrypt8, "enciphers s with chaining value c and key k"),
    fn("struncrypt8", "fun[S I I][S I]", struncrypt8, "deciphers what strcrypt8 made, with the same c and k"),
    fn("zip", "fun[S]S", zip, "compresses the text (LZW)"),
    fn("unzip", "fun[S]S", unzip, "expands what zip made; nil when damaged"),
    fn("deflate", "fun[S]S", deflate, "zlib compression"),
    fn("inflate", "fun[S]S", inflate, "zlib decompression (empty when damaged)"),
    fn("crc32", "fun[S S]tab I", crc32, "the CRC-32 of d continued from v (hexadecimal text), as hexadecimal text"),
    // JSON and XML
    fn("strtojson", "fun[S]Json", json::strtojson, "the first JSON value of a text as a Json tree; nil on a syntax error"),
    fn("jsontostr", "fun[Json]S", json::jsontostr, "a Json tree as compact JSON text"),
    fn("jsonstring", "fun[S]S", json::jsonstring, "a string as a quoted JSON string literal"),
    fn("strtoxml", "fun[S]Xml", json::strtoxml, "the first element of an XML text as an XmlTag; nil on a syntax error"),
};

}  // namespace

}  // namespace velta::strings

namespace velta {

// The package takes the table as given, so the natives are listed in STRING_ROWS order under the
// name "strings".
extern const NativePackage STRING_PACKAGE{"strings", strings::STRING_ROWS};

}  // namespace velta
