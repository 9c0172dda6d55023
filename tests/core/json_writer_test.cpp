/*
 * Checks the compact JSON text made by JsonWriter and by the write_json helpers for the record
 * types. Each parameterised case feeds one string or one float through a fresh writer and compares
 * what take() returns. take() is called on an rvalue, so each writer is used once. Other tests
 * cover comma and colon placement in nested containers, key order in the stage-result records, and
 * a write-then-read round trip of email records through read_json_list. They also check that
 * write_json_sized gives the same text as write_json.
 */
#include "core/json_writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/records_json.h"

namespace pellucor {
namespace {

// name becomes the test-name suffix through the lambda in the instantiation, and written is the
// whole expected output including its surrounding quotes.
struct TextCase {
  const char* name;
  std::string text;
  std::string written;
};

class JsonStringEscaping : public ::testing::TestWithParam<TextCase> {};

TEST_P(JsonStringEscaping, WritesStandardEscapes) {
  JsonWriter w;
  w.string(GetParam().text);
  EXPECT_EQ(std::move(w).take(), GetParam().written);
}

INSTANTIATE_TEST_SUITE_P(Cases, JsonStringEscaping,
                         ::testing::Values(TextCase{"plain", "abc", R"("abc")"}, TextCase{"empty", "", R"("")"},
                                           TextCase{"quote_and_backslash", "a\"b\\c", R"("a\"b\\c")"},
                                           TextCase{"short_escapes", "\b\f\n\r\t", R"("\b\f\n\r\t")"},
                                           TextCase{"other_controls", std::string("\x00\x01\x1f\x7f", 4),
                                                    "\"\\u0000\\u0001\\u001f\x7f\""},
                                           TextCase{"slash_and_non_ascii_unchanged", "/\xC3\xA9\xF0\x9F\x98\x80",
                                                    "\"/\xC3\xA9\xF0\x9F\x98\x80\""},
                                           TextCase{"invalid_utf8_replaced",
                                                    "a\xFF"
                                                    "b\xC3",
                                                    "\"a\xEF\xBF\xBD"
                                                    "b\xEF\xBF\xBD\""}),
                         [](const auto& info) { return std::string(info.param.name); });

struct FloatCase {
  const char* name;
  float value;
  const char* written;
};

class JsonFloatForm : public ::testing::TestWithParam<FloatCase> {};

// The float goes straight to f32, so the expected text is the shortest decimal that reads back to
// the same float, not to a widened double.
TEST_P(JsonFloatForm, ShortestRoundTripOrNull) {
  JsonWriter w;
  w.f32(GetParam().value);
  EXPECT_EQ(std::move(w).take(), GetParam().written);
}

// 1/3 needs eight significant digits to round-trip as a float. Exponent forms keep their sign and
// at least two exponent digits (1e+20, 1.5e-07). Negative zero keeps its minus sign. NaN and both
// infinities become null, since JSON has no literal for them.
INSTANTIATE_TEST_SUITE_P(
    Cases, JsonFloatForm,
    ::testing::Values(FloatCase{"half", 0.5f, "0.5"}, FloatCase{"tenth", 0.1f, "0.1"}, FloatCase{"one", 1.0f, "1"},
                      FloatCase{"negative", -0.75f, "-0.75"}, FloatCase{"negative_zero", -0.0f, "-0"},
                      FloatCase{"large", 1e20f, "1e+20"}, FloatCase{"small", 1.5e-7f, "1.5e-07"},
                      FloatCase{"third", 1.0f / 3.0f, "0.33333334"},
                      FloatCase{"nan", std::numeric_limits<float>::quiet_NaN(), "null"},
                      FloatCase{"infinity", std::numeric_limits<float>::infinity(), "null"},
                      FloatCase{"minus_infinity", -std::numeric_limits<float>::infinity(), "null"}),
    [](const auto& info) { return std::string(info.param.name); });

// A comma goes before every value except the first in its container, key() supplies the colon, and
// no white space is added anywhere. Empty containers write as {} and [].
TEST(JsonWriterTest, PlacesCommasAndColonsCompactly) {
  JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.u64(1);
  w.begin_object();
  w.end_object();
  w.begin_array();
  w.end_array();
  w.null();
  w.end_array();
  w.key("b");
  w.boolean(false);
  w.key("c");
  // The largest uint64 value must come out in full, with no rounding through floating point.
  w.u64(18446744073709551615u);
  w.end_object();
  EXPECT_EQ(std::move(w).take(), R"({"a":[1,{},[],null],"b":false,"c":18446744073709551615})");
}

// Each record writes its keys in a fixed order, checked here as a whole string. The default
// DedupResult has zero counts and an empty groups array. A NaN score inside a record becomes null,
// just as a lone f32 does.
TEST(RecordsJsonWrite, StageResultsKeepDeclaredKeyOrder) {
  EXPECT_EQ(write_json(DedupResult{}), R"({"original_count":0,"deduplicated_count":0,"removed_count":0,"groups":[]})");
  // groups is a list of index lists, and each inner list is written as a nested array.
  EXPECT_EQ(write_json(DedupResult{5, 3, 2, {{0, 4}, {1}, {2, 3}}}),
            R"({"original_count":5,"deduplicated_count":3,"removed_count":2,"groups":[[0,4],[1],[2,3]]})");
  EXPECT_EQ(write_json(std::vector<ClusterInfo>{{0, "Cluster 0", 3}, {1, "q\"x", 0}}),
            R"([{"cluster_id":0,"name":"Cluster 0","email_count":3},{"cluster_id":1,"name":"q\"x","email_count":0}])");
  EXPECT_EQ(write_json(std::vector<ClusterInfo>{}), "[]");
  EXPECT_EQ(
      write_json(std::vector<EmailClassification>{{"work", 0.5f, 0.25f, std::numeric_limits<float>::quiet_NaN()}}),
      R"([{"label":"work","confidence":0.5,"work_score":0.25,"personal_score":null}])");
  EXPECT_EQ(write_json(ModelStatus{false, "/home/u/.local/share/com.pellucor/models/ner"}),
            R"({"downloaded":false,"model_path":"/home/u/.local/share/com.pellucor/models/ner"})");
}

