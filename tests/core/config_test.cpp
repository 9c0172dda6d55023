/*
 * Checks configuration loading in three layers. parse_config reads one JSON text strictly into an
 * AppConfig of optional fields. merge_config lays a newer config over an older one key by key.
 * load_config reads the machine file under PROGRAMDATA and then the user file under the config
 * folder, merges the user file over the machine file, and logs what it loaded or skipped. The
 * describe helpers flatten an AppConfig into one line, so each case compares a single string.
 * Parse failures are checked by their displayed text, which carries the line and column.
 */
#include "core/config.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_environment.h"
#include "support/log_capture.h"
#include "support/paths.h"

namespace pellucor {
namespace {

// Present texts are quoted, so an empty string shows as "" and stays distinct from an absent "-".
std::string describe(const std::optional<std::string>& v) { return v ? "\"" + *v + "\"" : "-"; }
std::string describe(const std::optional<bool>& v) { return v ? (*v ? "true" : "false") : "-"; }

// Every key of the configuration on one line, absent keys as "-".
std::string describe(const AppConfig& c) {
  // Fields appear in a fixed order: five backend, three oauth, two organization and one feature
  // flag. A field not listed here is invisible to every test that compares descriptions.
  return "backend(" + describe(c.backend.mode) + " " + describe(c.backend.api_url) + " " +
         describe(c.backend.runpod_endpoint_id) + " " + describe(c.backend.runpod_api_key) + " " +
         describe(c.backend.api_key) + ") oauth(" + describe(c.oauth.microsoft_client_id) + " " +
         describe(c.oauth.gmail_client_id) + " " + describe(c.oauth.gmail_client_secret) + ") org(" +
         describe(c.organization.name) + " " + describe(c.organization.subtitle) + ") features(" +
         describe(c.features.ner_enabled) + ")";
}

constexpr const char* kAllAbsent = "backend(- - - - -) oauth(- - -) org(- -) features(-)";

struct ParseCase {
  const char* name;
  std::string text;
  // A case expecting a config cannot pass on an error, because an error is compared as "error: "
  // followed by its text.
  std::string expected;  // describe() of the result, or "error: " and the display text
};

class ConfigParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ConfigParse, ReadsStrictly) {
  const auto result = parse_config(GetParam().text);
  EXPECT_EQ(result ? describe(*result) : "error: " + result.error().display(), GetParam().expected);
}

// Null means absent, and unknown keys are ignored at any depth, even when repeated. A known key
// given twice is an error even if its first value is null. A section may be an array filled in
// field order: fewer entries leave the rest absent, and more entries are an error. A top-level
// array maps its second entry to oauth, which refuses null. A byte order mark fails at column 1.
// Trailing white space is allowed, but trailing text is not.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigParse,
    ::testing::Values(
        ParseCase{"empty_object", "{}", kAllAbsent},
        ParseCase{
            "every_key",
            R"({"backend":{"mode":"serverless","api_url":"https://b/api","runpod_endpoint_id":"e","runpod_api_key":"k1","api_key":"k2"},
                      "oauth":{"microsoft_client_id":"m","gmail_client_id":"g","gmail_client_secret":"s"},
                      "organization":{"name":"Org","subtitle":""},"features":{"ner_enabled":false}})",
            R"(backend("serverless" "https://b/api" "e" "k1" "k2") oauth("m" "g" "s") org("Org" "") features(false))"},
        ParseCase{"nulls_are_absent", R"({"backend":{"mode":null,"api_url":"u"},"features":{"ner_enabled":null}})",
                  R"(backend(- "u" - - -) oauth(- - -) org(- -) features(-))"},
        ParseCase{"unknown_keys_everywhere",
                  R"({"x":[1,{"y":null}],"backend":{"zz":{"mode":1},"mode":"pod","zz":2},"features":{"other":true}})",
                  R"(backend("pod" - - - -) oauth(- - -) org(- -) features(-))"},
        ParseCase{"section_array_form_shorter", R"({"organization":["Org"],"backend":["pod",null]})",
                  R"(backend("pod" - - - -) oauth(- - -) org("Org" -) features(-))"},
        ParseCase{"top_level_array_form", R"([{"mode":"m"},null])",
                  "error: invalid type: null, expected struct OAuthClientsConfig at line 1 column 18"},
        ParseCase{"section_array_form_longer", R"({"organization":["a","b","c"]})",
                  "error: invalid length 3, expected struct OrgConfig with 2 elements at line 1 "
                  "column 29"},
        ParseCase{"duplicate_section", R"({"backend":{},"backend":{}})",
                  "error: duplicate field `backend` at line 1 column 23"},
        ParseCase{"duplicate_leaf", R"({"organization":{"name":null,"name":"x"}})",
                  "error: duplicate field `name` at line 1 column 35"},
        ParseCase{"trailing_comma", R"({"backend":{"mode":"pod"},})",
                  "error: syntax error while parsing object key - unexpected '}'; expected string "
                  "literal at line 1 column 27"},
        ParseCase{"section_null", R"({"backend":null})",
                  "error: invalid type: null, expected struct BackendConfig at line 1 column 15"},
        ParseCase{"section_text", R"({"features":"on"})",
                  "error: invalid type: string, expected struct FeaturesConfig at line 1 column 16"},
        ParseCase{"flag_as_text", R"({"features":{"ner_enabled":"true"}})",
                  "error: invalid type: string, expected a boolean at line 1 column 33"},
        ParseCase{"text_as_number", R"({"oauth":{"gmail_client_id":12}})",
                  "error: invalid type: integer, expected a string at line 1 column 30"},
        ParseCase{"top_level_text", R"("config")",
                  "error: invalid type: string, expected struct AppConfig at line 1 column 8"},
        ParseCase{"byte_order_mark", "\xEF\xBB\xBF{}", "error: expected value at line 1 column 1"},
        ParseCase{"white_space_after", "{}\n\n", kAllAbsent},
        ParseCase{"text_after", "{}\nx",
                  "error: syntax error while parsing value - invalid literal; expected end of input "
                  "at line 2 column 1"}),
    [](const auto& info) { return std::string(info.param.name); });

