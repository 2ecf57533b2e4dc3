// The string natives called on a context's stack, as the interpreter calls them.
#include "lib/strings.hpp"

#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "lib/signature.hpp"
#include "lib/strings_internal.hpp"
#include "runtime/native.hpp"
#include "native_fixture.hpp"

namespace velta::testing {
namespace {

using namespace std::string_literals;

// A native's argument as a table writes it: an integer, a string or nil.
struct Arg {
  // The constructors are implicit, so a braced row such as {"abc", nullptr} builds an Args vector
  // directly. Each constructor fills exactly one alternative of the variant.
  Arg(int n) : value(n) {}
  // Built from a C string, the text stops at its first zero byte. Rows that need embedded zero
  // bytes use the s suffix so that they go through the std::string constructor instead.
  Arg(const char* s) : value(std::string(s)) {}
  Arg(std::string s) : value(std::move(s)) {}
  // nullptr selects the monostate alternative, which push turns into NIL on the stack.
  Arg(std::nullptr_t) : value(std::monostate{}) {}
  std::variant<std::monostate, int, std::string> value;
};
using Args = std::vector<Arg>;

// One row of a table: the native's name, its arguments in push order, and the rendering of its
// result.
struct Case {
  const char* name;
  Args args;
  const char* expected;  // as StringsTest::show writes it
};

// Arguments go onto the context's stack, and results are read back either through this fixture's
// call and run or, for identity checks, straight from vmTop after calling a NativeEntry's function
// directly.
class StringsTest : public NativeTest {
 protected:
  // Registers STRING_PACKAGE and nothing else. The ASSERT stops the test when registration does
  // not return OK.
  void SetUp() override {
    VmTest::SetUp();
    ASSERT_EQ(registerPackages(vm, {&STRING_PACKAGE}), OK);
  }

  // Arguments are pushed left to right, so the last one ends up on top. callPushed is told how
  // many were pushed.
  Value call(const char* name, const Args& args) {
    for (const Arg& a : args) push(a);
    return callPushed(name, int(args.size()));
  }
  // The result of a call, shown as show() writes it.
  std::string run(const char* name, const Args& args) { return show(call(name, args)); }
  // Each row is checked with EXPECT, so a failing row does not stop the rows after it. The failure
  // message names the native and a readable argument list.
  void table(std::initializer_list<Case> cases) {
    for (const Case& c : cases) {
      std::string args;
      for (const Arg& a : c.args) {
        // For example, the row {"strleft", {"abc", nullptr}} is labelled "strleft 'abc' nil".
        if (auto* n = std::get_if<int>(&a.value))
          args += " " + std::to_string(*n);
        else if (auto* t = std::get_if<std::string>(&a.value))
          args += " '" + *t + "'";
        else
          args += " nil";
      }
      EXPECT_EQ(run(c.name, c.args), c.expected) << c.name << args;
    }
  }

  // Returns the value it pushed. Strings are pushed with an explicit length, so embedded zero
  // bytes are kept.
  Value push(const Arg& a) {
    if (auto* n = std::get_if<int>(&a.value)) return vmPush(ctx, mkInt(*n));
    if (auto* s = std::get_if<std::string>(&a.value)) return vmPushString(int64_t(s->size()), ctx, s->data());
    return vmPush(ctx, NIL);
  }
  // Because str goes through push, every string it makes is also left on the stack. Several tests
  // rely on this and push a native's arguments simply by calling str in argument order.
  Value str(const std::string& s) { return push(s); }

  // Copies exactly stringLength bytes, so zero bytes inside the string survive.
  std::string bytes(Value s) { return std::string(stringBytes(vm, s), size_t(stringLength(vm, s))); }

