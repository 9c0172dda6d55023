// The dispatcher and the command table: name matching, argument decoding texts (rows of
// argument text -> exact reply), the synchronous configuration command, and failures escaping
// a command body.

#include <algorithm>
#include <array>
#include <future>
#include <optional>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/coro_workarounds.h"
#include "app/command_table.h"
#include "app/commands/commands.h"
#include "support/app_harness.h"

namespace pellucor::app {
namespace {

using pellucor::testing::AppHarness;

// The exact reply of get_app_config on a default configuration. The nesting test reuses it to show
// that unknown keys leave the reply unchanged.
constexpr const char* kDefaultConfigView =
    "{\"backend_mode\":\"pod\",\"api_url\":\"http://localhost:8000/api/v1\",\"runpod_endpoint_id\":null,"
    "\"runpod_api_key\":null,\"api_key\":null,\"org_name\":null,\"org_subtitle\":null}";

// One record of each e-mail kind with `extra` as its last member (after `body` and `included`).
std::string raw_emails_with(const std::string& extra) {
  // With "" the result is one valid raw record. Column numbers in the refused texts below count
  // characters of this exact prefix, so any change to it shifts them.
  return R"({"emails":[{"id":"00000000-0000-4000-8000-000000000001","from":"a@example.org","to":[],"cc":[],)"
         R"("subject":"s","body":"one")" +
         extra + "}]}";
}
// As for the raw record, the expected columns 187 and 193 below count characters of this prefix.
// "" gives one included scrubbed record.
std::string scrubbed_emails_with(const std::string& extra) {
  return R"({"emails":[{"id":"s1","original_id":"r1","from_scrubbed":"a","to_scrubbed":[],"cc_scrubbed":[],)"
         R"("subject_scrubbed":"s","date":"","body_scrubbed":"b","pii_replacements":[],"included":true)" +
         extra + "}]}";
}

// The page's commands with their argument keys in decoding order, in the order of its table.
struct ExpectedRow {
  std::string_view name;
  // Keys are listed in decoding order, which decides which bad key a refusal names when several
  // are wrong.
  std::vector<std::string_view> keys;
};

const ExpectedRow kPageCommands[] = {
    {"get_app_config", {}},
    {"ingest_mbox", {"path"}},
    {"connect_imap", {"host", "port", "username", "password", "limit"}},
    {"connect_imap_oauth", {"provider", "username", "limit"}},
    {"fetch_oauth_emails", {"provider", "limit"}},
    {"check_oauth_session", {"provider"}},
    {"sign_out_oauth", {"provider"}},
    {"set_raw_emails", {"emails"}},
    {"scrub_emails", {}},
    {"get_scrubbed_emails", {}},
    {"save_reviewed_emails", {"emails"}},
    {"save_interrogation_results", {"emails"}},
    {"update_settings", {"nerEnabled"}},
    {"deduplicate_emails", {}},
    {"get_deduped_emails", {}},
    {"embed_emails", {}},
    {"cluster_emails", {}},
    {"get_cluster_labels", {}},
    {"get_cluster_emails", {"clusterId"}},
    {"classify_emails", {"jobTitle", "industry"}},
    {"get_email_classifications", {}},
    {"check_model_status", {}},
    {"download_model", {}},
    {"check_ner_model_status", {}},
    {"download_ner_model", {}},
};

// Both name lists are sorted, so the comparison ignores table order and still catches a missing,
// doubled or extra row.
TEST(CommandTable, HasEveryCommandOnceWithItsKeysAndNothingElse) {
  const CommandTable table(command_rows());
  std::vector<std::string_view> names;
  for (const CommandRow& row : table.rows()) names.push_back(row.name);
  std::vector<std::string_view> expected;
  for (const ExpectedRow& e : kPageCommands) expected.push_back(e.name);
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);  // a dropped, doubled or extra row shows here

