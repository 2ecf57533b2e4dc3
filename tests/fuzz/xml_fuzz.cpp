// Fuzz target for the XML reader: any text reads as nil or as a well-formed
// Xml tree (names, attribute pairs of strings, children in lists).
#include "markup_fuzz.hpp"

namespace {

using velta::Value;

void checkXml(const velta::fuzz::MarkupVm& m, Value x) {
  using namespace velta;
  Value tag = m.slot(x, 0, 2), a = m.slot(x, 1, 2);
  if (tag == mkInt(1)) {
    m.checkString(a);
    return;
  }
  if (tag != mkInt(0)) std::abort();
  Value name = m.slot(a, 0, 3);
  m.checkString(name);
  if (stringLength(m.vm, name) == 0) std::abort();
  m.checkList(m.slot(a, 1, 3), [&](Value pair) {
    m.checkString(m.slot(pair, 0, 2));
    m.checkString(m.slot(pair, 1, 2));
  });
  m.checkList(m.slot(a, 2, 3), [&](Value child) { checkXml(m, child); });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  fuzz::MarkupVm m;
  Value tree = m.callOnBytes("strtoxml", data, size);
  if (tree != NIL) checkXml(m, tree);
  return 0;
}
