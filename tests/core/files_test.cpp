#include "core/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "support/paths.h"
#include "support/special_files.h"

namespace pellucor {
namespace {

std::string outcome(const Result<std::string, IoError>& r) {
  return r ? "ok: " + *r : "error: " + r.error().debug();
}

TEST(ReadTextFile, ReadsWholeUtf8Files) {
  testing::TempDir tmp;
  const std::string big(200000, 'x');
  testing::write_file(tmp / "big", big);
  EXPECT_EQ(outcome(read_text_file(tmp / "big")), "ok: " + big);
  testing::write_file(tmp / "empty", "");
  EXPECT_EQ(outcome(read_text_file(tmp / "empty")), "ok: ");
}

TEST(ReadTextFile, ReportsEachFailure) {
  testing::TempDir tmp;
  testing::write_file(tmp / "latin1", "caf\xE9");
  EXPECT_EQ(outcome(read_text_file(tmp / "latin1")),
            "error: Custom { kind: InvalidData, error: \"stream did not contain valid UTF-8\" }");
  EXPECT_EQ(outcome(read_file_bytes(tmp / "latin1")), "ok: caf\xE9");
  EXPECT_EQ(outcome(read_text_file(tmp / "missing")),
            "error: Os { code: 2, kind: NotFound, message: \"No such file or directory\" }");
  EXPECT_EQ(outcome(read_text_file(tmp.path())),
            "error: Os { code: 21, kind: IsADirectory, message: \"Is a directory\" }");
  testing::write_file(tmp / "ten", "0123456789");
  EXPECT_EQ(outcome(read_text_file(tmp / "ten", 10)), "ok: 0123456789");
  EXPECT_EQ(outcome(read_text_file(tmp / "ten", 9)),
            "error: Custom { kind: InvalidData, error: \"file too large\" }");
}

TEST(ReadTextFile, RefusesWhatIsNotARegularFileAtOnce) {
  testing::TempDir tmp;
  testing::NonRegularFiles special(tmp.path());
  std::vector<testing::NonRegularFiles::Entry> cases = special.entries();
  ASSERT_EQ(::mkfifo((tmp / "lonely.fifo").c_str(), 0600), 0);
  cases.push_back({"fifo without writer", tmp / "lonely.fifo", "Is a named pipe, not a regular file"});
  std::filesystem::create_symlink(tmp / "held.fifo", tmp / "link");
  cases.push_back({"link to the held fifo", tmp / "link", "Is a named pipe, not a regular file"});
  for (const auto& c : cases) {
    for (auto read : {&read_text_file, &read_file_bytes}) {
      const auto result = special.answered_at_once([&] { return read(c.path, kNoFileSizeLimit); });
      EXPECT_EQ(outcome(result), "error: Custom { kind: InvalidInput, error: \"" + c.error + "\" }") << c.name;
    }
  }
  // A link to a regular file is read.
  testing::write_file(tmp / "real", "text");
  std::filesystem::create_symlink(tmp / "real", tmp / "link-to-real");
  EXPECT_EQ(outcome(read_text_file(tmp / "link-to-real")), "ok: text");
}

}  // namespace
}  // namespace pellucor
