/*
 * Tests reading ground-truth JSON lines, message-id normalising, GroundTruthMap lookup and the
 * report number-formatting helpers. kGood is one valid record in object form, and with() swaps one
 * substring of it to make a variant that differs in a single field. parse_ground_truth_line
 * returns nothing for an unusable line. load_ground_truth skips such lines and returns an OS error
 * when the file is missing.
 */
#include "eval/ground_truth.h"

#include <gtest/gtest.h>

#include "eval/report_format.h"
#include "support/paths.h"

namespace pellucor::eval {
namespace {

using pellucor::testing::TempDir;
using pellucor::testing::write_file;

constexpr const char* kGood =
    R"({"message_id": "<a@x>", "subject": "S", "is_personal": true, "topic": "t", "pii_header_fields": 1, )"
    R"("pii_body_fields": 2, "pii_total_fields": 3, "has_attachment": false, "duplicate_of_message_id": ""})";

// The from text must occur in kGood. Only its first occurrence is replaced.
std::string with(const std::string& from, const std::string& to) {
  std::string s = kGood;
  s.replace(s.find(from), from.size(), to);
  return s;
}

struct LineCase {
  const char* name;
  std::string line;
  bool usable;
};

class GroundTruthLine : public ::testing::TestWithParam<LineCase> {};

TEST_P(GroundTruthLine, IsReadOrSkipped) {
  EXPECT_EQ(parse_ground_truth_line(GetParam().line).has_value(), GetParam().usable);
}

// The array form gives the nine values in key order, and eight are not enough. Counts must be
// plain non-negative integers, and null is refused for a string field. A repeated key rejects the
// line, while unknown keys with any value are ignored. Invalid UTF-8 inside a string rejects the
// line.
INSTANTIATE_TEST_SUITE_P(
    Lines, GroundTruthLine,
    ::testing::Values(LineCase{"object", kGood, true},
                      LineCase{"surrounding_json_white_space", std::string(" \t") + kGood + " \r", true},
                      LineCase{"array_form", R"(["a@x", "S", false, "t", 0, 0, 0, false, ""])", true},
                      LineCase{"array_too_short", R"(["a@x", "S", false, "t", 0, 0, 0, false])", false},
                      LineCase{"empty", "", false}, LineCase{"trailing_garbage", std::string(kGood) + " x", false},
                      LineCase{"null_duplicate_of",
                               with(R"("duplicate_of_message_id": "")", R"("duplicate_of_message_id": null)"), false},
                      LineCase{"missing_has_attachment", with(R"("has_attachment": false, )", ""), false},
                      LineCase{"fraction_count", with(R"("pii_total_fields": 3)", R"("pii_total_fields": 2.0)"), false},
                      LineCase{"negative_count", with(R"("pii_total_fields": 3)", R"("pii_total_fields": -2)"), false},
                      LineCase{"exponent_count", with(R"("pii_total_fields": 3)", R"("pii_total_fields": 1e3)"), false},
                      LineCase{"duplicate_key", with(R"("topic": "t")", R"("topic": "t", "topic": "u")"), false},
                      LineCase{"extra_keys_of_any_value",
                               with(R"("topic": "t")", R"("topic": "t", "x": [1, {"y": null}], "z": {})"), true},
                      LineCase{"invalid_utf8", with("\"S\"", "\"\xC3\x28\""), false}),
    [](const auto& info) { return std::string(info.param.name); });

// Only leading '<' and trailing '>' characters are removed, as many as there are. A leading space
// stops removal at the front, but the trailing '>' still goes.
TEST(GroundTruthTest, NormalizesOnlyLeadingAndTrailingBrackets) {
  EXPECT_EQ(normalize_message_id("<a@x>"), "a@x");
  EXPECT_EQ(normalize_message_id("<<a@x>>"), "a@x");
  EXPECT_EQ(normalize_message_id("a@x"), "a@x");
  EXPECT_EQ(normalize_message_id(" <a@x>"), " <a@x");
  EXPECT_EQ(normalize_message_id("<>"), "");
}

TEST(GroundTruthTest, ReadsCrLfFileSkippingBadLinesAndMapKeepsLaterRecord) {
  TempDir dir;
  const std::string first = with(R"("subject": "S")", R"("subject": "first")");
  const std::string second = with(R"("subject": "S")", R"("subject": "second")");
  // Blank, non-JSON and non-UTF-8 lines are skipped, leaving two records that share one id. The
  // last line is read even without a final newline.
  write_file(dir / "gt.jsonl", first + "\r\n\r\nnot json\r\n\xFF\xFE\r\n" + second);  // no final newline
  auto records = load_ground_truth(dir / "gt.jsonl");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 2u);
  // The map is keyed by normalised id, and the later record replaces the earlier one. kept() lists
  // pointers to the records that stay.
  const GroundTruthMap map(*records);
  EXPECT_EQ(map.size(), 1u);
  ASSERT_NE(map.find("a@x"), nullptr);
  EXPECT_EQ(map.find("a@x")->subject, "second");
  EXPECT_EQ(map.find("<a@x>"), nullptr);  // parsed ids are looked up unchanged
  ASSERT_EQ(map.kept().size(), 1u);
  EXPECT_EQ(map.kept()[0]->subject, "second");
}

// A valid record padded with white space to just over the line limit is skipped; one at the
// limit is read.
TEST(GroundTruthTest, OverlongLinesAreSkipped) {
  TempDir dir;
  const std::string record = with(R"("subject": "S")", R"("subject": "kept")");
  // Trailing spaces are JSON white space, so the line padded to exactly kMaxGroundTruthLineBytes
  // still parses. The over line is longer than the limit by its record's length.
  const std::string at_limit = record + std::string(kMaxGroundTruthLineBytes - record.size(), ' ');
  const std::string over = with(R"("subject": "S")", R"("subject": "over")");
  write_file(dir / "gt.jsonl", over + std::string(kMaxGroundTruthLineBytes, ' ') + "\n" + at_limit + "\n");
  auto records = load_ground_truth(dir / "gt.jsonl");
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 1u);
  EXPECT_EQ((*records)[0].subject, "kept");
}

