// The pattern rewriter: what each shorthand and boundary becomes, what is copied untouched, and
// the two refusals. The matching meanings themselves are pinned in regex_test.cpp.
#include "pipeline/regex_translate.h"

#include <gtest/gtest.h>

#include <string>

namespace pellucor::pipeline {
namespace {

// kWord is the body of the class that \w becomes: letters, marks, decimal digits and connector
// punctuation. W is that body in brackets, the form used outside a class and in the boundary
// lookarounds.
const std::string kWord = "\\p{Alphabetic}\\p{M}\\p{Nd}\\p{Pc}";
const std::string W = "[" + kWord + "]";

struct TranslateCase {
  const char* name;
  std::string pattern;
  std::string expected;  // the rewritten pattern, or the refusal text when `refused`
  bool refused = false;
};

void PrintTo(const TranslateCase& c, std::ostream* os) { *os << c.name; }

class Translate : public ::testing::TestWithParam<TranslateCase> {};

TEST_P(Translate, RewritesOrRefuses) {
  const auto got = translate(GetParam().pattern);
  if (GetParam().refused) {
    // On an unexpected success the rewritten pattern is printed.
    ASSERT_FALSE(got) << *got;
    EXPECT_EQ(got.error(), GetParam().expected);
  } else {
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, GetParam().expected);
  }
}

// Inside a class, \w is spliced in as bare kWord without its own brackets. A ] right after [ is a
// member, so the \d after it is still inside the class and becomes \p{Nd}.
INSTANTIATE_TEST_SUITE_P(
    Shorthands, Translate,
    ::testing::Values(TranslateCase{"digits", "\\d+\\D", "\\p{Nd}+\\P{Nd}"},
                      TranslateCase{"white_space", "\\s*\\S", "\\p{White_Space}*\\P{White_Space}"},
                      TranslateCase{"word", "\\w+", W + "+"}, TranslateCase{"not_word", "\\W", "[^" + kWord + "]"},
                      TranslateCase{"inside_a_class", "[\\w.\\s\\d-]", "[" + kWord + ".\\p{White_Space}\\p{Nd}-]"},
                      TranslateCase{"leading_bracket_is_a_member", "[]\\d]", "[]\\p{Nd}]"},
                      TranslateCase{"after_option_setting", "(?i)\\d", "(?i)\\p{Nd}"}));

// Text between \Q and \E, escapes that take an argument, and other escapes are copied unchanged;
// only the \d after \E is rewritten.
INSTANTIATE_TEST_SUITE_P(
    Copied, Translate,
    ::testing::Values(TranslateCase{"plain_text", "abc", "abc"},
                      TranslateCase{"quoted_text", "\\Q\\d\\E\\d", "\\Q\\d\\E\\p{Nd}"},
                      TranslateCase{"escapes_with_arguments", "\\p{Lu}\\pL\\x{41}", "\\p{Lu}\\pL\\x{41}"},
                      TranslateCase{"other_escapes", "\\.\\n", "\\.\\n"}, TranslateCase{"empty", "", ""}));

// When the pattern shows a word character on one side, only the other side is tested: before foo,
// the preceding character must not be a word one, and after a space the next one must be. A group
// whose alternatives all end in letters counts as a word side. \B keeps both sides and requires
// them to agree.
INSTANTIATE_TEST_SUITE_P(
    Boundaries, Translate,
    ::testing::Values(
        TranslateCase{"unknown_on_both_sides", "\\b", "(?:(?<=" + W + ")(?!" + W + ")|(?<!" + W + ")(?=" + W + "))"},
        TranslateCase{"word_after", "\\bfoo", "(?<!" + W + ")foo"},
        TranslateCase{"word_before", "foo\\b", "foo(?!" + W + ")"},
        TranslateCase{"non_word_before", " \\b", " (?=" + W + ")"},
        TranslateCase{"ascii_class_before", "[A-Z0-9]\\b", "[A-Z0-9](?!" + W + ")"},
        TranslateCase{"group_of_words_before", "(?:ab|cd)\\b", "(?:ab|cd)(?!" + W + ")"},
        TranslateCase{"not_a_boundary", "a\\Bb", "a(?:(?<=" + W + ")(?=" + W + ")|(?<!" + W + ")(?!" + W + "))b"}));

// These two are refused with fixed texts rather than rewritten.
INSTANTIATE_TEST_SUITE_P(Refusals, Translate,
                         ::testing::Values(TranslateCase{"not_word_inside_a_class", "[\\W]",
                                                         "\\W inside a character class is not supported", true},
                                           TranslateCase{"posix_class", "[[:alpha:]]",
                                                         "POSIX character classes are not supported", true}));

}  // namespace
}  // namespace pellucor::pipeline
