/*
 * Checks the IMAP response parser by feeding wire text to ResponseParser::next and comparing each
 * outcome with an expected value, either a Response or the exact error message. parse_in_steps
 * drives the incremental interface: it hands the parser successive slices of one wire string. The
 * table cases run at three piece sizes, so a result may not depend on where the bytes are cut.
 * Separate tests cover several responses in one buffer, the line and literal limits from
 * ParserLimits, a single allocation for a literal, the failed state after an error, and to_quoted,
 * which quotes an argument or refuses it.
 */
#include "mail/imap/parser.h"

#include <gtest/gtest.h>

namespace pellucor::mail::imap {
namespace {

using Outcome = std::variant<Response, std::string>;  // a response or an error text

// Feeds `wire` in pieces of `step` bytes; every piece but the last must leave the parser
// waiting for more, and nothing may be left unconsumed.
Outcome parse_in_steps(std::string_view wire, std::size_t step, ParserLimits limits = {}) {
  // A fresh parser for each call, so every run of the same wire starts from an empty buffer.
  ResponseParser parser(limits);
  for (std::size_t at = 0; at < wire.size(); at += step) {
    // substr clamps the last piece to what remains: a 10-byte wire with step 7 gives pieces of 7
    // and 3 bytes.
    std::string_view piece = wire.substr(at, step);
    // next advances the view past the bytes it takes. It yields an error, or an optional that
    // stays empty while the response is still incomplete.
    auto r = parser.next(piece);
    // An error ends the run and becomes its message text, so the error cases compare as strings.
    if (!r) return r.error().message;
    if (r->has_value()) {
      // A completed response must have used the whole piece, and that piece must reach the end of
      // the wire; otherwise the parser finished early or left bytes behind.
      EXPECT_TRUE(piece.empty()) << "bytes left after the response";
      EXPECT_GE(at + step, wire.size()) << "response complete before its last byte";
      return std::move(**r);
    }
  }
  // The wire ran out before a response completed; this text matches no expected value in the
  // tables.
  return std::string("incomplete");
}

// The name becomes the gtest parameter name through the lambda given to the instantiation, so it
// may hold only letters, digits and underscores.
struct Case {
  const char* name;
  std::string wire;
  Outcome expected;
};

class ParseResponse : public ::testing::TestWithParam<Case> {};

// Step 1 splits every token and every CRLF; step 7 cuts at offsets that fall mid-token in most
// cases.
TEST_P(ParseResponse, WholeAndByteByByteAgree) {
  const auto& c = GetParam();
  EXPECT_EQ(parse_in_steps(c.wire, c.wire.size()), c.expected);
  EXPECT_EQ(parse_in_steps(c.wire, 1), c.expected);
  EXPECT_EQ(parse_in_steps(c.wire, 7), c.expected);
}

// The third field is false, as opposed to the true used by the tests where a literal over the
// limit was dropped.
FetchResponse fetch(std::uint32_t seq, std::optional<std::string> rfc822) {
  return FetchResponse{seq, std::move(rfc822), false};
}

// Status and continuation text after the status word is kept verbatim, with brackets and braces as
// prose; literals are read only in data responses. Literal counts are exact byte counts: {11}
// takes "Subject: x\n" (11 bytes), {9} takes "Sent\r\nBox" (4+2+3), and {6} takes ")\r\n* (", so
// CRLF and parentheses inside a literal end nothing. FETCH keeps only RFC822 and skips other
// items, nested lists and literals. SEARCH numbers must lie in 1..4294967295. Other untagged
// responses become OtherResponse.
INSTANTIATE_TEST_SUITE_P(
    Responses, ParseResponse,
    ::testing::Values(
        Case{"greeting", "* OK [CAPABILITY IMAP4rev1] Dovecot ready.\r\n",
             Response(StatusResponse{"", Status::Ok, "[CAPABILITY IMAP4rev1] Dovecot ready."})},
        Case{"bye_greeting", "* BYE Too many connections\r\n",
             Response(StatusResponse{"", Status::Bye, "Too many connections"})},
        Case{"tagged_no", "A1 NO [AUTHENTICATIONFAILED] Authentication failed.\r\n",
             Response(StatusResponse{"A1", Status::No, "[AUTHENTICATIONFAILED] Authentication failed."})},
        Case{"tagged_ok_lower_case_no_text", "a7 ok\r\n", Response(StatusResponse{"a7", Status::Ok, ""})},
        Case{"bare_lf_accepted", "A2 BAD oops\n", Response(StatusResponse{"A2", Status::Bad, "oops"})},
        Case{"status_text_braces_are_prose", "A3 NO see {5}\r\n",
             Response(StatusResponse{"A3", Status::No, "see {5}"})},
        Case{"continuation_base64", "+ eyJzdGF0dXMiOiI0MDEifQ==\r\n",
             Response(ContinuationRequest{"eyJzdGF0dXMiOiI0MDEifQ=="})},
        Case{"continuation_empty", "+\r\n", Response(ContinuationRequest{""})},
        Case{"continuation_braces_are_prose", "+ Ready for {12}\r\n", Response(ContinuationRequest{"Ready for {12}"})},
        Case{"search_numbers", "* SEARCH 2 84 882\r\n", Response(SearchResponse{{2, 84, 882}})},
        Case{"search_empty", "* SEARCH\r\n", Response(SearchResponse{})},
        Case{"search_trailing_space", "* SEARCH 1 \r\n", Response(SearchResponse{{1}})},
        Case{"search_modseq", "* SEARCH 3 4 (MODSEQ 917162500)\r\n", Response(SearchResponse{{3, 4}})},
        Case{"search_max", "* search 4294967295\r\n", Response(SearchResponse{{4294967295u}})},
        Case{"list_quoted", "* LIST (\\HasNoChildren \\Sent) \"/\" \"Sent Items\"\r\n",
             Response(ListResponse{{"\\HasNoChildren", "\\Sent"}, "Sent Items", false})},
        Case{"list_atom_nil_delimiter", "* LIST () NIL INBOX\r\n", Response(ListResponse{{}, "INBOX", false})},
        Case{"list_escaped_name", "* LIST (\\Sent) \"/\" \"a\\\"b\\\\c\"\r\n",
             Response(ListResponse{{"\\Sent"}, "a\"b\\c", false})},
        Case{"list_literal_name", "* LIST (\\Sent) \"/\" {9}\r\nSent\r\nBox\r\n",
             Response(ListResponse{{"\\Sent"}, "Sent\r\nBox", false})},
        Case{"list_gmail_brackets", "* LIST (\\HasNoChildren \\Sent) \"/\" \"[Gmail]/Sent Mail\"\r\n",
             Response(ListResponse{{"\\HasNoChildren", "\\Sent"}, "[Gmail]/Sent Mail", false})},
        Case{"fetch_literal", "* 12 FETCH (RFC822 {11}\r\nSubject: x\n)\r\n", Response(fetch(12, "Subject: x\n"))},
        Case{"fetch_literal_holding_crlf_and_parens", "* 1 FETCH (RFC822 {6}\r\n)\r\n* ()\r\n",
             Response(fetch(1, ")\r\n* ("))},
        Case{"fetch_quoted", "* 3 FETCH (RFC822 \"a\\\"b\")\r\n", Response(fetch(3, "a\"b"))},
        Case{"fetch_nil", "* 4 FETCH (RFC822 NIL)\r\n", Response(fetch(4, std::nullopt))},
        Case{"fetch_empty_literal", "* 4 FETCH (RFC822 {0}\r\n)\r\n", Response(fetch(4, ""))},
        Case{"fetch_non_synchronising_literal", "* 4 FETCH (RFC822 {2+}\r\nab)\r\n", Response(fetch(4, "ab"))},
        Case{"fetch_items_any_order",
             "* 5 FETCH (UID 77 FLAGS (\\Seen $Junk) RFC822.SIZE 3 BODY[HEADER.FIELDS (FROM TO)]<0> {4}\r\n"
             "x: y RFC822 {3}\r\nabc INTERNALDATE \"17-Jul-1996 02:44:25 -0700\")\r\n",
             Response(fetch(5, "abc"))},
        Case{"fetch_flags_only", "* 6 FETCH (FLAGS (\\Seen))\r\n", Response(fetch(6, std::nullopt))},
        Case{"fetch_nested_lists", "* 6 FETCH (ENVELOPE (NIL \"s\" ((\"n\" NIL \"a\" \"b\")) NIL) RFC822 \"x\")\r\n",
             Response(fetch(6, "x"))},
        Case{"exists", "* 23 EXISTS\r\n", Response(OtherResponse{})},
        Case{"expunge", "* 2 EXPUNGE\r\n", Response(OtherResponse{})},
        Case{"capability", "* CAPABILITY IMAP4rev1 AUTH=XOAUTH2\r\n", Response(OtherResponse{})},
        Case{"other_with_literal", "* ID (\"name\" {3}\r\nabc)\r\n", Response(OtherResponse{})},
        Case{"error_no_tag", " OK\r\n", Outcome(std::string("malformed response: expected a tag, '*' or '+'"))},
        Case{"error_tagged_bye", "A1 BYE x\r\n",
             Outcome(std::string("malformed response: expected OK, NO or BAD after the tag"))},
        Case{"error_search_zero", "* SEARCH 0\r\n",
             Outcome(std::string("malformed response: expected a message number in SEARCH"))},
        Case{"error_search_overflow", "* SEARCH 4294967296\r\n",
             Outcome(std::string("malformed response: a message number in SEARCH out of range"))},
        Case{"error_search_word", "* SEARCH 1 x\r\n",
             Outcome(std::string("malformed response: expected a message number in SEARCH"))},
        Case{"error_fetch_zero", "* 0 FETCH (RFC822 NIL)\r\n",
             Outcome(std::string("malformed response: expected a message number in FETCH"))},
        Case{"error_unterminated_quote", "* 1 FETCH (RFC822 \"abc)\r\n",
             Outcome(std::string("malformed response: unterminated quoted string"))},
        Case{"error_bad_escape", "* 1 FETCH (RFC822 \"a\\nb\")\r\n",
             Outcome(std::string("malformed response: invalid escape in quoted string"))},
        Case{"error_brace_mid_line", "* 1 FETCH (RFC822 {3} x)\r\n",
             Outcome(std::string("malformed response: '{' where no literal follows"))},
        Case{"error_fetch_unclosed", "* 1 FETCH (RFC822 NIL\r\n",
             Outcome(std::string("malformed response: expected a space between FETCH items"))},
        Case{"error_fetch_rfc822_atom", "* 1 FETCH (RFC822 abc)\r\n",
             Outcome(std::string("malformed response: expected RFC822 data"))},
        Case{"error_list_unclosed", "* LIST (\\Sent\r\n",
             Outcome(std::string("malformed response: expected a space between LIST attributes"))},
        Case{"error_stray_paren", "* 1 FETCH (FLAGS ))\r\n",
             Outcome(std::string("malformed response: unexpected ')'"))}),
    [](const auto& info) { return std::string(info.param.name); });

// Each call to next yields at most one response and moves input past it. The loop bound stops the
// test if responses kept coming.
TEST(ResponseParserTest, ReadsSeveralResponsesFromOneBuffer) {
  ResponseParser parser;
  std::string_view input = "* 1 EXISTS\r\n* SEARCH 1\r\nA1 OK done\r\n* 9";
  std::vector<Response> got;
  for (int i = 0; i < 10; ++i) {
    auto r = parser.next(input);
    ASSERT_TRUE(r);
    if (!r->has_value()) break;
    got.push_back(std::move(**r));
  }
  // The partial "* 9" cannot form a fourth response, so the fourth call yields an empty optional
  // and the loop ends.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2], Response(StatusResponse{"A1", Status::Ok, "done"}));
  // The bytes of the partial "* 9" were still taken into the parser, so the view is empty.
  EXPECT_TRUE(input.empty());
}

TEST(ResponseParserTest, LineAboveLimitFails) {
  // The first limit caps the line and the second caps literals. "* SEARCH 1 2 3 4" is exactly 16
  // bytes before its CRLF and passes; adding " 5" makes 18 and fails, so the terminator is not
  // counted.
  const ParserLimits limits{16, 100};
  EXPECT_EQ(parse_in_steps("* SEARCH 1 2 3 4 5\r\n", 1, limits),
            Outcome(std::string("response line exceeds 16 bytes")));
  EXPECT_EQ(parse_in_steps("* SEARCH 1 2 3 4\r\n", 1, limits), Outcome(Response(SearchResponse{{1, 2, 3, 4}})));
}

TEST(ResponseParserTest, LiteralAboveLimitIsReadPastAndDropped) {
  // A {5} literal over the limit of 4 is still consumed byte by byte, so the closing ")" parses
  // and the response arrives with no RFC822 data and the flag set. {4} equals the limit and is
  // kept, so the limit is inclusive.
  const ParserLimits limits{1000, 4};
  FetchResponse dropped{7, std::nullopt, true};
  EXPECT_EQ(parse_in_steps("* 7 FETCH (RFC822 {5}\r\nabcde)\r\n", 1, limits), Outcome(Response(dropped)));
  EXPECT_EQ(parse_in_steps("* 7 FETCH (RFC822 {4}\r\nabcd)\r\n", 1, limits), Outcome(Response(fetch(7, "abcd"))));
  // A size too large for any integer is dropped the same way, never allocated.
  ResponseParser parser(limits);
  // The 23-digit size exceeds any 64-bit integer. It is treated like an over-limit literal, and
  // the parser waits for more bytes instead of failing.
  std::string_view input = "* 7 FETCH (RFC822 {99999999999999999999999}\r\nabc";
  auto r = parser.next(input);
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_value());
}

TEST(ResponseParserTest, LiteralIsAllocatedOnceAtItsAnnouncedSize) {
  // The message bytes are copied once, from the read buffer into a string reserved at the
  // announced size, and then only moved: no growth while pieces arrive.
  const std::string body(100000, 'm');
  const std::string wire = "* 1 FETCH (RFC822 {100000}\r\n" + body + ")\r\n";
  ResponseParser parser;
  std::optional<Response> got;
  // Pieces of 7 bytes, stopping once the response has come out; 100000 body bytes arrive across
  // about 14300 calls.
  for (std::size_t at = 0; at < wire.size() && !got; at += 7) {
    std::string_view piece = std::string_view(wire).substr(at, 7);
    auto r = parser.next(piece);
    ASSERT_TRUE(r);
    if (r->has_value()) got = std::move(**r);
  }
  ASSERT_TRUE(got);
  const auto& rfc822 = std::get<FetchResponse>(*got).rfc822;
  ASSERT_TRUE(rfc822);
  EXPECT_EQ(*rfc822, body);
  EXPECT_EQ(rfc822->capacity(), body.size());
}

TEST(ResponseParserTest, LiteralsOfOneResponseShareTheLimit) {
  // Each literal alone (4 bytes) fits the limit of 6, but together they make 8. The whole response
  // is therefore marked dropped, the RFC822 value included.
  const ParserLimits limits{1000, 6};
  FetchResponse dropped{1, std::nullopt, true};
  EXPECT_EQ(parse_in_steps("* 1 FETCH (BODY[1] {4}\r\nabcd RFC822 {4}\r\nefgh)\r\n", 3, limits),
            Outcome(Response(dropped)));
}

// An error puts the parser into a failed state. Any later call, even with valid input, fails with
// a fixed message, so reading must continue with a new parser.
TEST(ResponseParserTest, AfterAnErrorTheParserStaysFailed) {
  ResponseParser parser;
  std::string_view bad = "?? x\r\n";
  EXPECT_FALSE(parser.next(bad));
  std::string_view good = "A1 OK\r\n";
  auto r = parser.next(good);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message, "malformed response: parser used after an error");
}

struct QuotedCase {
  const char* name;
  std::string value;
  std::optional<std::string> expected;
};

class QuoteArgument : public ::testing::TestWithParam<QuotedCase> {};

// to_quoted wraps the value in double quotes and puts a backslash before each quote and backslash,
// so p"w\d becomes "p\"w\\d". It returns no value if the text holds CR, LF, NUL or a byte above
// 0x7F, as in the UTF-8 bytes of the eight_bit case.
TEST_P(QuoteArgument, EscapesOrRefuses) { EXPECT_EQ(to_quoted(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(Values, QuoteArgument,
                         ::testing::Values(QuotedCase{"plain", "Sent Items", "\"Sent Items\""},
                                           QuotedCase{"empty", "", "\"\""},
                                           QuotedCase{"quote_and_backslash", "p\"w\\d", "\"p\\\"w\\\\d\""},
                                           QuotedCase{"carriage_return", "a\rb", std::nullopt},
                                           QuotedCase{"line_feed", "a\nb", std::nullopt},
                                           QuotedCase{"nul", std::string("a\0b", 3), std::nullopt},
                                           QuotedCase{"eight_bit", "caf\xc3\xa9", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::mail::imap
