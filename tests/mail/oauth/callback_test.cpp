/*
 * Tests the loopback OAuth callback helpers: url_decode for percent and plus decoding,
 * parse_callback_request for reading code, state and error from the first request line, and
 * callback_reply for the exact HTTP response sent back to the browser. Each table case has a
 * PrintTo overload that prints only its name, so a failure names the case instead of dumping the
 * struct.
 */
#include "mail/oauth/callback.h"

#include <string>

#include <gtest/gtest.h>

namespace pellucor::mail::oauth {
namespace {

struct DecodeCase {
  std::string name;
  std::string raw;
  std::string expected;
};

void PrintTo(const DecodeCase& c, std::ostream* os) { *os << c.name; }

class UrlDecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(UrlDecodeTest, Decodes) { EXPECT_EQ(url_decode(GetParam().raw), GetParam().expected); }

// Percent escapes decode in either hex case and plus becomes a space, while %2B gives a literal
// plus. An escape missing one or both hex digits, or cut off at the end, is kept as written; %25%
// gives an escaped % followed by a literal one. The decoded bytes are then read as UTF-8, so a
// lone FF byte becomes U+FFFD, the bytes EF BF BD.
INSTANTIATE_TEST_SUITE_P(
    Values, UrlDecodeTest,
    ::testing::Values(DecodeCase{"slash_escape", "4%2F0Ab", "4/0Ab"}, DecodeCase{"plus_is_space", "a+b", "a b"},
                      DecodeCase{"escaped_plus_stays_plus", "a%2Bb", "a+b"},
                      DecodeCase{"lowercase_hex", "%2f%e2%80%94", "/\xE2\x80\x94"},
                      DecodeCase{"broken_escape_kept", "x%zzy", "x%zzy"}, DecodeCase{"half_hex_kept", "%4g", "%4g"},
                      DecodeCase{"percent_at_end", "abc%", "abc%"}, DecodeCase{"one_digit_at_end", "abc%4", "abc%4"},
                      DecodeCase{"escape_then_literal_percent", "%25%", "%%"},
                      DecodeCase{"decoded_bytes_read_as_utf8", "caf%C3%A9", "caf\xC3\xA9"},
                      DecodeCase{"invalid_utf8_replaced", "%FFa",
                                 "\xEF\xBF\xBD"
                                 "a"},
                      DecodeCase{"empty", "", ""}),
    [](const auto& info) { return info.param.name; });

// An unset optional means the key must be absent from the query; an empty string means the key is
// present with no value.
struct ParseCase {
  std::string name;
  std::string request;
  std::optional<std::string> code;
  std::optional<std::string> state;
  std::optional<std::string> error;
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class CallbackParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(CallbackParseTest, ReadsParameters) {
  const ParseCase& c = GetParam();
  Result<CallbackParams> params = parse_callback_request(c.request);
  ASSERT_TRUE(params) << params.error().message;
  // All three fields are compared at once, so each must match in presence as well as in value.
  EXPECT_EQ(*params, (CallbackParams{c.code, c.state, c.error}));
}

// Only the second word of the first line is read. The query runs from its first '?' up to any
// further '?'. Keys must match exactly and are not decoded, values split at the first '=', and the
// last occurrence of a key wins. Words may be separated by runs of tabs, spaces and Unicode spaces
// such as U+00A0 and U+3000, and the line needs no line end.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallbackParseTest,
    ::testing::Values(
        ParseCase{"usual", "GET /?code=4%2F0Ab&state=xyz HTTP/1.1\r\nHost: localhost\r\n\r\n", "4/0Ab", "xyz",
                  std::nullopt},
        ParseCase{"any_method_and_path", "POST /favicon.ico?state=s&code=c HTTP/1.0\r\n", "c", "s", std::nullopt},
        ParseCase{"second_question_mark_ends_query", "GET /?code=a?x&state=s HTTP/1.1\r\n", "a", std::nullopt,
                  std::nullopt},
        ParseCase{"last_occurrence_wins", "GET /?code=1&code=2&state=a&state=b HTTP/1.1\r\n", "2", "b", std::nullopt},
        ParseCase{"keys_are_case_sensitive", "GET /?Code=1&STATE=2&Error=3 HTTP/1.1\r\n", std::nullopt, std::nullopt,
                  std::nullopt},
        ParseCase{"keys_are_not_decoded", "GET /?co%64e=1 HTTP/1.1\r\n", std::nullopt, std::nullopt, std::nullopt},
        ParseCase{"key_without_value", "GET /?code&state= HTTP/1.1\r\n", "", "", std::nullopt},
        ParseCase{"value_split_at_first_equals", "GET /?code=a=b HTTP/1.1\r\n", "a=b", std::nullopt, std::nullopt},
        ParseCase{"error_decoded", "GET /?error=access_denied&state=s HTTP/1.1\r\n", std::nullopt, "s",
                  "access_denied"},
        ParseCase{"runs_of_unicode_white_space", "GET\t \xC2\xA0\xE3\x80\x80/?code=c HTTP/1.1\n", "c", std::nullopt,
                  std::nullopt},
        ParseCase{"line_without_end", "GET /?state=s", std::nullopt, "s", std::nullopt},
        ParseCase{"empty_query", "GET /? HTTP/1.1\r\n", std::nullopt, std::nullopt, std::nullopt},
        ParseCase{"only_first_line_counts", "GET /? HTTP/1.1\r\nX: /?code=c\r\n", std::nullopt, std::nullopt,
                  std::nullopt}),
    [](const auto& info) { return info.param.name; });

struct RefusedCase {
  std::string name;
  std::string request;
  std::string expected;
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class CallbackRefusedTest : public ::testing::TestWithParam<RefusedCase> {};

TEST_P(CallbackRefusedTest, FailsWithText) {
  Result<CallbackParams> params = parse_callback_request(GetParam().request);
  ASSERT_FALSE(params);
  // Every refusal carries ErrorKind::OAuth as well as its fixed message.
  EXPECT_EQ(params.error().kind, ErrorKind::OAuth);
  EXPECT_EQ(params.error().message, GetParam().expected);
}

// A blank first line is refused even when a valid request follows it. A second word without '?'
// counts as having no query, even when the third word holds one.
INSTANTIATE_TEST_SUITE_P(
    Requests, CallbackRefusedTest,
    ::testing::Values(RefusedCase{"empty", "", "Empty callback request"},
                      RefusedCase{"blank_first_line", "\r\nGET /?code=c HTTP/1.1\r\n", "Invalid callback request"},
                      RefusedCase{"one_word", "GET\r\n", "Invalid callback request"},
                      RefusedCase{"only_white_space", " \t ", "Invalid callback request"},
                      RefusedCase{"no_question_mark", "GET /favicon.ico HTTP/1.1\r\n", "No query params in callback"},
                      RefusedCase{"query_in_third_word", "GET / HTTP/1.1?code=c\r\n", "No query params in callback"}),
    [](const auto& info) { return info.param.name; });

TEST(CallbackReplyTest, PagesAreExact) {
  const std::string success =
      "<html><body><h1>Authentication Successful</h1><p>You can close this window and return to "
      "Pellucor.</p></body></html>";
  const std::string failure =
      "<html><body><h1>Authentication Failed</h1><p>You can close this window.</p></body></html>";
  // Both pages are sent with status 200 and Connection: close; only the page differs, and
  // Content-Length is that page's byte length.
  EXPECT_EQ(callback_reply(CallbackPage::Success),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(success.size()) +
                "\r\nConnection: close\r\n\r\n" + success);
  EXPECT_EQ(callback_reply(CallbackPage::Failure),
            "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(failure.size()) +
                "\r\nConnection: close\r\n\r\n" + failure);
}

}  // namespace
}  // namespace pellucor::mail::oauth
