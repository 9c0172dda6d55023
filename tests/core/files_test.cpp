#include "core/files.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/paths.h"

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

TEST(ReadTextFile, FifoWithoutWriterDoesNotBlock) {
  testing::TempDir tmp;
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  EXPECT_EQ(outcome(read_text_file(tmp / "fifo")), "ok: ");
}

}  // namespace
}  // namespace pellucor
