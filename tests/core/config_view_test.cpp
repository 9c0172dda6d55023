/*
 * Tests app_config_view, which turns a parsed AppConfig into the flat view that write_json writes.
 * Table cases parse a configuration text, build the view and compare its written form, showing
 * which fields get defaults and which pass through unchanged. A separate test checks that quotes
 * and backslashes in values are escaped when written, and that reading the text back with
 * read_json gives an equal view.
 */
#include "core/config_view.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json_reader.h"

namespace pellucor {
namespace {

// One row of the table; name becomes the suffix of the generated test's name.
struct ViewCase {
  const char* name;
  std::string config;  // a configuration file's text
  std::string view;    // the written view
};

class ConfigViewJson : public ::testing::TestWithParam<ViewCase> {};

TEST_P(ConfigViewJson, FillsDefaultsAndPassesTheRestThrough) {
  // A configuration text that does not parse stops the case and shows the parse error's display
  // text.
  const auto config = parse_config(GetParam().config);
  ASSERT_TRUE(config) << config.error().display();
  EXPECT_EQ(write_json(app_config_view(*config)), GetParam().view);
}

// An absent mode and URL get defaults, "pod" and the local URL. An empty mode stays "", but an
// empty api_url is replaced by the default. An empty subtitle stays "", while absent texts become
// null. The oauth section never reaches the view, and values are not trimmed, so a one-space URL
// is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigViewJson,
    ::testing::Values(
        ViewCase{
            "no_configuration", "{}",
            R"({"backend_mode":"pod","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":null})"},
        ViewCase{
            "empty_texts", R"({"backend":{"mode":"","api_url":""},"organization":{"subtitle":""}})",
            R"({"backend_mode":"","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":""})"},
        ViewCase{
            "everything_set_oauth_left_out",
            R"({"backend":{"mode":"serverless","api_url":"https://x/api","runpod_endpoint_id":"e","runpod_api_key":"r","api_key":"k"},"organization":{"name":"N","subtitle":"S"},"oauth":{"gmail_client_secret":"secret"}})",
            R"({"backend_mode":"serverless","api_url":"https://x/api","runpod_endpoint_id":"e","runpod_api_key":"r","api_key":"k","org_name":"N","org_subtitle":"S"})"},
        ViewCase{
            "values_not_trimmed", R"({"backend":{"api_url":" "}})",
            R"({"backend_mode":"pod","api_url":" ","runpod_endpoint_id":null,"runpod_api_key":null,"api_key":null,"org_name":null,"org_subtitle":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ConfigViewTest, QuotesAndBackslashesSurviveTheRoundTrip) {
  // A default-built AppConfig yields the same defaults as the text "{}", so only the two keys set
  // here differ from the no_configuration case.
  AppConfig config;
  config.backend.api_key = "a\"b\\c";
  config.backend.runpod_api_key = "\\\"";
  // In the written text each quote gets a backslash and each backslash is doubled: the two bytes
  // backslash and quote become four.
  const std::string text = write_json(app_config_view(config));
  EXPECT_EQ(
      text,
      R"({"backend_mode":"pod","api_url":"http://localhost:8000/api/v1","runpod_endpoint_id":null,"runpod_api_key":"\\\"","api_key":"a\"b\\c","org_name":null,"org_subtitle":null})");
  // Reading the text back checks that write_json and read_json agree on escaping, so the view
  // compares equal to the one it was written from.
  const auto back = read_json<AppConfigView>(text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, app_config_view(config));
}

}  // namespace
}  // namespace pellucor
