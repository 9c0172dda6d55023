// ctest-labels: desktop
// The one path of the real page through the real window under Xvfb: pellucor-automation-page
// (the program's objects around the production page from ui/dist) with its own configuration,
// a loopback stand-in for the remote backend, the real command table behind the bridge, and a
// restart on the same data folder.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/paths.h"

namespace pellucor::testing {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kProgram = "pellucor-automation-page";
constexpr const char* kApiKey = "e2e-key";

// The archive the backend serves for the listed profile.
const std::string kArchive("PK\x03\x04 e2e archive \x00\xff", 19);

// The remote backend, as far as this path needs it: the preflight, the profile upsert, the list
// of built profiles and one archive, each with the CORS answer a page on another origin needs.
HttpResponse answer_backend(const HttpRequest& request) {
  HttpResponse response;
  response.headers = {{"Access-Control-Allow-Origin", "*"}};
  if (request.method == "OPTIONS") {
    response.status = 204;
    response.headers.push_back({"Access-Control-Allow-Headers", "Content-Type, X-API-Key, Authorization"});
    response.headers.push_back({"Access-Control-Allow-Methods", "GET, POST, PUT, DELETE"});
  } else if (request.method == "PUT" && request.target == "/api/v1/profile") {
    response.body = "{}";
  } else if (request.method == "GET" && request.target == "/api/v1/pellucors") {
    response.body = R"({"pellucors":[{"pellucor_id":"pel-1","version":"3","num_vectors":4,"total_earned":0,
      "pellucor_context":{"role":"Engineer","industry":"","description":""},"cost":{"rate":0,"currency":"USD"},
      "usage":{"total_queries":0},"num_vectors_by_type":{"rules":2,"memories":1,"opinions":1},
      "profile":{"name":"Ann Example","currency":"USD","rate_per_query":0}}]})";
  } else if (request.method == "GET" && request.target == "/api/v1/export/pel-1/download") {
    response.content_type = "application/zip";
    response.body = kArchive;
  } else {
    response.status = 404;
    response.body = R"({"detail":"Not Found"})";
  }
  return response;
}

// The first request with this method and target, waited for (bounded: kPatience); empty if none came.
HttpRequest request_seen(const FakeHttpServer& server, const std::string& method, const std::string& target) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  do {
    for (const auto& request : server.requests()) {
      if (request.method == method && request.target == target) return request;
    }
    std::this_thread::sleep_for(50ms);
  } while (std::chrono::steady_clock::now() < deadline);
  return {};
}

std::string text_of(WindowSession& window, const std::string& css) {
  return window
      .execute("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", json::array({css}))
      .dump();
}

json invoke(WindowSession& window, const std::string& name, const json& args = json::object()) {
  return window.await_value("window.__PELLUCOR_IPC__.invoke(arguments[0], arguments[1])", json::array({name, args}));
}

json rejected(const std::string& text) { return {{"rejected", text}, {"type", "string"}}; }

const json kTrue = {{"value", true}};

