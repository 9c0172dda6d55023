/*
 * Tests the JSON reader. read_json turns text into a record through the record's FieldTable;
 * read_json_list reads an array of records; read_json_value reads an already parsed nlohmann tree;
 * read_json_members hands each top-level member to a callback. Cases compare either the record
 * written back by write_json or the error's display text, a message plus line and column. A record
 * may be written as an object keyed by field name or, unless its table is objects_only, as an
 * array of its fields in declared order.
 */
#include "core/json_reader.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <optional>
#include <string>

#include "core/records_json.h"

namespace pellucor {

// A token-reply-like record: every key optional, null meaning absent, objects only.
struct OptionalSample {
  // Absent and null both leave this empty; any string, even "", is kept.
  std::optional<std::string> token;
  std::optional<std::uint64_t> lifetime;
  // A plain string registered as optional. A missing key leaves it "", but null is refused with
  // "expected a string", so null counts as absent only for std::optional fields.
  std::string kind;
  bool operator==(const OptionalSample&) const = default;
};

// The reader finds a record's fields through this specialization; the table is a function-local
// static, built on the first call.
template <>
struct JsonRecord<OptionalSample> {
  static const FieldTable<OptionalSample>& fields() {
    // objects_only refuses the positional form, so ["t",1,"k"] fails with "expected struct
    // OptionalSample" at its opening bracket.
    static const auto table = FieldTable<OptionalSample>("OptionalSample")
                                  .optional("token", &OptionalSample::token)
                                  .optional("lifetime", &OptionalSample::lifetime)
                                  .optional("kind", &OptionalSample::kind)
                                  .objects_only();
    return table;
  }
};

// Narrow unsigned types, as command arguments use them.
struct PortSample {
  // Required, and checked against the u16 range: in {"port":65536} the number ends at column 13,
  // where the out-of-range error is reported.
  std::uint16_t port = 0;
  // An optional u32: null reads as absent, and 4294967296 is refused as out of range.
  std::optional<std::uint32_t> limit;
  bool operator==(const PortSample&) const = default;
};

template <>
struct JsonRecord<PortSample> {
  static const FieldTable<PortSample>& fields() {
    static const auto table =
        FieldTable<PortSample>("PortSample").required("port", &PortSample::port).optional("limit", &PortSample::limit);
    return table;
  }
};

namespace {

// The six RawEmail fields without a default, 60 characters long. So "{" + kRawBase + "}" ends at
// column 62, and whatever follows starts at column 63, as the trailing-text and NUL cases expect.
const std::string kRawBase = R"("id":"a","from":"f","to":[],"cc":[],"subject":"s","body":"b")";
// Every PiiReplacement member before the value of start, 57 characters, so that value begins at
// column 58. A scalar's error points at its last byte: "-1" ends at 59, "1.5" at 60, the 20-digit
// beyond_u64 at 77. {} and [] are reported at 58.
const std::string kPiiHead = R"({"original":"o","replacement":"r","category":"c","start":)";

struct ReadCase {
  const char* name;
  std::string input;
  // On success, the record as write_json writes it; on failure, "error: " followed by the display
  // text.
  std::string expected;  // written form on success, or the error's display text
};

template <typename T>
std::string outcome(const std::string& input) {
  // A successful read is written back, so defaults filled in and unknown keys dropped show up in
  // the expected text.
  auto result = read_json<T>(input);
  if (!result) return "error: " + result.error().display();
  return write_json(*result);
}

class RawEmailRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RawEmailRead, GivesRecordOrWholeError) { EXPECT_EQ(outcome<RawEmail>(GetParam().input), GetParam().expected); }

// What any RawEmail read from kRawBase alone writes back. date and message_id, the two fields with
// defaults, come out as "", and keys appear in declared order whatever order they were read in.
const std::string kRawMinimalWritten =
    R"({"id":"a","from":"f","to":[],"cc":[],"subject":"s","date":"","body":"b","message_id":""})";

// Unknown keys are dropped whatever they hold, even numbers beyond a double or lone surrogate
// escapes, but ill-formed UTF-8 or a control byte in them still fails. Missing-field errors point
// at the object's closing brace: {"body":"b","cc":[]} is 20 characters, and id, the first missing
// in declared order, is named at column 20. Type errors point at the value's last byte, as date
// null ending at column 73. The array form takes seven or eight elements; other lengths fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, RawEmailRead,
    ::testing::Values(
        ReadCase{"minimal_object_defaults_date_and_message_id", "{" + kRawBase + "}", kRawMinimalWritten},
        ReadCase{"unknown_key_is_dropped", "{" + kRawBase + R"(,"classification":"work"})", kRawMinimalWritten},
        ReadCase{"unknown_key_with_nested_value_is_skipped",
                 R"({"x":[{"to":1,"a":[null,{"b":[[]]}]}],)" + kRawBase + "}", kRawMinimalWritten},
        // Valid JSON the parser cannot hold is skipped like any unknown value.
        ReadCase{"unknown_number_beyond_double",
                 "{" + kRawBase + R"(,"x":1e999,"y":[)" + std::string(400, '9') + R"(,-1E+400]})", kRawMinimalWritten},
        ReadCase{"unknown_lone_surrogates",
                 "{" + kRawBase + R"(,"x":"\ud800","y":{"\udc00k":["a\ud800\u0041"]},"z":"\ud83d\ude00"})",
                 kRawMinimalWritten},
        ReadCase{"lone_surrogate_after_skipped_one", R"({"x":"\udc00","id":"\udc00"})",
                 "error: syntax error while parsing value - invalid string: surrogate "
                 "U+DC00..U+DFFF must follow U+D800..U+DBFF at line 1 column 26"},
        ReadCase{"lone_surrogate_in_list", R"({"to":["a","\ud800\n"]})",
                 "error: syntax error while parsing value - invalid string: surrogate "
                 "U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 20"},
        ReadCase{"repeated_unknown_key_is_no_duplicate", "{" + kRawBase + R"(,"q":1,"q":{"r":2}})", kRawMinimalWritten},
        ReadCase{"keys_match_case_sensitively", "{" + kRawBase + R"(,"Date":"x","ID":5})", kRawMinimalWritten},
        ReadCase{"white_space_around_value", " \t\r\n{" + kRawBase + "}\n ", kRawMinimalWritten},
        ReadCase{
            "all_fields_present",
            R"({"message_id":"m","body":"b","date":"d","subject":"s","cc":["c"],"to":["t1","t2"],"from":"f","id":"a"})",
            R"({"id":"a","from":"f","to":["t1","t2"],"cc":["c"],"subject":"s","date":"d","body":"b","message_id":"m"})"},
        ReadCase{"missing_subject", R"({"id":"a","from":"f","to":[],"cc":[],"body":"b"})",
                 "error: missing field `subject` at line 1 column 48"},
        ReadCase{"first_missing_in_declared_order", R"({"body":"b","cc":[]})",
                 "error: missing field `id` at line 1 column 20"},
        ReadCase{"date_null", "{" + kRawBase + R"(,"date":null})",
                 "error: invalid type: null, expected a string at line 1 column 73"},
        ReadCase{"message_id_number_on_later_line", "{\n" + kRawBase + ",\n  \"message_id\": 7\n}",
                 "error: invalid type: integer, expected a string at line 3 column 17"},
        ReadCase{"to_given_twice", R"({"id":"a","from":"f","to":[],"to":[],"cc":[],"subject":"s","body":"b"})",
                 "error: duplicate field `to` at line 1 column 33"},
        ReadCase{"list_element_not_text", R"({"id":"a","from":"f","to":["x",5],"cc":[],"subject":"s","body":"b"})",
                 "error: invalid type: integer, expected a string at line 1 column 32"},
        ReadCase{"list_given_as_text", R"({"id":"a","from":"f","to":"x","cc":[],"subject":"s","body":"b"})",
                 "error: invalid type: string, expected a sequence at line 1 column 29"},
        ReadCase{"array_of_seven", R"(["a","f",[],[],"s","d","b"])",
                 R"({"id":"a","from":"f","to":[],"cc":[],"subject":"s","date":"d","body":"b","message_id":""})"},
        ReadCase{"array_of_eight", R"(["a","f",["t"],[],"s","d","b","m"])",
                 R"({"id":"a","from":"f","to":["t"],"cc":[],"subject":"s","date":"d","body":"b","message_id":"m"})"},
        ReadCase{"array_of_five", R"(["a","f",[],[],"s"])",
                 "error: invalid length 5, expected struct RawEmail with 8 elements at line 1 column 19"},
        ReadCase{"array_of_six_ends_before_body", R"(["a","f",[],[],"s","d"])",
                 "error: invalid length 6, expected struct RawEmail with 8 elements at line 1 column 23"},
        ReadCase{"array_of_nine", R"(["a","f",[],[],"s","d","b","m",{"x":1}])",
                 "error: invalid length 9, expected struct RawEmail with 8 elements at line 1 column 39"},
        ReadCase{"array_element_wrong_type", R"(["a",true])",
                 "error: invalid type: boolean, expected a string at line 1 column 9"},
        ReadCase{"text_instead_of_record", R"("some text")",
                 "error: invalid type: string, expected struct RawEmail at line 1 column 11"},
        ReadCase{"null_instead_of_record", "null",
                 "error: invalid type: null, expected struct RawEmail at line 1 column 4"},
        ReadCase{"number_instead_of_record", "12",
                 "error: invalid type: integer, expected struct RawEmail at line 1 column 2"},
        ReadCase{"trailing_characters", "{" + kRawBase + "} x",
                 "error: syntax error while parsing value - invalid literal; expected end of input "
                 "at line 1 column 64"},
        ReadCase{"two_values", "{" + kRawBase + "}{}",
                 "error: syntax error while parsing value - unexpected '{'; expected end of input "
                 "at line 1 column 63"},
        ReadCase{"trailing_comma", R"({"id":"a",})",
                 "error: syntax error while parsing object key - unexpected '}'; expected string "
                 "literal at line 1 column 11"},
        ReadCase{"byte_order_mark", "\xEF\xBB\xBF{" + kRawBase + "}", "error: expected value at line 1 column 1"},
        ReadCase{"empty_input", "",
                 "error: syntax error while parsing value - unexpected end of input; expected '[', "
                 "'{', or a literal at line 1 column 0"},
        ReadCase{"unclosed_object", "{" + kRawBase,
                 "error: syntax error while parsing object - unexpected end of input; expected '}' "
                 "at line 1 column 61"},
        ReadCase{"comment_is_not_json", "{" + kRawBase + "/*c*/}",
                 "error: syntax error while parsing object - invalid literal; expected '}' at line "
                 "1 column 62"},
        ReadCase{"invalid_utf8_in_skipped_value", "{" + kRawBase + ",\"x\":\"se\xFFret\"}",
                 "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte "
                 "at line 1 column 70"},
        ReadCase{"invalid_utf8_in_field", "{\"id\":\"\xC0\xAF\"}",
                 "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte "
                 "at line 1 column 8"},
        ReadCase{"control_character_in_text", "{\"id\":\"a\x01\"}",
                 "error: syntax error while parsing value - invalid string: control character "
                 "U+0001 (SOH) must be escaped to \\u0001 at line 1 column 9"},
        ReadCase{"lone_surrogate_escape", R"({"id":"\ud800x"})",
                 "error: syntax error while parsing value - invalid string: surrogate "
                 "U+D800..U+DBFF must be followed by U+DC00..U+DFFF at line 1 column 14"}),
    [](const auto& info) { return std::string(info.param.name); });