// A present newer value wins even when empty, as "" does for the name, and an absent newer key
// keeps the older value.
TEST(MergeConfig, NewerPresentValuesWinKeyByKey) {
  AppConfig older;
  older.backend.mode = "pod";
  older.backend.api_url = "a";
  older.organization.name = "Org";
  older.features.ner_enabled = true;
  older.oauth.gmail_client_secret = "s";
  AppConfig newer;
  newer.backend.api_url = "b";
  newer.organization.name = "";
  newer.oauth.microsoft_client_id = "m";
  EXPECT_EQ(describe(merge_config(older, newer)),
            R"(backend("pod" "b" - - -) oauth("m" - "s") org("" -) features(true))");
  // Merging with an empty config on either side must give the other config back unchanged,
  // compared with AppConfig's own equality.
  EXPECT_EQ(merge_config(newer, AppConfig{}), newer);
  EXPECT_EQ(merge_config(AppConfig{}, newer), newer);
}

// Every key of both files, each with its own value.
AppConfig every_key(const std::string& tag, bool ner) {
  AppConfig c;
  // Braced initialization fills each section's fields in declaration order. Here that order
  // matches the order describe uses.
  c.backend = {tag + "mode", tag + "url", tag + "endpoint", tag + "runpod_key", tag + "api_key"};
  c.oauth = {tag + "ms_id", tag + "gmail_id", tag + "gmail_secret"};
  c.organization = {tag + "name", tag + "subtitle"};
  c.features.ner_enabled = ner;
  return c;
}

TEST(MergeConfig, EveryKeyIsMerged) {
  const AppConfig older = every_key("old_", false);
  // ner differs between the two configs, false against true, so the flag's merge is checked as
  // well as the texts.
  const AppConfig newer = every_key("new_", true);
  EXPECT_EQ(describe(merge_config(older, newer)), describe(newer));
  EXPECT_EQ(describe(merge_config(newer, AppConfig{})), describe(newer));
  EXPECT_EQ(describe(merge_config(AppConfig{}, newer)), describe(newer));
}

