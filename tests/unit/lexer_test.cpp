// Tests of the lexer (tokens, comments, strings, positions, reports) and of readDecimalFloat.
#include "compiler/lexer.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/paths.hpp"
#include "runtime/decimal.hpp"

namespace velta::compiler {
namespace {

// A logger whose error side is kept in memory.
class CapturedLog {
 public:
  // The error stream is replaced by an open_memstream stream, which keeps buffer_ and size_ up to
  // date on each flush, so everything the lexer reports lands in memory. The default mask covers
  // both compiler and resource messages.
  explicit CapturedLog(int mask = LOG_COMPILER | LOG_RESOURCE) {
    log.mask = mask;
    log.errorFile = open_memstream(&buffer_, &size_);
  }
  // fclose must come first: it finishes writing into buffer_, and freeing buffer_ while the stream
  // is still open would leave the stream writing into freed memory.
  ~CapturedLog() {
    fclose(log.errorFile);
    free(buffer_);
  }
  // Returns everything written since construction, not only the newest output. The fflush is
  // needed because open_memstream refreshes buffer_ and size_ only on fflush or fclose.
  std::string text() {
    fflush(log.errorFile);
    return std::string(buffer_, size_);
  }
  // Handed to the lexer by address, so the lexer writes to the memory stream above.
  Logger log;

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
};

// Every token up to the end (capped, so a lexer that never ends fails instead of hanging).
std::vector<std::string> tokensOf(Lexer* lx) {
  std::vector<std::string> out;
  // The token is copied at once. The lexer terminates each token inside its own text and restores
  // the overwritten byte on the next read, so the pointer is only valid until then.
  while (char* token = lexerNext(lx)) {
    out.emplace_back(token);
    // Stops after 1001 tokens, so the test still returns when the lexer keeps producing tokens.
    if (out.size() > 1000) break;
  }
  return out;
}

// Wraps opening, reading every token and closing for tests that only need the token list.
std::vector<std::string> tokensOf(const std::string& source, Logger* log) {
  Lexer* lx = lexerOpenText(source.c_str(), log);
  std::vector<std::string> out = tokensOf(lx);
  lexerClose(lx);
  return out;
}

using Tokens = std::vector<std::string>;

// One source text and the exact tokens it must give, in order.
struct TokenCase {
  const char* source;
  Tokens tokens;
};

TEST(LexerTokens, SourceGivesTokenSequence) {
  // The cases pin down the rules. Symbols are matched longest-first from the left: "-->" gives "-"
  // then "->", and "<=." beats "<=". A number takes at most one dot, including a trailing one:
  // "1.2.3" gives "1.2", ".", "3", and "12.x" gives "12.", "x". A word stops at a dot: "a1.5"
  // gives "a1", ".", "5". Comments nest.
  const TokenCase cases[] = {
      {"", {}},
      {" \t\r\n ", {}},
      {"f(x,y)", {"f", "(", "x", ",", "y", ")"}},
      // words and numbers
      {"a<=.b", {"a", "<=.", "b"}},
      {"x->y", {"x", "->", "y"}},
      {"1.5*.2.", {"1.5", "*.", "2."}},
      {"12.", {"12."}},
      {"1.2.3", {"1.2", ".", "3"}},
      {"x.y", {"x", ".", "y"}},
      {"a1.5", {"a1", ".", "5"}},
      {"3abc _x9", {"3abc", "_x9"}},
      {"12.x", {"12.", "x"}},
      // every multi-byte symbol, apart and run together with its neighbours
      {"&& || :: ^^ ;; -> -. +. *. /. << </ <. >> >. == =. <= >= != <=. >=. !=. /> */",
       {"&&", "||", "::", "^^", ";;", "->", "-.", "+.", "*.", "/.", "<<", "</", "<.", ">>", ">.", "==", "=.",
        "<=", ">=", "!=", "<=.", ">=.", "!=.", "/>", "*/"}},
      {"&|!x", {"&", "|", "!", "x"}},
      {"-->", {"-", "->"}},
      {"<=>", {"<=", ">"}},
      {"<<=", {"<<", "="}},
      {"!==", {"!=", "="}},
      {"=.=", {"=.", "="}},
      {"::::", {"::", "::"}},
      {"<", {"<"}},
      {"a<=", {"a", "<="}},
      {"(+)", {"(", "+", ")"}},
      // strings: the quotes belong to the token, escapes only decide where it ends
      {"\"a\\\"b\"", {"\"a\\\"b\""}},
      {"\"a\\\\\"b", {"\"a\\\\\"", "b"}},
      {"\"ab\"cd", {"\"ab\"", "cd"}},
      {"\"two\nlines\"", {"\"two\nlines\""}},
      {"\"/* // */\"", {"\"/* // */\""}},
      // comments
      {"/* a /* b */ c */ d", {"d"}},
      {"/* \" */ \" */ d", {"d"}},
      {"/* // */\n*/ d", {"d"}},
      {"/*/ x */ y", {"y"}},
      {"a/**/b", {"a", "b"}},
      {"a // x/y */ \"z\nb", {"a", "b"}},
      {"a // comment", {"a"}},
      {"a//", {"a"}},
      {"*/ x", {"*/", "x"}},
      // control bytes and bytes 0x80..0xFF separate tokens
      {"a\x80" "b\xff" "c\x01" "d\x7f", {"a", "b", "c", "d", "\x7f"}},
      {"\xc3\xa9t\xc3\xa9", {"t"}},
  };
  // Each case gets a fresh log, and well-formed input must produce no message at all.
  for (const TokenCase& c : cases) {
    CapturedLog log;
    EXPECT_EQ(tokensOf(c.source, &log.log), c.tokens) << "source: " << c.source;
    EXPECT_EQ(log.text(), "") << "source: " << c.source;
  }
}

// Source that ends inside a string or comment, the tokens read before the null token, and the
// exact error text.
struct ErrorCase {
  const char* source;
  Tokens tokens;  // read before the null token
  const char* messages;
};

TEST(LexerTokens, EndOfTextInsideStringOrComment) {
  const ErrorCase cases[] = {
      {"a \"bc", {"a"}, "uncomplete string reaches EOF\n"},
      {"a \"bc\\\"", {"a"}, "uncomplete string reaches EOF\n"},
      {"a /* b", {"a"}, "unbalanced comment reaches EOF\n"},
      {"/* /* */ b", {}, "unbalanced comment reaches EOF\n"},
      {"/* \"x */", {}, "uncomplete string reaches EOF\nunbalanced comment reaches EOF\n"},
      {"/* // */", {}, "unbalanced comment reaches EOF\n"},
  };
  for (const ErrorCase& c : cases) {
    CapturedLog log;
    Lexer* lx = lexerOpenText(c.source, &log.log);
    EXPECT_EQ(tokensOf(lx), c.tokens) << "source: " << c.source;
    // After the end, lx->token is null as well as the returned value.
    EXPECT_EQ(lx->token, nullptr);
    EXPECT_EQ(log.text(), c.messages) << "source: " << c.source;
    // Further reads stay at the end.
    EXPECT_EQ(lexerNext(lx), nullptr);
    EXPECT_EQ(lexerNext(lx), nullptr);
    lexerClose(lx);
  }
}

TEST(LexerTokens, TokensAreTerminatedInPlaceAndRestored) {
  // A null logger is accepted here.
  Lexer* lx = lexerOpenText("ab+cd", nullptr);
  char* ab = lexerNext(lx);
  EXPECT_EQ(ab, lx->text);
  EXPECT_STREQ(ab, "ab");
  // savedPos and savedChar record the byte that was overwritten by the terminator. Here that is
  // the '+' at offset 2, which comes back before the next token is read.
  EXPECT_EQ(lx->savedPos, 2);
  EXPECT_EQ(lx->savedChar, '+');
  char* plus = lexerNext(lx);
  EXPECT_EQ(plus, lx->text + 2);
  EXPECT_STREQ(plus, "+");
  EXPECT_STREQ(lexerNext(lx), "cd");
  EXPECT_EQ(lexerNext(lx), nullptr);
  // Once the end is reached, the text is whole again and savedPos is -1, meaning no byte is held.
  EXPECT_STREQ(lx->text, "ab+cd");
  EXPECT_EQ(lx->savedPos, -1);
  lexerClose(lx);
}

TEST(LexerTokens, UnreadReturnsTheSameTokenWithoutRescanning) {
  // Unread hands back the same pointer without rescanning, so pos and line stay where the first
  // read left them.
  Lexer* lx = lexerOpenText("foo\nbar", nullptr);
  char* foo = lexerNext(lx);
  int pos = lx->pos, line = lx->line;
  lexerUnread(lx);
  EXPECT_EQ(lexerNext(lx), foo);
  EXPECT_STREQ(foo, "foo");
  EXPECT_EQ(lx->pos, pos);
  EXPECT_EQ(lx->line, line);
  EXPECT_STREQ(lexerNext(lx), "bar");
  // tokLine counts from 0, so "bar" on the second line reports 1.
  EXPECT_EQ(lx->tokLine, 1);
  EXPECT_EQ(lexerNext(lx), nullptr);
  // Unreading at the end keeps the end: the next read is null again.
  lexerUnread(lx);
  EXPECT_EQ(lexerNext(lx), nullptr);
  lexerClose(lx);
}

// A token with its 0-based line and its byte column within that line.
struct Placed {
  std::string token;
  int line;
  int column;
};

// Needed so EXPECT_EQ can compare vectors of Placed.
bool operator==(const Placed& a, const Placed& b) {
  return a.token == b.token && a.line == b.line && a.column == b.column;
}
// Prints as 'tok'@line:column in failure messages.
std::ostream& operator<<(std::ostream& out, const Placed& p) {
  return out << "'" << p.token << "'@" << p.line << ":" << p.column;
}

TEST(LexerPositions, LinesCountAcrossStringsCommentsAndWordEnds) {
  const char* source =
      "alpha\n"
      "\t\"two\n"
      "lines\" b\n"
      "/* c\n"
      "\n"
      " */ d // e\n"
      "-\n"
      "x\n"
      "/* \"a\n"
      "b\" */ y";
  Lexer* lx = lexerOpenText(source, nullptr);
  std::vector<Placed> seen;
  while (char* token = lexerNext(lx)) seen.push_back({token, lx->tokLine, lx->tokStart - lx->tokLineStart});
  std::vector<Placed> expected = {{"alpha", 0, 0}, {"\"two\nlines\"", 1, 1}, {"b", 2, 7}, {"d", 5, 4},
                                  {"-", 6, 0},     {"x", 7, 0},              {"y", 9, 6}};
  EXPECT_EQ(seen, expected);
  EXPECT_EQ(lx->line, 9);
  lexerClose(lx);
}

TEST(LexerExpect, MatchMismatchAndEnd) {
  CapturedLog log;
  Lexer* lx = lexerOpenText("( x yz", &log.log);
  // lexerExpect returns 0 on a match and -5 on a mismatch, logging "Parser : ..." for the
  // mismatch.
  EXPECT_EQ(lexerExpect(lx, "("), 0);
  EXPECT_EQ(lexerExpect(lx, ")"), -5);
  // The failed expect of ")" consumed "x": the next expect meets "yz", and whole tokens are
  // compared, so "y" does not match "yz".
  EXPECT_EQ(lexerExpect(lx, "y"), -5);
  EXPECT_EQ(log.text(), "Parser : ')' expected (found 'x')\nParser : 'y' expected (found 'yz')\n");
  lexerClose(lx);

  CapturedLog log2;
  lx = lexerOpenText("a", &log2.log);
  EXPECT_EQ(lexerExpect(lx, "a"), 0);
  EXPECT_EQ(lexerExpect(lx, ";"), -5);
  // At the end of the text, the found token is shown as EOF.
  EXPECT_EQ(log2.text(), "Parser : ';' expected (found EOF)\n");
  lexerClose(lx);
}

// Source, how many reads come before lexerShowPosition, whether the last token is unread first,
// and the expected report.
struct ReportCase {
  const char* source;
  int reads;      // lexerNext calls before the report
  bool unread;    // give the last token back first
  const char* report;
};

TEST(LexerPositions, ReportShowsLineAndCaret) {
  // The report gives the 1-based line, the line as written, and a caret line. The caret line
  // repeats the tabs and turns every other byte before the token into a space: after "let f = foo
  // bar", the fifth read points under "bar", past two tabs and five spaces. When the end has been
  // reached, the caret points past the last byte ("abc") or at the start of an unfinished string.
  const ReportCase cases[] = {
      // tabs are kept so that the caret lines up under the token
      {"let f =\n\t\tfoo  bar;\n", 5, false, ">line 2 :\n>\t\tfoo  bar;\n>\t\t     ^\n"},
      {"x\n \t y z", 2, true, ">line 2 :\n> \t y z\n> \t ^\n"},
      {"abc", 2, false, ">line 1 :\n>abc\n>   ^\n"},
      {"x \"ab\ncd", 2, false, ">line 1 :\n>x \"ab\n>  ^\n"},
      {"first\nlast", 1, false, ">line 1 :\n>first\n>^\n"},
  };
  for (const ReportCase& c : cases) {
    CapturedLog log;
    Lexer* lx = lexerOpenText(c.source, &log.log);
    for (int i = 0; i < c.reads; i++) lexerNext(lx);
    if (c.unread) lexerUnread(lx);
    // The lexing messages are read off and ignored. The report then goes to its own logger by
    // swapping lx->log, so it is compared alone.
    log.text();  // drop the lexical messages
    CapturedLog report;
    lx->log = &report.log;
    lexerShowPosition(lx);
    EXPECT_EQ(report.text(), c.report) << "source: " << c.source;
    lexerClose(lx);
  }
}

TEST(LexerPositions, ReportLeavesTheTokenUsable) {
  CapturedLog log;
  // The report must not disturb the in-place terminator or the unread state: the same "bc" pointer
  // comes back, and ";" follows it.
  Lexer* lx = lexerOpenText("a bc;", &log.log);
  lexerNext(lx);
  char* bc = lexerNext(lx);
  lexerUnread(lx);
  lexerShowPosition(lx);
  EXPECT_EQ(log.text(), ">line 1 :\n>a bc;\n>  ^\n");
  EXPECT_EQ(lexerNext(lx), bc);
  EXPECT_STREQ(bc, "bc");
  EXPECT_STREQ(lexerNext(lx), ";");
  lexerClose(lx);
}

// Each test gets a fresh directory from mkdtemp. currentDir ends in "/" so that relative names
// given to the lexer resolve inside it.
class LexerFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/velta-lexer-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    paths_.currentDir = dir_ + "/";
  }
  // Removes the directory and everything written into it.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  void write(const std::string& name, const std::string& content) {
    // Binary mode writes the bytes unchanged.
    std::ofstream(dir_ + "/" + name, std::ios::binary) << content;
  }
  std::string dir_;
  PathContext paths_;
};

