// download_file against a loopback hub: statuses, redirects, pieces, stalls, broken bodies,
// answers that frame their body badly, content checks (the generated test models must load),
// the final write and two transfers at once.
// ctest-labels: unit;onnx
#include "pipeline/model_download.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <thread>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "pipeline/onnx/session.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/models.h"
#include "support/paths.h"
#include "support/run_awaitable.h"

namespace pellucor::pipeline {
namespace {

using testing::FakeHttpServer;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::read_file;
using testing::write_file;
namespace fs = std::filesystem;

using Event = std::pair<std::uint64_t, std::uint64_t>;

// The fake hub speaks plain HTTP on loopback, so `allow_http` must be on. The half-second
// `stall_limit` is what the hanging cases (silent_server, stalls_after_headers, stalls_mid_body)
// run into to end with "timed out".
DownloadOptions loopback_options() {
  DownloadOptions options;
  options.allow_http = true;
  options.stall_limit = std::chrono::milliseconds(500);
  return options;
}

// Names in `folder` other than `keep`: a leftover temporary file shows up here.
std::vector<std::string> other_entries(const fs::path& folder, const std::string& keep) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    // Only the top level of `folder` is listed, by file name. A leftover directory or temporary
    // file counts just like a regular file, and the `keep` name itself never does.
    if (entry.path().filename() != keep) names.push_back(entry.path().filename().string());
  }
  return names;
}

// The download's result together with every progress report, in the order the callback received
// them.
struct Outcome {
  AppResult<void> result;
  std::vector<Event> events;
};

// Drives `download_file` to completion with `run_awaitable`, so each test reads as straight-line
// code. The progress callback appends each (downloaded, total) pair under a mutex, because the
// reports may arrive on a thread other than the caller's.
Outcome download(DownloadClient& client, const std::string& url, const fs::path& destination, ContentCheck check = {}) {
  // The callback holds shared owners of the vector and the mutex. They stay valid as long as any
  // copy of the callback exists, whatever happens to this stack frame.
  auto events = std::make_shared<std::vector<Event>>();
  auto mutex = std::make_shared<std::mutex>();
  ProgressFn progress = [events, mutex](std::uint64_t downloaded, std::uint64_t total) {
    std::lock_guard lock(*mutex);
    events->emplace_back(downloaded, total);
  };
  AppResult<void> result =
      testing::run_awaitable(download_file(client, url, destination, std::move(progress), std::move(check)));
  // The lock is taken again so that copying the events cannot race with a report still being
  // appended on another thread.
  std::lock_guard lock(*mutex);
  return {std::move(result), *events};
}

std::string replace_url(std::string text, const std::string& url) {
  const auto at = text.find("{url}");
  if (at != std::string::npos) text.replace(at, 5, url);
  return text;
}

HttpResponse body_reply(std::string body) {
  // The status and framing are left at HttpResponse's defaults. The success cases rely on those
  // defaults being a plain successful answer.
  HttpResponse response;
  response.content_type = "application/octet-stream";
  response.body = std::move(body);
  return response;
}

// A reply announcing `length` bytes that sends `sent` and then nothing more.
HttpResponse stalled_reply(std::size_t length, HttpResponse sent = body_reply("")) {
  // `declared_length` is the length announced to the client, independent of what is sent. For
  // example, stalled_reply(100) announces 100 bytes, sends none and hangs. With
  // pieces_reply({"0123456789"}) as `sent`, it sends 10 bytes first, so the one progress report is
  // {10, 100}.
  sent.declared_length = length;
  sent.after = HttpResponse::After::Hang;
  return sent;
}

HttpResponse pieces_reply(std::vector<std::string> pieces, bool chunked = false) {
  // The 150 ms pause between pieces lets each piece reach the client as its own progress report.
  // With `chunked` set there is no announced length, so each report's total equals the bytes so
  // far, e.g. {3,3} then {7,7}.
  HttpResponse response;
  response.content_type = "application/octet-stream";
  response.pieces = std::move(pieces);
  response.pause = std::chrono::milliseconds(150);
  response.chunked = chunked;
  return response;
}