// A machine folder and a user folder under a temporary directory.
class LoadConfig : public ::testing::Test {
 protected:
  // The machine file lives at Pellucor/config.json under PROGRAMDATA, and the user file at
  // com.pellucor/config.json under XDG_CONFIG_HOME. These are the paths env() points load_config
  // to.
  std::filesystem::path system_file() const { return tmp_.path() / "pd" / "Pellucor" / "config.json"; }
  std::filesystem::path user_file() const { return tmp_.path() / "cfg" / "com.pellucor" / "config.json"; }
  Environment env() const {
    return testing::fake_environment(
        {{"PROGRAMDATA", (tmp_.path() / "pd").string()}, {"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()}});
  }

  // Each test gets its own temporary folder and a capture of the lines logged during the test.
  testing::TempDir tmp_;
  testing::LogCapture logs_;
};

// Missing files are not an error, and they produce no log line at all.
TEST_F(LoadConfig, NoFilesMeansEveryKeyAbsentAndNoLog) {
  EXPECT_EQ(describe(load_config(env())), kAllAbsent);
  EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(LoadConfig, UserFileOverridesMachineFileKeyByKey) {
  testing::write_file(
      system_file(),
      R"({"backend":{"api_url":"http://sys","mode":"serverless"},"organization":{"name":"Org"},"features":{"ner_enabled":true}})");
  testing::write_file(
      user_file(),
      R"({"backend":{"api_url":"http://user"},"organization":{"name":""},"features":{"ner_enabled":null}})");
  // The user file's null flag counts as absent, so the machine's true survives. The user's empty
  // name overrides "Org", and the machine's mode is kept.
  EXPECT_EQ(describe(load_config(env())),
            R"(backend("serverless" "http://user" - - -) oauth(- - -) org("" -) features(true))");
  // The machine file is logged before the user file, which shows the order in which they are read.
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{"INFO pellucor_lib::config: Loaded system config from " + system_file().string(),
                                      "INFO pellucor_lib::config: Loaded user config from " + user_file().string()}));
}

TEST_F(LoadConfig, InvalidFileIsWarnedAboutAndContributesNothing) {
  testing::write_file(system_file(), R"({"backend":{"mode":"pod"}})");
  testing::write_file(user_file(), "{\"organization\":{\"name\":\"x\"},\n\"backend\":{},\"backend\":{}}");
  EXPECT_EQ(describe(load_config(env())), R"(backend("pod" - - - -) oauth(- - -) org(- -) features(-))");
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{"INFO pellucor_lib::config: Loaded system config from " + system_file().string(),
                                      "WARN pellucor_lib::config: Failed to parse config at " + user_file().string() +
                                          ": duplicate field `backend` at line 2 column 22"}));
}

TEST_F(LoadConfig, ByteOrderMarkIsWarnedAbout) {
  testing::write_file(user_file(), "\xEF\xBB\xBF{}");
  EXPECT_EQ(describe(load_config(env())), kAllAbsent);
  EXPECT_EQ(logs_.lines(), (std::vector<std::string>{"WARN pellucor_lib::config: Failed to parse config at " +
                                                     user_file().string() + ": expected value at line 1 column 1"}));
}

// A Latin-1 byte makes the machine file invalid UTF-8, and a folder stands in place of the user
// file. Both are skipped with no value and, unlike parse failures, no log line.
TEST_F(LoadConfig, UnreadableOrNonUtf8FilesAreSkippedSilently) {
  testing::write_file(system_file(), "{\"organization\":{\"name\":\"Caf\xE9\"}}");  // Latin-1
  std::filesystem::create_directories(user_file());                                 // a folder where the file should be
  EXPECT_EQ(describe(load_config(env())), kAllAbsent);
  EXPECT_TRUE(logs_.lines().empty());
}

// A file past the size limit is not read at all, but the administrator is told, as for a file
// that does not parse; the other file still applies.
TEST_F(LoadConfig, OversizedFileIsWarnedAboutAndSkipped) {
  testing::write_file(system_file(), R"({"organization":{"name":"Org"}})");
  testing::write_file(user_file(), "{}");
  // This pads the user file with zero bytes to 16 MiB plus one byte, 16777217 bytes, just past the
  // size limit.
  std::filesystem::resize_file(user_file(), (16u << 20) + 1);
  EXPECT_EQ(describe(load_config(env())), R"(backend(- - - - -) oauth(- - -) org("Org" -) features(-))");
  EXPECT_EQ(logs_.lines(),
            (std::vector<std::string>{
                "INFO pellucor_lib::config: Loaded system config from " + system_file().string(),
                "WARN pellucor_lib::config: Failed to parse config at " + user_file().string() + ": file too large"}));
}

TEST_F(LoadConfig, SecretsNeverReachTheLog) {
  // api_key is a valid text, but runpod_api_key is a number, so the whole file fails to parse. The
  // single warning must not echo the key's text.
  testing::write_file(user_file(), R"({"backend":{"api_key":"sk-live-123","runpod_api_key":7}})");
  EXPECT_EQ(describe(load_config(env())), kAllAbsent);
  ASSERT_EQ(logs_.lines().size(), 1u);
  EXPECT_EQ(logs_.lines()[0].find("sk-live"), std::string::npos);
}

struct PathsCase {
  const char* name;
  std::map<std::string, std::string> variables;
  // nullptr means the path is absent and the file is not read.
  const char* system_file;  // nullptr: not read
  const char* user_file;
};

class ConfigPathsTest : public ::testing::TestWithParam<PathsCase> {};

TEST_P(ConfigPathsTest, NamesBothFiles) {
  const ConfigPaths paths = config_paths(testing::fake_environment(GetParam().variables));
  EXPECT_EQ(paths.system_file ? paths.system_file->string() : "-",
            GetParam().system_file ? GetParam().system_file : "-");
  EXPECT_EQ(paths.user_file ? paths.user_file->string() : "-", GetParam().user_file ? GetParam().user_file : "-");
}

// "both" shows HOME/.config used when XDG_CONFIG_HOME is unset, and "xdg" shows no machine file
// without PROGRAMDATA. In these cases, with neither HOME nor XDG_CONFIG_HOME set, the user file is
// absent too.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigPathsTest,
    ::testing::Values(PathsCase{"both",
                                {{"PROGRAMDATA", "/srv/pd"}, {"HOME", "/home/u"}},
                                "/srv/pd/Pellucor/config.json",
                                "/home/u/.config/com.pellucor/config.json"},
                      PathsCase{"xdg", {{"XDG_CONFIG_HOME", "/c"}}, nullptr, "/c/com.pellucor/config.json"},
                      // An empty or relative PROGRAMDATA would read a config.json from the current directory.
                      PathsCase{"program_data_empty", {{"PROGRAMDATA", ""}}, nullptr, nullptr},
                      PathsCase{"program_data_relative", {{"PROGRAMDATA", "."}}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor
