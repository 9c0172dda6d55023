/*
 * Checks sanitize_server_text. It drops control characters, C1 ones included, replaces invalid
 * UTF-8 with U+FFFD, and keeps at most 500 code points, counted after controls are removed.
 */
#include "base/server_text.h"

#include <gtest/gtest.h>

namespace pellucor {
namespace {

struct Case {
  const char* name;
  std::string input;
  std::string expected;
};

class SanitizeServerText : public ::testing::TestWithParam<Case> {};

TEST_P(SanitizeServerText, RemovesControlsRepairsUtf8AndCuts) {
  EXPECT_EQ(sanitize_server_text(GetParam().input), GetParam().expected);
}

// The C1 case removes U+0085 but keeps U+00A0 and é. Keeping 500 of 501 two-byte é characters
// (1000 bytes) shows the cut counts code points, not bytes. The 100 leading \x01 bytes do not
// count toward the 500, so the final z is cut.
INSTANTIATE_TEST_SUITE_P(
    Texts, SanitizeServerText,
    ::testing::Values(
        Case{"plain", "[AUTHENTICATIONFAILED] Authentication failed.", "[AUTHENTICATIONFAILED] Authentication failed."},
        Case{"line_breaks_and_escape", "a\r\nINFO fake\x1b[31m\x7f", "aINFO fake[31m"},
        Case{"c1_control_removed_but_latin1_kept", "x\xc2\x85y\xc2\xa0z\xc3\xa9", "xy\xc2\xa0z\xc3\xa9"},
        Case{"invalid_utf8_replaced",
             "a\xff"
             "b",
             "a\xef\xbf\xbd"
             "b"},
        Case{"cut_at_500_ascii", std::string(600, 'x'), std::string(500, 'x')},
        Case{"cut_counts_code_points",
             [] {
               std::string s;
               for (int i = 0; i < 501; ++i) s += "\xc3\xa9";
               return s;
             }(),
             [] {
               std::string s;
               for (int i = 0; i < 500; ++i) s += "\xc3\xa9";
               return s;
             }()},
        Case{"controls_do_not_count", std::string(100, '\x01') + std::string(500, 'y') + "z", std::string(500, 'y')}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
