/*
 * Checks AssetServer's answers over the generated test page's asset table, comparing each body
 * with the matching file in the shell/dist fixture. A parameterized table varies method, host and
 * path. Files are served with their content type, and dot-free paths on localhost fall back to
 * index.html. Another host or a missing file gives 404, while POST, OPTIONS and a lower-case get
 * give 405. Every answer must carry the Content-Security-Policy and no-store headers. Separate
 * tests cover the Allow header, an unservable table entry and the extension-to-type mapping.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <string>

#include "support/paths.h"

namespace pellucor::shell {
std::span<const AssetEntry> test_page_assets();  // the shell's test page, generated at build time

namespace {

using testing::fixture;
using testing::read_file;

// Reads the expected body from the shell/dist fixture directory.
std::string page_file(const std::string& relative) { return read_file(fixture("shell/dist/" + relative)); }

// One request and its expected answer. name becomes the test name.
struct Row {
  const char* name;
  const char* method;
  const char* host;
  const char* path;
  int status;
  const char* content_type;
  const char* served_file;  // nullptr: no file body expected
};

class AssetRows : public ::testing::TestWithParam<Row> {};

TEST_P(AssetRows, Answers) {
  const Row& row = GetParam();
  // Each case gets a fresh server over the same generated table.
  const AssetServer server(test_page_assets());
  const AssetResponse answer = server.serve(row.method, row.host, row.path);
  EXPECT_EQ(answer.status, row.status);
  EXPECT_EQ(answer.content_type, row.content_type);
  // HEAD keeps GET's status and content type but sends no body.
  if (std::string(row.method) == "HEAD") {
    EXPECT_EQ(answer.body, "");
  } else if (row.served_file) {
    EXPECT_EQ(answer.body, page_file(row.served_file));
  }
  // Every answer, errors included, carries the policy and no caching.
  EXPECT_NE(std::find(answer.headers.begin(), answer.headers.end(),
                      HttpHeader{"Content-Security-Policy", "frame-src 'none'; object-src 'none'; base-uri 'none'"}),
            answer.headers.end());
  EXPECT_NE(std::find(answer.headers.begin(), answer.headers.end(), HttpHeader{"Cache-Control", "no-store"}),
            answer.headers.end());
}

constexpr const char* kHtml = "text/html; charset=utf-8";
constexpr const char* kText = "text/plain; charset=utf-8";

// Paths with no dot fall back to index.html even when nested, while /favicon.ico and /v1.2 contain
// a dot and so get 404 when no file matches. Another host is refused even for a route, and method
// matching is case-sensitive, so get is 405.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetRows,
    ::testing::Values(
        Row{"index", "GET", "localhost", "/index.html", 200, kHtml, "index.html"},
        Row{"root_falls_back", "GET", "localhost", "/", 200, kHtml, "index.html"},
        Row{"route_falls_back", "GET", "localhost", "/review", 200, kHtml, "index.html"},
        Row{"nested_route_falls_back", "GET", "localhost", "/done/profile", 200, kHtml, "index.html"},
        Row{"script", "GET", "localhost", "/assets/index-test.js", 200, "text/javascript", "assets/index-test.js"},
        Row{"stylesheet", "GET", "localhost", "/assets/index-test.css", 200, "text/css", "assets/index-test.css"},
        Row{"head", "HEAD", "localhost", "/assets/index-test.js", 200, "text/javascript", nullptr},
        Row{"missing_file", "GET", "localhost", "/assets/index-other.js", 404, kText, nullptr},
        Row{"missing_icon", "GET", "localhost", "/favicon.ico", 404, kText, nullptr},
        Row{"dotted_route", "GET", "localhost", "/v1.2", 404, kText, nullptr},
        Row{"other_host", "GET", "example.com", "/index.html", 404, kText, nullptr},
        Row{"other_host_route", "GET", "example.com", "/review", 404, kText, nullptr},
        Row{"post", "POST", "localhost", "/index.html", 405, kText, nullptr},
        Row{"options", "OPTIONS", "localhost", "/", 405, kText, nullptr},
        Row{"lower_case_method", "get", "localhost", "/", 405, kText, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Assets, MethodNotAllowedNamesTheAllowedOnes) {
  const AssetServer server(test_page_assets());
  const auto answer = server.serve("PUT", "localhost", "/index.html");
  // Allow must be the first header, ahead of the policy headers that every answer carries.
  EXPECT_EQ(answer.headers.front(), (HttpHeader{"Allow", "GET, HEAD"}));
  EXPECT_EQ(answer.reason, "Method Not Allowed");
}

TEST(Assets, BrokenEntryIsAServerError) {
  static const unsigned char junk[] = {0xff, 0x00, 0x13, 0x37};
  // The only entry is index.html, holding bytes that cannot be served. / falls back to it, and the
  // answer is 500 rather than that data.
  const AssetEntry table[] = {{"/index.html", junk, 100}};
  const AssetServer server(table);
  EXPECT_EQ(server.serve("GET", "localhost", "/").status, 500);
}

TEST(Assets, ContentTypes) {
  // The type follows the extension of the last path segment, so /dir.js/file gets no script type.
  // Unrecognised cases, /.hidden among them, fall to application/octet-stream, and woff2 is not
  // read as woff.
  for (auto [path, type] :
       std::initializer_list<std::pair<const char*, const char*>>{{"/a.html", "text/html; charset=utf-8"},
                                                                  {"/a.js", "text/javascript"},
                                                                  {"/a.css", "text/css"},
                                                                  {"/a.json", "application/json"},
                                                                  {"/a.png", "image/png"},
                                                                  {"/a.svg", "image/svg+xml"},
                                                                  {"/f/a.woff2", "font/woff2"},
                                                                  {"/f/a.woff", "font/woff"},
                                                                  {"/a.bin", "application/octet-stream"},
                                                                  {"/.hidden", "application/octet-stream"},
                                                                  {"/dir.js/file", "application/octet-stream"}}) {
    EXPECT_EQ(content_type_for(path), type) << path;
  }
}

}  // namespace
}  // namespace pellucor::shell