class PiiReplacementRead : public ::testing::TestWithParam<ReadCase> {};

// kPiiHead, the case's text and the end member make one whole record, so only the value of start
// varies.
TEST_P(PiiReplacementRead, ReadsOnlyUnsignedIntegers) {
  EXPECT_EQ(outcome<PiiReplacement>(kPiiHead + GetParam().input + R"(,"end":2})"), GetParam().expected);
}

// Only integers within u64 are read. -0 counts as negative, while 3.0 and 1e3 count as floating
// point. A number beyond a double fails as "number out of range" before any type check, at its
// last digit.
INSTANTIATE_TEST_SUITE_P(
    StartValues, PiiReplacementRead,
    ::testing::Values(
        ReadCase{"zero", "0", R"({"original":"o","replacement":"r","category":"c","start":0,"end":2})"},
        ReadCase{"max_u64", "18446744073709551615",
                 R"({"original":"o","replacement":"r","category":"c","start":18446744073709551615,"end":2})"},
        ReadCase{"negative", "-1", "error: invalid value: negative integer, expected u64 at line 1 column 59"},
        ReadCase{"negative_zero", "-0", "error: invalid value: negative integer, expected u64 at line 1 column 59"},
        ReadCase{"fraction", "1.5", "error: invalid type: floating point, expected u64 at line 1 column 60"},
        ReadCase{"exponent", "1e3", "error: invalid type: floating point, expected u64 at line 1 column 60"},
        ReadCase{"integral_fraction", "3.0", "error: invalid type: floating point, expected u64 at line 1 column 60"},
        ReadCase{"beyond_u64", "18446744073709551616",
                 "error: invalid value: integer out of range, expected u64 at line 1 column 77"},
        ReadCase{"negative_beyond_i64", "-18446744073709551616",
                 "error: invalid value: negative integer, expected u64 at line 1 column 78"},
        ReadCase{"beyond_double", std::string(400, '9'), "error: number out of range at line 1 column 457"},
        ReadCase{"exponent_beyond_double", "1e999", "error: number out of range at line 1 column 62"},
        ReadCase{"text", R"("5")", "error: invalid type: string, expected u64 at line 1 column 60"},
        ReadCase{"null", "null", "error: invalid type: null, expected u64 at line 1 column 61"},
        ReadCase{"boolean", "true", "error: invalid type: boolean, expected u64 at line 1 column 61"},
        ReadCase{"object", "{}", "error: invalid type: map, expected u64 at line 1 column 58"},
        ReadCase{"array", "[]", "error: invalid type: sequence, expected u64 at line 1 column 58"}),
    [](const auto& info) { return std::string(info.param.name); });