// The record holds a newline, an empty string, escaped quotes and an empty list, and all of them
// must survive a write and read. ASSERT_TRUE stops the test before *back is dereferenced after a
// failed read.
TEST(RecordsJsonWrite, EmailRecordsWriteEveryFieldAndReadBack) {
  ScrubbedEmail scrubbed{
      "i", "o", "[EMAIL]", {"a", "b"}, {}, "s\n", "", "body \"q\"", {{"x@y.z", "[EMAIL]", "EMAIL", 0, 5}}, true};
  const std::string text = write_json(std::vector<ScrubbedEmail>{scrubbed, scrubbed});
  // The text up to and including the first comma shows that "id" is the first key written.
  EXPECT_EQ(text.substr(0, text.find(',') + 1), R"([{"id":"i",)");
  const auto back = read_json_list<ScrubbedEmail>(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, (std::vector<ScrubbedEmail>{scrubbed, scrubbed}));
}

// The sized form writes the same text as the plain one, into a buffer that never had to grow:
// a large list's capacity is the text plus the room asked for.
TEST(RecordsJsonWrite, SizedListIsTheSameTextInAnExactBuffer) {
  const RawEmail plain{"1", "a@b.c", {"d@e.f"}, {}, "s", "", "body", ""};
  // The body is built with an explicit length so that its embedded NUL is kept. The 5000 extra
  // bytes push any list holding this record past the 1000-byte check below.
  const RawEmail escaped{"2",
                         "",
                         {},
                         {"x@y.z", "w@v.u"},
                         "caf\xC3\xA9 \"q\"",
                         "2024-01-02T03:04:05+00:00",
                         std::string("tab\tnul\0line\n", 14) + std::string(5000, 'b'),
                         "id@host"};
  // The empty and single-record lists stay under 1000 bytes. So the capacity check runs only on
  // the four-record list, while the text comparison runs for all three lists and both spare sizes.
  for (const auto& list :
       {std::vector<RawEmail>{}, std::vector<RawEmail>{plain}, std::vector<RawEmail>{plain, escaped, plain, escaped}}) {
    for (std::size_t spare : {0, 32}) {
      const std::string sized = write_json_sized(list, spare);
      EXPECT_EQ(sized, write_json(list));
      // A buffer grown step by step would rarely land exactly on size plus spare, so this equality
      // shows that the room was reserved up front.
      if (sized.size() > 1000) EXPECT_EQ(sized.capacity(), sized.size() + spare);
    }
  }
}

}  // namespace
}  // namespace pellucor
