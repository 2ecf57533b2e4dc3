// The JSON and XML readers against what Python's json and xml.etree read from
// the same random documents (tests/unit/json_oracle.py), the JSON writer read
// back by Python, and the readers under a collector step before every allocation.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/strings.hpp"
#include "runtime/native.hpp"
#include "native_fixture.hpp"
#include "tool_oracle.hpp"

namespace velta::testing {
namespace {

// Runs the oracle script with `args`, `input` on its standard input; returns its lines.
std::vector<std::string> oracle(const std::string& args, const std::string& input = "") {
  return scriptLines("json_oracle.py", args, input);
}

std::string hex(const char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    out += digits[uint8_t(bytes[i]) >> 4];
    out += digits[uint8_t(bytes[i]) & 15];
  }
  return out;
}

std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += char(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::vector<std::string> fields(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> out;
  for (std::string f; in >> f;) out.push_back(f);
  return out;
}

class JsonXmlTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&STRING_PACKAGE}), OK);
  }

  Value parse(const char* native, const std::string& text) {
    str(text);
    return callPushed(native, 1);
  }
  std::string stringHex(Value s) {
    return isBlockOf(vm, s, KIND_STRING) ? hex(stringBytes(vm, s), size_t(stringLength(vm, s))) : "<not a string>";
  }
  Value slot(Value block, uint32_t i) {
    return isBlockOf(vm, block, KIND_ARRAY) && i < blockLength(vm, block) ? arraySlots(vm, block)[i] : NIL;
  }

  // The oracle's canonical form of a Json tree.
  std::string canonJson(Value j) {
    Value arg = slot(j, 1);
    switch (intOf(slot(j, 0))) {
      case 0: return "s" + stringHex(arg);
      case 1: {
        char bits[16];
        std::snprintf(bits, sizeof bits, "n%08x", uint32_t(arg));
        return bits;
      }
      case 2: {
        std::string out = "{";
        for (Value c = arg; isRef(c); c = cellTail(vm, c)) {
          Value pair = cellHead(vm, c);
          out += (c == arg ? "" : ",") + ("s" + stringHex(slot(pair, 0))) + ":" + canonJson(slot(pair, 1));
        }
        return out + "}";
      }
      case 3: {
        std::string out = "[";
        for (uint32_t i = 0; i < blockLength(vm, arg); i++) out += (i ? "," : "") + canonJson(slot(arg, i));
        return out + "]";
      }
      case 4: return intOf(arg) ? "t" : "f";
      case 5: return blockLength(vm, j) == 1 ? "z" : "<bad null>";
    }
    return "<bad " + std::to_string(j) + ">";
  }

  // The oracle's canonical form of an Xml tree.
  std::string canonXml(Value x) {
    if (intOf(slot(x, 0)) == 1) return "[" + stringHex(slot(x, 1)) + "]";
    Value tag = slot(x, 1);
    std::string out = "<" + unhex(stringHex(slot(tag, 0)));
    for (Value c = slot(tag, 1); isRef(c); c = cellTail(vm, c))
      out += " " + unhex(stringHex(slot(cellHead(vm, c), 0))) + "=" + stringHex(slot(cellHead(vm, c), 1));
    out += ">";
    for (Value c = slot(tag, 2); isRef(c); c = cellTail(vm, c)) out += canonXml(cellHead(vm, c));
    return out + "</>";
  }
};

