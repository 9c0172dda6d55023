/*
 * Table test of server_text_for_message. It removes line breaks and other C0 and C1 control
 * characters, including DEL and NUL, replaces ill-formed UTF-8, keeps other characters such as the
 * no-break space, and cuts the result to 500 characters.
 */
#include "core/server_text.h"

#include <string>

#include <gtest/gtest.h>

namespace pellucor {
namespace {

struct Case {
  std::string name;
  std::string input;
  std::string expected;
};

class ServerTextTest : public ::testing::TestWithParam<Case> {};

TEST_P(ServerTextTest, CleansText) {
  EXPECT_EQ(server_text_for_message(GetParam().input), GetParam().expected);
}

// Only the control bytes are removed, so the "[31m" that follows the escape byte stays. Removal
// comes before the cut: the 300 newlines are dropped first, so all 500 y's remain and only the z
// is cut.
INSTANTIATE_TEST_SUITE_P(
    Texts, ServerTextTest,
    ::testing::Values(
        Case{"plain", "Bad Request", "Bad Request"},
        Case{"line_breaks_removed", "a\r\nINFO forged line\n", "aINFO forged line"},
        Case{"nul_tab_escape_del_removed", std::string("a\0b\tc\x1b[31md\x7f", 12), "abc[31md"},
        Case{"c1_controls_removed", "x\xC2\x85y\xC2\x9Fz", "xyz"},
        Case{"non_breaking_space_kept", "a\xC2\xA0" "b", "a\xC2\xA0" "b"},
        Case{"invalid_utf8_replaced", "a\xFF" "b", "a\xEF\xBF\xBD" "b"},
        Case{"exactly_500_kept", std::string(500, 'x'), std::string(500, 'x')},
        Case{"cut_after_500_ascii", std::string(501, 'x'), std::string(500, 'x')},
        // The limit counts characters, so a multi-byte character is never split.
        Case{"cut_counts_characters",
             [] {
               std::string s;
               // 600 three-byte characters make 1800 bytes. The cut to 500 characters keeps 1500
               // bytes, ending on a whole character.
               for (int i = 0; i < 600; ++i) s += "\xE2\x80\x94";
               return s;
             }(),
             [] {
               std::string s;
               for (int i = 0; i < 500; ++i) s += "\xE2\x80\x94";
               return s;
             }()},
        Case{"removed_controls_do_not_count",
             std::string(300, '\n') + std::string(500, 'y') + "z", std::string(500, 'y')}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace pellucor
