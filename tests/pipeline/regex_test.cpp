/*
 * Pins the matching meanings of the pipeline's Regex wrapper with table tests: case folding,
 * leftmost-first search without overlaps, multi-line anchors, Unicode classes and word boundaries,
 * all given as byte offsets into UTF-8 text. Each case compiles its pattern with Regex::compile
 * and collects the find_all spans, so any change to the pattern rewriter or the engine shows up as
 * a different span list. Further tests cover how capture groups are reported, literal replacement,
 * ill-formed input, compile errors and escape_literal. A last block checks the boundary rewrite
 * against a spelt-out two-sided form over a fixed set of texts.
 */
#include "pipeline/regex.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellucor::pipeline {
namespace {

struct MatchCase {
  const char* name;
  std::string pattern;
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> matches;  // byte offsets
};

// gtest prints a failing parameter through PrintTo, and only the case name is printed, the same
// name that labels the test.
void PrintTo(const MatchCase& c, std::ostream* os) { *os << c.name; }

class RegexSemantics : public ::testing::TestWithParam<MatchCase> {};

TEST_P(RegexSemantics, FindsEveryMatchAtItsByteOffsets) {
  auto re = Regex::compile(GetParam().pattern);
  ASSERT_TRUE(re.has_value()) << re.error();
  std::vector<std::pair<std::size_t, std::size_t>> got;
  // Only start and end are compared; the participation flag seen in the capture test is dropped
  // here.
  for (const MatchSpan& m : re->find_all(GetParam().text)) got.emplace_back(m.start, m.end);
  EXPECT_EQ(got, GetParam().matches);
}

// Offsets count UTF-8 bytes, so the Kelvin sign spans {0, 3} and the long s spans {0, 2}. Under
// (?i) a range such as [A-Z] folds too. The dotted and dotless i letters fold to plain i in
// neither direction.
INSTANTIATE_TEST_SUITE_P(
    CaseFolding, RegexSemantics,
    ::testing::Values(
        MatchCase{"ranges_fold_under_i", "(?i)[A-Z][a-z]+", "smith SMITH Smith", {{0, 5}, {6, 11}, {12, 17}}},
        MatchCase{"no_flag_is_case_sensitive", "[A-Z][a-z]+", "smith SMITH Smith", {{12, 17}}},
        MatchCase{"k_matches_kelvin_sign", "(?i)k", "\u212A", {{0, 3}}},
        MatchCase{"range_matches_kelvin_sign", "(?i)[a-z]", "\u212A", {{0, 3}}},
        MatchCase{"long_s_folds_to_s", "(?i)s", "\u017F", {{0, 2}}},
        MatchCase{"capital_i_not_dotless_i", "(?i)I", "\u0131", {}},
        MatchCase{"dotless_i_not_capital_i", "(?i)\u0131", "I", {}},
        MatchCase{"small_i_not_dotted_capital_i", "(?i)[a-z]", "\u0130", {}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    Searching, RegexSemantics,
    ::testing::Values(
        MatchCase{"mrs_after_failed_mr", "\\b(?:Dr|Mr|Mrs|Ms)\\.?\\s+[A-Z][a-zA-Z]+", "Mrs Smith", {{0, 9}}},
        MatchCase{"leftmost_first_alternation", "a|ab", "ab", {{0, 1}}},
        MatchCase{"matches_do_not_overlap", "aba", "ababa", {{0, 3}}},
        MatchCase{"empty_matches_step_over_characters", "x*", "a\u00E9", {{0, 0}, {1, 1}, {3, 3}}},
        MatchCase{"empty_text_no_match", "a", "", {}},
        MatchCase{
            "byte_offsets_after_non_ascii", "[a-z]+@[a-z]+\\.[a-z]{2,}", "Gr\u00FC\u00DFe an jo@ex.com", {{11, 20}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A caret matches only after an LF: in ab\nab\r\nab the lines start at 0, 3 and 7, and it also
// matches at 2, the end of a\n. A CR is an ordinary character. So in a\r\na the first a is
// followed by CR rather than a line end, and only 3..4 matches $.
INSTANTIATE_TEST_SUITE_P(
    Lines, RegexSemantics,
    ::testing::Values(MatchCase{"caret_after_every_lf", "(?m)^ab", "ab\nab\r\nab", {{0, 2}, {3, 5}, {7, 9}}},
                      MatchCase{"caret_after_final_lf", "(?m)^", "a\n", {{0, 0}, {2, 2}}},
                      MatchCase{"caret_only_at_start_without_m", "^ab", "ab\nab", {{0, 2}}},
                      MatchCase{"cr_is_ordinary_before_dollar", "(?m)a$", "a\r\na", {{3, 4}}},
                      MatchCase{"dollar_before_every_lf", "(?m)a$", "a\na\n", {{0, 1}, {2, 3}}},
                      MatchCase{"white_space_crosses_lines", "a\\s+b", "a \r\n b", {{0, 6}}}),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    UnicodeClasses, RegexSemantics,
    ::testing::Values(MatchCase{"digit_is_any_decimal_digit", "\\d+", "x\u0663\u0664\u0665", {{1, 7}}},
                      MatchCase{"digit_is_not_superscript", "\\d", "\u00B2", {}},
                      MatchCase{"space_includes_next_line", "\\s", "a\u0085b", {{1, 3}}},
                      MatchCase{"space_excludes_mongolian_separator", "\\s", "\u180E", {}},
                      MatchCase{"space_in_class", "[-.\\s]", "\u3000", {{0, 3}}},
                      MatchCase{"non_space", "\\S+", "ab\u00A0cd", {{0, 2}, {4, 6}}},
                      MatchCase{"word_includes_combining_mark", "\\w+", "e\u0301\u00B2", {{0, 3}}},
                      MatchCase{"no_boundary_before_combining_mark", "\\bcafe\\b", "cafe\u0301", {}},
                      MatchCase{"boundary_before_full_stop", "\\bcafe\\b", "cafe.", {{0, 4}}},
                      MatchCase{"boundary_before_superscript", "x\\b", "x\u00B2", {{0, 1}}},
                      MatchCase{"boundary_after_group", "(?:ab|cd)\\b", "abx cd", {{4, 6}}},
                      MatchCase{"boundary_at_text_ends", "\\b\\d{2}\\b", "12", {{0, 2}}},
                      MatchCase{"boundary_needs_a_word_side", "\\b-\\b", "a-b - c", {{1, 2}}},
                      MatchCase{"boundary_after_optional_item", "a?\\bb", "ab b", {{3, 4}}},
                      MatchCase{"boundary_after_counted_class", "[0-9]{3}\\b", "1234 567", {{1, 4}, {5, 8}}},
                      MatchCase{"boundary_after_zero_count", "x[0-9]{0,2}\\b", "x1a x", {{4, 5}}},
                      MatchCase{"boundary_with_connector", "\\ba\\b", "a\u203Fb a", {{6, 7}}},
                      MatchCase{"not_boundary", "a\\B", "ab a", {{0, 1}}},
                      MatchCase{"property_escape_kept", "\\p{Lu}\\b", "Ab A", {{3, 4}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(RegexTest, CaptureGroupsReportWhetherTheyTookPart) {
  auto re = Regex::compile("a(b)?(c)");
  ASSERT_TRUE(re.has_value());
  // The count leaves out group 0, so each match below reports 2 + 1 = 3 spans.
  EXPECT_EQ(re->capture_count(), 2u);
  std::vector<std::vector<MatchSpan>> seen;
  re->for_each_match("ac abc", [&](std::span<const MatchSpan> g) { seen.emplace_back(g.begin(), g.end()); });
  ASSERT_EQ(seen.size(), 2u);
  // Group 0 comes first. A group that took no part, such as (b) in ac, is reported as {0, 0,
  // false}, so callers must check the flag rather than the offsets.
  EXPECT_EQ(seen[0], (std::vector<MatchSpan>{{0, 2, true}, {0, 0, false}, {1, 2, true}}));
  EXPECT_EQ(seen[1], (std::vector<MatchSpan>{{3, 6, true}, {4, 5, true}, {5, 6, true}}));
}

TEST(RegexTest, ReplaceAllTakesTheReplacementLiterally) {
  auto re = Regex::compile("\\d+");
  ASSERT_TRUE(re.has_value());
  // In C++ the replacement is $0 followed by one backslash, and neither is read as a group
  // reference or an escape. So each digit run becomes those three characters.
  EXPECT_EQ(re->replace_all("a1b22c", "$0\\"), "a$0\\b$0\\c");
  EXPECT_EQ(re->replace_all("", "x"), "");
}

TEST(RegexTest, IllFormedTextHasNoMatch) {
  auto re = Regex::compile("a");
  ASSERT_TRUE(re.has_value());
  // One 0xFF byte makes the whole text ill-formed UTF-8. No match is then found anywhere, not even
  // the well-formed a before it, and replace_all returns such text unchanged.
  EXPECT_TRUE(re->find_all("a\xFF"
                           "a")
                  .empty());
  EXPECT_EQ(re->replace_all("a\xFF", "b"), "a\xFF");
}

struct ErrorCase {
  const char* name;
  std::string pattern;
  std::string error;
};

class RegexErrors : public ::testing::TestWithParam<ErrorCase> {};

// Unbalanced parentheses or brackets get the engine's text, while \W in a class and POSIX classes
// get the rewriter's, and compile passes either through as it is.
TEST_P(RegexErrors, GiveTheEngineOrRewriterText) {
  auto re = Regex::compile(GetParam().pattern);
  ASSERT_FALSE(re.has_value());
  EXPECT_EQ(re.error(), GetParam().error);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RegexErrors,
    ::testing::Values(ErrorCase{"open_group", "(a", "missing closing parenthesis"},
                      ErrorCase{"open_class", "[a", "missing terminating ] for character class"},
                      ErrorCase{"negated_word_in_class", "[\\W]", "\\W inside a character class is not supported"},
                      ErrorCase{"posix_class", "[[:alpha:]]", "POSIX character classes are not supported"}),
    [](const auto& info) { return std::string(info.param.name); });

struct EscapeCase {
  const char* name;
  std::string literal;
  std::string other;  // a text the escaped pattern must not match
};

class EscapeLiteral : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeLiteral, MatchesExactlyTheText) {
  auto re = Regex::compile(escape_literal(GetParam().literal));
  ASSERT_TRUE(re.has_value()) << re.error();
  const auto found = re->find_all(GetParam().literal);
  ASSERT_EQ(found.size(), 1u);
  // The single match spans the whole literal, so no metacharacter, quote marker, NUL or newline
  // was left active.
  EXPECT_EQ(found[0].end - found[0].start, GetParam().literal.size());
  EXPECT_TRUE(re->find_all(GetParam().other).empty());
}

// control_and_nul is built with an explicit length of 3 because a C string would end at the NUL.
// Each other text is close to its literal, so a pattern left partly active would match it.
INSTANTIATE_TEST_SUITE_P(Table, EscapeLiteral,
                         ::testing::Values(EscapeCase{"metacharacters", "a.b*(c)+[d]{2}|^$?\\", "axb"},
                                           EscapeCase{"quote_markers", "\\Qx\\E", "x"},
                                           EscapeCase{"control_and_nul", std::string("a\0\n", 3), "a"},
                                           EscapeCase{"non_ascii", "J\u00F6rg \u00C5s", "Jorg As"},
                                           EscapeCase{"hash_and_space", "# x", "#x"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::pipeline

namespace pellucor::pipeline {
namespace {

// Word boundaries are rewritten with what the pattern says about the neighbouring characters;
// the plain two-sided form, spelt out with \w, is the reference they must agree with.
std::string spelt_out_boundaries(const std::string& pattern) {
  std::string out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    // A backslash and the character after it are copied as one unit, so an escaped backslash
    // followed by b is not taken for a boundary. A lone trailing backslash fails the bound check
    // and is copied as a plain character.
    if (pattern[i] == '\\' && i + 1 < pattern.size()) {
      // Only \b is spelt out. \B and the \w inside the replacement still go through the rewriter
      // when the reference is compiled.
      if (pattern[i + 1] == 'b') {
        out += "(?:(?<=\\w)(?!\\w)|(?<!\\w)(?=\\w))";
      } else {
        out += pattern.substr(i, 2);
      }
      ++i;
    } else {
      out += pattern[i];
    }
  }
  return out;
}

class BoundaryRewrite : public ::testing::TestWithParam<const char*> {};

TEST_P(BoundaryRewrite, AgreesWithTheTwoSidedForm) {
  const std::string pattern = GetParam();
  auto fast = Regex::compile(pattern);
  // fast is the pattern as written, whose boundaries the rewriter narrows by looking at the
  // neighbouring pattern items. reference spells every \b out in the two-sided form, which needs
  // no such reasoning, and both must give the same spans on every text.
  auto reference = Regex::compile(spelt_out_boundaries(pattern));
  ASSERT_TRUE(fast.has_value()) << fast.error();
  ASSERT_TRUE(reference.has_value()) << reference.error();
  // The texts mix hyphens, dots, digits, underscores, combining marks, accented letters,
  // superscripts and an empty text. That tries each boundary beside word and non-word characters
  // on both sides.
  const char* texts[] = {"ab-c ab -c x-ab-cx",
                         "a.b 12.5 .5 5. x",
                         "ab_cd ab cd\u0301 \u00E9ab ab\u00B2",
                         "Dr. Smith Mr Mrs. Ms",
                         "4111 1111 1111 1111 41111111111111112",
                         "1.2.3.4 01.02.003.4",
                         "",
                         "- -- a- -a aa",
                         "Yard Yard. St. St Street"};
  for (const char* text : texts) {
    EXPECT_EQ(fast->find_all(text), reference->find_all(text)) << pattern << " on " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, BoundaryRewrite,
    ::testing::Values("\\bab\\b", "\\b-c", "-\\b", "\\b(?:ab|-c)", "(?:ab|-c)\\b", "(?:ab|cd)?\\bx", "\\b(?:a|)\\w",
                      "(?:a|)\\b", "\\b(?:x?-|y)", "x?\\b-", "(a|b)*\\bc", "\\b(?=a)\\w+", "(?=a)\\b", "(?<=a)\\b.",
                      "(?i)\\bAB\\b", "\\b[0-9]{0,2}\\.", "[0-9]{1,4}\\b", "\\b(?:Dr|Mr|Mrs|Ms)\\.?\\s+\\b",
                      "(?:St\\.?|Street|Yard)\\b", "\\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\\.){3}[0-9]+\\b",
                      "\\b(?:4[0-9]{3}|5[1-5][0-9]{2})[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\\b", "(?:\\.|a)\\b",
                      "\\b(?:(?:a)|(?:-))", "(?#note)\\bab", "(?:a\\b|-)\\b", "\\b\\b-", "a|\\b-"),
    [](const auto& info) { return "pattern_" + std::to_string(info.index); });

}  // namespace
}  // namespace pellucor::pipeline