// A ScrubbedEmail with every field set, written in declared order, so reading it and writing it
// back must give the same text.
const std::string kScrubbedAll =
    R"({"id":"a","original_id":"b","from_scrubbed":"f","to_scrubbed":["t"],"cc_scrubbed":[],"subject_scrubbed":"s","date":"d","body_scrubbed":"b","pii_replacements":[{"original":"o","replacement":"r","category":"c","start":5,"end":6}],"included":false})";

class ScrubbedEmailRead : public ::testing::TestWithParam<ReadCase> {};

// Unlike RawEmail, every field is required, date included. Nested PiiReplacement values follow
// their own rules: they may be objects or five-element arrays, and their errors carry positions in
// the outer text.
TEST_P(ScrubbedEmailRead, NoFieldHasADefault) {
  EXPECT_EQ(outcome<ScrubbedEmail>(GetParam().input), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScrubbedEmailRead,
    ::testing::Values(
        ReadCase{"complete_round_trip", kScrubbedAll, kScrubbedAll},
        ReadCase{
            "without_included",
            R"({"id":"a","original_id":"b","from_scrubbed":"f","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"s","date":"d","body_scrubbed":"b","pii_replacements":[]})",
            "error: missing field `included` at line 1 column 158"},
        ReadCase{
            "without_date",
            R"({"id":"a","original_id":"b","from_scrubbed":"f","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"s","body_scrubbed":"b","pii_replacements":[],"included":true})",
            "error: missing field `date` at line 1 column 163"},
        ReadCase{
            "included_as_text",
            R"({"id":"a","original_id":"b","from_scrubbed":"f","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"s","date":"d","body_scrubbed":"b","pii_replacements":[],"included":"yes"})",
            "error: invalid type: string, expected a boolean at line 1 column 174"},
        ReadCase{"bad_nested_replacement",
                 R"({"pii_replacements":[{"original":"o","replacement":"r","category":"c","start":5}]})",
                 "error: missing field `end` at line 1 column 80"},
        ReadCase{"nested_replacement_as_text", R"({"pii_replacements":["x"]})",
                 "error: invalid type: string, expected struct PiiReplacement at line 1 column 24"},
        ReadCase{
            "nested_replacement_array_form", R"(["a","b","f",[],[],"s","d","b",[["o","r","c",1,2]],true])",
            R"({"id":"a","original_id":"b","from_scrubbed":"f","to_scrubbed":[],"cc_scrubbed":[],"subject_scrubbed":"s","date":"d","body_scrubbed":"b","pii_replacements":[{"original":"o","replacement":"r","category":"c","start":1,"end":2}],"included":true})"},
        ReadCase{"nested_replacement_array_too_short", R"(["a","b","f",[],[],"s","d","b",[["o","r","c",1]],true])",
                 "error: invalid length 4, expected struct PiiReplacement with 5 elements at line 1 "
                 "column 47"},
        ReadCase{"array_of_nine", R"(["a","b","f",[],[],"s","d","b",[]])",
                 "error: invalid length 9, expected struct ScrubbedEmail with 10 elements at line 1 "
                 "column 34"}),
    [](const auto& info) { return std::string(info.param.name); });

// Each field of each record left out once: the read fails naming it, or, for the two optional
// fields of RawEmail, succeeds.
template <typename T>
void expect_each_field_required(const std::string& complete, const std::vector<std::string>& optional = {}) {
  // ordered_json keeps the keys in the order written, so each dropped key leaves the others
  // exactly as in complete.
  const auto whole = nlohmann::ordered_json::parse(complete);
  for (const auto& [key, value] : whole.items()) {
    auto without = whole;
    without.erase(key);
    const std::string result = outcome<T>(without.dump());
    if (std::find(optional.begin(), optional.end(), key) != optional.end()) {
      // rfind with position 0 matches only at the start, so this checks that the result does not
      // begin with "error".
      EXPECT_EQ(result.rfind("error", 0), std::string::npos) << key << ": " << result;
    } else {
      // The missing-field message must name exactly the dropped key; reporting some other field as
      // missing fails the check.
      EXPECT_EQ(result.rfind("error: missing field `" + key + "` at line 1", 0), 0u) << key << ": " << result;
    }
  }
}