// Random documents: strings with every escape, surrogate pairs and lone
// halves, raw UTF-8 and control bytes; numbers with fractions and exponents;
// duplicate keys; white space everywhere. Then the writer's text, read back by
// Python, holds the same tree with each number as "%g" printed it.
TEST_F(JsonXmlTest, JsonReadsWhatPythonReadsAndWritesWhatItReadsBack) {
  std::vector<std::string> docs = oracle("json-docs 400 7");
  ASSERT_EQ(docs.size(), 400u);
  std::string written, expectWritten;
  for (const std::string& line : docs) {
    std::vector<std::string> f = fields(line);
    ASSERT_EQ(f.size(), 3u);
    int sp = ctx->sp;
    Value tree = parse("strtojson", unhex(f[0]));
    ASSERT_NE(tree, NIL) << unhex(f[0]);
    EXPECT_EQ(canonJson(tree), f[1]) << unhex(f[0]);
    Value text = callPushed("jsontostr", 1);
    written += stringHex(text) + "\n";
    expectWritten += f[2] + "\n";
    vmDrop(ctx, ctx->sp - sp);
  }
  std::vector<std::string> back = oracle("json-canon", written);
  std::istringstream want(expectWritten);
  std::string line;
  for (size_t i = 0; std::getline(want, line); i++) {
    ASSERT_LT(i, back.size());
    EXPECT_EQ(back[i], line) << "document: " << unhex(fields(docs[i])[0]);
  }
}

TEST_F(JsonXmlTest, XmlReadsWhatPythonReads) {
  std::vector<std::string> docs = oracle("xml-docs 300 11");
  ASSERT_EQ(docs.size(), 300u);
  for (const std::string& line : docs) {
    size_t space = line.find(' ');
    std::vector<std::string> f = {line.substr(0, space), line.substr(space + 1)};
    int sp = ctx->sp;
    Value tree = parse("strtoxml", unhex(f[0]));
    ASSERT_NE(tree, NIL) << unhex(f[0]);
    EXPECT_EQ(canonXml(tree), f[1]) << unhex(f[0]);
    vmDrop(ctx, ctx->sp - sp);
  }
}

// Every block of a tree being built stays reachable when each allocation may
// collect; a failed read leaves nothing behind on the stack.
TEST_F(JsonXmlTest, ReadersKeepTheirPiecesThroughCollections) {
  vm->gcStress = true;
  std::string json = R"({"a":[1,"x\n",{"b":null,"c":[true,false]}],"d":"e","f":[[],{}]})";
  std::string xml = R"(<r k="v" j="&amp;w"><a>t<b/>u</a>tail<c x="1"></c></r>)";
  for (int round = 0; round < 20; round++) {
    int sp = ctx->sp;
    Value j = parse("strtojson", json);
    EXPECT_EQ(canonJson(j), R"({s61:[n3f800000,s780a,{s62:z,s63:[t,f]}],s64:s65,s66:[[],{}]})");
    Value x = parse("strtoxml", xml);
    EXPECT_EQ(canonXml(x), "<r k=76 j=2677><a>[74]<b></>[75]</>[7461696c]<c x=31></></>");
    EXPECT_EQ(parse("strtojson", json.substr(0, json.size() - 1)), NIL);
    EXPECT_EQ(parse("strtoxml", xml.substr(0, xml.size() - 2)), NIL);
    EXPECT_EQ(ctx->sp, sp + 4);
    vmDrop(ctx, ctx->sp - sp);
  }
}

// Text that nests far too deep, or stops in the middle of anything, is nil,
// without reading past its end (the sanitizer build checks the reads).
TEST_F(JsonXmlTest, TruncatedAndDeepTextIsNil) {
  std::string json = R"({"a":[1.5e3,"\u00e9\ud83d\ude00\"\\",true,false,null,{"b":[]}]})";
  for (size_t n = 0; n < json.size(); n++) EXPECT_EQ(parse("strtojson", json.substr(0, n)), NIL) << n;
  std::string xml = R"(<?x?><a b="c"><d>e&amp;f</d><g/></a>)";
  for (size_t n = 0; n + 1 < xml.size(); n++) EXPECT_EQ(parse("strtoxml", xml.substr(0, n)), NIL) << n;
  EXPECT_EQ(parse("strtojson", std::string(1000000, '[')), NIL);
  EXPECT_EQ(parse("strtojson", std::string(500000, '{') + "\"a\":"), NIL);
  EXPECT_EQ(parse("strtoxml", std::string(1000000, '<')), NIL);
  std::string deep;
  for (int i = 0; i < 100000; i++) deep += "<a>";
  EXPECT_EQ(parse("strtoxml", deep), NIL);
}

}  // namespace
}  // namespace velta::testing
