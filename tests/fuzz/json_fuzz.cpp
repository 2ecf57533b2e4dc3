// Fuzz target for the JSON reader and writer: any text reads as nil or as a
// well-formed Json tree, which the writer prints as text that reads again.
#include <cstring>
#include <string>

#include "markup_fuzz.hpp"

namespace {

using velta::Value;

void checkJson(const velta::fuzz::MarkupVm& m, Value j) {
  using namespace velta;
  if (!isBlockOf(m.vm, j, KIND_ARRAY) || blockLength(m.vm, j) < 1) std::abort();
  int tag = intOf(arraySlots(m.vm, j)[0]);
  if (tag == 5) {
    if (blockLength(m.vm, j) != 1) std::abort();
    return;
  }
  Value a = m.slot(j, 1, 2);
  switch (tag) {
    case 0: m.checkString(a); break;
    case 1: if (a & 1) std::abort(); break;
    case 2:
      m.checkList(a, [&](Value pair) {
        m.checkString(m.slot(pair, 0, 2));
        checkJson(m, m.slot(pair, 1, 2));
      });
      break;
    case 3:
      if (!isBlockOf(m.vm, a, KIND_ARRAY)) std::abort();
      for (uint32_t i = 0; i < blockLength(m.vm, a); i++) checkJson(m, arraySlots(m.vm, a)[i]);
      break;
    case 4: if (a != mkInt(0) && a != mkInt(1)) std::abort(); break;
    default: std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace velta;
  fuzz::MarkupVm m;
  Value tree = m.callOnBytes("strtojson", data, size);
  if (tree == NIL) return 0;
  checkJson(m, tree);
  Value text = m.call("jsontostr", tree);
  m.checkString(text);
  // Numbers out of range print as inf or nan, which no reader takes back.
  std::string written(stringBytes(m.vm, text), size_t(stringLength(m.vm, text)));
  if (written.find("inf") == std::string::npos && written.find("nan") == std::string::npos &&
      m.call("strtojson", text) == NIL)
    std::abort();
  return 0;
}
