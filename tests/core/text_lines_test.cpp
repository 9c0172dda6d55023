/*
 * Checks split_lines, which splits text at each LF and returns string_views into that text. One CR
 * directly before an LF is dropped together with it. A final LF does not start an empty line, and
 * empty text gives no lines at all.
 */
#include "core/text_lines.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellucor {
namespace {

struct LinesCase {
  const char* name;
  std::string text;
  std::vector<std::string> lines;
};

class SplitLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(SplitLines, GivesTheLinesWithoutTheirEnds) {
  const std::string& text = GetParam().text;
  std::vector<std::string> got;
  for (const auto line : split_lines(std::string_view(text))) got.emplace_back(line);
  EXPECT_EQ(got, GetParam().lines);
}

// A CR that is not followed by an LF stays in its line, even at the end of the text. Of two CRs
// before an LF, only the last one is removed.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitLines,
    ::testing::Values(LinesCase{"empty_text_has_no_lines", "", {}},
                      LinesCase{"crlf_and_lf_ends", "a\r\nb\n", {"a", "b"}},
                      LinesCase{"last_piece_keeps_its_cr", "a\r", {"a\r"}},
                      LinesCase{"final_lf_gives_no_empty_line", "a\n", {"a"}},
                      LinesCase{"blank_lines_stay", "\n\na\n\n", {"", "", "a", ""}},
                      LinesCase{"only_one_cr_is_removed", "a\r\r\nb", {"a\r", "b"}},
                      LinesCase{"cr_inside_a_line_stays", "a\rb\nc", {"a\rb", "c"}},
                      LinesCase{"lone_crlf", "\r\n", {""}},
                      LinesCase{"no_line_end", "abc", {"abc"}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second line must start at offset 3, just after "ab\n", at the same address as in the text.
// So the lines are views and not copies, and the text must outlive them.
TEST(SplitLinesTest, LinesAreViewsIntoTheText) {
  const std::string_view text = "ab\ncd";
  const auto lines = split_lines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].data(), text.data() + 3);
}

}  // namespace
}  // namespace pellucor