  // nil, an integer, a string in quotes (other bytes as \xHH), a list in brackets.
  std::string show(Value v) {
    // The tests run in this order: nil, then any non-reference read as an integer, then strings.
    // Every other reference is walked as a list.
    if (v == NIL) return "nil";
    if (!isRef(v)) return std::to_string(intOf(v));
    if (blockKind(vm, v) == KIND_STRING) {
      std::string out = "\"";
      for (unsigned char c : bytes(v)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02x", c);
        // Printable ASCII stays as it is, except for the backslash and the double quote. Every
        // other byte becomes a lowercase \xHH, so a newline shows as \x0a and a backslash as \x5c,
        // which is why the expected strings spell them that way.
        out += c >= 32 && c < 127 && c != '\\' && c != '"' ? std::string(1, char(c)) : std::string(hex);
      }
      return out + "\"";
    }
    // Cells are followed through cellTail until the tail is no longer a reference. Elements are
    // shown recursively, so nested lists and nil elements render as [["a"], nil].
    std::string out = "[";
    for (Value c = v; isRef(c); c = cellTail(vm, c)) out += (c == v ? "" : ", ") + show(cellHead(vm, c));
    return out + "]";
  }
  std::vector<int> ints(Value tab) {
    std::vector<int> out;
    // Reads blockLength slots of an array as integers. A non-reference gives an empty vector.
    for (uint32_t i = 0; isRef(tab) && i < blockLength(vm, tab); i++) out.push_back(intOf(arraySlots(vm, tab)[i]));
    return out;
  }
};

// ---- registration -------------------------------------------------------------------------

// Names and argument counts in registration order, as -dump lists them.
TEST_F(StringsTest, RegistersInOrder) {
  // Each row adds "name/arity " with a trailing space, so the expected listing also ends with a
  // space.
  std::string listed;
  for (const NativeRow& r : STRING_PACKAGE.rows) listed += std::string(r.name) + "/" + std::to_string(nativeArity(r.type)) + " ";
  EXPECT_EQ(listed,
            "strcat/2 strleft/2 strright/2 strsub/3 strcatlist/1 linebuild/1 listtostr/1 strtolist/1 ctoa/1 "
            "strswap/1 strrand/1 strlen/1 strlen8/1 strlen16/1 strcmp/2 strcmpi/2 strnthchar/2 strcheck/2 "
            "strstr/3 strstri/3 strstrrev/3 strstrrevi/3 strreplace/3 strreplacei/3 strlowercase/1 "
            "struppercase/1 atoi/1 itoa/1 htoi/1 itoh/1 strtourl/1 urltostr/1 bintoh/1 htobin/1 wordextr/1 "
            "wordbuild/1 lineextr/1 LatinToU8/1 U8ToLatin/2 LatinToU16/1 U16ToLatin/2 U8ToU16/2 U16ToU8/1 "
            "strsign/1 strsigni/1 strcrypt8/3 struncrypt8/3 zip/1 unzip/1 deflate/1 inflate/1 crc32/2 "
            "strtojson/1 jsontostr/1 jsonstring/1 strtoxml/1 ");
}

// ---- building and cutting ---------------------------------------------------------------------

TEST_F(StringsTest, CuttingNilAndClipping) {
  // Among these rows, a negative start keeps only the part of the window that falls inside the
  // string: start -1 with length 2 covers positions -1 and 0 and gives "a", while length 1 covers
  // only -1 and gives nil. ctoa of 0x141 gives "A", the character whose code is its low byte 0x41.
  table({
      {"strleft", {"abc", 2}, R"("ab")"},
      {"strleft", {"abc", 10}, R"("abc")"},
      {"strleft", {"abc", 0}, "nil"},
      {"strleft", {"abc", -1}, "nil"},
      {"strleft", {"", 3}, R"("")"},
      {"strleft", {nullptr, 2}, "nil"},
      {"strleft", {"abc", nullptr}, "nil"},
      {"strright", {"abc", 2}, R"("bc")"},
      {"strright", {"abc", 10}, R"("abc")"},
      {"strright", {"abc", 0}, "nil"},
      {"strsub", {"abcd", 1, 2}, R"("bc")"},
      {"strsub", {"abc", 3, 1}, "nil"},
      {"strsub", {"abc", -1, 2}, R"("a")"},
      {"strsub", {"abc", -1, 1}, "nil"},
      {"strsub", {"abc", 1, nullptr}, R"("bc")"},
      {"strsub", {"abc", -5, nullptr}, R"("abc")"},
      {"strsub", {"abc", 1, 100}, R"("bc")"},
      {"strsub", {"abc", 1, 0}, "nil"},
      {"strsub", {"abc", nullptr, 1}, "nil"},
      {"strsub", {nullptr, 0, 1}, "nil"},
      {"ctoa", {0x141}, R"("A")"},
      {"ctoa", {nullptr}, "nil"},
      {"strswap", {"abcd", }, R"("badc")"},
      {"strswap", {"abc"}, R"("ba\x00")"},
      {"strswap", {nullptr}, "nil"},
      {"strtolist", {"\xff\0A"s}, "[255, 0, 65]"},
      {"strtolist", {""}, "nil"},
      {"strtolist", {nullptr}, "nil"},
  });
}

// Calling the native directly keeps the exact pushed value `a`, so comparing vmTop with it checks
// that a nil side returns the other operand itself rather than a copy.
TEST_F(StringsTest, ConcatenationAndItsNilSides) {
  Value a = str("ab\0"s);
  vmPush(ctx, NIL);
  vmPush(ctx, a);
  NativeEntry* cat = nativeLookup("strcat", vm->program);
  ASSERT_EQ(cat->function(ctx, vm), OK);
  EXPECT_EQ(vmTop(ctx), a) << "nil and a give a itself";
  vmPush(ctx, a);
  vmPush(ctx, NIL);
  ASSERT_EQ(cat->function(ctx, vm), OK);
  EXPECT_EQ(vmTop(ctx), a) << "a and nil give a itself";
  EXPECT_EQ(run("strcat", {nullptr, nullptr}), "nil");
  EXPECT_EQ(run("strcat", {"a\0"s, "\0b"s}), R"("a\x00\x00b")");

  // Nil elements add nothing, and the empty string adds nothing, so "ab" + "" + "c\0" gives
  // "abc\x00" with the zero byte kept.
  Value items = list({str("ab"), NIL, str(""), str("c\0"s)});
  vmPush(ctx, items);
  NativeEntry* catlist = nativeLookup("strcatlist", vm->program);
  ASSERT_EQ(catlist->function(ctx, vm), OK);
  EXPECT_EQ(show(vmTop(ctx)), R"("abc\x00")");
  // A nil argument is the empty list, and it gives nil, whereas a list holding only nils gives "".
  EXPECT_EQ(run("strcatlist", {nullptr}), "nil") << "the empty list";
  vmPush(ctx, list({NIL, NIL}));
  ASSERT_EQ(catlist->function(ctx, vm), OK);
  EXPECT_EQ(show(vmTop(ctx)), R"("")") << "only nil elements";

  // Each integer keeps its low byte: 0x142 gives 0x42 ('B') and -1 gives 0xff. Nil elements are
  // skipped, so the result is "AB\xff".
  vmPush(ctx, list({mkInt(65), NIL, mkInt(0x142), mkInt(-1)}));
  ASSERT_EQ(nativeLookup("listtostr", vm->program)->function(ctx, vm), OK);
  EXPECT_EQ(show(vmTop(ctx)), R"("AB\xff")");
  EXPECT_EQ(run("listtostr", {nullptr}), R"("")");
}

// Only a forged program puts an array where a list holds strings: its first
// slot must not pass for a length, so it counts as nil.
TEST_F(StringsTest, ListElementsOfAnotherKindCountAsNil) {
  // The expected results show the forged element treated as nil: linebuild writes it as an empty
  // line (the leading \x0a), and wordbuild writes it as the nil word \? before "ab".
  struct Case {
    const char* name;
    bool nested;
    const char* expected;
  } cases[] = {
      {"strcatlist", false, R"("ab")"},
      {"linebuild", false, R"("\x0aab\x0a")"},
      {"wordbuild", true, R"("\x5c? ab\x0a")"},
  };
  for (const Case& c : cases) {
    // The first slot 1 << 20 looks like a plausible length, so reading it as one would take 1 MiB
    // of bytes that the tuple does not have.
    Value forged = tuple({mkInt(1 << 20), mkInt(7)});
    Value l = list({forged, str("ab")});
    vmPush(ctx, c.nested ? list({l}) : l);
    ASSERT_EQ(nativeLookup(c.name, vm->program)->function(ctx, vm), OK) << c.name;
    EXPECT_EQ(show(vmTop(ctx)), c.expected) << c.name;
  }
}

// nil and negative counts give nil, and a count of 0 gives the empty string.
TEST_F(StringsTest, RandomBytes) {
  EXPECT_EQ(run("strrand", {nullptr}), "nil");
  EXPECT_EQ(run("strrand", {-1}), "nil");
  EXPECT_EQ(run("strrand", {0}), R"("")");
  Value a = call("strrand", {32});
  Value b = call("strrand", {32});
  ASSERT_TRUE(isRef(a) && isRef(b));
  EXPECT_EQ(stringLength(vm, a), 32);
  // Two independent 32-byte draws are compared, so an equal pair would point to a fixed or
  // repeated source rather than to chance.
  EXPECT_NE(bytes(a), bytes(b));
}

// ---- lengths and comparison ------------------------------------------------------------------------

TEST_F(StringsTest, LengthsAndComparison) {
  // A few rows worked through: strlen8 counts a, é, € and the emoji as one each, plus the stray
  // \x80, giving 5. strlen16 of an odd length gives 0. strcmpi "a" against "C" gives -2, the
  // difference of 'a' and 'c'. strcheck 300 on "" gives 44, that is 300 mod 256. For "\xff\xff",
  // 255 + 255 = 510 = 0x1fe, and the carry folds back as 0xfe + 1 = 255.
  table({
      {"strlen", {"a\0b"s}, "3"},
      {"strlen", {nullptr}, "0"},
      {"strlen8", {"a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\x80"}, "5"},
      {"strlen8", {nullptr}, "0"},
      {"strlen16", {"abcd"}, "2"},
      {"strlen16", {"abc"}, "0"},
      {"strcmp", {nullptr, "a"}, "-1"},
      {"strcmp", {"a", nullptr}, "1"},
      {"strcmp", {nullptr, nullptr}, "0"},
      {"strcmp", {"ab", "abc"}, "-1"},
      {"strcmp", {"abc", "ab"}, "1"},
      {"strcmp", {"\xff", "a"}, "1"},         // unsigned bytes
      {"strcmp", {"a\0b"s, "a\0c"s}, "-1"},  // past a 0 byte
      {"strcmp", {"abc", "abc"}, "0"},
      {"strcmpi", {"a", "C"}, "-2"},
      {"strcmpi", {"HeLLo", "hello"}, "0"},
      {"strcmpi", {"a\0b"s, "A\0c"s}, "0"},  // stops at a 0 byte
      {"strcmpi", {nullptr, "a"}, "-1"},
      {"strcmpi", {"a", nullptr}, "1"},
      {"strcmpi", {nullptr, nullptr}, "0"},
      {"strnthchar", {"a\xff", 1}, "255"},
      {"strnthchar", {"ab", 2}, "nil"},
      {"strnthchar", {"ab", -1}, "nil"},
      {"strnthchar", {"ab", nullptr}, "nil"},
      {"strnthchar", {nullptr, 0}, "nil"},
      {"strcheck", {"", 300}, "44"},
      {"strcheck", {"\xff\xff", 0}, "255"},
      {"strcheck", {"\x80\x80\x01", 0}, "2"},  // 257 folds to 1 + 1
      {"strcheck", {nullptr, 1}, "nil"},
  });
}

// ---- searching and replacing -------------------------------------------------------------------------

TEST_F(StringsTest, SearchingNilAndBounds) {
  // An empty needle matches at any start up to the length (3 on "abc") but not past it. In the
  // reverse searches, the third argument bounds where a match may start: with 3, the match at 4 is
  // passed over and the one at 1 is found, and with 0 none is found.
  table({
      {"strstr", {"abcabc", "bc", 2}, "4"},
      {"strstr", {"abcabc", "bc", 0}, "1"},
      {"strstr", {"abcabc", "bc", 5}, "nil"},
      {"strstr", {"abc", "", 1}, "1"},
      {"strstr", {"abc", "", 3}, "3"},
      {"strstr", {"abc", "", 4}, "nil"},
      {"strstr", {"abc", "c", -1}, "nil"},
      {"strstr", {"abc", "abcd", 0}, "nil"},
      {"strstr", {"a\0b\0c"s, "\0c"s, 0}, "3"},
      {"strstr", {"abc", "b", nullptr}, "nil"},
      {"strstr", {nullptr, "b", 0}, "nil"},
      {"strstr", {"abc", nullptr, 0}, "nil"},
      {"strstri", {"xABcd", "bC", 0}, "2"},
      {"strstri", {"xABcd", "bC", 3}, "nil"},
      {"strstri", {"a\0x"s, "A\0y"s, 0}, "0"},  // a 0 byte ends the comparison
      {"strstri", {"ab", "", 2}, "2"},
      {"strstrrev", {"abcabc", "bc", nullptr}, "4"},
      {"strstrrev", {"abcabc", "bc", 3}, "1"},
      {"strstrrev", {"abcabc", "bc", 0}, "nil"},
      {"strstrrev", {"abcabc", "bc", -1}, "nil"},
      {"strstrrev", {"abc", "", nullptr}, "3"},
      {"strstrrev", {"abc", "abcd", nullptr}, "nil"},
      {"strstrrev", {nullptr, "a", nullptr}, "nil"},
      {"strstrrev", {"abc", nullptr, nullptr}, "nil"},
      {"strstrrevi", {"ABCabc", "BC", nullptr}, "4"},
      {"strstrrevi", {"ABCabc", "bc", 3}, "1"},
  });
}

// Matches do not overlap and are taken left to right, so "aaa" with "aa" gives "b" followed by the
// leftover "a".
TEST_F(StringsTest, Replacing) {
  table({
      {"strreplace", {"aaa", "aa", "b"}, R"("ba")"},
      {"strreplace", {"abab", "b", ""}, R"("aa")"},
      {"strreplace", {"aXa", "a", "yyy"}, R"("yyyXyyy")"},
      {"strreplace", {"a\0a"s, "\0"s, "--"}, R"("a--a")"},
      {"strreplace", {nullptr, "a", "b"}, "nil"},
      {"strreplace", {"a", nullptr, "b"}, "nil"},
      {"strreplace", {"a", "a", nullptr}, "nil"},
      {"strreplacei", {"AbaBxab", "ab", "-"}, R"("--x-")"},
      {"strreplacei", {"aAa", "AA", "b"}, R"("ba")"},
  });
  // More matches than the count keeps positions of: the rest are found again.
  std::string many, want;
  // Every third piece is "aB", which the case-sensitive replace leaves alone. Its 100000 pieces
  // give well over any small number of matches.
  for (int i = 0; i < 100000; i++) many += i % 3 ? "ab" : "aB", want += i % 3 ? "a<>" : "aB";
  EXPECT_EQ(bytes(call("strreplace", {many, "b", "<>"})), want);
  std::string folded;
  for (int i = 0; i < 100000; i++) folded += "a<>";
  // Folding case makes the "aB" pieces match as well, so every piece becomes "a<>".
  EXPECT_EQ(bytes(call("strreplacei", {many, "b", "<>"})), folded);
  // An empty needle, or no occurrence, gives the string itself.
  NativeEntry* replace = nativeLookup("strreplace", vm->program);
  // The three str calls push the haystack, the needle and the replacement in order. vmTop equal to
  // s shows that the native returned its input unchanged.
  for (const char* needle : {"", "zz"}) {
    Value s = str("abc");
    str(needle);
    str("x");
    ASSERT_EQ(replace->function(ctx, vm), OK);
    EXPECT_EQ(vmTop(ctx), s) << "needle '" << needle << "'";
  }
}

// ---- case and numbers --------------------------------------------------------------------------------

TEST_F(StringsTest, CaseAndNumbers) {
  // Only ASCII letters change case: the neighbours @ [ ` { and the bytes \xc9 and \xe9 stay. atoi
  // accepts only a leading minus, with no plus sign and no space. htoi reads "fF9" as 0xff9 = 4089
  // and stops at 'z'. itoa and itoh turn nil into the text "nil", not into nil.
  table({
      {"strlowercase", {"AZaz@[\xc9"}, R"("azaz@[\xc9")"},
      {"struppercase", {"AZaz`{\xe9"}, R"("AZAZ`{\xe9")"},
      {"strlowercase", {nullptr}, "nil"},
      {"atoi", {"-12x"}, "-12"},
      {"atoi", {"+5"}, "0"},
      {"atoi", {" 5"}, "0"},
      {"atoi", {""}, "0"},
      {"atoi", {"-"}, "0"},
      {"atoi", {"4294967298"}, "2"},  // wraps in 32 bits
      {"atoi", {"99999999999999999999"}, "-485490689"},
      {"atoi", {nullptr}, "nil"},
      {"htoi", {"fF9z"}, "4089"},
      {"htoi", {"0x10"}, "0"},
      {"htoi", {"123456789"}, "591751049"},  // 0x23456789: the first digit is shifted out
      {"htoi", {""}, "0"},
      {"htoi", {nullptr}, "nil"},
      {"itoa", {-5}, R"("-5")"},
      {"itoa", {nullptr}, R"("nil")"},
      {"itoh", {-1}, R"("ffffffff")"},
      {"itoh", {255}, R"("ff")"},
      {"itoh", {nullptr}, R"("nil")"},
  });
}

// ---- encodings --------------------------------------------------------------------------------------

TEST_F(StringsTest, FormAndHexEncodings) {
  // strtourl keeps letters, digits and '_', writes a space as '+', and writes everything else as
  // lowercase %xx. urltostr keeps incomplete escapes literally and reads %zz as a zero byte.
  // htobin pads an odd length at the front, so "abc" becomes 0x0a 0xbc.
  table({
      {"strtourl", {"a b/"}, R"("a+b%2f")"},
      {"strtourl", {"Az09_-.\xff"}, R"("Az09_%2d%2e%ff")"},
      {"urltostr", {"a+b%2f"}, R"("a b/")"},
      {"urltostr", {"%4"}, R"("%4")"},
      {"urltostr", {"x%"}, R"("x%")"},
      {"urltostr", {"%zz%41"}, R"("\x00A")"},
      {"urltostr", {"%4A%"}, R"("J%")"},
      {"bintoh", {"\x01\xab"}, R"("01ab")"},
      {"htobin", {"abc"}, R"("\x0a\xbc")"},
      {"htobin", {"ABzz"}, R"("\xab\x00")"},
      {"htobin", {""}, R"("")"},
      {"strtourl", {nullptr}, "nil"},
      {"urltostr", {nullptr}, "nil"},
      {"bintoh", {nullptr}, "nil"},
      {"htobin", {nullptr}, "nil"},
  });
  std::string all;
  for (int c = 0; c < 256; c++) all += char(c);
  // The second native reads the first one's result straight from the stack, so each pair carries
  // all 256 byte values there and back.
  for (auto [there, back] : {std::pair{"strtourl", "urltostr"}, {"bintoh", "htobin"}}) {
    str(all);
    NativeEntry* f = nativeLookup(there, vm->program);
    ASSERT_EQ(f->function(ctx, vm), OK);
    ASSERT_EQ(nativeLookup(back, vm->program)->function(ctx, vm), OK);
    EXPECT_EQ(bytes(vmTop(ctx)), all) << there << " then " << back;
  }
}

// ---- character sets ----------------------------------------------------------------------------------

TEST_F(StringsTest, CharacterSets) {
  // The UTF-16 input is little-endian, so the bytes e9 00 give U+00E9, and € (U+20AC) comes out as
  // the bytes ac 20, shown as "\xac ". For the Latin conversions, the replacement byte is taken
  // from the second argument: both 63 and 0x13f (whose low byte is 0x3f) give '?'.
  table({
      {"U16ToU8", {"\xe9\0\xac\x20"s}, R"("\xc3\xa9\xe2\x82\xac")"},
      {"U16ToU8", {"\x3d\xd8\x00\xde"s}, R"("\xed\xa0\xbd\xed\xb8\x80")"},  // halves one by one
      {"U16ToU8", {"abc"}, "nil"},
      {"U16ToU8", {nullptr}, "nil"},
      {"U8ToLatin", {"\xe2\x82\xac", 63}, R"("?")"},
      {"U8ToLatin", {"a\xc3\xa9\xc4\x80", 0x13f}, R"("a\xe9?")"},
      {"U8ToLatin", {nullptr, 63}, "nil"},
      {"LatinToU8", {"a\xe9"}, R"("a\xc3\xa9")"},
      {"LatinToU8", {nullptr}, "nil"},
      {"LatinToU16", {"a\xe9"}, R"("a\x00\xe9\x00")"},
      {"LatinToU16", {nullptr}, "nil"},
      {"U16ToLatin", {"a\0\xac\x20"s, 63}, R"("a?")"},
      {"U16ToLatin", {"abc", 63}, "nil"},
      {"U16ToLatin", {nullptr, 63}, "nil"},
      {"U8ToU16", {"\xe2\x82\xac\xf0\x9f\x98\x80\x80", 0xfffd}, R"("\xac \xfd\xff\x80\xff")"},
      {"U8ToU16", {nullptr, 63}, "nil"},
  });
}

// ---- words and lines ---------------------------------------------------------------------------------

TEST_F(StringsTest, WordExtraction) {
  table({
      {"wordextr", {"a\\ b \\? \\_\n"}, R"([["a b", nil, ""]])"},
      {"wordextr", {"a b\n\nc"}, R"([["a", "b"], nil, ["c"]])"},
      {"wordextr", {"a\n"}, R"([["a"]])"},
      {"wordextr", {" \t\r\n"}, "[nil]"},
      {"wordextr", {"\\?"}, "[[nil]]"},
      {"wordextr", {"\\?x\\_y"}, R"([[nil, "x_y"]])"},
      {"wordextr", {"\\n\\z\\101\\0659\\$4g\\$41\\q\\\\"}, R"([["\x0a\x00eA9\x04gAq\x5c"]])"},
      {"wordextr", {"\\999"}, R"([["\xe7"]])"},  // low 8 bits
      {"wordextr", {"x\\$ y"}, R"([["x\x00y"]])"},  // the byte after \$ is consumed, a space too
      {"wordextr", {"a\\$"}, R"([["a\x00"]])"},     // and at the very end nothing is
      {"wordextr", {"a\\"}, R"([["a\x5c"]])"},
      {"wordextr", {"a\\\x01"}, R"([["a\x5c\x01"]])"},
      {"wordextr", {"a\\\nb"}, R"([["a\x5c"], ["b"]])"},
      {"wordextr", {""}, "nil"},
      {"wordextr", {nullptr}, "nil"},
  });
}

// A nil line is written as an empty line. Within a line, the words are separated by spaces and the
// line ends with \n.
TEST_F(StringsTest, WordBuildWritesEscapes) {
  Value lines = list({list({str("a b"), NIL, str("")}), NIL, list({str("\\\n\0\t\x7f\x80~"s)})});
  vmPush(ctx, lines);
  ASSERT_EQ(nativeLookup("wordbuild", vm->program)->function(ctx, vm), OK);
  EXPECT_EQ(bytes(vmTop(ctx)), "a\\ b \\? \\_\n\n\\\\\\n\\z\\$09\x7f\\$80~\n");
  EXPECT_EQ(run("wordbuild", {nullptr}), R"("")");
}

// Every byte value, alone and inside longer words, with nil and empty words
// and empty lines, comes back from wordextr as wordbuild was given it.
TEST_F(StringsTest, WordBuildThenExtractGivesEveryByteBack) {
  // The lines cover a list of all 256 single-byte words, a nil line, a line mixing nil, empty,
  // backslash and all bytes, a line of one nil word, and a line of one empty word.
  ListBuilder lines(ctx);
  std::string all;
  for (int c = 0; c < 256; c++) all += char(c);
  {
    StackGuard g(ctx);
    ListBuilder singles(ctx);
    for (int c = 0; c < 256; c++) {
      StackGuard w(ctx);
      singles.append(str(std::string(1, char(c))));
    }
    lines.append(singles.list());
  }
  lines.append(NIL);
  {
    StackGuard g(ctx);
    lines.append(list({str(all), NIL, str(""), str("?" + all + "_"), str("\\"), NIL}));
  }
  lines.append(list({NIL}));
  lines.append(list({str("")}));
  // The rendering is taken before the two natives run. Afterwards vmTop holds wordextr's result of
  // wordbuild's text, which must render the same.
  std::string before = show(lines.list());
  vmPush(ctx, lines.list());
  ASSERT_EQ(nativeLookup("wordbuild", vm->program)->function(ctx, vm), OK);
  ASSERT_EQ(nativeLookup("wordextr", vm->program)->function(ctx, vm), OK);
  EXPECT_EQ(show(vmTop(ctx)), before);
}

// Both \r\n and \n end a line, an empty line between two others is nil, and a trailing newline
// adds a final "".
TEST_F(StringsTest, Lines) {
  table({
      {"lineextr", {"a\nb"}, R"(["a", "b"])"},
      {"lineextr", {"a\r\nb"}, R"(["a", "b"])"},
      {"lineextr", {"a\n\nb"}, R"(["a", nil, "b"])"},
      {"lineextr", {"a\r\n\r\nb"}, R"(["a", nil, "b"])"},
      {"lineextr", {"a\r\rb"}, R"(["a", "b"])"},
      {"lineextr", {"ab\n"}, R"(["ab", ""])"},
      {"lineextr", {"\n"}, R"([nil, ""])"},
      {"lineextr", {"\n\na"}, R"([nil, nil, "a"])"},
      {"lineextr", {""}, "nil"},
      {"lineextr", {nullptr}, "nil"},
      {"linebuild", {nullptr}, "nil"},
  });
  // Each line, including the nil one, is followed by \n, and the zero byte in "b\0" is kept.
  vmPush(ctx, list({str("a"), NIL, str("b\0"s)}));
  ASSERT_EQ(nativeLookup("linebuild", vm->program)->function(ctx, vm), OK);
  EXPECT_EQ(show(vmTop(ctx)), R"("a\x0a\x0ab\x00\x0a")");
}

// Lists built under a collector step at every allocation keep every cell and string.
TEST_F(StringsTest, BuiltListsSurviveCollection) {
  // Every seventh line ends in \r\n\n, which adds nil lines, and every fifth word ends its line
  // with an empty word, so the lists mix strings, nils and nesting.
  std::string text, words;
  for (int i = 0; i < 300; i++) {
    text += "line " + std::to_string(i) + (i % 7 ? "\n" : "\r\n\n");
    words += "w" + std::to_string(i) + (i % 5 ? " \\? " : " \\_\n");
  }
  std::string lines = run("lineextr", {text});
  std::string extracted = run("wordextr", {words});
  std::string bytesList = run("strtolist", {text});
  // The reference renderings were taken before this line, without stress. After it, the same calls
  // must render identically while a collection runs at every allocation.
  vm->gcStress = true;
  EXPECT_EQ(run("lineextr", {text}), lines);
  EXPECT_EQ(run("wordextr", {words}), extracted);
  EXPECT_EQ(run("strtolist", {text}), bytesList);
}

// ---- signature and cipher -----------------------------------------------------------------------------

TEST_F(StringsTest, Signature) {
  // Fixed texts pin down the 16-character form: the empty string gives all zeros.
  EXPECT_EQ(run("strsign", {"abc"}), R"("ft1qssce7m8351gq")");
  EXPECT_EQ(run("strsign", {""}), R"("0000000000000000")");
  EXPECT_EQ(run("strsigni", {""}), "0");
  EXPECT_EQ(run("strsign", {nullptr}), "nil");
  EXPECT_EQ(run("strsigni", {nullptr}), "nil");
  // The integer form holds state bytes 0 and 2 whole: their top six bits are
  // the first and third characters of the text form; bits 8 to 15 are 0.
  for (std::string s : {"abc", "Velta", "\xff\x80\x01 signature"}) {
    // The text form and the integer form are taken from the same input, so the checks below
    // compare two views of one state.
    std::string text = bytes(call("strsign", {s}));
    uint32_t word = uint32_t(intOf(call("strsigni", {s})));
    const std::string digits = "0123456789abcdefghijklmnopqrstuv";
    // Each character is digits[(byte >> 2) & 31]. For example, byte 0xff gives 63 & 31 = 31, which
    // is 'v'.
    EXPECT_EQ(digits[((word & 0xff) >> 2) & 31], text[0]) << s;
    EXPECT_EQ(digits[((word >> 16) >> 2) & 31], text[2]) << s;
    EXPECT_EQ(word & 0xff00, 0u) << s;
  }
  // Each update starts at position 0 again.
  Signature once, pieces;
  // The same four bytes are fed once whole and once as two updates of two bytes. Because each
  // update restarts at position 0, the two texts must differ.
  once.update(reinterpret_cast<const uint8_t*>("abcd"), 4);
  pieces.update(reinterpret_cast<const uint8_t*>("ab"), 2);
  pieces.update(reinterpret_cast<const uint8_t*>("cd"), 2);
  char a[16], b[16];
  once.text(a);
  pieces.text(b);
  EXPECT_NE(std::string(a, 16), std::string(b, 16));
}

// Both natives return a two-slot array holding the text and a chaining value. 257 checks that a
// value above one byte still round-trips.
TEST_F(StringsTest, ChainingCipher) {
  std::string plain = "The chaining cipher \x00\xff round trip"s;
  // Slot 0 is read as a string and slot 1 as an integer, and they are returned as a pair.
  auto parts = [&](Value t) { return std::pair{bytes(arraySlots(vm, t)[0]), intOf(arraySlots(vm, t)[1])}; };
  for (int c : {1, 77, 255, 257}) {
    auto [cipher, d1] = parts(call("strcrypt8", {plain, c, 0x5a}));
    EXPECT_NE(cipher, plain);
    auto [back, d2] = parts(call("struncrypt8", {cipher, c, 0x5a}));
    EXPECT_EQ(back, plain) << "c " << c;
    EXPECT_EQ(d1, d2) << "c " << c;
    // Passing the returned value on continues the chain.
    auto [first, d] = parts(call("strcrypt8", {plain.substr(0, 7), c, 0x5a}));
    // The second call starts from the value the first call returned, so the two halves together
    // must equal the single-call cipher and end on the same value.
    auto [rest, dEnd] = parts(call("strcrypt8", {plain.substr(7), d, 0x5a}));
    EXPECT_EQ(first + rest, cipher);
    EXPECT_EQ(dEnd, d1);
  }
  // An even first value enciphers as the odd one above it, so only deciphering
  // with that odd value gives the text back.
  auto [even, d] = parts(call("strcrypt8", {"xyz", 2, 9}));
  // The even value 2 enciphers exactly as 3 does.
  EXPECT_EQ(parts(call("strcrypt8", {"xyz", 3, 9})).first, even);
  EXPECT_NE(parts(call("struncrypt8", {even, 2, 9})).first[0], 'x');
  EXPECT_EQ(parts(call("struncrypt8", {even, 3, 9})).first, "xyz");
  // With empty input nothing is enciphered, and the returned value is the first value reduced mod
  // 256: 300 gives 44.
  EXPECT_EQ(parts(call("strcrypt8", {"", 300, 1})), std::pair(std::string(), 44)) << "c mod 256 back";
  EXPECT_EQ(run("strcrypt8", {nullptr, 1, 1}), "nil");
  EXPECT_EQ(run("struncrypt8", {nullptr, 1, 1}), "nil");
}

// ---- LZW ----------------------------------------------------------------------------------------------

TEST_F(StringsTest, ZipAndUnzip) {
  // Even the empty input gives two bytes, and the log line records 2 output bytes for 0 input
  // bytes.
  EXPECT_EQ(run("zip", {""}), R"("\x80\x80")");
  EXPECT_NE(errors.text().find("crunching result :2/0\n"), std::string::npos);
  EXPECT_EQ(run("unzip", {"\x80\x80"}), R"("")");
  EXPECT_EQ(run("zip", {nullptr}), "nil");
  EXPECT_EQ(run("unzip", {nullptr}), "nil");
  std::string text;
  // The numbers i * 7919 % 1000 repeat, so the 3000 entries give LZW repeated strings to shrink.
  for (int i = 0; i < 3000; i++) text += std::to_string(i * 7919 % 1000) + " ";
  str(text);
  ASSERT_EQ(nativeLookup("zip", vm->program)->function(ctx, vm), OK);
  // The packed form must be strictly shorter, and unzip, run on it from the stack, must give the
  // text back exactly.
  EXPECT_LT(stringLength(vm, vmTop(ctx)), int(text.size()));
  ASSERT_EQ(nativeLookup("unzip", vm->program)->function(ctx, vm), OK);
  EXPECT_EQ(bytes(vmTop(ctx)), text);
  // A first code of 258 or more is bad format.
  EXPECT_EQ(run("unzip", {"\x81\x00\x00"s}), "nil");
  // The bad-format row logs a diagnostic, and its result is nil.
  EXPECT_NE(errors.text().find("decrunching result : bad format\n"), std::string::npos);
}

// ---- zlib -----------------------------------------------------------------------------------------------

std::string fromHex(const std::string& hex) {
  std::string out;
  // Pairs of hex digits are read in base 16. A lone final digit is ignored because the loop needs
  // i + 1 < size.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += char(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Streams made by Python's zlib module.
const std::string HELLO = fromHex("789ccb48cdc9c95728cf2fca4901001a0b045d");

// The output of deflate is compared byte for byte with zlib's, so any change of level, window or
// strategy shows up here.
TEST_F(StringsTest, DeflateMatchesZlib) {
  std::string fox;
  for (int i = 0; i < 20; i++) fox += "The quick brown fox jumps over the lazy dog. ";
  // zlib.compress(fox): default level, 15-bit window, memory level 8.
  EXPECT_EQ(bytes(call("deflate", {fox})),
            fromHex("789c0bc94855282ccd4cce56482aca2fcf5348cbaf50c82acd2d2856c82f4b2d5228014ae72456552aa4e4a7eb29848c2a1e"
                    "553caa98da8a0147a5431c"));
  // HELLO serves as a reference for deflate here and as valid input for inflate in the next test.
  EXPECT_EQ(bytes(call("deflate", {"hello world"})), HELLO);
  EXPECT_EQ(run("deflate", {nullptr}), "nil");
}

// Refusals cover a cut trailer, cut data, a changed last checksum byte, a stream needing a preset
// dictionary, non-zlib text and empty input, and each of them gives nil.
TEST_F(StringsTest, InflateAcceptsZlibStreamsAndRefusesDamagedOnes) {
  table({
      {"inflate", {HELLO}, R"("hello world")"},
      {"inflate", {HELLO + "xyz"}, R"("hello world")"},  // bytes after the end are ignored
      // a 9-bit window
      {"inflate", {fromHex("18d34b4c4a4e842185f2ccbc94fc7285bcccbc54007168091b")}, R"("abcabcabcabc window nine")"},
      {"inflate", {HELLO.substr(0, HELLO.size() - 1)}, "nil"},  // truncated trailer
      {"inflate", {HELLO.substr(0, 8)}, "nil"},                 // truncated data
      {"inflate", {HELLO.substr(0, HELLO.size() - 1) + "\x5c"}, "nil"},  // wrong checksum
      {"inflate", {fromHex("78bb062c0215cb00110a60120019910449")}, "nil"},  // needs a preset dictionary
      {"inflate", {"not a zlib stream"}, "nil"},
      {"inflate", {""}, "nil"},
      {"inflate", {nullptr}, "nil"},
  });
}

// The diagnostic lines go to the log at level 4, never to standard output.
TEST_F(StringsTest, ZlibDiagnosticsGoToTheLog) {
  // 200000 zero bytes compress well, so inflating them needs several passes over a growing buffer.
  // The log is expected to record one realloc to 32768 and the final 200000 bytes.
  std::string zeros(200000, '\0');
  ::testing::internal::CaptureStdout();
  str(zeros);
  ASSERT_EQ(nativeLookup("deflate", vm->program)->function(ctx, vm), OK);
  ASSERT_EQ(nativeLookup("inflate", vm->program)->function(ctx, vm), OK);
  // deflate's result stays on the stack and is inflated directly from there.
  EXPECT_EQ(bytes(vmTop(ctx)), zeros) << "several passes, the buffer growing";
  EXPECT_EQ(run("inflate", {"damaged"}), "nil");
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  std::string log = errors.text();
  EXPECT_NE(log.find("realloc 32768\n"), std::string::npos);
  EXPECT_NE(log.find("output 200000 bytes\n"), std::string::npos);
  // -3 is zlib's data-error code, which here comes from the text "damaged".
  EXPECT_NE(log.find("error -3\n"), std::string::npos);
  // Masking down to LOG_OUTPUT drops the level-4 lines, so a clean inflate must add nothing to the
  // log.
  logger.mask = LOG_OUTPUT;
  size_t before = errors.text().size();
  EXPECT_EQ(run("inflate", {HELLO}), R"("hello world")");
  EXPECT_EQ(errors.text().size(), before) << "level 4 is masked";
}

TEST_F(StringsTest, InflateStopsAtItsLimit) {
  std::vector<uint8_t> packed, out;
  std::vector<uint8_t> zeros(100000, 0);
  // The fourth argument is an output limit. 1 MiB leaves room for the packed zeros, while 50 bytes
  // does not, so that call reports failure.
  ASSERT_TRUE(strings::deflateBytes(vm, zeros.data(), zeros.size(), 1 << 20, packed));
  EXPECT_FALSE(strings::deflateBytes(vm, zeros.data(), zeros.size(), 50, out)) << "output past the limit";
  // A limit equal to the exact output size of 100000 succeeds, and one byte less fails.
  EXPECT_TRUE(strings::inflateBytes(vm, packed.data(), packed.size(), 100000, out));
  EXPECT_EQ(out, zeros);
  EXPECT_FALSE(strings::inflateBytes(vm, packed.data(), packed.size(), 99999, out));
}

TEST_F(StringsTest, Crc32) {
  auto crc = [&](const Args& args) { return ints(call("crc32", args)); };
  // The CRC comes back as four integers, least significant byte first. The CRC-32 of "abc",
  // 0x352441c2, reads as 194, 65, 36, 53.
  EXPECT_EQ(crc({"abc", "0"}), (std::vector<int>{194, 65, 36, 53}));
  EXPECT_EQ(crc({"abc", ""}), (std::vector<int>{194, 65, 36, 53}));
  // Continued from the CRC of "ab", whose top bit is set.
  EXPECT_EQ(crc({"c", "9e83486d"}), (std::vector<int>{194, 65, 36, 53}));
  // Uppercase hex is accepted, and the text after the eight digits is ignored.
  EXPECT_EQ(crc({"c", "9E83486Dxyz"}), (std::vector<int>{194, 65, 36, 53}));
  EXPECT_EQ(crc({"", "ffffffff"}), (std::vector<int>{255, 255, 255, 255}));
  // zlib.crc32 of 1000 runs of the 256 byte values, whole and in two pieces.
  std::string big;
  for (int i = 0; i < 1000; i++)
    for (int c = 0; c < 256; c++) big += char(c);
  std::vector<int> whole = crc({big, "0"});
  EXPECT_EQ(whole, (std::vector<int>{0x1a, 0xaf, 0x70, 0xfc}));
  std::vector<int> first = crc({big.substr(0, 5000), "0"});
  char hex[16];
  // The first piece's CRC is written most significant byte first, as an eight-digit seed, so the
  // second piece continues from it.
  std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", first[3], first[2], first[1], first[0]);
  // Continuing from the first 5000 bytes must match the CRC of the whole input computed in one
  // call.
  EXPECT_EQ(crc({big.substr(5000), hex}), whole);
  EXPECT_EQ(run("crc32", {nullptr, "0"}), "nil");
  EXPECT_EQ(run("crc32", {"abc", nullptr}), "nil");
}

// ---- the block limit --------------------------------------------------------------------------------

// Results longer than one block holds give nil before anything is allocated
// (no "malloc ... returns null" line).
TEST_F(StringsTest, ResultsPastTheBlockLimitGiveNil) {
  ::testing::internal::CaptureStdout();
  // The same 1 MiB string is appended 1100 times, so the list costs little while concatenating it
  // would need 1100 MiB, which is more than 1 GiB.
  const int32_t mib = 1 << 20;
  Value big = str(std::string(mib, 'a'));
  {
    ListBuilder many(ctx);
    for (int i = 0; i < 1100; i++) many.append(big);
    Value l = many.list();
    for (const char* name : {"strcatlist", "linebuild"}) {
      vmPush(ctx, l);
      ASSERT_EQ(nativeLookup(name, vm->program)->function(ctx, vm), OK);
      EXPECT_EQ(vmTop(ctx), NIL) << name;
    }
    // 260 words of 1 MiB, each byte written as four.
    Value controls = str(std::string(mib, '\x01'));
    // 260 words of 1 MiB, each byte written as four, come to 1040 MiB before separators, which is
    // also more than 1 GiB.
    ListBuilder words(ctx);
    for (int i = 0; i < 260; i++) words.append(controls);
    vmPush(ctx, list({words.list()}));
    ASSERT_EQ(nativeLookup("wordbuild", vm->program)->function(ctx, vm), OK);
    EXPECT_EQ(vmTop(ctx), NIL) << "wordbuild";
  }
  // Replacing each of the 1 Mi 'a' bytes with 1100 'b' bytes would need 1100 MiB.
  vmPush(ctx, big);
  str("a");
  str(std::string(1100, 'b'));
  ASSERT_EQ(nativeLookup("strreplace", vm->program)->function(ctx, vm), OK);
  // Captured standard output must stay empty, showing that no allocation was attempted and failed.
  EXPECT_EQ(vmTop(ctx), NIL) << "strreplace";
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
}

}  // namespace
}  // namespace velta::testing
