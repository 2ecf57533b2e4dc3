// Command lines split into arguments as the Windows C runtime splits them.
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace velta::platform {
namespace {

// The name becomes part of the generated test name, so it holds only letters, digits and
// underscores.
struct SplitCase {
  const char* name;
  const char* line;
  std::vector<std::string> words;
};

class SplitTest : public testing::TestWithParam<SplitCase> {};

TEST_P(SplitTest, Words) { EXPECT_EQ(splitCommandLine(GetParam().line), GetParam().words); }

// Backslashes are literal unless they precede a quote: 2n of them give n and the quote toggles
// quoting, 2n + 1 give n and a literal quote; inside quotes a doubled quote gives one quote, and
// in the first word a backslash never escapes, so a\"b c there stays one word.
const SplitCase CASES[] = {
    {"empty", "", {}},
    {"blank", " \t ", {}},
    {"plain", "echo a  b\tc", {"echo", "a", "b", "c"}},
    {"no_shell", "echo a; echo b", {"echo", "a;", "echo", "b"}},
    {"quoted_spaces", "p \"two words\" x", {"p", "two words", "x"}},
    {"quote_inside_word", "p ab\"c d\"e", {"p", "abc de"}},
    {"empty_quoted", "p \"\" x", {"p", "", "x"}},
    {"escaped_quote", "p a\\\"b", {"p", "a\"b"}},
    {"even_backslashes_then_quote", "p a\\\\\"b c\"", {"p", "a\\b c"}},
    {"odd_backslashes_then_quote", "p a\\\\\\\"b", {"p", "a\\\"b"}},
    {"backslashes_alone", "p c:\\dir\\ \\\\server", {"p", "c:\\dir\\", "\\\\server"}},
    {"doubled_quote_in_quotes", "p \"a \"\"b\"\" c\"", {"p", "a \"b\" c"}},
    {"unclosed_quote", "p \"a b", {"p", "a b"}},
    {"program_name_quoted", "\"C:\\Program Files\\x\" y", {"C:\\Program Files\\x", "y"}},
    {"program_name_backslash_quote", "a\\\"b c", {"a\\b c"}},
    {"leading_blanks", "  p q", {"p", "q"}},
};

// The lambda names each instance after its case.
INSTANTIATE_TEST_SUITE_P(Cases, SplitTest, testing::ValuesIn(CASES),
                         [](const testing::TestParamInfo<SplitCase>& info) { return info.param.name; });

}  // namespace
}  // namespace velta::platform