// A generated model and tokenizer that load; read when first needed, after the test program
// has started.
const std::string& model_bytes() {
  // A function-local static: the file is read once, on the first call, and every later call
  // returns the same string.
  static const std::string bytes = read_file(testing::test_model_dir("embed_plain") / "model.onnx");
  return bytes;
}
const std::string& tokenizer_bytes() {
  static const std::string bytes = read_file(testing::test_model_dir("embed_plain") / "tokenizer.json");
  return bytes;
}
// Stand for model_bytes() and tokenizer_bytes() in a case's expected file.
const std::string kModelFile = "<the generated model>";
const std::string kTokenizerFile = "<the generated tokenizer>";
// Maps a marker to the generated file's bytes. Any other text, including "OLD" and the empty
// string, is itself the expected content.
std::string expected_file(const std::string& file) {
  if (file == kModelFile) return model_bytes();
  if (file == kTokenizerFile) return tokenizer_bytes();
  return file;
}

// An answer that frames its body with these length fields only, and ends it by closing.
HttpResponse with_lengths(std::string body, std::vector<std::string> lengths) {
  // With `unframed` the body ends only when the connection closes. Each string becomes its own
  // Content-Length header line, verbatim, so {"5", "5, 5"} sends two headers and the second
  // carries a list.
  HttpResponse response = body_reply(std::move(body));
  response.unframed = true;
  for (auto& length : lengths) response.headers.emplace_back("Content-Length", std::move(length));
  return response;
}

// Used after a single leading byte, so a body can start like a model yet fail the model check. It
// is also the body under an unusable length.
const std::string kPortalPage = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";

// The table builds each case positionally, so the field order here (name, hub, check, error,
// prefix_only, events, any_events, file) must match every entry below.
struct TransferCase {
  std::string name;
  // Called once per request the hub receives. Most cases ignore the request; the redirect cases
  // look at its target.
  std::function<HttpResponse(const HttpRequest&)> hub;
  ContentCheck check;
  // Empty: success. Otherwise the whole error display text, or its start when `prefix_only`.
  std::string error;
  bool prefix_only = false;
  std::vector<Event> events;  // checked unless `any_events`
  bool any_events = false;
  std::string file;  // the destination's content afterwards ("OLD" when untouched)
};

// gtest finds this overload by argument-dependent lookup and shows the case's name in failure
// output instead of a dump of its fields.
void PrintTo(const TransferCase& c, std::ostream* os) { *os << c.name; }

class TransferTest : public ::testing::TestWithParam<TransferCase> {};

// Each case starts with "OLD" in the destination, downloads over it, and then checks the error
// kind and text, the progress reports, the file's content, and that nothing else is left in the
// folder.
TEST_P(TransferTest, EndsAsExpectedAndKeepsTheOldFileOnFailure) {
  const TransferCase& c = GetParam();
  // The handler captures `c` by reference. That is valid because the parameter outlives the hub,
  // which is destroyed at the end of this test body.
  FakeHttpServer hub([&](const HttpRequest& request) { return c.hub(request); });
  const testing::TempDir temp;
  const fs::path& folder = temp.path();
  const fs::path destination = folder / "model.onnx";
  // Any failure must leave exactly this content, which is why most failing cases expect "OLD".
  write_file(destination, "OLD");
  DownloadOptions options = loopback_options();
  // This cap is the 10000 in the "body exceeds 10000 bytes" messages below, and the tokenizer cap
  // is the 6000.
  options.max_body = 10'000;           // above the generated files' sizes
  options.max_tokenizer_body = 6'000;  // above the generated tokenizer's size
  DownloadClient client(options);
  // Only the redirect cases look at this path: requests under "/repo" are redirected, and anything
  // else is answered directly.
  const std::string url = hub.url("/repo/resolve/main/onnx/model.onnx");

  const Outcome outcome = download(client, url, destination, c.check);

  if (c.error.empty()) {
    // An assert, so that on failure the error's display text is printed and the checks below it do
    // not run on a broken result.
    ASSERT_TRUE(outcome.result) << outcome.result.error().display();
  } else {
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error().kind, ErrorKind::ModelDownload);
    // The URL includes the hub's port, which is only known at run time, so the expected message is
    // completed here.
    const std::string expected = replace_url(c.error, url);
    const std::string& actual = outcome.result.error().message;
    if (c.prefix_only) {
      // Prefix cases pin only the part of the message this code writes. The remainder comes from
      // the HTTP library and is not compared.
      EXPECT_EQ(actual.substr(0, expected.size()), expected) << actual;
    } else {
      EXPECT_EQ(actual, expected);
    }
  }
  // Content-check cases set `any_events`, so their progress reports are not compared.
  if (!c.any_events) { EXPECT_EQ(outcome.events, c.events); }
  EXPECT_EQ(read_file(destination), expected_file(c.file));
  // An empty list shows that no temporary or partial file remains beside the destination, on
  // success and on failure alike.
  EXPECT_EQ(other_entries(folder, "model.onnx"), std::vector<std::string>{});
}