TEST(GroundTruthTest, MissingFileIsOsError) {
  auto records = load_ground_truth("/nonexistent/gt.jsonl");
  ASSERT_FALSE(records);
  EXPECT_EQ(records.error().debug(), R"(Os { code: 2, kind: NotFound, message: "No such file or directory" })");
}

TEST(GroundTruthTest, OnlyEmptyLinesGiveEmptyList) {
  TempDir dir;
  write_file(dir / "gt.jsonl", "\n\n\r\n");
  auto records = load_ground_truth(dir / "gt.jsonl");
  ASSERT_TRUE(records);
  EXPECT_TRUE(records->empty());
}

// fixed rounds the exact binary value, ties to even. 1/16 is exactly 0.0625, a tie, so it gives
// 0.062. The double for 3/80 must lie below 0.0375 to give 0.037, and the one for 9/80 above
// 0.1125 to give 0.113. A tiny negative value keeps its minus sign.
TEST(ReportFormatTest, RoundsExactBinaryValueTiesToEven) {
  EXPECT_EQ(fixed(1.0 / 16, 3), "0.062");
  EXPECT_EQ(fixed(3.0 / 80, 3), "0.037");
  EXPECT_EQ(fixed(9.0 / 80, 3), "0.113");
  EXPECT_EQ(fixed(1.0, 3), "1.000");
  EXPECT_EQ(fixed(-0.0001f, 3), "-0.000");
  EXPECT_EQ(fixed(1.0, 1), "1.0");
}

// pad_left and pad_right fill with spaces up to the width, and pad_left leaves longer text whole.
// debug_list quotes and escapes each string and joins them with ", " inside brackets.
TEST(ReportFormatTest, FieldsAndDebugLists) {
  EXPECT_EQ(pad_left("7", 8), "       7");
  EXPECT_EQ(pad_left("123456789", 8), "123456789");
  EXPECT_EQ(pad_right("name", 12), "name        ");
  EXPECT_EQ(debug_list({"a", "b\"c"}), R"(["a", "b\"c"])");
}

}  // namespace
}  // namespace pellucor::eval
