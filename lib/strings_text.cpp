// String natives for text structure: lines of escaped words (wordextr,
// wordbuild) and plain lines (lineextr, linebuild).
#include <cstring>

#include "lib/strings_internal.hpp"
#include "runtime/bytevector.hpp"

namespace velta::strings {

namespace {

// Appends a new string of n bytes to the list; false when memory is out.
bool appendString(ExecContext* ctx, ListBuilder& list, const void* bytes, int64_t n) {
  StackGuard guard(ctx);
  Value s = vmPushString(n, ctx, bytes);
  return s && list.append(s);
}

bool wordSeparator(uint8_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
bool decimalDigit(uint8_t c) { return c >= '0' && c <= '9'; }

// Reads one word from position i into w (its escapes resolved) and returns the
// position of the separator or end that stopped it.
int64_t readWord(const uint8_t* p, int64_t n, int64_t i, ByteVector* w) {
  w->length = 0;
  while (i < n && !wordSeparator(p[i])) {
    // A backslash at the end, or before a byte below 32, stands for itself.
    if (p[i] != '\\' || i + 1 >= n || p[i + 1] < 32) {
      vecPushByte(w, p[i++]);
      continue;
    }
    uint8_t e = p[i + 1];
    i += 2;
    if (e == 'n') {
      vecPushByte(w, 10);
    } else if (e == 'z') {
      vecPushByte(w, 0);
    } else if (decimalDigit(e)) {
      unsigned v = e - '0';
      for (int k = 1; k < 3 && i < n && decimalDigit(p[i]); k++) v = v * 10 + (p[i++] - '0');
      vecPushByte(w, uint8_t(v));
    } else if (e == '$') {
      if (i < n && hexValue(p[i]) >= 0) {
        int v = hexValue(p[i++]);
        if (i < n && hexValue(p[i]) >= 0) v = v * 16 + hexValue(p[i++]);
        vecPushByte(w, uint8_t(v));
      } else {
        // The byte after is consumed too, but at the end of the text there is none.
        vecPushByte(w, 0);
        if (i < n) i++;
      }
    } else {
      vecPushByte(w, e);
    }
  }
  return i;
}

// Bytes that wordbuild writes for one byte of a word.
int escapedLength(uint8_t c) {
  if (c == '\\' || c == ' ' || c == 10 || c == 0) return 2;
  return c < 32 || c >= 128 ? 4 : 1;
}

uint8_t* writeEscaped(uint8_t* out, uint8_t c) {
  if (c == '\\' || c == ' ') {
    *out++ = '\\';
    *out++ = c;
  } else if (c == 10 || c == 0) {
    *out++ = '\\';
    *out++ = c ? 'n' : 'z';
  } else if (c < 32 || c >= 128) {
    *out++ = '\\';
    *out++ = '$';
    *out++ = HEX_DIGITS[c >> 4];
    *out++ = HEX_DIGITS[c & 15];
  } else {
    *out++ = c;
  }
  return out;
}

}  // namespace

// Lines of words: LF ends a line (an empty one too); a last line without LF
// counts only when it holds a word.
int wordextr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  const uint8_t* p = bytesOf(s);
  const int64_t n = s.length;
  ByteVector* word = vecNew();
  ListBuilder lines(ctx);
  bool failed = lines.failed();
  for (int64_t i = 0; i < n && !failed;) {
    StackGuard guard(ctx);  // the line's own slot goes once it is in the result
    ListBuilder line(ctx);
    int words = 0;
    bool ended = false;
    while (i < n && !failed) {
      uint8_t c = p[i];
      if (c == '\n') {
        i++;
        ended = true;
        break;
      }
      if (c == ' ' || c == '\t' || c == '\r') {
        i++;
      } else if (c == '\\' && i + 1 < n && p[i + 1] == '?') {
        failed = !line.append(NIL);
        words++;
        i += 2;
      } else if (c == '\\' && i + 1 < n && p[i + 1] == '_') {
        failed = !appendString(ctx, line, nullptr, 0);
        words++;
        i += 2;
      } else {
        i = readWord(p, n, i, word);
        if (word->length > 0) {
          failed = !appendString(ctx, line, word->data, word->length);
          words++;
        }
      }
    }
    if (!failed && (ended || words > 0)) failed = !lines.append(line.list());
  }
  vecFree(word);
  return failed ? arg.retNil() : arg.ret(lines.list());
}

// The inverse of wordextr; the exact length is counted before the text is written.
int wordbuild(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  int64_t total = 0;
  for (Value l = arg.ref(0); l && total <= MAX_STRING; l = nextCell(vm, l)) {
    int64_t words = 0;
    for (Value w = isRef(cellHead(vm, l)) ? cellHead(vm, l) : 0; w; w = nextCell(vm, w), words++) {
      Value word = cellHead(vm, w);
      if (!isString(vm, word) || stringLength(vm, word) == 0) {
        total += 2;
        continue;
      }
      const uint8_t* b = reinterpret_cast<const uint8_t*>(stringBytes(vm, word));
      for (int32_t i = 0, m = stringLength(vm, word); i < m; i++) total += escapedLength(b[i]);
    }
    total += words > 0 ? words : 1;  // separating spaces and the LF
  }
  Value r;
  uint8_t* out = newBytes(arg, total, &r);
  if (!out) return arg.retNil();
  for (Value l = arg.ref(0); l; l = nextCell(vm, l)) {
    for (Value w = isRef(cellHead(vm, l)) ? cellHead(vm, l) : 0; w; w = nextCell(vm, w)) {
      Value word = cellHead(vm, w);
      if (!isString(vm, word) || stringLength(vm, word) == 0) {
        *out++ = '\\';
        *out++ = isString(vm, word) ? '_' : '?';
      } else {
        const uint8_t* b = reinterpret_cast<const uint8_t*>(stringBytes(vm, word));
        for (int32_t i = 0, m = stringLength(vm, word); i < m; i++) out = writeEscaped(out, b[i]);
      }
      if (nextCell(vm, w)) *out++ = ' ';
    }
    *out++ = '\n';
  }
  return arg.ret(r);
}

// Cuts at LF and CR. The first LF after an element only ends it; each further
// LF in a row is an empty line (nil); CR never makes an element. A text that
// ends with a terminator gets an empty string last.
int lineextr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  const uint8_t* p = bytesOf(s);
  const int64_t n = s.length;
  ListBuilder lines(ctx);
  bool failed = lines.failed();
  bool ownLF = false;  // the element before still waits for its first LF
  for (int64_t i = 0; i < n && !failed;) {
    if (p[i] == '\r') {
      i++;
    } else if (p[i] == '\n') {
      if (!ownLF) failed = !lines.append(NIL);
      ownLF = false;
      i++;
    } else {
      int64_t start = i;
      while (i < n && p[i] != '\n' && p[i] != '\r') i++;
      failed = !appendString(ctx, lines, p + start, i - start);
      ownLF = true;
    }
  }
  if (!failed && n > 0 && (p[n - 1] == '\n' || p[n - 1] == '\r')) failed = !appendString(ctx, lines, nullptr, 0);
  return failed ? arg.retNil() : arg.ret(lines.list());
}

// Each element and an LF; a nil element gives the LF alone.
int linebuild(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  VmInstance* vm = arg.vm();
  Value list = arg.ref(0);
  if (!list) return arg.retNil();
  int64_t total = 0;
  for (Value c = list; c && total <= MAX_STRING; c = nextCell(vm, c)) {
    Value e = cellHead(vm, c);
    total += 1 + (isString(vm, e) ? stringLength(vm, e) : 0);
  }
  Value r;
  uint8_t* out = newBytes(arg, total, &r);
  if (!out) return arg.retNil();
  for (Value c = list; c; c = nextCell(vm, c)) {
    if (Value e = cellHead(vm, c); isString(vm, e)) {
      std::memcpy(out, stringBytes(vm, e), size_t(stringLength(vm, e)));
      out += stringLength(vm, e);
    }
    *out++ = '\n';
  }
  return arg.ret(r);
}

}  // namespace velta::strings
