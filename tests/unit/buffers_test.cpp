// The buffer package's sample loops against a Python model of each formula
// (tests/unit/buffers_oracle.py) over extreme and random inputs.
#include "lib/buffers.hpp"

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/native.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

// Runs the oracle script with the given seed and returns its standard output split into lines. If
// the process cannot start, the failure is recorded and the empty result then trips the size check
// in the test. A nonzero exit status is reported, but the lines read so far are still returned.
std::vector<std::string> oracleLines(int seed) {
  std::filesystem::path script = std::filesystem::path(VELTA_UNIT_TEST_DIR) / "buffers_oracle.py";
  std::string cmd = "python3 " + script.string() + " " + std::to_string(seed);
  std::vector<std::string> lines;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) {
    ADD_FAILURE() << "cannot run " << cmd;
    return lines;
  }
  std::string all;
  char buf[65536];
  while (size_t n = fread(buf, 1, sizeof buf, p)) all.append(buf, n);
  EXPECT_EQ(pclose(p), 0) << "oracle failed: " << cmd;
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// std::getline drops a trailing empty field, so "a|" gives one field and an empty line gives none.
std::vector<std::string> split(const std::string& line, char sep) {
  std::vector<std::string> out;
  std::string field;
  std::istringstream in(line);
  while (std::getline(in, field, sep)) out.push_back(field);
  return out;
}

class BuffersTest : public NativeTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&BUFFER_PACKAGE}), OK);
  }

  // An argument as the oracle writes it: i:N, s:HEX or nil.
  Value push(const std::string& a) {
    // Integers go through stoll and are then narrowed to 32 bits; string bytes are read two hex
    // digits at a time, starting after the two-character prefix.
    if (a == "nil") return vmPush(ctx, NIL);
    if (a[0] == 'i') return vmPush(ctx, mkInt(int32_t(std::stoll(a.substr(2)))));
    std::string bytes;
    for (size_t i = 2; i + 1 < a.size(); i += 2) bytes += char(std::stoi(a.substr(i, 2), nullptr, 16));
    return str(bytes);
  }
  std::string show(Value v) {
    if (v == NIL) return "nil";
    if (!isRef(v)) return "i:" + std::to_string(intOf(v));
    std::string out = "s:";
    char hex[3];
    for (int32_t i = 0; i < stringLength(vm, v); i++) {
      std::snprintf(hex, sizeof hex, "%02x", uint8_t(stringBytes(vm, v)[i]));
      out += hex;
    }
    return out;
  }
};

TEST_F(BuffersTest, LoopsGiveWhatTheModelGives) {
  std::vector<std::string> lines = oracleLines(5);
  ASSERT_GT(lines.size(), 1000u);
  std::map<std::string, int> tested;
  for (const std::string& line : lines) {
    std::vector<std::string> f = split(line, '|');
    ASSERT_GE(f.size(), 3u);
    // The stack level is saved so the arguments and result of each line are dropped before the
    // next line, keeping the stack from growing over all the lines.
    int sp = ctx->sp;
    for (size_t i = 1; i + 1 < f.size(); i++) push(f[i]);
    Value result = callPushed(f[0].c_str(), int(f.size()) - 2);
    EXPECT_EQ(show(result), f.back()) << line;
    tested[f[0]]++;
    vmDrop(ctx, ctx->sp - sp);
  }
  EXPECT_EQ(tested.size(), 13u);
}

}  // namespace
}  // namespace velta::testing
