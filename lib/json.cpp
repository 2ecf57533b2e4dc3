// JSON: reading text into a Json tree, printing a tree as compact text, and
// quoting strings; the tree stack shared with the XML reader.
#include "lib/json.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/strings_internal.hpp"
#include "runtime/decimal.hpp"

namespace velta::json {

// ---- tree stack ---------------------------------------------------------------------------

bool TreeStack::pushString(const void* bytes, int64_t n) {
  int sp = ctx_->sp;
  if (!strings::fits(n)) return false;
  if (!vmPushString(n, ctx_, bytes)) {
    dropTo(sp);
    return false;
  }
  return ctx_->sp == sp + 1;
}

bool TreeStack::wrap(int tag) {
  Value w = heapAllocToFill(2, vm_);
  if (!w) return false;
  Value top = vmTop(ctx_);
  Value* slots = arraySlots(vm_, w);
  slots[0] = mkInt(tag);
  slots[1] = top;
  writeBarrier(vm_, top);
  storeSlot(w, vm_, ctx_->sp, ctx_->stack);
  return true;
}

bool TreeStack::pushConstant(int tag) {
  Value c = heapAllocToFill(1, vm_);
  if (!c) return false;
  arraySlots(vm_, c)[0] = mkInt(tag);
  return push(c);
}

bool TreeStack::tuple(int n) { return vmMakeTuple(ctx_, n) != 0; }

bool TreeStack::list(int n) {
  if (!push(NIL)) return false;
  for (int k = 0; k < n; k++) {
    // Stack: ... head tail; the cell [head tail] takes the head's slot.
    Value cell = heapAllocToFill(2, vm_);
    if (!cell) return false;
    Value* s = arraySlots(vm_, ctx_->stack);
    Value head = s[ctx_->sp - 1], tail = s[ctx_->sp];
    Value* c = arraySlots(vm_, cell);
    c[0] = head;
    c[1] = tail;
    writeBarrier(vm_, head);
    writeBarrier(vm_, tail);
    vmDrop(ctx_, 1);
    storeSlot(cell, vm_, ctx_->sp, ctx_->stack);
  }
  return true;
}

namespace {

enum JsonTag { JSON_STRING, JSON_NUMBER, JSON_OBJ, JSON_ARRAY, JSON_BOOL, JSON_NULL };

// ---- reading ------------------------------------------------------------------------------
//
// The text is read up to its first 0 byte, which every scan below stops at:
// it is neither white space nor any byte a step looks for.

inline const uint8_t* skipSpace(const uint8_t* p) {
  while (*p >= 1 && *p <= 32) p++;
  return p;
}

// The four hex digits at p as a number, or -1. Stops at the first non-digit,
// so it never reads past the text's end.
int hex4(const uint8_t* p) {
  int v = 0;
  for (int i = 0; i < 4; i++) {
    int d = strings::hexValue(p[i]);
    if (d < 0) return -1;
    v = v << 4 | d;
  }
  return v;
}

void putUtf8(std::string& out, uint32_t c) {
  if (c < 0x80) {
    out += char(c);
  } else if (c < 0x800) {
    out += char(0xC0 | c >> 6);
    out += char(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += char(0xE0 | c >> 12);
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  } else {
    out += char(0xF0 | c >> 18);
    out += char(0x80 | (c >> 12 & 0x3F));
    out += char(0x80 | (c >> 6 & 0x3F));
    out += char(0x80 | (c & 0x3F));
  }
}

// Powers of ten for the short decimal path, computed with the same pow call
// as readDecimalFloat so that both paths give the same float.
struct PowersOfTen {
  double p[23];
  PowersOfTen() {
    for (int i = 0; i < 23; i++) p[i] = std::pow(10.0, -double(i));
  }
};

class JsonReader {
 public:
  JsonReader(ExecContext* ctx, const uint8_t* text) : tree_(ctx), p_(text) {}

  // Leaves the tree on the stack; false (with nothing left) on a syntax
  // error, a nesting past MAX_DEPTH or exhausted memory.
  bool read();

 private:
  struct Frame {
    bool object;
    int base;  // stack top before the container's first element
  };

  bool readString();  // p_ at the opening quote; pushes the bytes
  bool readNumber();  // pushes JsonNumber
  // Byte by byte: a mismatch at the text's final 0 stops the comparison there.
  bool readWord(const char* word, int length) {
    for (int i = 0; i < length; i++)
      if (p_[i] != uint8_t(word[i])) return false;
    p_ += length;
    return true;
  }
  bool readKey() {
    p_ = skipSpace(p_);
    if (*p_ != '"' || !readString()) return false;
    p_ = skipSpace(p_);
    if (*p_ != ':') return false;
    p_++;
    return true;
  }
  bool closeFrame() {
    Frame f = frames_.back();
    frames_.pop_back();
    int n = tree_.sp() - f.base;
    return f.object ? tree_.list(n) && tree_.wrap(JSON_OBJ) : tree_.tuple(n) && tree_.wrap(JSON_ARRAY);
  }

  TreeStack tree_;
  const uint8_t* p_;
  std::vector<Frame> frames_;
  std::string bytes_;  // an escaped string's bytes, reused for every string
};

bool JsonReader::read() {
  int start = tree_.sp();
  bool ok = [&] {
    for (;;) {
      // One value, or the opening of a non-empty container.
      p_ = skipSpace(p_);
      switch (*p_) {
        case '"':
          if (!readString() || !tree_.wrap(JSON_STRING)) return false;
          break;
        case '[':
        case '{': {
          if (int(frames_.size()) >= MAX_DEPTH) return false;
          bool object = *p_++ == '{';
          p_ = skipSpace(p_);
          if (*p_ == (object ? '}' : ']')) {
            p_++;
            if (!(object ? tree_.push(NIL) : tree_.tuple(0)) || !tree_.wrap(object ? JSON_OBJ : JSON_ARRAY))
              return false;
            break;
          }
          frames_.push_back({object, tree_.sp()});
          if (object && !readKey()) return false;
          continue;
        }
        case 't':
          if (!readWord("true", 4) || !tree_.push(mkInt(1)) || !tree_.wrap(JSON_BOOL)) return false;
          break;
        case 'f':
          if (!readWord("false", 5) || !tree_.push(mkInt(0)) || !tree_.wrap(JSON_BOOL)) return false;
          break;
        case 'n':
          if (!readWord("null", 4) || !tree_.pushConstant(JSON_NULL)) return false;
          break;
        default:
          if (*p_ != '-' && (*p_ < '0' || *p_ > '9')) return false;
          if (!readNumber()) return false;
          break;
      }
      // A value is complete: it ends members and closes containers.
      for (;;) {
        if (frames_.empty()) return true;
        bool object = frames_.back().object;
        if (object && !tree_.tuple(2)) return false;  // the (key, value) pair
        p_ = skipSpace(p_);
        if (*p_ == ',') {
          p_++;
          if (object && !readKey()) return false;
          break;
        }
        if (*p_ != (object ? '}' : ']')) return false;
        p_++;
        if (!closeFrame()) return false;
      }
    }
  }();
  if (!ok) tree_.dropTo(start);
  return ok;
}

bool JsonReader::readString() {
  const uint8_t* p = ++p_;
  // Most strings have no escape: their bytes are taken from the text directly.
  while (*p != '"' && *p != '\\' && *p != 0) p++;
  if (*p == '"') {
    bool ok = tree_.pushString(p_, p - p_);
    p_ = p + 1;
    return ok;
  }
  bytes_.assign(reinterpret_cast<const char*>(p_), size_t(p - p_));
  for (;;) {
    uint8_t c = *p;
    if (c == '"') break;
    if (c == 0) return false;  // no closing quote
    if (c != '\\') {
      const uint8_t* run = p;
      while (*p != '"' && *p != '\\' && *p != 0) p++;
      bytes_.append(reinterpret_cast<const char*>(run), size_t(p - run));
      continue;
    }
    c = p[1];
    p += 2;
    switch (c) {
      case 0: return false;  // the text ends inside the escape
      case 'b': bytes_ += '\b'; break;
      case 'f': bytes_ += '\f'; break;
      case 'n': bytes_ += '\n'; break;
      case 'r': bytes_ += '\r'; break;
      case 't': bytes_ += '\t'; break;
      case 'u': {
        int u = hex4(p);
        if (u < 0) return false;
        p += 4;
        // A high surrogate and a low one stand for one character beyond 0xFFFF.
        if (u >= 0xD800 && u < 0xDC00 && p[0] == '\\' && p[1] == 'u') {
          int low = hex4(p + 2);
          if (low >= 0xDC00 && low < 0xE000) {
            putUtf8(bytes_, 0x10000 + (uint32_t(u - 0xD800) << 10) + uint32_t(low - 0xDC00));
            p += 6;
            break;
          }
        }
        putUtf8(bytes_, uint32_t(u));
        break;
      }
      default: bytes_ += char(c); break;  // the quote, the backslash, any other byte
    }
  }
  p_ = p + 1;
  return tree_.pushString(bytes_.data(), int64_t(bytes_.size()));
}

// Short numbers (at most 15 digits, no exponent) are read here, exactly as
// readDecimalFloat reads them: an exact integer mantissa times the same power
// of ten. Anything else goes to readDecimalFloat.
bool JsonReader::readNumber() {
  static const PowersOfTen powers;
  const uint8_t* p = p_;
  bool negative = *p == '-';
  if (negative) p++;
  uint64_t mantissa = 0;
  int digits = 0, scale = 0;
  for (; *p >= '0' && *p <= '9'; p++, digits++) mantissa = mantissa * 10 + (*p - '0');
  if (*p == '.' && p[1] >= '0' && p[1] <= '9') {
    for (p++; *p >= '0' && *p <= '9'; p++, digits++, scale++) mantissa = mantissa * 10 + (*p - '0');
  }
  float f;
  if (digits <= 15 && *p != 'e' && *p != 'E') {
    double m = negative ? -double(mantissa) : double(mantissa);
    f = scale == 0 || mantissa == 0 ? float(m) : float(m * powers.p[scale]);
    p_ = p;
  } else {
    const char* end;
    f = readDecimalFloat(reinterpret_cast<const char*>(p_), &end);
    p_ = reinterpret_cast<const uint8_t*>(end);
  }
  return tree_.push(mkFloat(f)) && tree_.wrap(JSON_NUMBER);
}

// ---- writing ------------------------------------------------------------------------------

// What a byte becomes inside quotes: 0 itself, 'u' the \u00XX form, else the
// letter after a backslash.
struct QuoteTable {
  uint8_t escape[256];
  QuoteTable() {
    for (int c = 0; c < 256; c++) escape[c] = c < 32 ? 'u' : 0;
    escape['\b'] = 'b';
    escape['\t'] = 't';
    escape['\n'] = 'n';
    escape['\f'] = 'f';
    escape['\r'] = 'r';
    escape['"'] = '"';
    escape['\\'] = '\\';
  }
};

void quote(std::string& out, const uint8_t* s, size_t n) {
  static const QuoteTable table;
  out += '"';
  const uint8_t* end = s + n;
  while (s < end) {
    const uint8_t* run = s;
    while (s < end && !table.escape[*s]) s++;
    out.append(reinterpret_cast<const char*>(run), size_t(s - run));
    if (s == end) break;
    uint8_t e = table.escape[*s];
    out += '\\';
    if (e == 'u') {
      char hex[6] = {'u', '0', '0', strings::HEX_DIGITS[*s >> 4], strings::HEX_DIGITS[*s & 15]};
      out.append(hex, 5);
    } else {
      out += char(e);
    }
    s++;
  }
  out += '"';
}

// "%g", with whole numbers below a million (what "%g" prints as plain digits) done by hand.
void putNumber(std::string& out, float f) {
  if (f == std::trunc(f) && std::fabs(f) < 1e6f && !(f == 0 && std::signbit(f))) {
    char digits[8];
    int n = 0;
    int32_t v = int32_t(f);
    if (v < 0) out += '-';
    uint32_t u = v < 0 ? uint32_t(-v) : uint32_t(v);
    do digits[n++] = char('0' + u % 10); while (u /= 10);
    while (n) out += digits[--n];
    return;
  }
  char text[32];
  int n = std::snprintf(text, sizeof text, "%g", double(f));
  out.append(text, size_t(n));
}

class JsonWriter {
 public:
  explicit JsonWriter(VmInstance* vm) : vm_(vm) {}
  // The text of a tree; false when it would pass the largest string.
  bool write(Value root, std::string& out);

 private:
  struct Frame {
    bool object;
    bool first;
    Value at;        // the object's next list cell (0 at its end), or the array
    uint32_t index;  // the array's next element
  };

  // The slots of a block of the array kind, and their count; none otherwise.
  uint32_t arrayOf(Value v, Value** slots) const {
    if (!isBlockOf(vm_, v, KIND_ARRAY)) return 0;
    *slots = arraySlots(vm_, v);
    return blockLength(vm_, v);
  }
  void putString(std::string& out, Value s) const {
    if (isBlockOf(vm_, s, KIND_STRING))
      quote(out, reinterpret_cast<const uint8_t*>(stringBytes(vm_, s)), size_t(stringLength(vm_, s)));
    else
      out += "\"(nil)\"";
  }
  // Writes a value, or opens the container it is.
  void put(std::string& out, Value v);

  VmInstance* vm_;
  std::vector<Frame> frames_;
};

void JsonWriter::put(std::string& out, Value v) {
  Value* slots;
  uint32_t n = arrayOf(v, &slots);
  int tag = n ? intOf(slots[0]) : -1;
  if (n && (slots[0] & 1)) tag = -1;  // a constructor number is an integer
  Value a = n >= 2 ? slots[1] : NIL;
  switch (tag) {
    case JSON_STRING: putString(out, a); return;
    case JSON_NUMBER: putNumber(out, rawFloat(a)); return;
    case JSON_BOOL: out += a == NIL || intOf(a) == 0 ? "false" : "true"; return;
    case JSON_NULL: out += "null"; return;
    case JSON_OBJ:
    case JSON_ARRAY:
      if (int(frames_.size()) >= MAX_DEPTH) break;
      if (tag == JSON_OBJ) {
        out += '{';
        frames_.push_back({true, true, isCell(vm_, a) ? a : 0, 0});
      } else {
        out += '[';
        frames_.push_back({false, true, a, 0});
      }
      return;
    default: break;
  }
  out += "??";
}

bool JsonWriter::write(Value root, std::string& out) {
  put(out, root);
  while (!frames_.empty()) {
    if (out.size() > size_t(strings::MAX_STRING)) return false;
    Frame& f = frames_.back();
    if (f.object) {
      if (!f.at) {
        out += '}';
        frames_.pop_back();
        continue;
      }
      // A comma before every cell but the first, even around nil pairs.
      if (!f.first) out += ',';
      f.first = false;
      Value pair = cellHead(vm_, f.at);
      f.at = nextCell(vm_, f.at);
      Value* slots;
      uint32_t n = arrayOf(pair, &slots);
      if (!n) continue;  // a nil pair writes nothing
      putString(out, slots[0]);
      out += ':';
      put(out, n >= 2 ? slots[1] : NIL);
    } else {
      Value* slots;
      uint32_t n = arrayOf(f.at, &slots);
      if (f.index >= n) {
        out += ']';
        frames_.pop_back();
        continue;
      }
      if (f.index) out += ',';
      Value v = slots[f.index++];
      put(out, v);
    }
  }
  return out.size() <= size_t(strings::MAX_STRING);
}

}  // namespace

// ---- natives ------------------------------------------------------------------------------

int strtojson(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  JsonReader reader(ctx, reinterpret_cast<const uint8_t*>(s.bytes));
  if (!reader.read()) return arg.retNil();
  return arg.ret(vmTop(ctx));
}

int jsontostr(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  if (arg.isNil(0)) return arg.retNil();
  std::string out;
  out.reserve(128);
  if (!JsonWriter(arg.vm()).write(arg[0], out)) return arg.retNil();
  return arg.retString(out.data(), int64_t(out.size()));
}

int jsonstring(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  std::string out;
  out.reserve(size_t(s.length) + 2);
  quote(out, reinterpret_cast<const uint8_t*>(s.bytes), size_t(s.length));
  return arg.retString(out.data(), int64_t(out.size()));
}

}  // namespace velta::json
