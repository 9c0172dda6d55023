/*
 * Tests the file readers. read_text_file returns a whole file as UTF-8 text, read_file_bytes
 * returns it without the UTF-8 check, and read_text_file_lines hands the lines to a callback one
 * by one. Each reader can take a size limit, and failures come back as IoError, whose debug form
 * the cases compare. Every test writes its files into its own testing::TempDir. Helpers from
 * support/ supply FIFOs and other non-regular files.
 */
#include "core/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/text_lines.h"
#include "support/paths.h"
#include "support/special_files.h"

namespace pellucor {
namespace {

// Folds either outcome into one string, the text on success or the error's debug form, so a single
// EXPECT_EQ covers both.
std::string outcome(const Result<std::string, IoError>& r) { return r ? "ok: " + *r : "error: " + r.error().debug(); }

TEST(ReadTextFile, ReadsWholeUtf8Files) {
  testing::TempDir tmp;
  // Large and empty files both read whole; an empty file is a success with no text, not an error.
  const std::string big(200000, 'x');
  testing::write_file(tmp / "big", big);
  EXPECT_EQ(outcome(read_text_file(tmp / "big")), "ok: " + big);
  testing::write_file(tmp / "empty", "");
  EXPECT_EQ(outcome(read_text_file(tmp / "empty")), "ok: ");
}

TEST(ReadTextFile, ReportsEachFailure) {
  testing::TempDir tmp;
  // The byte 0xE9 on its own is not valid UTF-8. The text reader refuses it with InvalidData,
  // while read_file_bytes returns the four bytes unchanged.
  testing::write_file(tmp / "latin1", "caf\xE9");
  EXPECT_EQ(outcome(read_text_file(tmp / "latin1")),
            "error: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }");
  EXPECT_EQ(outcome(read_file_bytes(tmp / "latin1")), "ok: caf\xE9");
  EXPECT_EQ(outcome(read_text_file(tmp / "missing")),
            "error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  // The temporary directory itself is reported as IsADirectory, with its OS code.
  EXPECT_EQ(outcome(read_text_file(tmp.path())),
            "error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
  testing::write_file(tmp / "ten", "0123456789");
  // The limit is inclusive: a 10-byte file passes a limit of 10 and fails a limit of 9 with
  // InvalidData.
  EXPECT_EQ(outcome(read_text_file(tmp / "ten", 10)), "ok: 0123456789");
  EXPECT_EQ(outcome(read_text_file(tmp / "ten", 9)), "error: Custom { kind: InvalidData, error: \"file too large\" }");
}

TEST(ReadTextFile, RefusesWhatIsNotARegularFileAtOnce) {
  testing::TempDir tmp;
  // Each entry pairs a non-regular path with the text its InvalidInput error must carry. Both
  // whole-file readers are checked with no size limit, so only the file's type can cause the
  // refusal.
  testing::NonRegularFiles special(tmp.path());
  std::vector<testing::NonRegularFiles::Entry> cases = special.entries();
  // A FIFO with no writer: opening it for reading would wait for a writer, so it must be refused
  // without that wait.
  ASSERT_EQ(::mkfifo((tmp / "lonely.fifo").c_str(), 0600), 0);
  cases.push_back({"fifo without writer", tmp / "lonely.fifo", "Is a named pipe, not a regular file"});
  // The link resolves to held.fifo and is refused as a named pipe, so the target's type decides,
  // not the link's.
  std::filesystem::create_symlink(tmp / "held.fifo", tmp / "link");
  cases.push_back({"link to the held fifo", tmp / "link", "Is a named pipe, not a regular file"});
  for (const auto& c : cases) {
    for (auto read : {&read_text_file, &read_file_bytes}) {
      const auto result = special.answered_at_once([&] { return read(c.path, kNoFileSizeLimit); });
      EXPECT_EQ(outcome(result), "error: Custom { kind: InvalidInput, error: \"" + c.error + "\" }") << c.name;
    }
    // The line-by-line read (the mbox import's) opens the same way.
    bool any_line = false;
    // The line reader must refuse the file before it calls the callback even once; any_line checks
    // that.
    const auto lines = special.answered_at_once([&] {
      return read_text_file_lines(c.path, kNoFileSizeLimit, [&any_line](std::string_view) { any_line = true; });
    });
    ASSERT_FALSE(lines) << c.name;
    EXPECT_EQ(lines.error().debug(), "Custom { kind: InvalidInput, error: \"" + c.error + "\" }") << c.name;
    EXPECT_FALSE(any_line) << c.name;
  }
  // A link to a regular file is read.
  testing::write_file(tmp / "real", "text");
  // Following links is not itself refused: a link to a regular file reads that file's text.
  std::filesystem::create_symlink(tmp / "real", tmp / "link-to-real");
  EXPECT_EQ(outcome(read_text_file(tmp / "link-to-real")), "ok: text");
}

// Read line by line, a file gives the lines split_lines gives for its whole text, whether a line
// ends inside the 64 KiB read buffer, exactly at its end, or spans several buffers; and the
// whole file's errors, also when they show only after lines were handed over.
TEST(ReadTextFileLines, SameLinesAndErrorsAsTheWholeText) {
  testing::TempDir tmp;
  // Exactly 64 KiB, so lines built from it end at a buffer edge or cross several buffers.
  const std::string piece_long(65536, 'p');
  // With 65535 a's, the line feed is the buffer's last byte; with "\r\n", the carriage return ends
  // one buffer and the line feed starts the next. The last two texts put invalid UTF-8 after valid
  // lines. In the final one, 3 + 65533 bytes fill the first buffer, so a multi-byte sequence cut
  // by a line feed starts the second.
  const std::vector<std::string> texts = {
      "",
      "one",
      "one\ntwo\n",
      "crlf\r\nends\r\n\r\nlast\r",
      "\n\n\n",
      std::string(65535, 'a') + "\n" + "b\r\nc",
      std::string(65535, 'a') + "\r\n" + "next",
      piece_long + piece_long + "x\ncaf\xC3\xA9 \xF0\x9F\x93\xA7\n" + piece_long,
      "caf\xC3\xA9\n" + piece_long + "\xE9\n",
      "ok\n" + std::string(65533, 'c') + "\xF0\x9F\n\x93\xA7\n",
  };
  for (const std::string& text : texts) {
    testing::write_file(tmp / "lines", text);
    std::vector<std::string> lines;
    const auto read = read_text_file_lines(tmp / "lines", kNoFileSizeLimit,
                                           [&lines](std::string_view line) { lines.emplace_back(line); });
    // The whole-file read is the reference for both the outcome and the lines.
    const auto whole = read_text_file(tmp / "lines");
    // Both reads must fail or succeed together. On failure only the errors are compared, since the
    // line reader may already have handed over lines.
    ASSERT_EQ(read.has_value(), whole.has_value()) << text.substr(0, 20);
    if (!whole) {
      EXPECT_EQ(read.error().debug(), whole.error().debug());
      continue;
    }
    // split_lines decides the line rules, such as CRLF and a trailing lone CR, so the streamed
    // lines must match them exactly.
    const auto expected = split_lines(std::string_view(*whole));
    EXPECT_EQ(lines, std::vector<std::string>(expected.begin(), expected.end())) << text.substr(0, 20);
  }
  const auto missing = read_text_file_lines(tmp / "missing", kNoFileSizeLimit, [](std::string_view) {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().debug(), "Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  testing::write_file(tmp / "ten", "01234\n6789");
  // The size limit applies to the line reader too: ten bytes against a limit of nine.
  const auto large = read_text_file_lines(tmp / "ten", 9, [](std::string_view) {});
  ASSERT_FALSE(large);
  EXPECT_EQ(large.error().debug(), "Custom { kind: InvalidData, error: \"file too large\" }");
}

}  // namespace
}  // namespace pellucor