TEST(RecordFields, EveryFieldWithoutADefaultIsRequired) {
  // date and message_id have defaults in RawEmail and may be left out.
  expect_each_field_required<RawEmail>(
      R"({"id":"a","from":"f","to":[],"cc":[],"subject":"s","date":"d","body":"b","message_id":"m"})",
      {"date", "message_id"});
  expect_each_field_required<ScrubbedEmail>(kScrubbedAll);
  expect_each_field_required<PiiReplacement>(kPiiHead + R"(1,"end":2})");
}

TEST(JsonReadList, FirstBadElementFailsTheWholeList) {
  // A list may mix the object and array forms. The second element has seven fields, so its
  // message_id takes the default.
  const auto good = read_json_list<RawEmail>("[{" + kRawBase + "},[\"x\",\"y\",[],[],\"z\",\"\",\"w\"]]");
  ASSERT_TRUE(good);
  ASSERT_EQ(good->size(), 2u);
  EXPECT_EQ((*good)[1].id, "x");
  EXPECT_EQ((*good)[1].body, "w");

  // The second element lacks from, the first missing field after id. So the whole list fails at
  // that element's closing brace, column 74: 64 bytes of "[{", kRawBase, "}," and then ten bytes
  // of {"id":"x"}.
  const auto bad = read_json_list<RawEmail>("[{" + kRawBase + "},{\"id\":\"x\"},{" + kRawBase + "}]");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "missing field `from` at line 1 column 74");

  // One object is not a list; the error expects a sequence at the opening brace.
  const auto not_list = read_json_list<RawEmail>("{" + kRawBase + "}");
  ASSERT_FALSE(not_list);
  EXPECT_EQ(not_list.error().display(), "invalid type: map, expected a sequence at line 1 column 1");

  // White space around an empty array gives an empty vector, not an error.
  const auto empty = read_json_list<RawEmail>(" [ ] ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());
}

class OptionalFieldsRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(OptionalFieldsRead, NullMeansAbsent) {
  EXPECT_EQ(outcome<OptionalSample>(GetParam().input), GetParam().expected);
}

// null for an std::optional field is the same as leaving it out, but a key may still appear only
// once, even when its first value was null.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionalFieldsRead,
    ::testing::Values(
        ReadCase{"empty_object", "{}", R"({"token":null,"lifetime":null,"kind":""})"},
        ReadCase{"nulls", R"({"token":null,"lifetime":null})", R"({"token":null,"lifetime":null,"kind":""})"},
        ReadCase{"values", R"({"token":"","lifetime":3599,"kind":"k"})", R"({"token":"","lifetime":3599,"kind":"k"})"},
        ReadCase{"lifetime_as_text", R"({"lifetime":"3600"})",
                 "error: invalid type: string, expected u64 at line 1 column 18"},
        ReadCase{"null_for_plain_text", R"({"kind":null})",
                 "error: invalid type: null, expected a string at line 1 column 12"},
        ReadCase{"duplicate_after_null", R"({"token":null,"token":"x"})",
                 "error: duplicate field `token` at line 1 column 21"},
        ReadCase{"array_form_refused", R"(["t",1,"k"])",
                 "error: invalid type: sequence, expected struct OptionalSample at line 1 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

class NarrowUnsignedRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NarrowUnsignedRead, ChecksTheTypeRange) {
  EXPECT_EQ(outcome<PortSample>(GetParam().input), GetParam().expected);
}

// Both limits read back unchanged. One past either limit, or a negative number, fails at the
// number's last byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, NarrowUnsignedRead,
    ::testing::Values(ReadCase{"limits", R"({"port":65535,"limit":4294967295})",
                               R"({"port":65535,"limit":4294967295})"},
                      ReadCase{"zero_and_null", R"({"port":0,"limit":null})", R"({"port":0,"limit":null})"},
                      ReadCase{"port_too_large", R"({"port":65536})",
                               "error: invalid value: integer out of range, expected u16 at line 1 column 13"},
                      ReadCase{"port_negative", R"({"port":-1})",
                               "error: invalid value: negative integer, expected u16 at line 1 column 10"},
                      ReadCase{"limit_too_large", R"({"port":1,"limit":4294967296})",
                               "error: invalid value: integer out of range, expected u32 at line 1 column 28"},
                      ReadCase{"limit_as_text", R"({"port":1,"limit":"5"})",
                               "error: invalid type: string, expected u32 at line 1 column 21"}),
    [](const auto& info) { return std::string(info.param.name); });

// A malformed number is refused wherever it stands, also when the part of it that is a number is
// beyond the range of a double, with the description that the same shape of number within the
// range gets (`twin`); nothing of it reaches the value.
struct MalformedNumberCase {
  const char* name;
  std::string input;
  // The same malformed shape with an in-range number, whose message the failing input must repeat.
  std::string twin;
  std::string expected;  // the error's display text
};

class MalformedNumberRead : public ::testing::TestWithParam<MalformedNumberCase> {};

// Only the messages are compared with the twin, not the positions, because the longer number moves
// the column.
TEST_P(MalformedNumberRead, FailsLikeTheNumberWithinRange) {
  const auto read = read_json<RawEmail>(GetParam().input);
  // If the read wrongly succeeds, the written record is printed to show what got through.
  ASSERT_FALSE(read) << write_json(*read);
  EXPECT_EQ(read.error().display(), GetParam().expected);
  const auto twin = read_json<RawEmail>(GetParam().twin);
  ASSERT_FALSE(twin);
  EXPECT_EQ(read.error().message, twin.error().message);
  // The same text must also fail as an element of a list.
  EXPECT_FALSE(read_json_list<RawEmail>("[" + GetParam().input + "]"));
}

// 400 digits: beyond the largest double, yet a valid JSON number.
const std::string kNines(400, '9');

