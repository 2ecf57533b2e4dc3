// XML: a lenient, byte-oriented reader of the first element of a text into an
// Xml tree (names, attributes in order, text and element children).
#include <cstring>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "lib/strings_internal.hpp"

namespace velta::json {

namespace {

enum XmlTag { XML_TAG, XML_TXT };

inline bool isNameByte(uint8_t c) {
  return (c >= '0' && c <= ':') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// ---- entities -----------------------------------------------------------------------------
//
// Each step is one pass over the text, in the order below; every pass writes
// in place, since no step makes the text longer.

// Every `entity` becomes the byte `c`.
size_t replaceNamed(uint8_t* t, size_t n, const char* entity, uint8_t c) {
  size_t k = std::strlen(entity), w = 0;
  for (size_t r = 0; r < n;) {
    if (t[r] == '&' && n - r >= k && std::memcmp(t + r, entity, k) == 0) {
      t[w++] = c;
      r += k;
    } else {
      t[w++] = t[r++];
    }
  }
  return w;
}

// "&amp;" becomes "&" until none is left: an ampersand followed by any number
// of "amp;" ends as that one ampersand, which one pass finds directly.
size_t collapseAmp(uint8_t* t, size_t n) {
  size_t w = 0;
  for (size_t r = 0; r < n;) {
    uint8_t c = t[w++] = t[r++];
    if (c == '&')
      while (n - r >= 4 && std::memcmp(t + r, "amp;", 4) == 0) r += 4;
  }
  return w;
}

// "&#x" (Hex) or "&#" entities: the low 8 bits of the number that follows,
// the entity running up to the next ";". One without a later ";" ends the pass.
template <bool Hex>
size_t replaceNumeric(uint8_t* t, size_t n) {
  constexpr size_t k = Hex ? 3 : 2;
  size_t w = 0, r = 0;
  while (r < n) {
    if (t[r] != '&' || n - r < k || t[r + 1] != '#' || (Hex && t[r + 2] != 'x')) {
      t[w++] = t[r++];
      continue;
    }
    const void* semi = std::memchr(t + r + k, ';', n - r - k);
    if (!semi) break;
    size_t end = size_t(static_cast<const uint8_t*>(semi) - t);
    uint32_t v = 0;
    for (size_t i = r + k; i < end; i++) {
      int d = Hex ? strings::hexValue(t[i]) : (t[i] >= '0' && t[i] <= '9' ? t[i] - '0' : -1);
      if (d < 0) break;
      v = v * (Hex ? 16 : 10) + uint32_t(d);
    }
    t[w++] = uint8_t(v);
    r = end + 1;
  }
  std::memmove(t + w, t + r, n - r);  // the rest, after a pass that ended early
  return w + (n - r);
}

class XmlReader {
 public:
  XmlReader(ExecContext* ctx, const uint8_t* text, size_t n) : tree_(ctx), p_(text), end_(text + n) {}

  // Leaves the XmlTag on the stack; false (with nothing left) on a syntax
  // error, a nesting past MAX_DEPTH or exhausted memory.
  bool read();

 private:
  struct Frame {
    const uint8_t* name;
    size_t nameLength;
    int base;  // stack top before the first child
  };

  // The next byte c at or after p, or none before the end.
  const uint8_t* find(const uint8_t* p, uint8_t c) const {
    return p < end_ ? static_cast<const uint8_t*>(std::memchr(p, c, size_t(end_ - p))) : nullptr;
  }
  const uint8_t* skipToName(const uint8_t* p) const {
    while (p < end_ && !isNameByte(*p)) p++;
    return p;
  }
  const uint8_t* skipToNameOrClose(const uint8_t* p) const {
    while (p < end_ && !isNameByte(*p) && *p != '>') p++;
    return p;
  }
  const uint8_t* nameEnd(const uint8_t* p) const {
    while (p < end_ && isNameByte(*p)) p++;
    return p;
  }
  // Pushes the decoded bytes between a and b.
  bool pushText(const uint8_t* a, const uint8_t* b);
  // Reads a start tag from p_ (just after its "<"): pushes the name and the
  // attribute list and leaves p_ after the ">". Fills the frame's name; sets
  // empty for "/>".
  bool startTag(Frame* element, bool* empty);
  // The top values [name attributes child...] become the XmlTag.
  bool closeElement(int base) {
    return tree_.list(tree_.sp() - base) && tree_.tuple(3) && tree_.wrap(XML_TAG);
  }

  TreeStack tree_;
  const uint8_t* p_;
  const uint8_t* end_;
  std::vector<Frame> frames_;
  std::string text_;
};

bool XmlReader::pushText(const uint8_t* a, const uint8_t* b) {
  size_t n = size_t(b - a);
  if (!std::memchr(a, '&', n)) return tree_.pushString(a, int64_t(n));
  text_.assign(reinterpret_cast<const char*>(a), n);
  auto* t = reinterpret_cast<uint8_t*>(text_.data());
  n = replaceNamed(t, n, "&lt;", '<');
  n = replaceNamed(t, n, "&gt;", '>');
  n = collapseAmp(t, n);
  n = replaceNumeric<true>(t, n);
  n = replaceNumeric<false>(t, n);
  return tree_.pushString(t, int64_t(n));
}

bool XmlReader::startTag(Frame* element, bool* empty) {
  const uint8_t* name = skipToName(p_);
  const uint8_t* p = nameEnd(name);
  if (name == p || !tree_.pushString(name, p - name)) return false;
  element->name = name;
  element->nameLength = size_t(p - name);
  p = skipToNameOrClose(p);
  int pairs = 0;
  while (p < end_ && *p != '>') {
    const uint8_t* attribute = p;
    p = nameEnd(p);
    const uint8_t* attributeEnd = p;
    if (p == end_) return false;
    const uint8_t* open = find(p + 1, '"');  // past the byte after the name (the "=")
    const uint8_t* close = open ? find(open + 1, '"') : nullptr;
    if (!close) return false;
    if (!tree_.pushString(attribute, attributeEnd - attribute) || !pushText(open + 1, close) || !tree_.tuple(2))
      return false;
    pairs++;
    p = skipToNameOrClose(close + 1);
  }
  if (p == end_ || !tree_.list(pairs)) return false;
  *empty = p[-1] == '/';
  p_ = p + 1;
  return true;
}

bool XmlReader::read() {
  int start = tree_.sp();
  bool ok = [&] {
    // Past declarations and processing instructions to the first element.
    const uint8_t* lt = find(p_, '<');
    while (lt && lt + 1 < end_ && lt[1] == '?') lt = find(lt + 1, '<');
    if (!lt) return false;
    p_ = lt + 1;
    for (;;) {
      // An element starts at p_.
      if (int(frames_.size()) >= MAX_DEPTH) return false;
      Frame element;
      bool empty;
      if (!startTag(&element, &empty)) return false;
      element.base = tree_.sp();
      if (empty) {
        if (!closeElement(element.base)) return false;
      } else {
        frames_.push_back(element);
      }
      // Content of the open elements, until a child element starts.
      for (;;) {
        if (frames_.empty()) return true;
        Frame& f = frames_.back();
        lt = find(p_, '<');
        if (!lt) return false;
        if (lt > p_ && (!pushText(p_, lt) || !tree_.wrap(XML_TXT))) return false;
        if (lt + 1 < end_ && lt[1] == '/') {
          const uint8_t* name = skipToName(lt + 2);
          const uint8_t* nameEndAt = nameEnd(name);
          if (size_t(nameEndAt - name) != f.nameLength || std::memcmp(name, f.name, f.nameLength) != 0) return false;
          const uint8_t* gt = find(nameEndAt, '>');
          if (!gt) return false;
          p_ = gt + 1;
          int childBase = f.base;
          frames_.pop_back();
          if (!closeElement(childBase)) return false;
          continue;
        }
        p_ = lt + 1;
        break;
      }
    }
  }();
  if (!ok) tree_.dropTo(start);
  return ok;
}

}  // namespace

int strtoxml(ExecContext* ctx, void*) {
  NativeArgs arg(ctx, 1);
  StrArg s = arg.str(0);
  if (!s) return arg.retNil();
  // The text ends at its first 0 byte.
  const auto* text = reinterpret_cast<const uint8_t*>(s.bytes);
  const void* nul = std::memchr(text, 0, size_t(s.length));
  size_t n = nul ? size_t(static_cast<const uint8_t*>(nul) - text) : size_t(s.length);
  XmlReader reader(ctx, text, n);
  if (!reader.read()) return arg.retNil();
  return arg.ret(vmTop(ctx));
}

}  // namespace velta::json