TEST_F(LexerFile, ReadsRelativeToCurrentDirAndNamesTheFileInReports) {
  write("prog.vlt", "fun main\n\t= 1 ?\n");
  CapturedLog log;
  Lexer* lx = lexerOpenFile(&log.log, paths_, "prog.vlt");
  ASSERT_NE(lx, nullptr);
  // fileName keeps the name as given, not the resolved path.
  EXPECT_STREQ(lx->fileName, "prog.vlt");
  EXPECT_EQ(tokensOf(lx), (Tokens{"fun", "main", "=", "1", "?"}));
  lexerClose(lx);

  lx = lexerOpenFile(&log.log, paths_, "prog.vlt");
  // Four reads (fun, main, =, 1) leave the caret under "1", after the tab and "= ".
  for (int i = 0; i < 4; i++) lexerNext(lx);
  lexerShowPosition(lx);
  EXPECT_EQ(log.text(), ">line 2 in 'prog.vlt' :\n>\t= 1 ?\n>\t  ^\n");
  lexerClose(lx);
}

TEST_F(LexerFile, OpenFailureIsLoggedAtResourceLevel) {
  std::filesystem::create_directory(dir_ + "/folder");
  // Covers a missing file, a directory, and a path that climbs up through many "..".
  for (const char* path : {"missing.vlt", "folder", "../../../../../../../../x.vlt"}) {
    CapturedLog resource(LOG_RESOURCE);
    EXPECT_EQ(lexerOpenFile(&resource.log, paths_, path), nullptr) << path;
    // A directory produces a second line after "cannot open file".
    std::string folder = std::string(path) == "folder" ? "Parser : folder is a directory\n" : "";
    EXPECT_EQ(resource.text(), std::string("Parser : cannot open file ") + path + "\n" + folder);
    // The same failures print nothing under a compiler-only mask, so they are logged at resource
    // level only.
    CapturedLog compiler(LOG_COMPILER);
    EXPECT_EQ(lexerOpenFile(&compiler.log, paths_, path), nullptr) << path;
    EXPECT_EQ(compiler.text(), "");
  }
}