// Gives a string of `n` copies of `c`, e.g. text_of(3, 'a') is "aaa".
std::string text_of(std::size_t n, char c) { return std::string(n, c); }

// The table keeps each case on a few lines, which the formatter would spread one field per line.
// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Hub, TransferTest,
    ::testing::Values(
        TransferCase{"not_found", [](const HttpRequest&) { return HttpResponse{.status = 404, .body = "no"}; }, {},
                     "HTTP error for {url}: HTTP status 404", false, {}, false, "OLD"},
        TransferCase{"server_error", [](const HttpRequest&) { return HttpResponse{.status = 500, .body = "x"}; },
                     {}, "HTTP error for {url}: HTTP status 500", false, {}, false, "OLD"},
        TransferCase{"three_pieces",
                     [](const HttpRequest&) {
                       // The announced length is 10 + 20 + 5 = 35. The reports are cumulative (10,
                       // then 30, then 35), each against 35.
                       return pieces_reply({text_of(10, 'a'), text_of(20, 'b'), text_of(5, 'c')});
                     },
                     {}, "", false, {{10, 35}, {30, 35}, {35, 35}}, false,
                     text_of(10, 'a') + text_of(20, 'b') + text_of(5, 'c')},
        TransferCase{"chunked_without_length",
                     [](const HttpRequest&) { return pieces_reply({"abc", "defg"}, true); }, {}, "", false,
                     {{3, 3}, {7, 7}}, false, "abcdefg"},
        TransferCase{"empty_body", [](const HttpRequest&) { return body_reply(""); }, {}, "", false, {}, false, ""},
        TransferCase{"redirect_followed",
                     [](const HttpRequest& request) {
                       // The first request, for /repo/resolve/main/onnx/model.onnx, is sent to
                       // /cdn/file. That second request gets the 5-byte "moved", giving the single
                       // report {5, 5}; the redirect's own body is never reported.
                       if (request.target.starts_with("/repo")) return testing::redirect_to("/cdn/file");
                       return body_reply("moved");
                     },
                     {}, "", false, {{5, 5}}, false, "moved"},
        TransferCase{"redirect_without_end",
                     [](const HttpRequest& request) { return testing::redirect_to(request.target + "x"); }, {},
                     "HTTP error for {url}: HTTP status 302", false, {}, false, "OLD"},
        TransferCase{"silent_server",
                     [](const HttpRequest&) { return HttpResponse{.mode = HttpResponse::Mode::Hang}; }, {},
                     "HTTP request failed for {url}: timed out", false, {}, false, "OLD"},
        TransferCase{"closes_without_reply",
                     [](const HttpRequest&) { return HttpResponse{.mode = HttpResponse::Mode::CloseWithoutReply}; },
                     {}, "HTTP request failed for {url}: ", true, {}, false, "OLD"},
        TransferCase{"stalls_after_headers",
                     [](const HttpRequest&) { return stalled_reply(100); },
                     {}, "Download stream error: timed out", false, {}, false, "OLD"},
        TransferCase{"stalls_mid_body",
                     [](const HttpRequest&) { return stalled_reply(100, pieces_reply({"0123456789"})); },
                     {}, "Download stream error: timed out", false, {{10, 100}}, false, "OLD"},
        TransferCase{"dropped_mid_body",
                     [](const HttpRequest&) {
                       // 10 bytes arrive out of an announced 100, and then the connection closes.
                       // The stream error ends the transfer after the report {10, 100}, and "OLD"
                       // stays.
                       HttpResponse r = pieces_reply({"0123456789"});
                       r.declared_length = 100;
                       r.after = HttpResponse::After::Close;
                       return r;
                     },
                     {}, "Download stream error: ", true, {{10, 100}}, false, "OLD"},
        TransferCase{"announced_length_above_cap",
                     [](const HttpRequest&) { return stalled_reply(50'000); },
                     {}, "Download stream error: body exceeds 10000 bytes", false, {}, false, "OLD"},
        TransferCase{"counted_body_above_cap",
                     [](const HttpRequest&) { return pieces_reply({text_of(6000, 'a'), text_of(6000, 'b')}, true); },
                     {}, "Download stream error: body exceeds 10000 bytes", false, {{6000, 6000}}, false, "OLD"},
        // A tokenizer has a cap of its own, far below a model's: checking one costs many times its size.
        TransferCase{"tokenizer_announced_above_its_cap",
                     [](const HttpRequest&) { return stalled_reply(6'001); },
                     {ContentCheck::Kind::Tokenizer, ""}, "Download stream error: body exceeds 6000 bytes", false,
                     {}, false, "OLD"},
        TransferCase{"tokenizer_counted_above_its_cap",
                     [](const HttpRequest&) {
                       // The first piece is the 10-character opening plus 4000 letters, 4010 bytes
                       // in all, and it is reported. The second piece would bring the total to
                       // 8012, past the 6000 tokenizer cap, so the transfer fails with only {4010,
                       // 4010} reported.
                       return pieces_reply({"{\"vocab\":\"" + text_of(4000, 'a'), text_of(4000, 'b') + "\"}"}, true);
                     },
                     {ContentCheck::Kind::Tokenizer, ""}, "Download stream error: body exceeds 6000 bytes", false,
                     {{4010, 4010}}, false, "OLD"},
        TransferCase{"model_above_the_tokenizer_cap",
                     [](const HttpRequest&) { return body_reply("\x08" + text_of(7999, 'm')); },
                     {ContentCheck::Kind::OnnxModel, ""}, "Unexpected content for {url}: not an ONNX model", false,
                     {}, true, "OLD"},
        TransferCase{"unchecked_file_above_the_tokenizer_cap",
                     [](const HttpRequest&) { return pieces_reply({text_of(4000, 'a'), text_of(4000, 'b')}, true); },
                     {}, "", false, {{4000, 4000}, {8000, 8000}}, false, text_of(4000, 'a') + text_of(4000, 'b')},
        // Length fields: one usable length or the answer is refused before anything is kept.
        TransferCase{"lengths_disagree",
                     [](const HttpRequest&) { return with_lengths(text_of(32, 'x'), {"32", "10"}); }, {},
                     "Download stream error: conflicting Content-Length values", false, {}, false, "OLD"},
        TransferCase{"length_list_disagrees",
                     [](const HttpRequest&) { return with_lengths(text_of(10, 'x'), {"10, 32"}); }, {},
                     "Download stream error: conflicting Content-Length values", false, {}, false, "OLD"},
        TransferCase{"length_beyond_64_bits",
                     [](const HttpRequest&) { return with_lengths("\x08" + kPortalPage, {"99999999999999999999999"}); },
                     {}, "Download stream error: unusable Content-Length", false, {}, false, "OLD"},
        TransferCase{"length_with_trailing_text",
                     [](const HttpRequest&) { return with_lengths(text_of(12, 'x'), {"12abc"}); }, {},
                     "Download stream error: unusable Content-Length", false, {}, false, "OLD"},
        // Curl itself refuses these before the field reaches us, with its own text.
        TransferCase{"length_that_is_blank",
                     [](const HttpRequest&) { return with_lengths(text_of(12, 'x'), {" "}); }, {},
                     "Download stream error: ", true, {}, false, "OLD"},
        TransferCase{"negative_length",
                     [](const HttpRequest&) { return with_lengths(text_of(12, 'x'), {"-12"}); }, {},
                     "Download stream error: ", true, {}, false, "OLD"},
        TransferCase{"body_shorter_than_its_length",
                     [](const HttpRequest&) { return with_lengths("0123456789", {"32"}); }, {},
                     "Download stream error: transfer closed with 22 bytes remaining to read", false, {{10, 32}},
                     false, "OLD"},
        TransferCase{"same_length_repeated",
                     [](const HttpRequest&) { return with_lengths("abcde", {"5", "5, 5"}); }, {}, "", false,
                     {{5, 5}}, false, "abcde"},
        TransferCase{"length_beside_chunked_is_ignored",
                     [](const HttpRequest&) {
                       // The Content-Length of 3 sits beside chunked framing. The case expects it
                       // to be ignored: all 7 bytes arrive and are kept, with totals that follow
                       // the bytes received.
                       HttpResponse r = pieces_reply({"abc", "defg"}, true);
                       r.headers.emplace_back("Content-Length", "3");
                       return r;
                     },
                     {}, "", false, {{3, 3}, {7, 7}}, false, "abcdefg"},
        TransferCase{"html_instead_of_model",
                     [](const HttpRequest&) { return body_reply("<!doctype html><p>Sign in</p>"); },
                     {ContentCheck::Kind::OnnxModel, ""}, "Unexpected content for {url}: not an ONNX model", false,
                     {}, true, "OLD"},
        TransferCase{"model_passes_its_check", [](const HttpRequest&) { return body_reply(model_bytes()); },
                     {ContentCheck::Kind::OnnxModel, ""}, "", false, {}, true, kModelFile},
        TransferCase{"html_after_the_model_byte",
                     [](const HttpRequest&) { return body_reply("\x08" + kPortalPage); },
                     {ContentCheck::Kind::OnnxModel, ""}, "Unexpected content for {url}: not an ONNX model", false,
                     {}, true, "OLD"},
        TransferCase{"model_cut_in_half",
                     [](const HttpRequest&) { return body_reply(model_bytes().substr(0, model_bytes().size() / 2)); },
                     {ContentCheck::Kind::OnnxModel, ""}, "Unexpected content for {url}: not an ONNX model", false,
                     {}, true, "OLD"},
        TransferCase{"tokenizer_passes_its_check", [](const HttpRequest&) { return body_reply(tokenizer_bytes()); },
                     {ContentCheck::Kind::Tokenizer, ""}, "", false, {}, true, kTokenizerFile},
        TransferCase{"array_instead_of_tokenizer", [](const HttpRequest&) { return body_reply("[1,2]"); },
                     {ContentCheck::Kind::Tokenizer, ""}, "Unexpected content for {url}: not a JSON object", false,
                     {}, true, "OLD"},
        TransferCase{"truncated_tokenizer", [](const HttpRequest&) { return body_reply("{\"model\":"); },
                     {ContentCheck::Kind::Tokenizer, ""}, "Unexpected content for {url}: not a JSON object", false,
                     {}, true, "OLD"},
        TransferCase{"object_that_is_no_tokenizer",
                     [](const HttpRequest&) { return body_reply(R"({"version":"1.0","model":{"type":"WordPiece"}})"); },
                     {ContentCheck::Kind::Tokenizer, ""}, "Unexpected content for {url}: not a tokenizer file", false,
                     {}, true, "OLD"},
        TransferCase{"checksum_mismatch", [](const HttpRequest&) { return body_reply("{}"); },
                     {ContentCheck::Kind::Tokenizer, sha256_hex("other")},
                     "Checksum mismatch for {url}: expected " + sha256_hex("other") + ", got " + sha256_hex("{}"),
                     false, {}, true, "OLD"}),
    [](const auto& info) { return info.param.name; });
// clang-format on

// Without a usable inference runtime a model cannot be vouched for: the old file stays.
TEST(DownloadFile, KeepsTheOldModelWhenTheRuntimeCannotCheckTheNewOne) {
  // Every request gets the generated model, which passes the check whenever the runtime can load.
  FakeHttpServer hub([](const HttpRequest&) { return body_reply(model_bytes()); });
  DownloadClient client(loopback_options());
  const testing::TempDir temp;
  const fs::path destination = temp.path() / "model.onnx";
  write_file(destination, "OLD");
  const std::string url = hub.url("/model.onnx");
  {
    // Points the runtime-library variable at a file that does not exist. The block ends before the
    // second download, so the variable is restored and the same client then succeeds, showing that
    // the failure came from the runtime.
    const testing::ScopedEnv no_runtime(onnx::kLibraryEnvVar, (temp.path() / "missing-runtime.so").string());
    const Outcome outcome = download(client, url, destination, {ContentCheck::Kind::OnnxModel, ""});
    ASSERT_FALSE(outcome.result);
    EXPECT_TRUE(outcome.result.error().message.starts_with("Cannot check " + url + ": cannot load the ONNX Runtime"))
        << outcome.result.error().message;
    EXPECT_EQ(read_file(destination), "OLD");
    EXPECT_EQ(other_entries(temp.path(), "model.onnx"), std::vector<std::string>{});
  }
  // Same client, URL and destination as above. Only the environment differs, and now the new model
  // replaces "OLD".
  ASSERT_TRUE(download(client, url, destination, {ContentCheck::Kind::OnnxModel, ""}).result);
  EXPECT_EQ(read_file(destination), model_bytes());
}

TEST(DownloadFile, WritesNothingWhenTheFolderIsMissingOrTheNameIsTaken) {
  FakeHttpServer hub([](const HttpRequest&) { return body_reply("complete body"); });
  DownloadClient client(loopback_options());
  const testing::TempDir temp;
  const fs::path& folder = temp.path();
  const std::string url = hub.url("/f");

  // The parent folder "absent" is never created, so only the final write can fail.
  const fs::path missing = folder / "absent" / "model.onnx";
  const Outcome outcome = download(client, url, missing);
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error().message,
            "Failed to write " + missing.string() + ": No such file or directory (os error 2)");
  // The transfer itself completed before the write failed.
  EXPECT_EQ(outcome.events.back(), (Event{13, 13}));

  const fs::path taken = folder / "model.onnx";
  // A directory now holds the destination name. other_entries skips that name, so the empty list
  // below shows that no temporary file was left either.
  fs::create_directory(taken);
  const Outcome in_the_way = download(client, url, taken);
  ASSERT_FALSE(in_the_way.result);
  EXPECT_EQ(in_the_way.result.error().message, "Failed to write " + taken.string() + ": Is a directory (os error 21)");
  EXPECT_EQ(other_entries(folder, "model.onnx"), std::vector<std::string>{});
}

TEST(DownloadFile, LogsTheTransferAndReusesOneClientForSeveralFiles) {
  // The body echoes the request target, so each file shows that it got the answer to its own
  // request.
  FakeHttpServer hub([](const HttpRequest& request) { return body_reply("body of " + request.target); });
  DownloadClient client(loopback_options());
  const testing::TempDir temp;
  const fs::path& folder = temp.path();
  // Collects log lines while it lives. lines_of keeps only the download target's lines, one INFO
  // line per download, naming the URL and the destination.
  testing::LogCapture logs;
  // Both downloads use the same client one after the other, and each must succeed.
  ASSERT_TRUE(download(client, hub.url("/one"), folder / "one").result);
  ASSERT_TRUE(download(client, hub.url("/two"), folder / "two").result);
  EXPECT_EQ(read_file(folder / "one"), "body of /one");
  EXPECT_EQ(read_file(folder / "two"), "body of /two");
  EXPECT_EQ(logs.lines_of(std::string(kModelDownloadLogTarget)),
            (std::vector<std::string>{"INFO Downloading " + hub.url("/one") + " -> " + (folder / "one").string(),
                                      "INFO Downloading " + hub.url("/two") + " -> " + (folder / "two").string()}));
}

TEST(DownloadFile, HttpsOnlyUnlessTheTestSeamAllowsHttp) {
  FakeHttpServer tls_hub(
      [](const HttpRequest& request) {
        // Redirects from HTTPS to a plain-HTTP address. The download must fail rather than follow
        // it.
        if (request.target == "/plain-redirect") return testing::redirect_to("http://127.0.0.1:1/file");
        return body_reply("secure");
      },
      FakeHttpServer::Scheme::Https);
  FakeHttpServer plain_hub([](const HttpRequest&) { return body_reply("plain"); });
  const testing::TempDir temp;
  const fs::path& folder = temp.path();
  // Default options leave `allow_http` off, so this client accepts only HTTPS. The fake server's
  // CA file makes the TLS hub's certificate trusted.
  DownloadOptions options;
  options.ca_file = FakeHttpServer::ca_file();
  DownloadClient client(options);

  ASSERT_TRUE(download(client, tls_hub.url("/file"), folder / "a").result);
  EXPECT_EQ(read_file(folder / "a"), "secure");

  const std::string redirecting = tls_hub.url("/plain-redirect");
  const Outcome downgraded = download(client, redirecting, folder / "b");
  ASSERT_FALSE(downgraded.result);
  EXPECT_TRUE(downgraded.result.error().message.starts_with("HTTP request failed for " + redirecting + ": "))
      << downgraded.result.error().message;

  const Outcome plain = download(client, plain_hub.url("/file"), folder / "c");
  ASSERT_FALSE(plain.result);
  EXPECT_TRUE(plain.result.error().message.starts_with("HTTP request failed for " + plain_hub.url("/file") + ": "));
  EXPECT_TRUE(plain_hub.requests().empty());

  // Without the test CA the hub's certificate is not trusted.
  DownloadClient untrusting{DownloadOptions{}};
  // This client has default options and so lacks the test CA. The TLS hub's certificate is not
  // verified, the download fails, and no file named "d" appears.
  const Outcome unverified = download(untrusting, tls_hub.url("/file"), folder / "d");
  ASSERT_FALSE(unverified.result);
  EXPECT_FALSE(fs::exists(folder / "d"));
}

TEST(DownloadFile, TwoTransfersToOneFileNeverMixTheirBytes) {
  FakeHttpServer hub([](const HttpRequest& request) {
    // Fills the body with the target's last character ('a' or 'b'): two 300-byte pieces with a
    // pause between them, so the two transfers overlap in time.
    return pieces_reply({text_of(300, request.target.back()), text_of(300, request.target.back())});
  });
  const testing::TempDir temp;
  const fs::path& folder = temp.path();
  const fs::path destination = folder / "model.onnx";
  // Two separate clients, so the transfers do not share one client while they run at the same
  // time.
  DownloadClient first(loopback_options()), second(loopback_options());
  asio::io_context context;
  // Atomic because both the helper thread and this thread run the context, and either may finish a
  // transfer.
  std::atomic<int> finished = 0;
  // A coroutine's parameters live in its frame (a lambda's captures would not).
  auto fetch = [](DownloadClient& client, std::string url, fs::path destination,
                  std::atomic<int>& finished) -> asio::awaitable<void> {
    // A null progress callback and a default check: this test is only about the final file.
    auto transfer = download_file(client, std::move(url), std::move(destination), nullptr, {});
    AppResult<void> r = co_await std::move(transfer);
    EXPECT_TRUE(r) << r.error().display();
    ++finished;
  };
  asio::co_spawn(context, fetch(first, hub.url("/a"), destination, finished), asio::detached);
  asio::co_spawn(context, fetch(second, hub.url("/b"), destination, finished), asio::detached);
  // Two threads run the same io_context, so the transfers' work can run concurrently. Each run_for
  // returns once no work is left, or after 30 seconds at most.
  std::thread helper([&] { context.run_for(std::chrono::seconds(30)); });
  context.run_for(std::chrono::seconds(30));
  helper.join();
  // Both transfers must report success; neither may be rejected because the other one wrote the
  // file.
  EXPECT_EQ(finished, 2);
  const std::string content = read_file(destination);
  // The file holds exactly one transfer's 600 bytes, either all 'a' or all 'b', and never a mix of
  // the two.
  EXPECT_TRUE(content == text_of(600, 'a') || content == text_of(600, 'b'));
  EXPECT_EQ(other_entries(folder, "model.onnx"), std::vector<std::string>{});
}

}  // namespace
}  // namespace pellucor::pipeline
