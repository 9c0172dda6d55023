/*
 * Table tests for finish_body, which cuts an email body at a sign-off, disclaimer, reply header,
 * forward block or signature marker. It also drops lines quoted with > at the line start, turns
 * CRLF into LF in what it keeps and trims Unicode white space from both ends.
 * find_line_with_prefix is checked on its own: it returns the byte offset of the first line whose
 * text after indentation starts with a phrase, ignoring case. strip_reply_and_signature is checked
 * for trimming after its cuts.
 */
#include "pipeline/reply_stripping.h"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace pellucor::pipeline {
namespace {

struct BodyCase {
  const char* name;
  std::string body;
  std::string finished;
};

void PrintTo(const BodyCase& c, std::ostream* os) { *os << c.name; }

class FinishBody : public ::testing::TestWithParam<BodyCase> {};

TEST_P(FinishBody, CutsSignaturesRepliesAndQuotes) { EXPECT_EQ(finish_body(GetParam().body), GetParam().finished); }

// A sign-off needs its exact wording: Thanks followed by a comma cuts, but Thanks for does not. A
// sign-off or disclaimer on the first line cuts everything and leaves an empty body. Case and
// indentation don't matter, as KIND REGARDS shows.
INSTANTIATE_TEST_SUITE_P(
    SignOffs, FinishBody,
    ::testing::Values(BodyCase{"thanks_with_comma", "Hello,\n\nThanks,\nJohn", "Hello,"},
                      BodyCase{"best_regards_not_thanks_for", "Thanks for the update.\nBest regards,\nJohn",
                               "Thanks for the update."},
                      BodyCase{"first_line_sign_off_empties", "Thanks, that works for me.\nBye", ""},
                      BodyCase{"first_line_disclaimer_empties", "Confidential: draft\nText", ""},
                      BodyCase{"indented_sign_off", "Text\n   KIND REGARDS\nJo", "Text"},
                      BodyCase{"disclaimer_later", "Text\n\nThis email is confidential and x", "Text"}),
    [](const auto& info) { return std::string(info.param.name); });

// The reply header must end its line. With a space after wrote: it is kept and only the quoted
// line goes, then the trim removes that space. A forward block needs From, Sent, To and Subject on
// consecutive lines, so a Cc line between them, or fields packed onto fewer lines, leaves it in
// place. Only > at column 0 marks a quoted line.
INSTANTIATE_TEST_SUITE_P(
    Replies, FinishBody,
    ::testing::Values(
        BodyCase{"reply_header", "See below.\n\nOn Mon, 1 Jan 2024, Someone wrote:\n> old text", "See below."},
        BodyCase{"reply_header_with_trailing_space", "See below.\n\nOn Mon, 1 Jan 2024, Someone wrote: \n> old text",
                 "See below.\n\nOn Mon, 1 Jan 2024, Someone wrote:"},
        BodyCase{"forward_block", "Text\n\nFrom: A\nSent: B\nTo: C\nSubject: D\n\nold", "Text"},
        BodyCase{"forward_block_broken_by_cc", "Text\n\nFrom: A\nSent: B\nTo: C\nCc: E\nSubject: D",
                 "Text\n\nFrom: A\nSent: B\nTo: C\nCc: E\nSubject: D"},
        BodyCase{"forward_block_needs_three_lines", "Text\nFrom: A\nSent: B To: C Subject: D",
                 "Text\nFrom: A\nSent: B To: C Subject: D"},
        BodyCase{"original_message", "Yes.\n-----Original Message-----\nFrom: x", "Yes."},
        BodyCase{"quoted_lines", "Answer\n  > not quoted\n> quoted", "Answer\n  > not quoted"},
        BodyCase{"quoted_lines_joined_with_lf", "a\r\n> q\r\nb\r\n", "a\nb"}),
    [](const auto& info) { return std::string(info.param.name); });

// The -- with trailing space counts only before a line end. At the end of the text it stays, and
// the trim removes the space, giving Text\n--. When both the CRLF and the LF form occur, the one
// nearer the start wins. Sent from must follow an LF and match case.
INSTANTIATE_TEST_SUITE_P(Markers, FinishBody,
                         ::testing::Values(BodyCase{"dash_dash_space", "Text\n-- \nJane", "Text"},
                                           BodyCase{"dash_dash_without_line_end", "Text\n-- ", "Text\n--"},
                                           BodyCase{"dash_dash", "Text\n--\nJane 555", "Text"},
                                           BodyCase{"crlf_dash_dash_space", "Text\r\n-- \r\nJane", "Text"},
                                           BodyCase{"crlf_dash_dash", "Text\r\n--\r\nJane", "Text"},
                                           BodyCase{"earliest_form_wins", "A\r\n-- \r\nB\n-- \nC", "A"},
                                           BodyCase{"sent_from", "Note\nSent from my phone", "Note"},
                                           BodyCase{"sent_from_crlf", "Note\r\nSent from my phone", "Note"},
                                           BodyCase{"sent_from_is_case_sensitive", "Note\nsent from my phone",
                                                    "Note\nsent from my phone"},
                                           BodyCase{"sent_from_needs_lf", "Sent from my phone", "Sent from my phone"},
                                           BodyCase{"outlook", "Hi\nGet Outlook for iOS", "Hi"}),
                         [](const auto& info) { return std::string(info.param.name); });

// CR is removed from every kept line, blank ones included: a\r\nb\r\n\r\nc becomes a\nb\n\nc. The
// trim covers Unicode white space such as the no-break space, the ideographic space and the line
// separator.
INSTANTIATE_TEST_SUITE_P(
    LineEnds, FinishBody,
    ::testing::Values(BodyCase{"crlf_sign_off", "Hello,\r\n\r\nThanks,\r\nJohn\r\n", "Hello,"},
                      BodyCase{"crlf_reply_header", "See below.\r\n\r\nOn Mon, X wrote:\r\n> old", "See below."},
                      BodyCase{"crlf_forward_block", "Text\r\n\r\nFrom: A\r\nSent: B\r\nTo: C\r\nSubject: D\r\n",
                               "Text"},
                      BodyCase{"crlf_kept_lines_lose_cr", "a\r\nb\r\n\r\nc", "a\nb\n\nc"}, BodyCase{"empty", "", ""},
                      BodyCase{"only_white_space", " \r\n\u3000", ""},
                      BodyCase{"unicode_white_space_trimmed", "\u00A0Text\u2028", "Text"}),
    [](const auto& info) { return std::string(info.param.name); });

struct PrefixCase {
  const char* name;
  std::string text;
  std::optional<std::size_t> at;
};

void PrintTo(const PrefixCase& c, std::ostream* os) { *os << c.name; }

class FindLineWithPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(FindLineWithPrefix, GivesTheByteOffsetOfTheLine) {
  // The phrases are given in lower case and include the comma, which a match must also have.
  static constexpr std::array<std::string_view, 2> kPhrases = {"thanks,", "cheers,"};
  EXPECT_EQ(find_line_with_prefix(GetParam().text, kPhrases), GetParam().at);
}

// The result is where the line starts, not where the phrase starts. In after_non_ascii the first
// line takes 7 bytes and the LF is byte 7, so the line starts at 8 even though Cheers sits at 10.
// The 3-byte ideographic space counts as indentation, and THANKS, matches at line start 3 in any
// case. Seven Kelvin signs, as many characters as either phrase, still give no match.
INSTANTIATE_TEST_SUITE_P(Table, FindLineWithPrefix,
                         ::testing::Values(PrefixCase{"first_line", "Thanks, a", 0},
                                           PrefixCase{"after_non_ascii", "Gr\u00FC\u00DFe\n  Cheers, x", 8},
                                           PrefixCase{"needs_the_comma", "thanks\nthanks for", std::nullopt},
                                           PrefixCase{"unicode_indent_and_case", "x\r\n\u3000THANKS,", 3},
                                           PrefixCase{"kelvin_does_not_shorten_the_prefix",
                                                      "\u212A\u212A\u212A\u212A\u212A\u212A\u212A", std::nullopt},
                                           PrefixCase{"empty", "", std::nullopt}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StripReplyAndSignatureTest, TrimsAfterTheCuts) {
  // Best wishes without a comma is cut as well, and the spaces around the kept text are trimmed.
  EXPECT_EQ(strip_reply_and_signature("  Body text \n\nBest wishes\nJo"), "Body text");
}

}  // namespace
}  // namespace pellucor::pipeline
