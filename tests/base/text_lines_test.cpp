/*
 * Checks split_lines, which cuts text after each line feed and drops the feed together with at
 * most one carriage return just before it. Also checks the trimming helpers trim_white_space,
 * trim_start_white_space and is_blank. These treat Unicode White_Space characters as blank and
 * leave stray, invalid or truncated UTF-8 bytes untouched.
 */
#include "base/text_lines.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace pellucor {
namespace {

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

class SplitLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLines, CutsAfterEveryLineFeed) {
  // split_lines gives views into the text; they are copied to strings for comparison.
  const auto views = split_lines(GetParam().text);
  EXPECT_EQ(std::vector<std::string>(views.begin(), views.end()), GetParam().lines);
}

// An empty text gives no lines, and a final line feed adds no empty line after it, so "\n" gives
// one empty line. A carriage return stays unless it sits directly before a line feed, so "a\r\r\n"
// keeps one of its two.
INSTANTIATE_TEST_SUITE_P(Table, SplitLines,
                         ::testing::Values(LinesCase{"empty", "", {}}, LinesCase{"crlf_and_lf", "a\r\nb\n", {"a", "b"}},
                                           LinesCase{"trailing_cr_without_lf_stays", "a\r", {"a\r"}},
                                           LinesCase{"last_line_without_lf", "a\nb", {"a", "b"}},
                                           LinesCase{"only_lf", "\n", {""}},
                                           LinesCase{"blank_lines_kept", "\n\r\n\nx", {"", "", "", "x"}},
                                           LinesCase{"inner_cr_stays", "a\rb\n", {"a\rb"}},
                                           LinesCase{"only_one_cr_removed", "a\r\r\n", {"a\r"}},
                                           LinesCase{"lone_cr_line", "\r\n", {""}}),
                         [](const auto& info) { return std::string(info.param.name); });

struct TrimCase {
  const char* name;
  std::string text;
  std::string trimmed;
};

class TrimWhiteSpace : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space(GetParam().text), GetParam().trimmed);
  // Trimming the start alone keeps the end as it was.
  const std::string_view start_trimmed = trim_start_white_space(GetParam().text);
  // start_trimmed must be a suffix of the text that starts with the fully trimmed text. Together
  // these show that trimming the start removes only leading white space and never touches the end.
  EXPECT_EQ(trim_white_space(start_trimmed), GetParam().trimmed);
  EXPECT_TRUE(GetParam().text.ends_with(start_trimmed));
  if (!GetParam().trimmed.empty()) EXPECT_TRUE(start_trimmed.starts_with(GetParam().trimmed));
  // is_blank must agree with trimming to an empty text, including for U+0085 alone.
  EXPECT_EQ(is_blank(GetParam().text), GetParam().trimmed.empty());
}

// A lone \xa0 is a continuation byte, not the two-byte NBSP, so it stays while the spaces around
// it go. The truncated three-byte sequence at the end is kept because only complete characters can
// be white space.
INSTANTIATE_TEST_SUITE_P(Table, TrimWhiteSpace,
                         ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"ascii", " \t\r\n\v\fa b\t ", "a b"},
                                           TrimCase{"nbsp_and_ideographic_space", "\u00a0\u3000x\u2028\u0085", "x"},
                                           TrimCase{"nel_alone_is_blank", "\u0085", ""},
                                           TrimCase{"zero_width_space_is_not_white_space", "\u200b", "\u200b"},
                                           TrimCase{"invalid_byte_is_not_white_space", " \xa0 ", "\xa0"},
                                           TrimCase{"lone_continuation_before_space", "\x85 ", "\x85"},
                                           TrimCase{"truncated_sequence_kept", "a\xe3\x80", "a\xe3\x80"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