TEST(PagePath, ProfileBridgeAndRestartInTheRealWindow) {
  if (!std::filesystem::exists(build_dir() / kProgram)) {
    GTEST_SKIP() << kProgram << " was not built: ui/dist/index.html did not exist when CMake configured "
                 << "(run scripts/ui-setup, then configure again)";
  }
  FakeHttpServer backend(&answer_backend);
  TempDir save_dir;
  const std::filesystem::path chosen = save_dir / "chosen.zip";
  DesktopDriver driver({"PELLUCOR_AUTOMATION_SAVE_ANSWER=" + chosen.string()}, kProgram);
  const json config = {{"organization", {{"name", "E2E Org"}}},
                       {"backend", {{"api_url", backend.url("/api/v1")}, {"api_key", kApiKey}}}};
  std::filesystem::create_directories(driver.config_home() / "com.pellucor");
  write_file(driver.config_home() / "com.pellucor" / "config.json", config.dump());

  {
    auto window = driver.open_window();
    // The synchronous configuration, the asset scheme and the page's CSP all worked.
    EXPECT_EQ(window->poll("document.querySelector('[data-testid=sidebar-title]')?.textContent === 'E2E Org'"), kTrue)
        << text_of(*window, "[data-testid=sidebar-title]");
    // At the window's own size the first screen fits: its content column has nothing to scroll.
    EXPECT_EQ(window->await_value("document.fonts.ready.then(() => { const c = document.querySelector('main.content');"
                                  "  return [innerWidth, innerHeight, c.scrollHeight - c.clientHeight]; })"),
              json({{"value", {1200, 800, 0}}}));

    // The profile form through real key presses and a real click.
    window->type_into(window->find("#profile-name"), "Ann Example");
    window->type_into(window->find("#profile-email"), "ann@corp.example");
    window->type_into(window->find("#profile-role"), "Engineer");
    window->click(window->find("form button[type=submit]"));
    EXPECT_EQ(window->poll("location.pathname === '/connect'"), kTrue) << window->url();
    EXPECT_EQ(window->url(), "pellucor://localhost/connect");

    // The upsert crossed origins: the backend saw the window's origin and the configured key.
    const HttpRequest upsert = request_seen(backend, "PUT", "/api/v1/profile");
    ASSERT_EQ(upsert.method, "PUT") << "no profile upsert reached the backend";
    EXPECT_EQ(upsert.header("Origin"), "pellucor://localhost");
    EXPECT_EQ(upsert.header("X-API-Key"), kApiKey);
    EXPECT_EQ(json::parse(upsert.body, nullptr, false).value("email", ""), "ann@corp.example") << upsert.body;

    // The real bridge: string rejections and a value, exactly as the page sees them.
    EXPECT_EQ(invoke(*window, "scrub_emails"), rejected("Scrub error: No raw emails to scrub. Ingest emails first."));
    const json email = {{"id", "d2a7c3e0-5b1f-4c8e-9a0d-6f3b2e1c4a01"},
                        {"from", "a@example.org"},
                        {"to", json::array({"b@example.org"})},
                        {"cc", json::array()},
                        {"subject", "Plan"},
                        {"body", "Call Ann at 555-0100."}};
    json second = email;
    second["id"] = "d2a7c3e0-5b1f-4c8e-9a0d-6f3b2e1c4a02";
    EXPECT_EQ(invoke(*window, "set_raw_emails", {{"emails", json::array({email, second})}}), json({{"value", 2}}));
    EXPECT_EQ(invoke(*window, "Scrub_emails"), rejected("Unknown command: Scrub_emails"));

    // The result screen lists the backend's profile; Download saves its archive where the
    // (scripted) save dialog pointed.
    window->navigate("pellucor://localhost/done");
    EXPECT_EQ(window->poll("document.querySelector('[data-testid=pellucor-name]')?.textContent === 'Ann Example'"),
              kTrue)
        << text_of(*window, "[data-testid=pellucor-name]");
    const HttpRequest listing = request_seen(backend, "GET", "/api/v1/pellucors");
    EXPECT_EQ(listing.header("Origin"), "pellucor://localhost");
    EXPECT_EQ(listing.header("X-API-Key"), kApiKey);
    window->click(window->find("//button[contains(., 'Download Pellucor')]", "xpath"));
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (!std::filesystem::exists(chosen) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
    }
    ASSERT_TRUE(std::filesystem::exists(chosen)) << text_of(*window, ".error-box");
    EXPECT_EQ(read_file(chosen), kArchive);

    // Killed, not closed: what the page stored must already be on disk.
    ASSERT_GT(window->program_pid(), 0);
    ASSERT_EQ(kill(window->program_pid(), SIGKILL), 0);
    window->close();  // ends the driver's session; the program is gone already
  }

  auto again = driver.open_window();
  EXPECT_EQ(again->poll("document.querySelector('.foot-name')?.textContent === 'Ann Example'"), kTrue)
      << text_of(*again, ".foot-name");
  const std::string stored = again->execute("return localStorage.getItem('pellucor-progress') || ''");
  const json progress = json::parse(stored, nullptr, false);
  ASSERT_TRUE(progress.is_object() && progress["profile"].is_object()) << stored;
  EXPECT_EQ(progress["profile"].value("email", ""), "ann@corp.example") << stored;
}

}  // namespace
}  // namespace pellucor::testing
