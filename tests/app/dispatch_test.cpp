// The dispatcher and the command table: name matching, argument decoding texts (rows of
// argument text -> exact reply), the synchronous configuration command, and failures escaping
// a command body.

#include <algorithm>
#include <future>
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

// The page's commands with their argument keys in decoding order, in the order of its table.
struct ExpectedRow {
  std::string_view name;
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
    EXPECT_EQ(row->keys, e.keys) << e.name;
    const bool main_thread = e.name == "get_app_config";
    EXPECT_EQ(row->run_now != nullptr, main_thread) << e.name;
    EXPECT_EQ(row->run != nullptr, !main_thread) << e.name;
  }
}

struct CallCase {
  const char* name;
  const char* command;
  const char* args;
  bool ok;
  const char* reply;
};

class Dispatch : public ::testing::TestWithParam<CallCase> {};

TEST_P(Dispatch, AnswersExactly) {
  AppHarness harness;
  const CallCase& c = GetParam();
  const Reply reply = harness.call(c.command, c.args);
  EXPECT_EQ(reply.ok, c.ok);
  EXPECT_EQ(reply.text, c.reply);
}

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
        CallCase{"config_view_defaults", "get_app_config", "{}", true,
                 "{\"backend_mode\":\"pod\",\"api_url\":\"http://localhost:8000/api/v1\",\"runpod_endpoint_id\":"
                 "null,\"runpod_api_key\":null,\"api_key\":null,\"org_name\":null,\"org_subtitle\":null}"}),
    [](const auto& info) { return std::string(info.param.name); });

// Decoding of an optional 32-bit count, the shape of "limit", on a row of its own.
asio::awaitable<AppResult<std::uint64_t>> echo_limit(CommandContext&, std::optional<std::uint32_t> limit) {
  co_return limit ? *limit + 1ull : 0ull;
}

TEST(ArgumentDecoding, OptionalThirtyTwoBitCount) {
  AppHarness harness;
  const CommandRow row = worker_command<&echo_limit>("probe", {"limit"});
  const auto run = [&](std::string args) {
    auto op = row.run(harness.app().context(), row, std::move(args));
    return harness.run(std::move(op)).text;
  };
  EXPECT_EQ(run("{}"), "0");
  EXPECT_EQ(run("{\"limit\":null}"), "0");
  EXPECT_EQ(run("{\"limit\":0}"), "1");
  EXPECT_EQ(run("{\"limit\":4294967295}"), "4294967296");
  EXPECT_EQ(run("{\"limit\":4294967296}"),
            "Invalid argument limit for command probe: invalid value: integer out of range, expected u32");
  EXPECT_EQ(run("{\"limit\":-1}"),
            "Invalid argument limit for command probe: invalid value: negative integer, expected u32");
  EXPECT_EQ(run("{\"limit\":1.5}"),
            "Invalid argument limit for command probe: invalid type: floating point, expected u32");
}

TEST(Dispatch, ConfigurationViewComesFromTheLoadedConfiguration) {
  AppConfig config;
  config.backend.api_url = "https://api.example.org";
  config.organization.name = "Acme";
  AppHarness harness(config);
  std::thread::id answered_on;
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
  hooks.on_command = [](std::string_view command) {
    if (command == "get_scrubbed_emails") throw std::runtime_error("boom");
  };
  AppHarness harness({}, hooks);
  EXPECT_EQ(harness.call("get_scrubbed_emails").text, "Internal error in get_scrubbed_emails: boom");
  EXPECT_EQ(harness.call("get_cluster_labels").text, "[]");
}

// A long embedding holds a blocking thread and its command; the configuration command and other
// commands still answer.
TEST(Dispatch, AnswersWhileAnEmbeddingIsHeld) {
  std::promise<void> entered, release;
  auto release_future = release.get_future().share();
  TestHooks hooks;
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
  harness.write(harness.state().deduped_emails, std::vector<ScrubbedEmail>{e});

  auto embedding = harness.start("embed_emails");
  entered.get_future().wait();
  std::optional<Reply> config;
  harness.app().invoke_handler("get_app_config", "{}", [&](Reply r) { config = std::move(r); });
  ASSERT_TRUE(config);
  EXPECT_TRUE(config->ok);
  EXPECT_EQ(harness.call("get_scrubbed_emails").text, "[]");
  EXPECT_EQ(embedding.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  release.set_value();
  EXPECT_EQ(embedding.get().text, "1");
}

}  // namespace
}  // namespace pellucor::app