// lexerClose must accept a null lexer.
TEST(LexerClose, AcceptsNone) { lexerClose(nullptr); }

struct DecodeCase {
  const char* literal;
  std::string bytes;
};

// Escapes: "\\$" takes up to two hex digits of either case, and no digit at all gives a zero byte.
// A backslash followed by digits takes up to three decimal digits, kept modulo 256: "\\999" gives
// 999-768=231=0xE7, and "\\1234" gives 123 '{' followed by '4'. "\\n" gives a newline and "\\z" a
// zero byte, while "\\t" and "\\q" give the letter itself. A backslash before a line break drops
// the break and the tabs after it.
TEST(LexerDecodeString, LiteralGivesBytes) {
  using namespace std::string_literals;
  const DecodeCase cases[] = {
      {"\"\"", ""},
      {"\"plain text\"", "plain text"},
      {"\"a\\\"b\"", "a\"b"},
      {"\"a\\\\\"", "a\\"},
      {"\"\\$41\\$4g\\0659\"", "A\x04gA9"},
      {"\"\\$fF\\$Abc\"", "\xff\xab" "c"},
      {"\"\\$\"", "\0"s},
      {"\"\\$x\"", "\0x"s},
      {"\"\\n\\z\\t\\q\"", "\n\0tq"s},
      {"\"\\999\\1234\\7\"", "\xe7" "{4\x07"},
      {"\"line\nbreak\"", "line\nbreak"},
      {"\"a\\\n\t\t b\"", "a b"},
      {"\"a\\\r\n\tb\"", "ab"},
      {"\"\\\xe9\xff\"", "\xe9\xff"},
  };
  for (const DecodeCase& c : cases) {
    Lexer* lx = lexerOpenText(c.literal, nullptr);
    ASSERT_NE(lexerNext(lx), nullptr) << c.literal;
    ByteVector* vec = vecNew();
    // The "junk" placed first must not survive: decoding replaces what the vector held.
    vecAppend(vec, "junk", 4);
    lexerDecodeString(lx, vec);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(vec->data), vec->length), c.bytes) << "literal: " << c.literal;
    vecFree(vec);
    lexerClose(lx);
  }
}

