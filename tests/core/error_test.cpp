/*
 * Tests AppError's three text forms. display gives the kind's prefix and then the message; debug
 * gives the variant name with its payload quoted and escaped; to_ipc_rejection gives the display
 * text as a JSON string. Errors are built through one named constructor per kind, or converted
 * from IoError and JsonError, and the table checks every kind's prefix.
 */
#include "core/error.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace pellucor {
namespace {

// One kind's error paired with the exact display text it must produce; name becomes the test name
// suffix.
struct DisplayCase {
  const char* name;
  AppError error;
  const char* display;
};

class ErrorDisplay : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(ErrorDisplay, ShowsPrefixThenMessage) { EXPECT_EQ(GetParam().error.display(), GetParam().display); }

// For io_custom only the custom error's text shows, not its kind "Other". The JSON error appends
// its line and column. An empty message still keeps the prefix and its trailing space.
INSTANTIATE_TEST_SUITE_P(
    AllVariants, ErrorDisplay,
    ::testing::Values(DisplayCase{"io_custom", AppError::from_io(IoError::custom("Other", "background task failed")),
                                  "IO error: background task failed"},
                      DisplayCase{"parse", AppError::parse("x"), "Parse error: x"},
                      DisplayCase{"scrub", AppError::scrub("No raw emails to scrub. Ingest emails first."),
                                  "Scrub error: No raw emails to scrub. Ingest emails first."},
                      DisplayCase{"dedup", AppError::dedup("x"), "Dedup error: x"},
                      DisplayCase{"embed", AppError::embed("x"), "Embed error: x"},
                      DisplayCase{"cluster", AppError::cluster("No embeddings to cluster"),
                                  "Cluster error: No embeddings to cluster"},
                      DisplayCase{"classify", AppError::classify("x"), "Classify error: x"},
                      DisplayCase{"imap", AppError::imap("x"), "IMAP error: x"},
                      DisplayCase{"oauth", AppError::oauth("x"), "OAuth error: x"},
                      DisplayCase{"model_download", AppError::model_download("x"), "Model download error: x"},
                      DisplayCase{"serialization", AppError::from_json(JsonError{"expected value", 1, 5}),
                                  "Serialization error: expected value at line 1 column 5"},
                      DisplayCase{"config", AppError::config("x"), "Config error: x"},
                      DisplayCase{"empty_message", AppError::scrub(""), "Scrub error: "}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppErrorTest, DebugFormNamesVariantAndQuotesPayload) {
  EXPECT_EQ(AppError::scrub("abc").debug(), "Scrub(\"abc\")");
  EXPECT_EQ(AppError::cluster("No embeddings to cluster").debug(), "Cluster(\"No embeddings to cluster\")");
  EXPECT_EQ(AppError::imap("a\"b\\c\nd\x01").debug(), "Imap(\"a\\\"b\\\\c\\nd\\u{1}\")");
  // C1 controls are escaped too; the characters around them (U+00A0, é) are not.
  EXPECT_EQ(AppError::imap("\u0080a\u009f\u00a0\u00e9\x7f").debug(), "Imap(\"\\u{80}a\\u{9f}\u00a0\u00e9\\u{7f}\")");
  // An OS error shows its number, its kind and the system message in debug form. In display form
  // it shows the message followed by the number as "(os error 2)".
  EXPECT_EQ(AppError::from_io(IoError::from_errno(ENOENT)).debug(),
            "Io(Os { code: 2, kind: NotFound, message: \"No such file or directory\" })");
  EXPECT_EQ(AppError::from_io(IoError::from_errno(ENOENT)).display(),
            "IO error: No such file or directory (os error 2)");
}

// The rejection is the display text quoted as JSON: inner quotes are escaped and a line feed
// becomes \n. A byte that is not UTF-8, 0xFF here, is replaced by the three bytes shown, so the
// string stays valid UTF-8.
TEST(AppErrorTest, IpcRejectionIsJsonStringOfDisplayText) {
  EXPECT_EQ(AppError::cluster("No embeddings to cluster").to_ipc_rejection(),
            "\"Cluster error: No embeddings to cluster\"");
  EXPECT_EQ(AppError::imap("say \"hi\"").to_ipc_rejection(), "\"IMAP error: say \\\"hi\\\"\"");
  EXPECT_EQ(AppError::imap("bad \xFF\n").to_ipc_rejection(), "\"IMAP error: bad \xEF\xBF\xBD\\n\"");
}

}  // namespace
}  // namespace pellucor
