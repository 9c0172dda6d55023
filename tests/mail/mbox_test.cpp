/*
 * Checks mbox handling at three levels: split_mbox cuts text into message strings at separator
 * lines, read_mbox reads a file and maps each piece into a RawEmail with bare addresses, and
 * map_mbox_messages maps text with a chosen AddressStyle. read_mbox_text and read_mbox share the
 * I/O and UTF-8 failures, which the tests compare by their display text. Files come from the
 * fixture and temporary-directory helpers of support/paths.h.
 */
#include "mail/mbox.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/paths.h"

namespace pellucor::mail {
namespace {

using Strings = std::vector<std::string>;

struct SplitCase {
  const char* name;
  std::string content;
  Strings messages;
};

class SplitMbox : public ::testing::TestWithParam<SplitCase> {};

// The table requires exact equality of the message strings: the separator line is removed and each
// remaining line ends in a single LF.
TEST_P(SplitMbox, CutsAtSeparatorLines) { EXPECT_EQ(split_mbox(GetParam().content), GetParam().messages); }

// A line starting exactly "From " is a separator at the start of the text or after a blank line.
// After other text, or right after another separator, it stays in the body. Blank lines, including
// whitespace-only and Unicode-space lines, stay with the message before them. A message made only
// of blank lines is dropped. CRLF becomes LF, a final line without LF gains one, a lone CR stays,
// and ">From" is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitMbox,
    ::testing::Values(
        SplitCase{"three_messages",
                  "From a\nA: 1\n\nbody a\n\nFrom b\nB: 2\n\nbody b\n\nFrom c\nC: 3\n",
                  {"A: 1\n\nbody a\n\n", "B: 2\n\nbody b\n\n", "C: 3\n"}},
        SplitCase{
            "from_after_text_stays_in_body", "From a\nX: 1\n\nline\nFrom here on\n", {"X: 1\n\nline\nFrom here on\n"}},
        SplitCase{"from_after_blank_line_starts_message",
                  "From a\nX: 1\n\nline\n\nFrom here on\nY: 2\n",
                  {"X: 1\n\nline\n\n", "Y: 2\n"}},
        SplitCase{"escaped_from_not_unescaped",
                  "From a\nX: 1\n\n>From me\n\n>From you\n",
                  {"X: 1\n\n>From me\n\n>From you\n"}},
        SplitCase{"no_separator_is_one_message", "X: 1\n\nbody\n", {"X: 1\n\nbody\n"}},
        SplitCase{"text_before_first_separator", "X: 0\n\nFrom a\nX: 1\n", {"X: 0\n\n", "X: 1\n"}},
        SplitCase{"blank_text_before_first_separator", "\n \n\nFrom a\nX: 1\n", {"X: 1\n"}},
        SplitCase{"separators_apart_by_blank_lines", "From a\n\nFrom b\n\n\nFrom c\nX: 1\n", {"X: 1\n"}},
        SplitCase{"separator_then_only_blank_lines", "From a\nX: 1\n\nFrom b\n\n \t\n", {"X: 1\n\n"}},
        SplitCase{"adjacent_separators_second_stays", "From a\nFrom b\nX: 1\n", {"From b\nX: 1\n"}},
        SplitCase{"crlf_rebuilt_with_lf",
                  "From a\r\nX: 1\r\n\r\nbody\r\n\r\nFrom b\r\nY: 2\r\n",
                  {"X: 1\n\nbody\n\n", "Y: 2\n"}},
        SplitCase{
            "white_space_only_line_counts_as_blank", "From a\nX: 1\n \t\nFrom b\nY: 2\n", {"X: 1\n \t\n", "Y: 2\n"}},
        SplitCase{"unicode_space_line_counts_as_blank",
                  "From a\nX: 1\n\u00a0\u3000\nFrom b\nY: 2\n",
                  {"X: 1\n\u00a0\u3000\n", "Y: 2\n"}},
        SplitCase{"exactly_from_space_is_separator", "X: 0\n\nFrom \nX: 1\n", {"X: 0\n\n", "X: 1\n"}},
        SplitCase{"from_without_space_is_text", "From a\nX: 1\n\nFrom:\nFromage\n", {"X: 1\n\nFrom:\nFromage\n"}},
        SplitCase{"lower_case_from_is_text", "From a\nX: 1\n\nfrom b\n", {"X: 1\n\nfrom b\n"}},
        SplitCase{"indented_from_is_text", "From a\nX: 1\n\n From b\n", {"X: 1\n\n From b\n"}},
        SplitCase{"last_line_without_lf_gets_one", "From a\nX: 1\n\nend", {"X: 1\n\nend\n"}},
        SplitCase{"trailing_cr_without_lf_stays", "From a\nX: 1\r", {"X: 1\r\n"}}, SplitCase{"empty", "", {}},
        SplitCase{"only_separators", "From a\n", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- read_mbox ---------------------------------------------------------------------------

RawEmail without_id(RawEmail email) {
  // Ids are cleared so records compare on content alone; the ids themselves are checked only for
  // being distinct.
  email.id.clear();
  return email;
}

TEST(ReadMbox, MapsEachAcceptedMessageWithBareAddresses) {
  auto emails = read_mbox(testing::fixture("mail/sample.mbox").string());
  ASSERT_TRUE(emails) << emails.error().display();
  // The third message text ("garbage") is rejected by the parser and skipped.
  ASSERT_EQ(emails->size(), 3u);
  // Fields are positional in RawEmail order. The body keeps the "From here on" line and the
  // ">From" line unchanged, along with the blank line before the next separator. The third record
  // has empty sender and date text.
  const std::vector<RawEmail> expected = {
      RawEmail{"",
               "jane@example.org",
               {"bob@example.org", "carol@example.org", "dan@example.org", "erin@example.org"},
               {},
               "First",
               "2024-03-05T09:15:00+01:00",
               "Hello Bob,\nFrom here on this line stays in the body.\n>From escaped lines stay as they are.\n\n",
               "one@example.org"},
      RawEmail{"",
               "bob@example.org",
               {"jane@example.org"},
               {"carol@example.org"},
               "Second",
               "2024-03-06T10:00:00Z",
               "Second body\n\n",
               "two@example.org"},
      RawEmail{"", "", {"erin@example.org"}, {}, "Third \u2713", "", "Third\u00a0body", "three@example.org"},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(without_id((*emails)[i]), expected[i]);
  // Two messages must not share an id, whatever values are produced.
  EXPECT_NE((*emails)[0].id, (*emails)[1].id);
}

// Every LF becomes CRLF. The records must then match the LF file field by field, apart from ids,
// which may differ between reads.
TEST(ReadMbox, CrLfFileGivesTheSameRecords) {
  const std::string lf = testing::read_file(testing::fixture("mail/sample.mbox"));
  std::string crlf;
  for (char c : lf) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  testing::TempDir dir;
  testing::write_file(dir / "crlf.mbox", crlf);
  auto from_lf = read_mbox(testing::fixture("mail/sample.mbox").string());
  auto from_crlf = read_mbox((dir / "crlf.mbox").string());
  ASSERT_TRUE(from_lf);
  ASSERT_TRUE(from_crlf);
  ASSERT_EQ(from_crlf->size(), from_lf->size());
  for (std::size_t i = 0; i < from_lf->size(); ++i) {
    EXPECT_EQ(without_id((*from_crlf)[i]), without_id((*from_lf)[i]));
  }
}

TEST(ReadMbox, SingleMessageFileWithoutSeparator) {
  testing::TempDir dir;
  // Without any separator the whole file is one message; the display name "Jane" is stripped from
  // the sender.
  testing::write_file(dir / "one.eml", "From: \"Jane\" <jane@example.org>\nSubject: alone\n\nbody\n");
  auto emails = read_mbox((dir / "one.eml").string());
  ASSERT_TRUE(emails);
  ASSERT_EQ(emails->size(), 1u);
  EXPECT_EQ((*emails)[0].from, "jane@example.org");
  EXPECT_EQ((*emails)[0].subject, "alone");
}

TEST(ReadMbox, FileWithoutMessagesGivesEmptyList) {
  testing::TempDir dir;
  testing::write_file(dir / "empty.mbox", "");
  // This file holds only separators and whitespace-only lines. Splitting drops every piece, so
  // reading succeeds with an empty list rather than an error.
  testing::write_file(dir / "blank.mbox", "From a\n\n\nFrom b\n \n");
  for (const char* name : {"empty.mbox", "blank.mbox"}) {
    auto emails = read_mbox((dir / name).string());
    ASSERT_TRUE(emails) << name;
    EXPECT_TRUE(emails->empty()) << name;
  }
}

struct ReadErrorCase {
  const char* name;
  std::string content;  // written to the file; unused for the missing and folder cases
  std::string display;
};

class ReadMboxError : public ::testing::TestWithParam<ReadErrorCase> {};

TEST_P(ReadMboxError, FailsWithIoErrorText) {
  testing::TempDir dir;
  std::string path = (dir / "input.mbox").string();
  const std::string name = GetParam().name;
  // "folder" reads the directory itself and "missing" writes no file; every other case writes its
  // content first.
  if (name == "folder") {
    path = dir.path().string();
  } else if (name != "missing") {
    testing::write_file(path, GetParam().content);
  }
  // The shorter path before the NUL exists and holds a valid mbox.
  if (name == "nul_in_path") path += std::string("\0.old", 5);
  // Both entry points must fail with the same display text, so read_mbox cannot succeed where
  // reading the text fails.
  auto text = read_mbox_text(path);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().display(), GetParam().display);
  auto emails = read_mbox(path);
  ASSERT_FALSE(emails);
  EXPECT_EQ(emails.error().display(), GetParam().display);
}

// One invalid byte anywhere fails the whole file, even when other messages are well formed: no
// partial list is returned. The truncated case ends in a multi-byte sequence cut short at end of
// file.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadMboxError,
    ::testing::Values(ReadErrorCase{"missing", "", "IO error: No such file or directory (os error 2)"},
                      ReadErrorCase{"folder", "", "IO error: Is a directory (os error 21)"},
                      ReadErrorCase{"latin1_byte_in_body",
                                    "From a\nFrom: a@example.org\n\ncaf\xe9\n\nFrom b\nFrom: b@example.org\n\nok\n",
                                    "IO error: stream did not contain valid UTF-8"},
                      ReadErrorCase{"nul_in_path", "From a\nFrom: a@example.org\n\nok\n",
                                    "IO error: file name contained an unexpected NUL byte"},
                      ReadErrorCase{"truncated_sequence_at_end", "From a\nX: 1\n\n\xe2\x82",
                                    "IO error: stream did not contain valid UTF-8"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ReadMboxError, InvalidUtf8IsInvalidDataWithoutOsCode) {
  testing::TempDir dir;
  testing::write_file(dir / "bad.mbox", "\xff");
  auto text = read_mbox_text((dir / "bad.mbox").string());
  ASSERT_FALSE(text);
  // The debug form shows the InvalidData kind with a custom message and no OS error code, unlike
  // the file-system failures.
  EXPECT_EQ(text.error().debug(), "Io(Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" })");
}

TEST(MapMboxMessages, EvaluateStyleKeepsDisplayNames) {
  const std::string content = testing::read_file(testing::fixture("mail/sample.mbox"));
  // EvaluateReport keeps "Name <address>" where a display name exists and leaves nameless
  // addresses bare; read_mbox gives only bare addresses for the same fixture.
  const auto emails = map_mbox_messages(content, AddressStyle::EvaluateReport);
  ASSERT_EQ(emails.size(), 3u);
  EXPECT_EQ(emails[0].from, "Jane Doe <jane@example.org>");
  EXPECT_EQ(emails[0].to,
            (Strings{"Bob <bob@example.org>", "carol@example.org", "Dan <dan@example.org>", "erin@example.org"}));
}

}  // namespace
}  // namespace pellucor::mail