// The column is where the parser stopped. In {"x":1e999e} the number fills columns 6 to 10, and
// the trailing e at 11 is the reported position; the twin {"x":1e99e} gives the same message one
// column earlier.
INSTANTIATE_TEST_SUITE_P(
    Cases, MalformedNumberRead,
    ::testing::Values(
        MalformedNumberCase{"exponent_then_letter", R"({"x":1e999e})", R"({"x":1e99e})",
                            "syntax error while parsing object - invalid literal; expected '}' at line 1 column 11"},
        MalformedNumberCase{"upper_case_exponent_then_letter", R"({"x":-1E+999E})", R"({"x":-1E+99E})",
                            "syntax error while parsing object - invalid literal; expected '}' at line 1 column 13"},
        MalformedNumberCase{"leading_zero", R"({"x":01e999})", R"({"x":01})",
                            "syntax error while parsing object - unexpected number literal; expected '}' at line 1 "
                            "column 11"},
        MalformedNumberCase{"negative_leading_zero", R"({"x":-01e999})", R"({"x":-01})",
                            "syntax error while parsing object - unexpected number literal; expected '}' at line 1 "
                            "column 12"},
        MalformedNumberCase{"point_without_digits", R"({"x":1.e999})", R"({"x":1.e5})",
                            "syntax error while parsing value - invalid number; expected digit after '.' at line 1 "
                            "column 8"},
        MalformedNumberCase{"exponent_without_digits", R"({"x":1e+})", R"({"x":1e+})",
                            "syntax error while parsing value - invalid number; expected digit after exponent sign at "
                            "line 1 column 9"},
        MalformedNumberCase{"minus_after", R"({"x":1e999-})", R"({"x":1e99-})",
                            "syntax error while parsing object - invalid number; expected digit after '-'; expected "
                            "'}' at line 1 column 12"},
        MalformedNumberCase{"fraction_after_exponent", R"({"x":1e999.5})", R"({"x":1e99.5})",
                            "syntax error while parsing object - invalid literal; expected '}' at line 1 column 11"},
        MalformedNumberCase{"long_integer_then_minus", R"({"x":)" + kNines + "-}", R"({"x":9-})",
                            "syntax error while parsing object - invalid number; expected digit after '-'; expected "
                            "'}' at line 1 column 407"},
        MalformedNumberCase{"long_integer_then_point", R"({"x":)" + kNines + ".}", R"({"x":9.})",
                            "syntax error while parsing value - invalid number; expected digit after '.' at line 1 "
                            "column 407"},
        MalformedNumberCase{"second_number_after_one", R"({"x":1e999 2})", R"({"x":1e99 2})",
                            "syntax error while parsing object - unexpected number literal; expected '}' at line 1 "
                            "column 12"},
        // The parser stops on the replaced number itself: the position is the number's own end.
        MalformedNumberCase{"number_as_key", R"({1e999:1})", R"({1e99:1})",
                            "syntax error while parsing object key - unexpected number literal; expected string "
                            "literal at line 1 column 6"},
        MalformedNumberCase{"number_instead_of_colon", R"({"x" 1e999})", R"({"x" 1e99})",
                            "syntax error while parsing object separator - unexpected number literal; expected ':' at "
                            "line 1 column 10"},
        MalformedNumberCase{"in_skipped_nesting", R"({"x":[{"y":[1,1e999e]}]})", R"({"x":[{"y":[1,1e99e]}]})",
                            "syntax error while parsing array - invalid literal; expected ']' at line 1 column 20"},
        MalformedNumberCase{"beyond_the_array_form", R"(["a","f",[],[],"s","d","b","m",01e999])",
                            R"(["a","f",[],[],"s","d","b","m",01])",
                            "syntax error while parsing array - unexpected number literal; expected ']' at line 1 "
                            "column 37"},
        MalformedNumberCase{"after_the_value", "{" + kRawBase + "} 1e999e", "{" + kRawBase + "} 1e99e",
                            "syntax error while parsing value - unexpected number literal; expected end of input at "
                            "line 1 column 68"}),
    [](const auto& info) { return std::string(info.param.name); });

// A NUL byte outside a string is refused where it stands, however the text goes on: the parser
// would take it for the end of the input. Inside a string it is a control character.
class NulByteRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(NulByteRead, FailsAtTheByte) { EXPECT_EQ(outcome<RawEmail>(GetParam().input), GetParam().expected); }