  for (const ExpectedRow& e : kPageCommands) {
    const CommandRow* row = table.find(e.name);
    ASSERT_NE(row, nullptr) << e.name;
    // The keys must match in order as well as content.
    EXPECT_EQ(row->keys, e.keys) << e.name;
    const bool main_thread = e.name == "get_app_config";
    // get_app_config alone has run_now set. Every other row has run set instead, so each row has
    // exactly one of the two.
    EXPECT_EQ(row->run_now != nullptr, main_thread) << e.name;
    EXPECT_EQ(row->run != nullptr, !main_thread) << e.name;
  }
}

// name labels the generated test and its printout. ok and reply are the exact flag and text
// expected.
struct CallCase {
  const char* name;
  const char* command;
  std::string args;
  bool ok;
  std::string reply;
};

// gtest prints only the case name. Some argument texts run to hundreds of thousands of characters
// and would flood a failure message.
void PrintTo(const CallCase& c, std::ostream* os) { *os << c.name; }

class Dispatch : public ::testing::TestWithParam<CallCase> {};

TEST_P(Dispatch, AnswersExactly) {
  // Each parameter gets a fresh harness, so rows never see one another's stored data.
  AppHarness harness;
  const CallCase& c = GetParam();
  const Reply reply = harness.call(c.command, c.args);
  EXPECT_EQ(reply.ok, c.ok);
  EXPECT_EQ(reply.text, c.reply);
}

// Name matching is case-sensitive. A whole-text failure reads "Invalid arguments", while a single
// bad key reads "Invalid argument <key>", and an absent key reads "Missing argument". Keys are
// decoded in table order, so jobTitle is named although industry comes first in the text. A null
// optional counts as absent, so classify_emails reaches its stage error. The last lambda names
// each instance after its row.
INSTANTIATE_TEST_SUITE_P(
    Rows, Dispatch,
    ::testing::Values(
        CallCase{"case_changed_name", "Scrub_emails", "{}", false, "Unknown command: Scrub_emails"},
        CallCase{"unknown_name", "dialog.open", "{}", false, "Unknown command: dialog.open"},
        CallCase{"stage_error_is_plain_text", "scrub_emails", "{}", false,
                 "Scrub error: No raw emails to scrub. Ingest emails first."},
        CallCase{"arguments_not_an_object", "scrub_emails", "[]", false,
                 "Invalid arguments for command scrub_emails: invalid type: sequence, expected struct "
                 "CommandArguments at line 1 column 1"},
        CallCase{"arguments_not_json", "get_scrubbed_emails", "{\"a\":", false,
                 "Invalid arguments for command get_scrubbed_emails: syntax error while parsing value - unexpected end "
                 "of input; expected '[', '{', or a literal at line 1 column 5"},
        CallCase{"unknown_keys_ignored", "get_cluster_labels", "{\"x\":[1,{}]}", true, "[]"},
        CallCase{"missing_cluster_id", "get_cluster_emails", "{}", false,
                 "Missing argument clusterId for command get_cluster_emails"},
        CallCase{"negative_cluster_id", "get_cluster_emails", "{\"clusterId\":-1}", false,
                 "Invalid argument clusterId for command get_cluster_emails: invalid value: negative integer, "
                 "expected u64"},
        CallCase{"null_cluster_id", "get_cluster_emails", "{\"clusterId\":null}", false,
                 "Invalid argument clusterId for command get_cluster_emails: invalid type: null, expected u64"},
        CallCase{"ner_flag_as_text", "update_settings", "{\"nerEnabled\":\"true\"}", false,
                 "Invalid argument nerEnabled for command update_settings: invalid type: string, expected a "
                 "boolean"},
        CallCase{"emails_as_text", "set_raw_emails", "{\"emails\":\"x\"}", false,
                 "Invalid argument emails for command set_raw_emails: invalid type: string, expected a sequence"},
        CallCase{"emails_missing", "save_reviewed_emails", "{}", false,
                 "Missing argument emails for command save_reviewed_emails"},
        CallCase{"first_bad_key_in_table_order", "classify_emails", "{\"industry\":1,\"jobTitle\":2}", false,
                 "Invalid argument jobTitle for command classify_emails: invalid type: integer, expected a "
                 "string"},
        CallCase{"null_optional_is_none", "classify_emails", "{\"jobTitle\":null}", false,
                 "Classify error: No embeddings available. Run embedding first."},
        CallCase{"config_view_defaults", "get_app_config", "{}", true, kDefaultConfigView}),
    [](const auto& info) { return std::string(info.param.name); });

// Each argument is read from its own text, so the reader sees what a parsed tree would hide: a
// key given twice inside a record, the literal as written, the order of the fields.
INSTANTIATE_TEST_SUITE_P(
    ArgumentTexts, Dispatch,
    ::testing::Values(
        CallCase{"body_given_twice", "set_raw_emails", raw_emails_with(R"(,"body":"two")"), false,
                 "Invalid argument emails for command set_raw_emails: duplicate field `body`"},
        CallCase{"included_given_twice", "save_reviewed_emails", scrubbed_emails_with(R"(,"included":false)"), false,
                 "Invalid argument emails for command save_reviewed_emails: duplicate field `included`"},
        CallCase{"included_given_twice_in_results", "save_interrogation_results",
                 scrubbed_emails_with(R"(,"included":true)"), false,
                 "Invalid argument emails for command save_interrogation_results: duplicate field `included`"},
        CallCase{"unknown_field_given_twice", "set_raw_emails", raw_emails_with(R"(,"x":1,"x":2)"), true, "1"},
        CallCase{"lone_surrogate_in_a_field", "set_raw_emails", raw_emails_with(R"(,"message_id":"\ud800")"), false,
                 "Invalid argument emails for command set_raw_emails: syntax error while parsing value - invalid "
                 "string: surrogate U+D800..U+DBFF must be followed by U+DC00..U+DFFF"},
        CallCase{"lone_surrogate_under_unknown_key", "get_cluster_labels", R"({"x":"\udc00"})", true, "[]"},
        CallCase{"first_bad_field_in_text_order", "set_raw_emails",
                 R"({"emails":[{"id":"i","from":"a","to":[],"cc":[],"subject":1,"body":true}]})", false,
                 "Invalid argument emails for command set_raw_emails: invalid type: integer, expected a string"},
        CallCase{"cluster_id_beyond_u64", "get_cluster_emails", R"({"clusterId":18446744073709551616})", false,
                 "Invalid argument clusterId for command get_cluster_emails: invalid value: integer out of range, "
                 "expected u64"},
        CallCase{"cluster_id_beyond_double", "get_cluster_emails", R"({"clusterId":1e999})", false,
                 "Invalid argument clusterId for command get_cluster_emails: number out of range"},
        CallCase{"cluster_id_in_exponent_form", "get_cluster_emails", R"({"clusterId":1e3})", false,
                 "Invalid argument clusterId for command get_cluster_emails: invalid type: floating point, expected "
                 "u64"},
        CallCase{"argument_key_given_twice", "get_cluster_emails", R"({"clusterId":0, "clusterId":1})", false,
                 "Invalid arguments for command get_cluster_emails: duplicate field `clusterId`"},
        CallCase{"argument_key_written_with_escapes", "get_cluster_emails", R"({"\u0063lusterId":"0"})", false,
                 "Invalid argument clusterId for command get_cluster_emails: invalid type: string, expected u64"},
        CallCase{"unknown_argument_key_given_twice", "get_cluster_labels", R"({"x":1,"x":[2]})", true, "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

std::string with_nul(std::string text) {
  // Every '@' becomes a NUL byte, so literals can mark where a NUL goes. The rows using it put '@'
  // only there.
  std::replace(text.begin(), text.end(), '@', '\0');
  return text;
}

// `count` tiny members under a key nobody reads, then `tail` (more members and the closing brace).
std::string unknown_members_then(std::size_t count, std::string_view tail) {
  std::string text = "{";
  // Every member repeats the same unread key "a", so the text also repeats an unknown key count
  // times.
  for (std::size_t i = 0; i < count; ++i) text += R"("a":0,)";
  return text + std::string(tail);
}

// The argument text is refused as a whole where the reader must refuse it: a malformed number
// under any key, a NUL byte outside a string, whatever follows; its positions stay exact after a
// long run of white space; members nobody reads cost nothing and may repeat.
INSTANTIATE_TEST_SUITE_P(
    WholeTexts, Dispatch,
    ::testing::Values(
        CallCase{"malformed_number_unread", "get_cluster_labels", R"({"x":1e999e})", false,
                 "Invalid arguments for command get_cluster_labels: syntax error while parsing object - invalid "
                 "literal; expected '}' at line 1 column 11"},
        CallCase{"number_after_a_leading_zero_unread", "get_cluster_labels", R"({"x":01e999})", false,
                 "Invalid arguments for command get_cluster_labels: syntax error while parsing object - unexpected "
                 "number literal; expected '}' at line 1 column 11"},
        CallCase{"number_beyond_double_unread", "get_cluster_labels", R"({"x":1e999,"y":[-1E+400]})", true, "[]"},
        CallCase{"nul_then_other_arguments", "get_cluster_emails", with_nul(R"({"clusterId":1}@{"clusterId":2})"),
                 false,
                 "Invalid arguments for command get_cluster_emails: syntax error while parsing value - unexpected NUL "
                 "byte; expected end of input at line 1 column 16"},
        CallCase{"nul_between_members", "get_cluster_labels", with_nul(R"({"x":1,@"y":2})"), false,
                 "Invalid arguments for command get_cluster_labels: syntax error while parsing object key - "
                 "unexpected NUL byte; expected string literal at line 1 column 8"},
        CallCase{"nul_after_the_main_thread_arguments", "get_app_config", with_nul("{}@"), false,
                 "Invalid arguments for command get_app_config: syntax error while parsing value - unexpected NUL "
                 "byte; expected end of input at line 1 column 3"},
        CallCase{"error_after_long_white_space", "get_app_config", "{}" + std::string(100'000, '\n') + "x", false,
                 "Invalid arguments for command get_app_config: syntax error while parsing value - invalid literal; "
                 "expected end of input at line 100001 column 1"},
        CallCase{"many_unknown_members", "get_cluster_labels", unknown_members_then(100'000, R"("a":0})"), true, "[]"},
        CallCase{"argument_key_twice_among_unknown_members", "get_cluster_emails",
                 unknown_members_then(100'000, R"("clusterId":0,"a":0,"clusterId":1})"), false,
                 "Invalid arguments for command get_cluster_emails: duplicate field `clusterId`"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding of an optional 32-bit count, the shape of "limit", on a row of its own.
asio::awaitable<AppResult<std::uint64_t>> echo_limit(CommandContext&, std::optional<std::uint32_t> limit) {
  // One is added to a present limit so that an explicit 0 (reply 1) differs from absence (reply
  // 0). The sum is 64-bit, so 4294967295 gives 4294967296 without wrapping.
  co_return limit ? *limit + 1ull : 0ull;
}

TEST(ArgumentDecoding, OptionalThirtyTwoBitCount) {
  AppHarness harness;
  // worker_command builds a row named "probe" with the single key limit. Its run is called
  // directly, without going through the command table.
  const CommandRow row = worker_command<&echo_limit>("probe", {"limit"});
  const auto run = [&](std::string args) {
    // row.run returns the coroutine for this call, which the harness runs to its reply text.
    auto op = row.run(harness.app().context(), row, std::move(args));
    return harness.run(std::move(op)).text;
  };
  EXPECT_EQ(run("{}"), "0");
  // Null for an optional count decodes as absent, the same as "{}".
  EXPECT_EQ(run("{\"limit\":null}"), "0");
  EXPECT_EQ(run("{\"limit\":0}"), "1");
  EXPECT_EQ(run("{\"limit\":4294967295}"), "4294967296");
  // One past the u32 maximum is refused as out of range, not truncated.
  EXPECT_EQ(run("{\"limit\":4294967296}"),
            "Invalid argument limit for command probe: invalid value: integer out of range, expected u32");
  EXPECT_EQ(run("{\"limit\":-1}"),
            "Invalid argument limit for command probe: invalid value: negative integer, expected u32");
  // A fraction is refused as a type mismatch, not rounded.
  EXPECT_EQ(run("{\"limit\":1.5}"),
            "Invalid argument limit for command probe: invalid type: floating point, expected u32");
}

// A refused call runs no body: nothing stored, no stage emptied, the data version where it was.
class RefusedCalls : public ::testing::Test {
 protected:
  void SetUp() override {
    // One raw record and one included scrubbed record are stored, which gives every refused call
    // state it could wrongly change.
    EXPECT_EQ(harness.call("set_raw_emails", raw_emails_with("")).text, "1");
    EXPECT_EQ(harness.call("save_reviewed_emails", scrubbed_emails_with("")).text, "1");
    raw = harness.read(harness.state().raw_emails);
    scrubbed = harness.read(harness.state().scrubbed_emails);
    version = harness.read(harness.state().data_version);
    // The comparisons in TearDown need exactly the one scrubbed record that was saved.
    ASSERT_EQ(scrubbed.size(), 1u);
  }
  // TearDown runs after each test body, so the tests only need to make refused calls. Here it
  // checks that stored records and the version are as snapshotted and that no interrogation
  // results were saved.
  void TearDown() override {
    EXPECT_EQ(harness.read(harness.state().raw_emails), raw);
    EXPECT_EQ(harness.read(harness.state().scrubbed_emails), scrubbed);
    EXPECT_EQ(harness.read(harness.state().data_version), version);
    EXPECT_TRUE(harness.read(harness.state().interrogation_results).empty());
  }

  AppHarness harness;
  // The snapshot types follow whatever read returns for each slot.
  decltype(harness.read(harness.state().raw_emails)) raw;
  decltype(harness.read(harness.state().scrubbed_emails)) scrubbed;
  // Value-initialized, so the comparison in TearDown reads a defined value.
  decltype(harness.read(harness.state().data_version)) version{};
};

// A record with a field given twice is refused before the body runs.
TEST_F(RefusedCalls, RecordsWithAFieldTwice) {
  // Each record repeats a field the reader knows, and all three commands refuse it.
  EXPECT_FALSE(harness.call("set_raw_emails", raw_emails_with(R"(,"body":"two")")).ok);
  EXPECT_FALSE(harness.call("save_reviewed_emails", scrubbed_emails_with(R"(,"included":false)")).ok);
  EXPECT_FALSE(harness.call("save_interrogation_results", scrubbed_emails_with(R"(,"included":true)")).ok);
}

// Texts refused as a whole, before any record is read.
TEST_F(RefusedCalls, TextsThatAreNotOneValue) {
  // Each text breaks JSON after or inside a record, so the refusal is "Invalid arguments" for the
  // whole text. Columns count into the helper prefixes.
  const CallCase refused[] = {
      {"leading_zero_before_a_number_beyond_double", "set_raw_emails", raw_emails_with(R"(,"extra":01e999)"), false,
       "Invalid arguments for command set_raw_emails: syntax error while parsing object - unexpected number "
       "literal; expected '}' at line 1 column 136"},
      {"letter_after_a_number_beyond_double", "set_raw_emails", raw_emails_with(R"(,"extra":1e999e)"), false,
       "Invalid arguments for command set_raw_emails: syntax error while parsing object - invalid literal; "
       "expected '}' at line 1 column 136"},
      {"empty_list_then_nul_and_text", "set_raw_emails", with_nul(R"({"emails":[]}@garbage)"), false,
       "Invalid arguments for command set_raw_emails: syntax error while parsing value - unexpected NUL byte; "
       "expected end of input at line 1 column 14"},
      {"point_without_digits", "save_reviewed_emails", scrubbed_emails_with(R"(,"x":1.e999)"), false,
       "Invalid arguments for command save_reviewed_emails: syntax error while parsing value - invalid number; "
       "expected digit after '.' at line 1 column 193"},
      {"nul_inside_the_record", "save_interrogation_results", with_nul(scrubbed_emails_with(R"(,@"x":1)")), false,
       "Invalid arguments for command save_interrogation_results: syntax error while parsing object key - "
       "unexpected NUL byte; expected string literal at line 1 column 187"},
  };
  for (const CallCase& c : refused) {
    const Reply reply = harness.call(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.name;
    EXPECT_EQ(reply.text, c.reply) << c.name;
  }
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  // A single reservation avoids repeated growth when building the million-character strings.
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Arguments nested a million levels deep get their one answer like any other call: under a key
// nobody reads they are skipped, where a value is read they fail at their first wrong token.
TEST(ArgumentDecoding, AnyNestingDepthIsAnswered) {
  constexpr std::size_t kDepth = 1'000'000;
  // A million '[' then a million ']', making lists nested a million deep.
  const std::string arrays = repeated("[", kDepth) + repeated("]", kDepth);
  // A million {"a": prefixes around 1, closed by a million '}'.
  const std::string objects = repeated(R"({"a":)", kDepth) + "1" + repeated("}", kDepth);
  struct Case {
    const char* command;
    std::string args;
    std::string reply;
  };
  // Each deep value sits under an unread key, or inside a record under an unknown member, and is
  // accepted. Under clusterId the value is read and fails as a sequence. In the last row,
  // "{\"x\":" takes columns 1 to 5 and the million '[' take columns 6 to 1000005, so the stray '}'
  // sits at column 1000006.
  const Case cases[] = {
      {"get_cluster_labels", R"({"x":)" + arrays + "}", "[]"},
      {"get_cluster_labels", R"({"x":)" + objects + "}", "[]"},
      {"get_app_config", R"({"x":)" + arrays + "}", kDefaultConfigView},
      {"get_app_config", R"({"x":)" + objects + "}", kDefaultConfigView},
      {"set_raw_emails", raw_emails_with(R"(,"x":)" + objects), "1"},
      {"get_cluster_emails", R"({"clusterId":)" + arrays + "}",
       "Invalid argument clusterId for command get_cluster_emails: invalid type: sequence, expected u64"},
      {"get_cluster_labels", R"({"x":)" + repeated("[", kDepth) + "}",
       "Invalid arguments for command get_cluster_labels: syntax error while parsing value - unexpected '}'; "
       "expected '[', '{', or a literal at line 1 column 1000006"},
  };
  AppHarness harness;
  for (const Case& c : cases) {
    // Only the first 12 characters of the arguments go into a failure message.
    EXPECT_EQ(harness.call(c.command, c.args).text, c.reply) << c.command << " " << c.args.substr(0, 12);
  }
}

TEST(Dispatch, ConfigurationViewComesFromTheLoadedConfiguration) {
  AppConfig config;
  config.backend.api_url = "https://api.example.org";
  // These two values appear in the expected reply below as api_url and org_name.
  config.organization.name = "Acme";
  AppHarness harness(config);
  std::thread::id answered_on;
  // invoke_handler answers get_app_config by calling the reply function before it returns, on the
  // calling thread.
  harness.app().invoke_handler("get_app_config", "{}", [&](Reply r) {
    answered_on = std::this_thread::get_id();
    EXPECT_EQ(r.text,
              "{\"backend_mode\":\"pod\",\"api_url\":\"https://api.example.org\",\"runpod_endpoint_id\":null,"
              "\"runpod_api_key\":null,\"api_key\":null,\"org_name\":\"Acme\",\"org_subtitle\":null}");
  });
  EXPECT_EQ(answered_on, std::this_thread::get_id());
}

TEST(Dispatch, ExceptionEscapingABodyIsAnInternalError) {
  TestHooks hooks;
  // The hook throws inside the get_scrubbed_emails body. The dispatcher turns the exception into
  // an "Internal error in <command>: <message>" reply.
  hooks.on_command = [](std::string_view command) {
    if (command == "get_scrubbed_emails") throw std::runtime_error("boom");
  };
  AppHarness harness({}, hooks);
  EXPECT_EQ(harness.call("get_scrubbed_emails").text, "Internal error in get_scrubbed_emails: boom");
  // After the thrown exception, the next command still answers normally.
  EXPECT_EQ(harness.call("get_cluster_labels").text, "[]");
}

// A long embedding holds a blocking thread and its command; the configuration command and other
// commands still answer.
TEST(Dispatch, AnswersWhileAnEmbeddingIsHeld) {
  std::promise<void> entered, release;
  // The batch hook waits on this shared future until release is set.
  auto release_future = release.get_future().share();
  TestHooks hooks;
  // The hook signals entered, then blocks the embedding's blocking thread until release. Returning
  // nullopt lets the batch go on without an error.
  hooks.on_embed_batch = [&](std::size_t, std::size_t) -> std::optional<AppError> {
    entered.set_value();
    release_future.wait();
    return std::nullopt;
  };
  AppHarness harness({}, hooks);
  harness.install_embedding_model();
  ScrubbedEmail e;
  e.id = "a";
  e.body_scrubbed = "quarterly budget review";
  // The deduplicated list is written directly, skipping ingest, scrub and deduplication, so
  // embedding has exactly one email.
  harness.write(harness.state().deduped_emails, std::vector<ScrubbedEmail>{e});

  // start returns a future for the reply without waiting for it.
  auto embedding = harness.start("embed_emails");
  // This waits until the embedding is inside its batch and held.
  entered.get_future().wait();
  std::optional<Reply> config;
  // The configuration command answers synchronously, so config is set as soon as invoke_handler
  // returns.
  harness.app().invoke_handler("get_app_config", "{}", [&](Reply r) { config = std::move(r); });
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->ok);
  EXPECT_EQ(harness.call("get_scrubbed_emails").text, "[]");
  // With the batch still held, the embedding reply is not ready yet.
  EXPECT_EQ(embedding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  // Once released, the embedding answers with the one email it embedded.
  EXPECT_EQ(embedding.get().text, "1");
}

}  // namespace
}  // namespace pellucor::app

namespace pellucor::app {
namespace {

// A facility's arguments go through the table's decoding and texts, with its own words for what
// a key expected, null counting as absent and a repeated key counting with its last value.
TEST(FacilityDecoding, RowsOfArgumentsAndTheirAnswers) {
  // Each key carries its own text for what it expected, and that text goes into the refusal.
  const std::array<FacilityKey, 2> keys = {{{"path", kExpectedString}, {"tags", "expected a list of names"}}};
  // Each key decodes to the matching type argument. The optional list may be absent or null.
  const Facility probe = facility<std::string, std::optional<std::vector<std::string>>>(
      "probe.save", keys, [](ReplyFn reply, std::string path, std::optional<std::vector<std::string>> tags) {
        // The body answers "path|" then each tag followed by a comma, or "none" when tags is
        // absent, so the reply shows exactly what was decoded.
        std::string text = path + "|";
        if (tags) {
          for (const std::string& tag : *tags) text += tag + ",";
        } else {
          text += "none";
        }
        reply({true, std::move(text)});
      });
  const auto call = [&probe](std::string args) {
    std::vector<Reply> replies;
    probe(std::move(args), [&replies](Reply r) { replies.push_back(std::move(r)); });
    // A facility must answer each call once, whether it accepts or refuses.
    EXPECT_EQ(replies.size(), 1u);
    return replies.empty() ? std::string() : (replies[0].ok ? "ok " : "refused ") + replies[0].text;
  };
  const std::string not_object = "refused Invalid arguments for command probe.save: expected a JSON object";
  const std::string missing_path = "refused Missing argument path for command probe.save";
  // An empty text, text that is not JSON, a non-object or a second value after the object is
  // refused as not an object. {"tags":5} names path because path is read before tags. A repeated
  // key counts with its last value, so a trailing null makes path missing. Unknown values of any
  // depth are skipped.
  for (const auto& [args, answer] : std::initializer_list<std::pair<std::string, std::string>>{
           {"[]", not_object},
           {"null", not_object},
           {"not json", not_object},
           {"", not_object},
           {R"({"path":"a"} {})", not_object},
           {"{}", missing_path},
           {R"({"path":null,"tags":["x"]})", missing_path},
           {R"({"tags":5})", missing_path},  // keys are read in order
           {R"({"path":7})", "refused Invalid argument path for command probe.save: expected a string"},
           {R"({"path":"a","tags":[1]})",
            "refused Invalid argument tags for command probe.save: expected a list of names"},
           {R"({"path":"a","tags":{}})",
            "refused Invalid argument tags for command probe.save: expected a list of names"},
           {R"({"path":"a"})", "ok a|none"},
           {R"({"path":"a","tags":null})", "ok a|none"},
           {R"( { "path" : "a" , "tags" : [ "x" , "y" ] } )", "ok a|x,y,"},
           {R"({"path":"a","path":"b"})", "ok b|none"},
           {R"({"path":"a","path":null})", missing_path},
           {R"({"path":"a","other":{"deep":[1,{"x":null}]},"tags":[]})", "ok a|"},
       }) {
    EXPECT_EQ(call(args), answer) << args;
  }
}

// A StringInPlace takes the argument text over when its string is written without escapes, so
// the characters are never copied; escapes are decoded into a text of its own.
TEST(FacilityDecoding, StringInPlace) {
  const std::array<FacilityKey, 2> keys = {{{"name", kExpectedString}, {"data", kExpectedString}}};
  struct Seen {
    std::string name, data;
    bool took_the_text = false;
  };
  std::optional<Seen> seen;
  std::string sent;
  const Facility probe = facility<std::string, StringInPlace>(
      "probe.write", keys, [&](ReplyFn reply, std::string name, StringInPlace data) {
        // took_the_text is true only when data.text holds the entire argument text as sent, so
        // view() points into it without a copy.
        seen = Seen{name, std::string(data.view()), data.text == sent};
        reply({true, "null"});
      });
  const auto call = [&](std::string args) {
    seen.reset();
    // The text is recorded before it is moved into the facility, for the comparison in the body.
    sent = args;
    std::optional<Reply> answer;
    probe(std::move(args), [&answer](Reply r) { answer = std::move(r); });
    return answer ? answer->text : "no answer";
  };
  struct Row {
    std::string args;
    std::string reply;
    std::optional<std::string> data;  // the characters the body saw
    bool took_the_text = false;
  };
  for (const Row& row : std::initializer_list<Row>{
           {R"({"name":"n","data":"QUJD"})", "null", "QUJD", true},
           {R"({ "data" : "QUJD" , "name":"n" })", "null", "QUJD", true},
           {R"({"name":"n","data":""})", "null", "", true},
           {R"({"name":"n","data":"caf\u00e9 \"x\""})", "null", "caf\xC3\xA9 \"x\"", false},
           {R"({"name":"n","data":"a","data":"bc"})", "null", "bc", true},
           {R"({"name":"n","data":null})", "Missing argument data for command probe.write", std::nullopt},
           {R"({"name":"n","data":7})", "Invalid argument data for command probe.write: expected a string",
            std::nullopt},
           {R"({"name":"n","data":"\ud800"})", "Invalid argument data for command probe.write: expected a string",
            std::nullopt},
           {R"({"name":1,"data":7})", "Invalid argument name for command probe.write: expected a string", std::nullopt},
       }) {
    EXPECT_EQ(call(row.args), row.reply) << row.args;
    // The body runs only for rows that expect data, so a refused row must leave seen empty.
    ASSERT_EQ(seen.has_value(), row.data.has_value()) << row.args;
    if (!seen) continue;
    EXPECT_EQ(seen->name, "n") << row.args;
    EXPECT_EQ(seen->data, *row.data) << row.args;
    EXPECT_EQ(seen->took_the_text, row.took_the_text) << row.args;
  }
}

// Values handed on as they were written: each element of a list as its own text.
TEST(FacilityDecoding, ValuesAsTheirText) {
  const std::array<FacilityKey, 1> keys = {{{"payloads", "expected a list of JSON values"}}};
  // Each list element is handed on as its own JSON text, undecoded.
  const Facility probe =
      facility<std::vector<JsonValueText>>("probe.emit", keys, [](ReplyFn reply, std::vector<JsonValueText> values) {
        std::string joined;
        // The texts are joined with '|' so the reply shows each element exactly as written.
        for (const JsonValueText& value : values) joined += value.text + "|";
        reply({true, std::move(joined)});
      });
  const auto call = [&probe](std::string args) {
    std::optional<Reply> answer;
    probe(std::move(args), [&answer](Reply r) { answer = std::move(r); });
    return answer ? answer->text : "no answer";
  };
  for (const auto& [args, answer] : std::initializer_list<std::pair<std::string, std::string>>{
           {R"({"payloads":[1, {"a" : [2]} ,"x\u0041",null]})", R"(1|{"a" : [2]}|"x\u0041"|null|)"},
           {R"({"payloads":[]})", ""},
           {R"({"payloads":{"a":1}})",
            "Invalid argument payloads for command probe.emit: expected a list of JSON values"},
           {R"({"payloads":"x"})", "Invalid argument payloads for command probe.emit: expected a list of JSON values"},
           {R"({"payloads":null})", "Missing argument payloads for command probe.emit"},
           {R"({"payloads":[1,}]})", "Invalid arguments for command probe.emit: expected a JSON object"},
       }) {
    EXPECT_EQ(call(args), answer) << args;
  }
}

}  // namespace
}  // namespace pellucor::app