// A token that is not a string, or no token at all, leaves the vector empty.
TEST(LexerDecodeString, NonStringTokenGivesNothing) {
  Lexer* lx = lexerOpenText("name", nullptr);
  lexerNext(lx);
  ByteVector* vec = vecNew();
  vecPushByte(vec, 'x');
  lexerDecodeString(lx, vec);
  EXPECT_EQ(vec->length, 0);
  lexerNext(lx);  // end of text: no current token
  lexerDecodeString(lx, vec);
  EXPECT_EQ(vec->length, 0);
  vecFree(vec);
  lexerClose(lx);
}

// The input text and how many bytes must be consumed.
struct FloatCase {
  std::string text;
  int used;  // bytes readDecimalFloat takes
};

// The value is checked against the C library's correctly rounded reading of
// the same bytes.
TEST(ReadDecimalFloat, MatchesLibraryReadingAndStopsAfterTheNumber) {
  // A dot with no digit after it is not taken ("2." uses 1 byte). An exponent mark with no digits
  // is still consumed ("1e" uses 2). Inputs that are out of range, much longer than a double can
  // hold, or carry huge exponents must still stop exactly after the number.
  const FloatCase cases[] = {
      {"0", 1},
      {"12.5", 4},
      {"-3.25;", 5},
      {"+7", 2},
      {"007.125", 7},
      {"0.1", 3},
      {"3.14159265358979", 16},
      {"2.", 1},
      {".5", 2},
      {"-.5e1", 5},
      {"1e10", 4},
      {"1.5E-3", 6},
      {"2.5e+2x", 6},
      {"1.2.3", 3},
      {"3.4028235e38", 12},
      {"1e39", 4},
      {"-1e39", 5},
      {"1e-46", 5},
      {"1.17549435e-38", 14},
      {"123456789012345678901234567890", 30},
      {"0.000000000000000000000000000001", 32},
      {"1e", 2},
      {"-", 1},
      {"abc", 0},
      {"", 0},
      {"0e999", 5},
      {"-0e999999", 9},
      {"1e9999999999999999999999999", 27},
      {"-1e-9999999999999999999999999", 29},
      // more digits than any double holds
      {"1" + std::string(400, '0') + "e-400", 406},
      {"0." + std::string(400, '0') + "1e401", 407},
      {"1." + std::string(5000, '0'), 5002},
      {"1" + std::string(5000, '0') + "e-4990", 5007},
  };
  for (const FloatCase& c : cases) {
    const char* end = nullptr;
    float value = readDecimalFloat(c.text.c_str(), &end);
    EXPECT_EQ(end - c.text.c_str(), c.used) << c.text;
    // The expected value comes from strtod on only the consumed prefix, so trailing bytes such as
    // ";" or "x" cannot affect it.
    float expected = static_cast<float>(std::strtod(c.text.substr(0, c.used).c_str(), nullptr));
    EXPECT_EQ(value, expected) << c.text;
  }
  // A null end pointer is accepted.
  EXPECT_EQ(readDecimalFloat("42", nullptr), 42.0f);
  // The sign of a negative zero is kept.
  EXPECT_TRUE(std::signbit(readDecimalFloat("-0.0", nullptr)));
}

}  // namespace
}  // namespace velta::compiler
