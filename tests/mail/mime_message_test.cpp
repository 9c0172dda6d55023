/*
 * Checks how raw mail text becomes a RawEmail: which address texts each AddressStyle composes, how
 * Date, Subject and Message-ID are decoded, which MIME part supplies the body, and how its charset
 * becomes UTF-8. Fixture files are read through the test path helpers and mapped by map_message
 * with a chosen style, while inline texts go through map_imap_message. Both helpers throw when
 * mapping is refused, so a failing case names the rejected file or text. Table-driven suites cover
 * the per-field rules, and whole-message tests check fresh ids, line-end independence, bounded
 * reading of a view and concurrent use.
 */
#include "mail/mime_message.h"

#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/utf8.h"
#include "support/paths.h"

namespace pellucor::mail {
namespace {

using Strings = std::vector<std::string>;

// Reads the named file from the mail fixture directory and maps it with the given style. A refusal
// throws with the file name, so an unmappable fixture becomes a test error instead of a
// dereference of an empty optional.
RawEmail map_fixture(const std::string& name, AddressStyle style = AddressStyle::NameAndAddress) {
  const std::string text = testing::read_file(testing::fixture("mail/" + name));
  auto email = map_message(text, style);
  if (!email) throw std::runtime_error(name + " was rejected");
  return *email;
}

// Maps inline message text through the IMAP entry point. A refusal throws with the whole text, so
// the failing input shows in the test output.
RawEmail map_text(const std::string& text) {
  auto email = map_imap_message(text);
  if (!email) throw std::runtime_error("rejected: " + text);
  return *email;
}

// ---- addresses ---------------------------------------------------------------------------

struct AddressCase {
  // Case name used by the instantiation's name generator, so it must be a unique, valid gtest
  // identifier.
  const char* name;
  const char* fixture;
  AddressStyle style;
  // Expected sender text; empty when the message has no usable sender.
  std::string from;
  // Expected entries in header order; the comparison is exact, so both order and display-name
  // rendering matter.
  Strings to;
  Strings cc;
};

class AddressMapping : public ::testing::TestWithParam<AddressCase> {};

// Each row maps one fixture with one style and compares all three address fields.
TEST_P(AddressMapping, ComposesAddressTextsOfTheStyle) {
  const AddressCase& c = GetParam();
  const RawEmail email = map_fixture(c.fixture, c.style);
  EXPECT_EQ(email.from, c.from);
  EXPECT_EQ(email.to, c.to);
  EXPECT_EQ(email.cc, c.cc);
}

// Expected To list for addresses.eml in both name-keeping styles. Entries written without a
// display name stay bare, as the first and third do.
const Strings kGroupTo = {"first@example.org", "Second Person <second@example.org>", "plain@example.org"};

// The NameAndAddress and EvaluateReport rows for addresses.eml expect identical output, and
// from_group.eml gives the same from in both of its styles; only BareAddress drops display names.
// A message without address headers gives an empty from and empty lists in either style.
INSTANTIATE_TEST_SUITE_P(
    Table, AddressMapping,
    ::testing::Values(AddressCase{"imap_names_groups_encoded_words",
                                  "addresses.eml",
                                  AddressStyle::NameAndAddress,
                                  "Jane Doe <jane@example.org>",
                                  kGroupTo,
                                  {"J\u00f6rg M\u00fcller <jorg@example.org>", "Doe, John <john@example.org>"}},
                      AddressCase{"evaluate_names_groups_encoded_words",
                                  "addresses.eml",
                                  AddressStyle::EvaluateReport,
                                  "Jane Doe <jane@example.org>",
                                  kGroupTo,
                                  {"J\u00f6rg M\u00fcller <jorg@example.org>", "Doe, John <john@example.org>"}},
                      AddressCase{"mbox_bare_addresses",
                                  "addresses.eml",
                                  AddressStyle::BareAddress,
                                  "jane@example.org",
                                  {"first@example.org", "second@example.org", "plain@example.org"},
                                  {"jorg@example.org", "john@example.org"}},
                      AddressCase{"imap_bare_from_and_empty_group",
                                  "from_bare.eml",
                                  AddressStyle::NameAndAddress,
                                  "jane@example.org",
                                  {},
                                  {}},
                      AddressCase{"imap_from_first_member_of_first_nonempty_group",
                                  "from_group.eml",
                                  AddressStyle::NameAndAddress,
                                  "first@example.org",
                                  {"angle@example.org"},
                                  {}},
                      AddressCase{"mbox_from_first_member_of_first_nonempty_group",
                                  "from_group.eml",
                                  AddressStyle::BareAddress,
                                  "first@example.org",
                                  {"angle@example.org"},
                                  {}},
                      AddressCase{
                          "imap_no_address_headers", "no_headers.eml", AddressStyle::NameAndAddress, "", {}, {}},
                      AddressCase{"mbox_no_address_headers", "no_headers.eml", AddressStyle::BareAddress, "", {}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// An empty display name counts as absent: the bare address, in every style.
TEST(AddressMapping, EmptyDisplayNameGivesTheBareAddress) {
  // Runs the same input through all three styles. An empty quoted name must never leave a leading
  // space or empty quotes in any of them.
  for (AddressStyle style : {AddressStyle::NameAndAddress, AddressStyle::EvaluateReport, AddressStyle::BareAddress}) {
    auto email = map_message("From: \"\" <jane@example.org>\nTo: \"\" <b@example.org>\n\nx\n", style);
    ASSERT_TRUE(email);
    EXPECT_EQ(email->from, "jane@example.org");
    EXPECT_EQ(email->to, Strings{"b@example.org"});
  }
}

// A padded base64 word must not hide the words after it: the surname would escape scrubbing.
TEST(AddressMapping, DisplayNamesKeepEveryEncodedWord) {
  // Each display name is split into two base64 encoded words, and the first word is padded. The Cc
  // name is also folded onto a continuation line between its words, and one To entry is a quoted
  // name that holds encoded words.
  const RawEmail email = map_text(
      "From: =?UTF-8?B?Sm9obiA=?= =?UTF-8?B?U21pdGg=?= <john@example.org>\n"
      "To: a@example.org\nTo: \"=?UTF-8?B?QW5uYSA=?= =?UTF-8?B?TGVl?=\" <anna@example.org>, b@example.org\n"
      "Cc: =?UTF-8?B?w4k=?=\n =?UTF-8?Q?mile_Zola?= <emile@example.org>\n\nx\n");
  EXPECT_EQ(email.from, "John Smith <john@example.org>");
  // Two To headers contribute their entries in header order, three in all.
  EXPECT_EQ(email.to, (Strings{"a@example.org", "Anna Lee <anna@example.org>", "b@example.org"}));
  EXPECT_EQ(email.cc, Strings{"\u00c9mile Zola <emile@example.org>"});
}

// GMime keeps every occurrence of an address header, in order; the first mailbox is `from`.
TEST(AddressMapping, RepeatedHeadersKeepEveryOccurrence) {
  const RawEmail email = map_text(
      "From: first@example.org\nFrom: second@example.org\nTo: a@example.org\n"
      "To: b@example.org\n\nx\n");
  // Only the first mailbox becomes from, while the addresses of both To headers are kept in order.
  EXPECT_EQ(email.from, "first@example.org");
  EXPECT_EQ(email.to, (Strings{"a@example.org", "b@example.org"}));
}

// ---- dates -------------------------------------------------------------------------------

struct DateCase {
  const char* name;
  std::string header;  // empty: no Date header
  // Expected ISO 8601 text, or empty when the header is absent or unreadable.
  std::string date;
};

class DateMapping : public ::testing::TestWithParam<DateCase> {};

// Builds a minimal message with a From header, an optional Date header, a blank line and a body,
// so only the Date handling varies between rows.
TEST_P(DateMapping, RendersTheWrittenLocalTimeAndOffset) {
  std::string text = "From: a@example.org\n";
  // An empty header field leaves the Date line out entirely, which covers the absent case.
  if (!GetParam().header.empty()) text += "Date: " + GetParam().header + "\n";
  EXPECT_EQ(map_text(text + "\nx\n").date, GetParam().date);
}

// The written wall-clock time is kept, and only the offset is reformatted: +0000 and -0000 both
// become Z, -0030 keeps its minus sign, and 20:00 -0800 on 31 Dec 1999 stays on that date instead
// of moving into 2000 as UTC. Missing seconds become :00, and the named zone EST gives -05:00.
// Unreadable text or hour 25 gives an empty date.
INSTANTIATE_TEST_SUITE_P(
    Table, DateMapping,
    ::testing::Values(DateCase{"plus_0200", "Tue, 5 Mar 2024 09:15:07 +0200", "2024-03-05T09:15:07+02:00"},
                      DateCase{"plus_0000_is_z", "Tue, 5 Mar 2024 09:15:07 +0000", "2024-03-05T09:15:07Z"},
                      DateCase{"minus_0000_is_z", "Tue, 5 Mar 2024 09:15:07 -0000", "2024-03-05T09:15:07Z"},
                      DateCase{"minus_0030_keeps_sign", "Tue, 5 Mar 2024 09:15:07 -0030", "2024-03-05T09:15:07-00:30"},
                      DateCase{"plus_0530", "Tue, 5 Mar 2024 23:59:59 +0530", "2024-03-05T23:59:59+05:30"},
                      DateCase{"minus_0800_not_converted", "Fri, 31 Dec 1999 20:00:00 -0800",
                               "1999-12-31T20:00:00-08:00"},
                      DateCase{"no_seconds", "5 Mar 2024 09:15 +0100", "2024-03-05T09:15:00+01:00"},
                      DateCase{"no_weekday_single_digit_day", "1 Feb 2021 00:00:00 +1245", "2021-02-01T00:00:00+12:45"},
                      DateCase{"named_zone", "Tue, 5 Mar 2024 09:15:07 EST", "2024-03-05T09:15:07-05:00"},
                      DateCase{"unreadable", "not a date at all", ""},
                      DateCase{"hour_out_of_range", "Tue, 5 Mar 2024 25:15:07 +0100", ""}, DateCase{"absent", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// With two Date headers the later one is rendered, unlike From, where the first mailbox wins.
TEST(DateMapping, LastOccurrenceCounts) {
  EXPECT_EQ(map_text("Date: Mon, 4 Mar 2024 10:00:00 +0100\nDate: Tue, 5 Mar 2024 11:00:00 +0100\n\nx\n").date,
            "2024-03-05T11:00:00+01:00");
}

// ---- subject and message id ----------------------------------------------------------------

struct HeaderCase {
  const char* name;
  // Header lines, each ending in a newline; the test appends the blank line and the body.
  std::string headers;
  std::string subject;
  // Expected id without angle brackets or surrounding spaces.
  std::string message_id;
};

class HeaderMapping : public ::testing::TestWithParam<HeaderCase> {};

TEST_P(HeaderMapping, DecodesSubjectAndStripsMessageIdBrackets) {
  const RawEmail email = map_text(GetParam().headers + "\nx\n");
  EXPECT_EQ(email.subject, GetParam().subject);
  EXPECT_EQ(email.message_id, GetParam().message_id);
}

// A folded Subject joins its lines with the single space of the continuation, and later Subject
// and Message-ID headers replace earlier ones. A raw 0xE9 byte becomes U+00E9. When a Message-ID
// lists several ids, the last bracketed one is taken and the parenthesized comment is dropped.
// Words labelled UTF-8 and utf-8 count as one charset. White space between adjacent encoded words,
// a fold and a tab included, is dropped, but the space around plain text such as x and y is kept.
INSTANTIATE_TEST_SUITE_P(
    Table, HeaderMapping,
    ::testing::Values(
        HeaderCase{"plain", "Subject: Hello\nMessage-ID: <abc.123@example.org>\n", "Hello", "abc.123@example.org"},
        HeaderCase{"absent", "From: a@example.org\n", "", ""},
        HeaderCase{"folded_subject", "Subject: first\n second\n", "first second", ""},
        HeaderCase{"last_occurrence", "Subject: one\nSubject: two\nMessage-ID: <m1@x>\nMessage-ID: <m2@x>\n", "two",
                   "m2@x"},
        HeaderCase{"raw_latin1_subject_becomes_utf8", "Subject: caf\xe9\n", "caf\u00e9", ""},
        HeaderCase{"message_id_with_spaces", "Message-ID:   <  spaced@example.org >\n", "", "spaced@example.org"},
        HeaderCase{"message_id_lists_several", "Message-ID: <first@x> (old)\n <second@x>\n", "", "second@x"},
        // Each base64 word is decoded on its own, padding or not.
        HeaderCase{"padded_base64_words", "Subject: =?UTF-8?B?YWI=?= =?UTF-8?B?Y2Q=?=\n", "abcd", ""},
        // One character split across two words of one charset is joined before conversion.
        HeaderCase{"character_split_across_words",
                   "Subject: x =?UTF-8?B?w4k=?= =?utf-8?B?w6k=?=\n =?UTF-8?B?ww==?=\t=?UTF-8?Q?=A9?= y\n",
                   "x \u00c9\u00e9\u00e9 y", ""},
        HeaderCase{"adjacent_words_of_two_charsets",
                   "Subject: =?UTF-8?B?YWI=?= =?ISO-8859-1?B?Y2Q=?= =?ISO-8859-1?Q?=E9?=\n", "abcd\u00e9", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The double space before the last word of the expected subject must survive the decoding
// unchanged.
TEST(HeaderMapping, EncodedWordsAreDecodedAndFoldingRemoved) {
  EXPECT_EQ(map_fixture("encoded_subject.eml").subject, "\u00c9criture and caf\u00e9 suite folded  line");
}

// ---- body --------------------------------------------------------------------------------

struct BodyCase {
  const char* name;
  const char* fixture;
  // Expected body text in UTF-8; empty when no part qualifies as the body.
  std::string body;
};

class BodyChoice : public ::testing::TestWithParam<BodyCase> {};

// Compares only the body, and maps each fixture with the default NameAndAddress style.
TEST_P(BodyChoice, FollowsTextBodyThenHtmlBody) { EXPECT_EQ(map_fixture(GetParam().fixture).body, GetParam().body); }

// In multipart/alternative a text/plain part wins even when it is listed second, and an HTML-only
// alternative is rendered to text. In multipart/mixed the first inline text part wins even when it
// is HTML. Attachments, inline images and forwarded messages never supply the body, so a message
// made only of those gives empty text. An empty plain part falls back to the raw HTML, not its
// rendering. Bodies are converted from their declared or guessed charset to UTF-8.
INSTANTIATE_TEST_SUITE_P(
    Table, BodyChoice,
    ::testing::Values(
        BodyCase{"alternative_prefers_plain_even_second", "alternative.eml", "Plain version"},
        BodyCase{"alternative_html_only_stands_in_as_text", "alternative_html_only.eml", "Only\u00a0HTML here"},
        BodyCase{"mixed_first_inline_part_wins_even_html", "mixed_html_then_plain.eml", "First HTML\nsecond line"},
        BodyCase{"alternative_with_related_html", "alternative_related.eml", "Plain beside related"},
        BodyCase{"related_html_rendered_as_text", "related_html_only.eml", "Hello\u00a0there & welcome\nSecond\nline"},
        BodyCase{"mixed_skips_attachments", "mixed_attachments.eml", "The body after the attachments"},
        BodyCase{"inline_image_before_text_is_skipped", "image_then_text.eml", "Caption after the inline image"},
        BodyCase{"html_only_rendered", "html_only.eml",
                 "News\nFirst paragraph continues\none\ntwo link text\n  kept   spacing"},
        BodyCase{"empty_plain_falls_back_to_raw_html", "alternative_empty_plain.eml", "<b>Only the HTML has words</b>"},
        BodyCase{"top_level_attachment_gives_empty", "attachment_only.eml", ""},
        BodyCase{"image_only_gives_empty", "image_only.eml", ""},
        BodyCase{"forwarded_message_is_an_attachment", "forwarded_message.eml", ""},
        BodyCase{"no_content_type_is_plain", "no_headers.eml", "just a body\n"},
        BodyCase{"latin1_quoted_printable", "latin1_qp.eml", "Gr\u00fc\u00dfe aus K\u00f6ln\n"},
        BodyCase{"windows1252_8bit", "windows1252_8bit.eml", "\u201cQuoted\u201d costs \u20ac 5\n"},
        BodyCase{"utf8_base64", "utf8_base64.eml", "Gr\u00fc\u00dfe \u2013 \u6771\u4eac\n"},
        BodyCase{"utf8_quoted_printable_soft_break", "utf8_qp.eml", "na\u00efve soft break\n"},
        BodyCase{"undeclared_8bit_guessed", "undeclared_8bit.eml", "caf\u00e9\n"},
        BodyCase{"unknown_charset_still_utf8", "unknown_charset.eml", "plain ascii and \u00ff\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// The byte pair C3 28 is not valid UTF-8. Whatever replacement the mapping makes, the resulting
// body must validate.
TEST(BodyChoice, DeclaredUtf8ThatIsNotUtf8StillGivesValidText) {
  const RawEmail email = map_text("Content-Type: text/plain; charset=utf-8\n\nbad \xc3\x28 byte\n");
  EXPECT_TRUE(is_valid_utf8(email.body));
}

// HTML nested too deeply to render in reasonable time gives no text, so the HTML itself
// stands in as the body.
TEST(BodyChoice, HtmlTooDeepToRenderIsKeptAsHtml) {
  std::string html;
  // 10001 nested div open tags; the raw HTML string is expected back byte for byte.
  for (int i = 0; i < 10001; ++i) html += "<div>";
  html += "deep";
  const RawEmail email = map_text("Content-Type: text/html\n\n" + html);
  EXPECT_EQ(email.body, html);
  // Stray end tags between the divs close nothing: 2.9 MB of them fall back to the HTML too.
  std::string stray;
  // 320000 copies of the 9-byte pattern make 2,880,000 bytes.
  for (int i = 0; i < 320000; ++i) stray += "<div></b>";
  EXPECT_EQ(map_text("Content-Type: text/html\n\n" + stray).body, stray);
}

// ---- whole messages ----------------------------------------------------------------------

TEST(MessageMapping, RejectedTextsGiveNothing) {
  // Both an empty text and text with no header structure are refused, which gives an empty
  // optional.
  EXPECT_FALSE(map_imap_message(""));
  EXPECT_FALSE(map_imap_message("garbage"));
}

TEST(MessageMapping, EveryCallGetsAFreshVersion4Id) {
  const RawEmail first = map_fixture("alternative.eml");
  const RawEmail second = map_fixture("alternative.eml");
  // A lowercase version 4 UUID: the third group starts with 4, and the fourth starts with 8, 9, a
  // or b.
  const std::regex uuid("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  EXPECT_TRUE(std::regex_match(first.id, uuid)) << first.id;
  EXPECT_NE(first.id, second.id);
  // Copying the second result and giving it the first id shows that the id is the only field that
  // differs between two mappings of one text.
  RawEmail same = second;
  same.id = first.id;
  EXPECT_EQ(first, same);
}

TEST(MessageMapping, CrLfAndLfLineEndsMapAlike) {
  const std::string crlf = testing::read_file(testing::fixture("mail/crlf.eml"));
  std::string lf;
  // Removes every carriage return, turning each CRLF into LF, so the two texts differ only in
  // their line ends.
  for (char c : crlf) {
    if (c != '\r') lf += c;
  }
  RawEmail from_crlf = map_text(crlf);
  const RawEmail from_lf = map_text(lf);
  EXPECT_EQ(from_crlf.from, "Jane Doe <jane@example.org>");
  EXPECT_EQ(from_crlf.subject, "line ends");
  EXPECT_EQ(from_crlf.date, "2024-03-05T09:15:00+01:00");
  EXPECT_EQ(from_crlf.message_id, "crlf@example.org");
  EXPECT_EQ(from_crlf.body, "Body line");
  // Ids differ per call, so equalizing them leaves only the mapped fields to compare.
  from_crlf.id = from_lf.id;
  EXPECT_EQ(from_crlf, from_lf);
}

// The mapping reads the caller's memory in place: a message that is a view into a larger
// buffer must stop at the view's end.
TEST(MessageMapping, ReadsOnlyTheGivenView) {
  // The first 22 bytes are the 16 of "Subject: inside\n", the 1 of the blank line and the 5 of
  // "body\n". The second Subject line lies outside that view.
  const std::string buffer = "Subject: inside\n\nbody\nSubject: outside\n";
  // Maps a copy that holds only those bytes, for comparison with the mapping of the view itself.
  const RawEmail email = map_text(std::string(std::string_view(buffer).substr(0, 22)));
  auto view_email = map_imap_message(std::string_view(buffer).substr(0, 22));
  ASSERT_TRUE(view_email);
  EXPECT_EQ(view_email->body, "body\n");
  EXPECT_EQ(view_email->subject, "inside");
  EXPECT_EQ(email.body, view_email->body);
}

TEST(MessageMapping, ConcurrentCallsGiveTheSameFields) {
  const std::string text = testing::read_file(testing::fixture("mail/related_html_only.eml"));
  // The single-threaded result is the reference that each thread's mappings must match.
  const RawEmail expected = map_text(text);
  constexpr int kThreads = 4;
  // One counter per thread, so no two threads write the same element.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // Each of the 4 threads maps the same text 50 times, 200 mappings in all. The reference id is
    // copied in before each comparison.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        RawEmail email = map_text(text);
        email.id = expected.id;
        if (email != expected) ++mismatches[t];
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

// Real-world MIME from the Python e-mail test suite (Debian package libpython3.11-testsuite):
// nothing crashes, every field is valid UTF-8, and well-known messages map as expected.
TEST(RealWorldMessages, PythonEmailTestSuiteMapsSensibly) {
  const std::filesystem::path dir = "/usr/lib/python3.11/test/test_email/data";
  // The test is skipped when the data directory is absent, so it runs only where that suite is
  // installed.
  if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "libpython3.11-testsuite not installed";
  int mapped = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // Only files named msg_ are messages; the other data files are skipped.
    if (!name.starts_with("msg_")) continue;
    const std::string text = testing::read_file(entry.path());
    // Every message is tried in all three styles, and each successful mapping counts once, so
    // mapped counts style-message pairs.
    for (AddressStyle style : {AddressStyle::NameAndAddress, AddressStyle::BareAddress, AddressStyle::EvaluateReport}) {
      auto email = map_message(text, style);
      // A refused message is skipped rather than failed; only the lower bound on mapped limits how
      // many may be refused.
      if (!email) continue;
      ++mapped;
      for (const std::string* field : {&email->from, &email->subject, &email->date, &email->body, &email->message_id}) {
        EXPECT_TRUE(is_valid_utf8(*field)) << name;
      }
      for (const auto& list : {email->to, email->cc}) {
        for (const std::string& address : list) EXPECT_TRUE(is_valid_utf8(address)) << name;
      }
      // A non-empty date must match the output format exactly, seconds included, and end with
      // either Z or a signed hh:mm offset.
      if (!email->date.empty()) {
        EXPECT_TRUE(std::regex_match(email->date, std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))")))
            << name << ": " << email->date;
      }
      // Every message id must have its opening angle bracket removed.
      EXPECT_FALSE(email->message_id.starts_with("<")) << name;
    }
  }
  // At least 101 of the style-message mappings must succeed.
  EXPECT_GT(mapped, 100);

  // Maps one named file with NameAndAddress for the exact checks below, and throws if it is
  // refused.
  const auto msg = [&](const char* name) {
    auto email = map_message(testing::read_file(dir / name), AddressStyle::NameAndAddress);
    if (!email) throw std::runtime_error(std::string(name) + " rejected");
    return *email;
  };
  const RawEmail first = msg("msg_01.txt");
  EXPECT_EQ(first.from, "John X. Doe <bbb@ddd.com>");
  EXPECT_EQ(first.to, Strings{"bbb@zzz.org"});
  EXPECT_EQ(first.subject, "This is a test message");
  EXPECT_EQ(first.date, "2001-05-04T14:05:44-04:00");
  EXPECT_EQ(first.message_id, "15090.61304.110929.45684@aaa.zzz.org");
  // The body must begin with a newline, so a blank first line of the body part is kept.
  EXPECT_TRUE(first.body.starts_with("\nHi,\n\nDo you like this message?")) << first.body;
  EXPECT_EQ(msg("msg_20.txt").cc, (Strings{"ccc@zzz.org", "ddd@zzz.org", "eee@zzz.org"}));
  EXPECT_EQ(msg("msg_16.txt").date, "2001-09-23T20:14:35-07:00");
  EXPECT_EQ(msg("msg_04.txt").body, "a simple kind of mirror\nto reflect upon our own\n");
}

}  // namespace
}  // namespace pellucor::mail