// Each '@' becomes a NUL byte. A literal with an embedded NUL would be cut short when concatenated
// as const char*, so cases are written with '@', which kRawBase does not contain.
std::string with_nul(std::string text) {
  std::replace(text.begin(), text.end(), '@', '\0');
  return text;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NulByteRead,
    ::testing::Values(
        ReadCase{"after_the_value_then_text", with_nul("{" + kRawBase + "}@garbage"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 "
                 "column 63"},
        ReadCase{"after_the_value_then_another", with_nul("{" + kRawBase + "}@{}"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected end of input at line 1 "
                 "column 63"},
        ReadCase{"last_byte", with_nul("{" + kRawBase + "}\n  @"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected end of input at line 2 "
                 "column 3"},
        ReadCase{"before_the_value", with_nul("@{" + kRawBase + "}"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal at "
                 "line 1 column 1"},
        ReadCase{"before_a_key", with_nul(R"({"x":1,@"id":"a"})"),
                 "error: syntax error while parsing object key - unexpected NUL byte; expected string literal at "
                 "line 1 column 8"},
        ReadCase{"after_a_number", with_nul(R"({"x":1@,"id":"a"})"),
                 "error: syntax error while parsing object - unexpected NUL byte; expected '}' at line 1 column 7"},
        ReadCase{"after_a_key", with_nul(R"({"x"@:1})"),
                 "error: syntax error while parsing object separator - unexpected NUL byte; expected ':' at line 1 "
                 "column 5"},
        ReadCase{"in_an_array", with_nul(R"({"x":[1,@2]})"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected '[', '{', or a literal at "
                 "line 1 column 9"},
        ReadCase{"after_a_replaced_number", with_nul(R"({"x":1e999@})"),
                 "error: syntax error while parsing object - unexpected NUL byte; expected '}' at line 1 column 11"},
        ReadCase{"in_a_string", with_nul(R"({"x":"a@"})"),
                 "error: syntax error while parsing value - invalid string: control character U+0000 (NUL) must be "
                 "escaped to \\u0000 at line 1 column 8"},
        ReadCase{"after_a_minus", with_nul(R"({"x":-@})"),
                 "error: syntax error while parsing value - invalid number; expected digit after '-' at line 1 "
                 "column 7"},
        ReadCase{"in_a_literal", with_nul(R"({"x":tr@e})"),
                 "error: syntax error while parsing value - invalid literal at line 1 column 8"},
        ReadCase{
            "escaped_in_a_string_is_text", "{" + kRawBase + R"(,"message_id":"a\u0000b"})",
            R"({"id":"a","from":"f","to":[],"cc":[],"subject":"s","date":"","body":"b","message_id":"a\u0000b"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// White space as the mixed runs of real texts: `count` bytes of spaces, tabs, carriage returns
// and every tenth a line feed.
std::string blanks(std::size_t count) {
  // Position i gets a line feed when i % 10 is 9, otherwise the (i % 4)th of space, tab, carriage
  // return, space. blanks(1000) thus holds 100 line feeds and ends in one.
  std::string run;
  for (std::size_t i = 0; i < count; ++i) run += i % 10 == 9 ? '\n' : " \t\r "[i % 4];
  return run;
}

// Long runs of white space are passed over, not handed to the parser byte by byte: what they
// stand between reads the same, white space inside strings stays, and every position after them
// is exact.
class WhiteSpaceRunRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WhiteSpaceRunRead, ReadsAsWritten) { EXPECT_EQ(outcome<OptionalSample>(GetParam().input), GetParam().expected); }

// A run of plain spaces, with no line feed, so a position after it stays on the same line.
const std::string kSpaces(1000, ' ');

INSTANTIATE_TEST_SUITE_P(
    Cases, WhiteSpaceRunRead,
    ::testing::Values(
        ReadCase{"around_every_token",
                 blanks(999) + "{" + blanks(999) + R"("token")" + blanks(999) + ":" + blanks(999) + R"("t")" +
                     blanks(999) + "," + blanks(999) + R"("lifetime")" + blanks(999) + ":" + blanks(999) + "7" +
                     blanks(999) + "}" + blanks(999),
                 R"({"token":"t","lifetime":7,"kind":""})"},
        ReadCase{"inside_a_string", R"({"kind":"a)" + kSpaces + R"(b"})",
                 R"({"token":null,"lifetime":null,"kind":"a)" + kSpaces + R"(b"})"},
        ReadCase{"inside_a_string_after_an_escaped_quote", R"({"kind":"\")" + kSpaces + R"("})",
                 R"({"token":null,"lifetime":null,"kind":"\")" + kSpaces + R"("})"},
        ReadCase{"after_an_escaped_backslash", R"({"kind":"a\\")" + kSpaces + "}",
                 R"({"token":null,"lifetime":null,"kind":"a\\"})"},
        ReadCase{"inside_a_skipped_string", R"({"x":" )" + kSpaces + R"(\" )" + kSpaces + R"(","kind":"k"})",
                 R"({"token":null,"lifetime":null,"kind":"k"})"},
        ReadCase{"before_a_bad_token", R"({"kind":)" + blanks(1000) + "x}",
                 "error: syntax error while parsing value - invalid literal at line 101 column 1"},
        ReadCase{"after_a_number", R"({"lifetime":7)" + kSpaces + "x}",
                 "error: syntax error while parsing object - invalid literal; expected '}' at line 1 column 1014"},
        ReadCase{"before_a_field_of_the_wrong_type", "{" + blanks(1005) + R"("lifetime":)" + kSpaces + "1.5}",
                 "error: invalid type: floating point, expected u64 at line 101 column 1019"},
        ReadCase{"before_a_replaced_number", R"({"lifetime":)" + blanks(100) + "1e999" + blanks(100) + "}",
                 "error: number out of range at line 11 column 5"},
        ReadCase{"before_a_lone_surrogate",
                 "{" + blanks(100) + R"("x":"\ud800",)" + blanks(100) + R"("token":"\udc00"})",
                 "error: syntax error while parsing value - invalid string: surrogate U+DC00..U+DFFF must follow "
                 "U+D800..U+DBFF at line 21 column 15"},
        ReadCase{"before_the_end", R"({"kind":"k")" + blanks(1000),
                 "error: syntax error while parsing object - unexpected end of input; expected '}' at line 101 "
                 "column 0"},
        ReadCase{"before_a_nul_byte", with_nul("{}" + blanks(1000) + "@"),
                 "error: syntax error while parsing value - unexpected NUL byte; expected end of input at line 101 "
                 "column 1"},
        ReadCase{"a_million_line_feeds", "{}" + std::string(1'000'000, '\n') + "x",
                 "error: syntax error while parsing value - invalid literal; expected end of input at line 1000001 "
                 "column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// Strings whose value nobody reads are checked by the parser's rules all the same, and every
// position after them is exact.
class UnreadStringRead : public ::testing::TestWithParam<ReadCase> {};

// Skipped strings still go through the full string checks, control bytes, UTF-8 and escapes, and
// still count toward the column.
TEST_P(UnreadStringRead, AreCheckedAndCounted) {
  EXPECT_EQ(outcome<OptionalSample>(GetParam().input), GetParam().expected);
}

const std::string kLetters(5000, 'a');

// {"x":" is six bytes, so the 5000 letters fill columns 7 to 5006 and the closing quote sits at
// 5007. The unclosed case therefore reports 5006, the last byte there is.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnreadStringRead,
    ::testing::Values(
        ReadCase{"beside_read_ones",
                 R"({"x":")" + kLetters + R"(","kind":")" + kLetters + R"(","y":["é",")" + kLetters + R"("]})",
                 R"({"token":null,"lifetime":null,"kind":")" + kLetters + R"("})"},
        ReadCase{"long_key", R"({")" + kLetters + R"(":1,"kind":"k"})", R"({"token":null,"lifetime":null,"kind":"k"})"},
        ReadCase{"then_an_error", R"({"x":")" + kLetters + R"(" x})",
                 "error: syntax error while parsing object - invalid literal; expected '}' at line 1 column 5009"},
        ReadCase{"then_a_field_error", R"({"x":")" + kLetters + R"(","kind":1})",
                 "error: invalid type: integer, expected a string at line 1 column 5016"},
        ReadCase{"with_a_control_character", R"({"x":")" + kLetters + "\t" + R"("})",
                 "error: syntax error while parsing value - invalid string: control character U+0009 (HT) must be "
                 "escaped to \\u0009 or \\t at line 1 column 5007"},
        ReadCase{"with_ill_formed_utf8", R"({"x":")" + kLetters + "\xC0\xAF" + R"("})",
                 "error: syntax error while parsing value - invalid string: ill-formed UTF-8 byte at line 1 column "
                 "5007"},
        ReadCase{"with_an_unknown_escape", R"({"x":")" + kLetters + R"(\q"})",
                 "error: syntax error while parsing value - invalid string: forbidden character after backslash at "
                 "line 1 column 5008"},
        ReadCase{"unclosed", R"({"x":")" + kLetters,
                 "error: syntax error while parsing value - invalid string: missing closing quote at line 1 column "
                 "5006"},
        ReadCase{"right_after_a_number", R"({"x":1")" + kLetters + R"("})",
                 "error: syntax error while parsing object - unexpected string literal; expected '}' at line 1 "
                 "column 5008"}),
    [](const auto& info) { return std::string(info.param.name); });

// Any JSON value read as its text: exactly as written, without the white space around it.
struct TextSample {
  // Holds the value's source text, not a parsed form.
  JsonValueText value;
  // null means absent here, not a text holding null.
  std::optional<JsonValueText> extra;
  bool operator==(const TextSample&) const = default;
};

}  // namespace

template <>
struct JsonRecord<TextSample> {
  static const FieldTable<TextSample>& fields() {
    static const auto table = FieldTable<TextSample>("TextSample")
                                  .required("value", &TextSample::value)
                                  .optional("extra", &TextSample::extra)
                                  .objects_only();
    return table;
  }
};

namespace {

// Pulls out the raw texts so the expectation can be written as plain strings.
std::vector<std::string> texts_of(const std::vector<JsonValueText>& values) {
  std::vector<std::string> texts;
  for (const JsonValueText& value : values) texts.push_back(value.text);
  return texts;
}

// Numbers keep their spelling, 1e999 and 400 nines included, and string escapes stay undecoded, a
// lone surrogate included; only white space around each value is dropped.
TEST(JsonValueTextRead, KeepsEachValueAsWritten) {
  const auto list = read_json<std::vector<JsonValueText>>(
      " [1,-0.5e+3 , \"a\\u0041\\ud800\"\n,{ \"k\" : [ 1 , 2 ] },[],null,true,\t1e999, " + kNines + " ] ");
  ASSERT_TRUE(list) << list.error().display();
  EXPECT_EQ(texts_of(*list), (std::vector<std::string>{"1", "-0.5e+3", R"("a\u0041\ud800")", R"({ "k" : [ 1 , 2 ] })",
                                                       "[]", "null", "true", "1e999", kNines}));
  // Writing puts each text back as read, keeping the spaces inside the object but none between
  // list elements.
  EXPECT_EQ(write_json(*list),
            "[1,-0.5e+3,\"a\\u0041\\ud800\",{ \"k\" : [ 1 , 2 ] },[],null,true,1e999," + kNines + "]");

  const auto alone = read_json<JsonValueText>("\n {\"a\":[1,{\"b\":null}]}\t");
  ASSERT_TRUE(alone);
  EXPECT_EQ(alone->text, R"({"a":[1,{"b":null}]})");

  const auto record = read_json<TextSample>(R"({"extra":null,"value":{"x" : 1}})");
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(*record, (TextSample{{R"({"x" : 1})"}, std::nullopt}));
  // An array text is kept with its inner spaces, as "[ null ]".
  const auto with_extra = read_json<TextSample>(R"({"value":"v","extra":[ null ]})");
  ASSERT_TRUE(with_extra);
  EXPECT_EQ(*with_extra, (TextSample{{R"("v")"}, JsonValueText{"[ null ]"}}));

  // Only the value is kept, not its neighbours; a syntax error inside one fails the read.
  for (const auto& [input, error] : std::vector<std::pair<std::string, std::string>>{
           {R"({"value":[1,{"a":}]})",
            "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 18"},
           {R"({"value":1e999e})",
            "syntax error while parsing object - invalid literal; expected '}' at line 1 "
            "column 15"},
           {R"({"extra":1})", "missing field `value` at line 1 column 11"}}) {
    // A value kept as text is still fully parsed, so a syntax error inside it fails the read, and
    // a missing required field is still reported.
    const auto failed = read_json<TextSample>(input);
    ASSERT_FALSE(failed) << input;
    EXPECT_EQ(failed.error().display(), error) << input;
  }

  // From a tree, a value is its compact form.
  const auto tree =
      read_json_value<std::vector<JsonValueText>>(nlohmann::json::parse(R"([ {"b" : 1, "a" : [true]}, "x", null ])"));
  ASSERT_TRUE(tree);
  EXPECT_EQ(texts_of(*tree), (std::vector<std::string>{R"({"a":[true],"b":1})", R"("x")", "null"}));
}

// A parsed tree gives the same values and messages as the text, without positions.
class TreeRead : public ::testing::TestWithParam<ReadCase> {};

TEST_P(TreeRead, MatchesTheTextReader) {
  const auto from_text = read_json<RawEmail>(GetParam().input);
  // nlohmann::json::parse throws on bad syntax, so only inputs that parse appear in this table.
  const auto from_tree = read_json_value<RawEmail>(nlohmann::json::parse(GetParam().input));
  ASSERT_EQ(from_text.has_value(), from_tree.has_value());
  if (from_text) {
    EXPECT_EQ(*from_tree, *from_text);
  } else {
    // Errors from a tree carry the same message with line and column 0, and their display text has
    // no position.
    EXPECT_EQ(from_tree.error(), (JsonError{from_text.error().message, 0, 0}));
  }
  EXPECT_EQ(from_tree ? write_json(*from_tree) : "error: " + from_tree.error().display(), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TreeRead,
    ::testing::Values(
        ReadCase{"object", "{" + kRawBase + R"(,"x":[1.5,-2,{"y":null}]})", kRawMinimalWritten},
        ReadCase{"array_form", R"(["a","f",[],[],"s","d","b"])",
                 R"({"id":"a","from":"f","to":[],"cc":[],"subject":"s","date":"d","body":"b","message_id":""})"},
        ReadCase{"missing_field", R"({"id":"a","from":"f","to":[],"cc":[],"body":"b"})",
                 "error: missing field `subject`"},
        ReadCase{"null_text", "{" + kRawBase + R"(,"date":null})", "error: invalid type: null, expected a string"},
        ReadCase{"float_in_list", R"({"to":[1e20]})", "error: invalid type: floating point, expected a string"},
        ReadCase{"negative_in_list", R"({"to":[-3]})", "error: invalid type: integer, expected a string"},
        ReadCase{"too_long", R"(["a","f",[],[],"s","d","b","m",9])",
                 "error: invalid length 9, expected struct RawEmail with 8 elements"},
        ReadCase{"not_a_record", "true", "error: invalid type: boolean, expected struct RawEmail"}),
    [](const auto& info) { return std::string(info.param.name); });

// A value built from an int is stored as a signed integer in nlohmann::json, so an unsigned field
// must accept a signed node that is not negative and refuse -993.
TEST(TreeReadTest, TreesBuiltInCodeReadLikeParsedOnes) {
  const auto port = read_json_value<PortSample>(nlohmann::json{{"port", 993}, {"limit", 10}});
  ASSERT_TRUE(port);
  EXPECT_EQ(*port, (PortSample{993, 10}));
  const auto negative = read_json_value<PortSample>(nlohmann::json{{"port", -993}});
  ASSERT_FALSE(negative);
  EXPECT_EQ(negative.error().display(), "invalid value: negative integer, expected u16");
  const auto list = read_json_value<std::vector<std::uint64_t>>(nlohmann::json::parse("[1,2,3]"));
  ASSERT_TRUE(list);
  EXPECT_EQ(*list, (std::vector<std::uint64_t>{1, 2, 3}));
}

// The members of an object as they are read: each value as the exact text it was written with,
// without the white space around it, keys decoded, unknown and repeated keys included, only the
// top level listed.
using Members = std::vector<std::pair<std::string, std::string>>;

// Collects each callback pair. On failure only the error is returned, and whatever was already
// collected is dropped.
Result<Members, JsonError> members_of(std::string_view text) {
  Members seen;
  auto read = read_json_members<OptionalSample>(
      text, [&seen](std::string_view key, std::string_view value) { seen.emplace_back(key, value); });
  if (!read) return Unexpected(read.error());
  return seen;
}

TEST(MemberReadTest, HandsEachValueOverAsItsOwnText) {
  const std::string text = R"({ "token" : "t\u0041" ,"x":[1,{"y":[]}], "x":1e999,"k\u0065y":"\ud800", "lifetime": 7 )"
                           "\n}";
  const auto members = members_of(text);
  ASSERT_TRUE(members) << members.error().display();
  EXPECT_EQ(*members, (Members{{"token", R"("t\u0041")"},
                               {"x", R"([1,{"y":[]}])"},
                               {"x", "1e999"},
                               {"key", R"("\ud800")"},
                               {"lifetime", "7"}}));
  const auto empty = members_of(" {} ");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->empty());

  // The record's own rules still decide what is read at all.
  for (const auto& [input, error] : std::vector<std::pair<std::string, std::string>>{
           {"[1]", "invalid type: sequence, expected struct OptionalSample at line 1 column 1"},
           {R"({"token":1})", "invalid type: integer, expected a string at line 1 column 10"},
           {R"({"token":"a","token":"b"})", "duplicate field `token` at line 1 column 20"},
           {R"({"x":1,})",
            "syntax error while parsing object key - unexpected '}'; expected string literal at line 1 column 8"}}) {
    // Each input fails for the same reason as with read_json: array form, a wrong type for a known
    // field, a duplicate, or a syntax error.
    const auto failed = members_of(input);
    ASSERT_FALSE(failed) << input;
    EXPECT_EQ(failed.error().display(), error) << input;
  }

  // A member is handed over when its value ends, before the read is known to succeed.
  std::vector<std::string> visited;
  // a and b are handed over before the bad literal in d fails the read, so a caller must be ready
  // to drop what it received.
  const auto failed = read_json_members<OptionalSample>(
      R"({"a":1,"b":{"c":2},"d":x})",
      [&visited](std::string_view key, std::string_view) { visited.emplace_back(key); });
  ASSERT_FALSE(failed);
  EXPECT_EQ(visited, (std::vector<std::string>{"a", "b"}));
}

TEST(JsonReaderSafety, MessagesNeverQuoteInputText) {
  // A marker placed in strings, keys and bare tokens; every input fails, and no error message may
  // contain it.
  const std::string secret = "hunter2-secret";
  for (const std::string& input :
       {"{\"id\":\"" + secret + "\x01\"}", "{\"id\":\"" + secret + "\\q\"}", "{\"id\":\"" + secret,
        "\"" + secret + "\"", "[\"" + secret + "\"," + secret + "]", "{\"" + secret + "\":" + secret + "}"}) {
    const auto result = read_json<RawEmail>(input);
    ASSERT_FALSE(result) << input;
    EXPECT_EQ(result.error().message.find("hunter2"), std::string::npos) << result.error().message;
  }
}

TEST(JsonReaderSafety, DeepNestingNeitherCrashesNorRecurses) {
  constexpr std::size_t kDepth = 200000;
  const std::string open(kDepth, '['), close(kDepth, ']');
  // 200000 nested brackets in a skipped value must be passed over without crashing, and the fields
  // after them are still read.
  const auto skipped = read_json<RawEmail>("{\"x\":" + open + close + "," + kRawBase + "}");
  ASSERT_TRUE(skipped);
  EXPECT_EQ(skipped->id, "a");

  // Column 200006: five bytes of {"x": and 200000 brackets, then the unexpected brace.
  const auto unbalanced = read_json<RawEmail>("{\"x\":" + open + "}");
  ASSERT_FALSE(unbalanced);
  EXPECT_EQ(unbalanced.error().display(),
            "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal "
            "at line 1 column 200006");

  const auto list = read_json_list<RawEmail>(open + close);
  ASSERT_FALSE(list);
  const auto tree = read_json_value<RawEmail>(nlohmann::json::parse("{\"x\":" + open + close + "," + kRawBase + "}"));
  ASSERT_TRUE(tree);
  // In the list form, the first [ opens the list, the second opens a RawEmail in array form, and
  // the third stands where the string id is expected, hence column 3.
  EXPECT_EQ(list.error().display(), "invalid type: sequence, expected a string at line 1 column 3");
}

}  // namespace
}  // namespace pellucor
