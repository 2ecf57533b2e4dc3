// Latin-1, UTF-8 and UTF-16 conversions.
#include "runtime/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace velta {
namespace {

using Convert = char* (*)(const std::string&, int*);

std::string run(char* out, int n) {
  if (!out) return "<none>";
  std::string s(out, size_t(n));
  EXPECT_EQ(out[n], 0) << "NUL-terminated";
  std::free(out);
  return s;
}

// Builds little-endian UTF-16 bytes with the low byte first, so 0x20AC becomes "\xAC\x20".
std::string u16(std::initializer_list<uint16_t> units) {
  std::string s;
  for (uint16_t u : units) {
    s += char(u & 0xFF);
    s += char(u >> 8);
  }
  return s;
}

TEST(TextTest, Conversions) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  // Adapt each converter to one signature. '?' and 0xFFFD are the replacements for characters the
  // target cannot hold: the euro and the emoji become '?' in Latin-1, and the emoji becomes 0xFFFD
  // in UTF-16. Odd-length UTF-16 input is rejected with null.
  auto l2u16 = [](const std::string& s, int* n) { return latin1ToUtf16(s.data(), int(s.size()), n); };
  auto u16l = [](const std::string& s, int* n) { return utf16ToLatin1(s.data(), int(s.size()), '?', n); };
  auto l2u8 = [](const std::string& s, int* n) { return latin1ToUtf8(s.data(), int(s.size()), n); };
  auto u8l = [](const std::string& s, int* n) { return utf8ToLatin1(s.data(), int(s.size()), '?', n); };
  auto u8u16 = [](const std::string& s, int* n) { return utf8ToUtf16(s.data(), int(s.size()), 0xFFFD, n); };
  auto u16u8 = [](const std::string& s, int* n) { return utf16ToUtf8(s.data(), int(s.size()), n); };
  struct Row {
    Convert f;
    std::string in, out;
  } rows[] = {
      {l2u16, "A\xE9", u16({'A', 0xE9})},
      {l2u16, "", ""},
      {u16l, u16({'A', 0xE9, 0x20AC}), "A\xE9?"},
      {u16l, "abc", "<none>"},  // odd length
      {l2u8, "a\xE9\xFF", "a\xC3\xA9\xC3\xBF"},
      {u8l, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", "a\xE9??z"},
      {u8l, "\xC4\x80", "?"},       // U+0100 does not fit
      {u8l, "\x80x", "\x80x"},      // stray continuation byte copied
      {u8l, "a\xC3", "a\xC0"},      // a cut sequence reads the missing byte as 0
      {u8l, "\xC4", "?"},           // ... and may still not fit
      {u8u16, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u16({'a', 0xE9, 0x20AC, 0xFFFD})},
      {u8u16, "\x80", u16({0xFF80})},  // other bytes widen as signed
      {u16u8, u16({'a', 0xE9, 0x20AC, 0xD83D}), "a\xC3\xA9\xE2\x82\xAC\xED\xA0\xBD"},
      {u16u8, "x", "<none>"},
  };
  int i = 0;
  for (const Row& r : rows) {
    int n = -1;
    char* out = r.f(r.in, &n);
    EXPECT_EQ(run(out, n), r.out) << "row " << i;
    i++;
  }
  EXPECT_EQ(latin1ToUtf8(nullptr, 0, nullptr), nullptr);
}

TEST(TextTest, CountAndDecodeByLeadBytes) {
  // Counts one character per lead byte, so the stray trailing 0x80 counts as one: 1+2+3+4+1 bytes
  // give 5. A lone 0x85 decodes as a signed byte, 133-256 = -123. A cut E2 82 gives (2<<12)|(2<<6)
  // = 0x2080.
  EXPECT_EQ(utf8Count("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\x80", 11), 5);
  int used;
  EXPECT_EQ(utf8Decode("\xE2\x82\xAC", 3, &used), 0x20AC);
  EXPECT_EQ(used, 3);
  EXPECT_EQ(utf8Decode("\xF0\x9F\x98\x80", 4, &used), 0x1F600);
  EXPECT_EQ(used, 4);
  EXPECT_EQ(utf8Decode("\x85", 1, &used), -123);
  EXPECT_EQ(used, 1);
  EXPECT_EQ(utf8Decode("\xE2\x82", 2, &used), 0x2080) << "cut: the missing byte reads as 0";
  EXPECT_EQ(used, 2);
}

TEST(TextTest, StringHelpers) {
  char* a = strDup("ab");
  // With true, strConcat takes ownership of a, which is why a is never freed here. A null on
  // either side counts as empty.
  char* b = strConcat(a, "cd", true);
  EXPECT_STREQ(b, "abcd");
  char* c = strConcat(nullptr, "x", false);
  EXPECT_STREQ(c, "x");
  char* d = strConcat(b, nullptr, false);
  EXPECT_STREQ(d, "abcd");
  EXPECT_EQ(strDup(nullptr), nullptr);
  std::free(b);
  std::free(c);
  std::free(d);
}

}  // namespace
}  // namespace velta
