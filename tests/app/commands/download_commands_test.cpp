// The four model commands through the dispatcher, against a loopback hub serving the generated
// test models: status, downloads with their progress events, the refusals before any request,
// failures (a misbehaving hub among them) that keep the old files, and two downloads of one
// model at once.
// ctest-labels: unit;onnx
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"  // g++ 12 coroutine frames (GCC bug 105708)

#include <filesystem>
#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "core/json_writer.h"
#include "support/app_harness.h"
#include "support/fake_environment.h"
#include "support/fake_http_server.h"
#include "support/log_capture.h"
#include "support/models.h"

namespace pellucor::app {
namespace {

using testing::AppHarness;
using testing::FakeHttpServer;
using testing::HttpRequest;
using testing::HttpResponse;
using testing::RecordingEventSink;
using Event = RecordingEventSink::Event;
namespace fs = std::filesystem;

// The hub paths of the two repositories; every expected request list is built from these prefixes.
// The embedding repository serves its tokenizer at its root and the NER one under onnx/, as the
// Hub constructor shows.
const std::string kEmbeddingRepo = "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/";
const std::string kNerRepo = "/acme/distilbert-NER/resolve/main/";
// The files the hub serves, which load like real ones; read when first needed.
const std::string& generated(const std::string& model, const std::string& file) {
  // One cache is shared by every test. The lock serialises the first read of a file. std::map
  // nodes never move, so a reference returned earlier stays valid after later insertions.
  static std::mutex mutex;
  static std::map<std::string, std::string> files;
  std::lock_guard lock(mutex);
  // try_emplace inserts an empty string only for an unseen "model/file" key, and added is true
  // only then. So each file is read from disk once, and later calls return the cached text.
  auto [it, added] = files.try_emplace(model + "/" + file);
  if (added) it->second = testing::read_file(testing::test_model_dir(model) / file);
  return it->second;
}
// The embedding model's generated files. The hub serves these same bytes for both repositories, so
// a NER download also writes them.
const std::string& model_file() { return generated("embed_plain", "model.onnx"); }
const std::string& tokenizer_file() { return generated("embed_plain", "tokenizer.json"); }

// A reply whose whole body is in one piece. It is used for tokenizers and for the replacement
// replies of single tests.
HttpResponse file_reply(std::string body) {
  HttpResponse r;
  r.content_type = "application/octet-stream";
  r.body = std::move(body);
  return r;
}

// The hub: a reply per path, changeable by a test; 404 for anything else.
class Hub {
 public:
  // Every reply starts at its default. A test changes one path with set() before running a
  // command, and any other path answers 404.
  Hub() {
    HttpResponse model;
    model.content_type = "application/octet-stream";
    // Pieces of 10, 20 and the rest.
    model.pieces = {model_file().substr(0, 10), model_file().substr(10, 20), model_file().substr(30)};
    // Sent in three pieces of 10, 20 and the rest, a model download reports progress at 10, 30 and
    // then its full size. The 150 ms pause is below the 500 ms stall_limit that settings() uses.
    model.pause = std::chrono::milliseconds(150);
    // The same reply is copied to both model paths, so the NER and embedding downloads see
    // identical bytes and identical progress.
    for (const std::string& repo : {kEmbeddingRepo, kNerRepo}) replies_[repo + "onnx/model.onnx"] = model;
    replies_[kEmbeddingRepo + "tokenizer.json"] = file_reply(tokenizer_file());
    replies_[kNerRepo + "onnx/tokenizer.json"] = file_reply(tokenizer_file());
  }
  // Replaces the reply for one path under the lock. Tests call it before the command, so the
  // server thread sees the new reply on its next request.
  void set(const std::string& path, HttpResponse reply) {
    std::lock_guard lock(mutex_);
    replies_[path] = std::move(reply);
  }
  // Request targets in the order the server recorded them. This lets tests check both which files
  // were asked for and that the model came before the tokenizer.
  std::vector<std::string> requested() const {
    std::vector<std::string> paths;
    for (const auto& r : server_.requests()) paths.push_back(r.target);
    return paths;
  }
  std::string url(const std::string& path) const { return server_.url(path); }

  // Points the app at this hub. base is the server's root URL, and ner_owner "acme" matches
  // kNerRepo. allow_http lets the download settings accept the loopback URL. The 500 ms
  // stall_limit makes a hung body fail quickly, as the stalled_model case expects.
  ModelHub settings() const {
    ModelHub hub;
    hub.base = server_.url("");
    hub.ner_owner = "acme";
    hub.download.allow_http = true;
    hub.download.stall_limit = std::chrono::milliseconds(500);
    return hub;
  }

 private:
  // Runs for each request the server handles. The lookup by exact target and the copy out both
  // happen under the lock, so a set() from the test thread cannot race them.
  HttpResponse reply(const HttpRequest& request) {
    std::lock_guard lock(mutex_);
    const auto it = replies_.find(request.target);
    if (it == replies_.end()) return HttpResponse{.status = 404, .body = "not here"};
    return it->second;
  }

  std::mutex mutex_;
  std::map<std::string, HttpResponse> replies_;
  // Declared after mutex_ and replies_, so it is built after them and destroyed before them. Its
  // handler calls reply() through this, which would otherwise reach members not yet made or
  // already gone.
  FakeHttpServer server_{[this](const HttpRequest& r) { return reply(r); }};
};

// Encodes text as a JSON string literal, quotes and escapes included. Expected replies then match
// folder paths even where a path holds characters that JSON must escape.
std::string json_text(std::string_view text) {
  JsonWriter w;
  w.string(text);
  return std::move(w).take();
}

// The exact payload text of one progress event. For example, progress(10, 64) gives
// {"downloaded":10,"total":64}.
std::string progress(std::uint64_t downloaded, std::uint64_t total) {
  return "{\"downloaded\":" + std::to_string(downloaded) + ",\"total\":" + std::to_string(total) + "}";
}

// Owns one Hub and one recording event sink per test. Every harness made by make() reports its
// events into that one sink.
class DownloadCommands : public ::testing::Test {
 protected:
  // `hub_settings` empty: the test hub.
  std::unique_ptr<AppHarness> make(std::optional<ModelHub> hub_settings = std::nullopt,
                                   std::optional<Environment> environment = std::nullopt) {
    // Only when no settings are passed does the harness use the live hub's own. Tests that pass
    // settings use hub.settings() with one field cleared.
    ModelHub chosen = hub_settings ? *hub_settings : hub.settings();
    return std::make_unique<AppHarness>(
        AppConfig{}, TestHooks{},
        [chosen, environment](AppOptions& options) {
          // The lambda captures chosen and environment by value, so it stays usable after make()
          // returns. The environment is replaced only when one was given.
          options.model_hub = chosen;
          if (environment) options.environment = *environment;
        },
        events);
  }

  // Fixture members outlive the harness, which is local to each test body. So the server and sink
  // stay up until every command has ended.
  Hub hub;
  std::shared_ptr<RecordingEventSink> events = std::make_shared<RecordingEventSink>();
};

// The status commands report false before any download. The download writes both files, emits one
// event per model piece plus one for the whole tokenizer, and logs success. Status then reports
// true.
TEST_F(DownloadCommands, StatusThenDownloadThenStatus) {
  auto h = make();
  // Both folders lie under the harness's data folder. The status replies carry them as JSON
  // strings.
  const fs::path embedding = h->data_dir() / "com.pellucor/models/minilm-l6-v2";
  const fs::path ner = h->data_dir() / "com.pellucor/models/ner";
  EXPECT_EQ(h->call("check_model_status").text,
            "{\"downloaded\":false,\"model_path\":" + json_text(embedding.string()) + "}");
  EXPECT_EQ(h->call("check_ner_model_status").text,
            "{\"downloaded\":false,\"model_path\":" + json_text(ner.string()) + "}");
  // Checking status alone creates nothing on disk.
  EXPECT_FALSE(fs::exists(embedding));

  testing::LogCapture logs;
  const Reply downloaded = h->call("download_model");
  ASSERT_TRUE(downloaded.ok) << downloaded.text;
  EXPECT_EQ(downloaded.text, json_text(embedding.string()));
  EXPECT_EQ(testing::read_file(embedding / "model.onnx"), model_file());
  EXPECT_EQ(testing::read_file(embedding / "tokenizer.json"), tokenizer_file());
  const std::uint64_t model_size = model_file().size();
  // With a model of N bytes, the events read 10, 30 and N for the three pieces. Then comes the
  // tokenizer's size once, since file_reply sends it whole.
  EXPECT_EQ(
      events->events(),
      (std::vector<Event>{{"model-download-progress", progress(10, model_size)},
                          {"model-download-progress", progress(30, model_size)},
                          {"model-download-progress", progress(model_size, model_size)},
                          {"model-download-progress", progress(tokenizer_file().size(), tokenizer_file().size())}}));
  // Exactly two requests, the model before the tokenizer.
  EXPECT_EQ(hub.requested(),
            (std::vector<std::string>{kEmbeddingRepo + "onnx/model.onnx", kEmbeddingRepo + "tokenizer.json"}));
  // Only lines logged under the download target count. The last one names the final model folder.
  const auto lines = logs.lines_of(std::string(pipeline::kModelDownloadLogTarget));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "INFO Model downloaded successfully to " + embedding.string());
  EXPECT_EQ(h->call("check_model_status").text,
            "{\"downloaded\":true,\"model_path\":" + json_text(embedding.string()) + "}");

  // Present files are fetched again and replaced.
  const std::string& other_tokenizer = generated("ner_plain", "tokenizer.json");
  // A second generated tokenizer, checked to differ, so that its replacement can be seen.
  ASSERT_NE(other_tokenizer, tokenizer_file());
  // Served on the same path, it must be fetched again by the second download, even though both
  // files are already present.
  hub.set(kEmbeddingRepo + "tokenizer.json", file_reply(other_tokenizer));
  ASSERT_TRUE(h->call("download_model").ok);
  EXPECT_EQ(testing::read_file(embedding / "tokenizer.json"), other_tokenizer);
}

// The NER paths use the owner from the settings. The events follow the embedding case in count but
// carry their own name.
TEST_F(DownloadCommands, NerModelFromItsOwnersRepository) {
  auto h = make();
  const fs::path ner = h->data_dir() / "com.pellucor/models/ner";
  testing::LogCapture logs;
  const Reply r = h->call("download_ner_model");
  ASSERT_TRUE(r.ok) << r.text;
  EXPECT_EQ(r.text, json_text(ner.string()));
  EXPECT_EQ(hub.requested(),
            (std::vector<std::string>{kNerRepo + "onnx/model.onnx", kNerRepo + "onnx/tokenizer.json"}));
  const auto all = events->events();
  // Three model pieces plus one tokenizer reply.
  ASSERT_EQ(all.size(), 4u);
  for (const auto& e : all) EXPECT_EQ(e.name, "ner-model-download-progress");
  EXPECT_EQ(logs.lines_of(std::string(pipeline::kModelDownloadLogTarget)).back(),
            "INFO NER model downloaded successfully to " + ner.string());
  EXPECT_EQ(h->call("check_ner_model_status").text,
            "{\"downloaded\":true,\"model_path\":" + json_text(ner.string()) + "}");
}

// One refused download: the command, the hub path whose reply is replaced, the expected error
// text, the request targets expected in order, and how many progress events come before the
// failure.
struct FailureCase {
  std::string name;
  std::string command;
  std::string hub_path;  // the path whose reply is replaced ("" for none)
  HttpResponse reply;
  std::string error;  // {url} = the hub URL of hub_path
  std::vector<std::string> requested;
  // Left at 0 by the cases that fail before any body byte arrives.
  std::size_t events = 0;
};

// Lets gtest print a case by its name instead of dumping its fields.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

// The failure cases reuse the fixture's hub and make().
class DownloadFailures : public DownloadCommands, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(DownloadFailures, StopAtTheFirstFailureAndKeepTheOldFiles) {
  const FailureCase& c = GetParam();
  auto h = make();
  const bool is_ner = c.command == "download_ner_model";
  // The folder that the command under test writes to.
  const fs::path dir = h->data_dir() / (is_ner ? "com.pellucor/models/ner" : "com.pellucor/models/minilm-l6-v2");
  fs::create_directories(dir);
  // Known old contents, so that the test can tell which files were replaced.
  testing::write_file(dir / "model.onnx", "OLD MODEL");
  testing::write_file(dir / "tokenizer.json", "OLD TOKENIZER");
  if (!c.hub_path.empty()) hub.set(c.hub_path, c.reply);

  const Reply r = h->call(c.command);
  EXPECT_FALSE(r.ok);
  std::string expected = c.error;
  // The first {url} becomes the full hub URL of the replaced path. Errors without the marker are
  // compared as written.
  if (const auto at = expected.find("{url}"); at != std::string::npos) expected.replace(at, 5, hub.url(c.hub_path));
  EXPECT_EQ(r.text, expected);
  EXPECT_EQ(hub.requested(), c.requested);
  EXPECT_EQ(events->events().size(), c.events);
  // The model comes first: a failure on the tokenizer follows a model that did replace the old.
  const bool model_failed = c.hub_path.ends_with("model.onnx");
  // On a model failure the old model stays. On a tokenizer failure the model has already been
  // replaced by the served bytes, and only the old tokenizer remains.
  EXPECT_EQ(testing::read_file(dir / "model.onnx"), model_failed ? "OLD MODEL" : model_file());
  EXPECT_EQ(testing::read_file(dir / "tokenizer.json"), "OLD TOKENIZER");
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Exactly the two final names: no partial or temporary file is left beside them.
  EXPECT_EQ(names, (std::vector<std::string>{"model.onnx", "tokenizer.json"}));
}

// Announces 100 bytes, sends none and keeps the connection open. Only the stall limit from
// settings() ends the download, with "timed out".
HttpResponse stalled_after_headers() {
  HttpResponse r = file_reply("");
  r.declared_length = 100;
  r.after = HttpResponse::After::Hang;
  return r;
}

// Sends 10 bytes of a declared 100, then closes. That leaves 100 - 10 = 90 bytes unread, as the
// ner_model_dropped error reads. That case expects one progress event first.
HttpResponse dropped_mid_body() {
  HttpResponse r = file_reply("");
  r.pieces = {
      "\x08"
      "123456789"};
  r.declared_length = 100;
  r.after = HttpResponse::After::Close;
  return r;
}

// An answer announcing `length` bytes that sends `sent` of them and then closes.
HttpResponse announced(std::uint64_t length, std::string sent) {
  // The length check runs before the body. A tokenizer announced at its cap plus one is refused
  // with the cap in the error, after the model's 3 events.
  HttpResponse r = file_reply(std::move(sent));
  r.declared_length = length;
  r.after = HttpResponse::After::Close;
  return r;
}

// The caps of the build's settings: a model's 1 GiB, a tokenizer's 64 MiB.
constexpr std::uint64_t kModelCap = std::uint64_t{1} << 30;
// 64 << 20 = 67108864 and 1 << 30 = 1073741824, the figures in the expected errors. A model may
// announce 67108865 bytes, and after one byte is sent the stream reports 67108864 bytes remaining.
constexpr std::uint64_t kTokenizerCap = std::uint64_t{64} << 20;
// A model of the tokenizer's cap and one byte, cut off after its first byte.
const std::string kModelCutOff = "Download stream error: transfer closed with 67108864 bytes remaining to read";

// An answer whose only length fields are these, ending its body by closing.
HttpResponse with_lengths(std::string body, std::vector<std::string> lengths) {
  // With unframed set, the reply carries only the given Content-Length headers, and the body ends
  // when the connection closes. "32" with "10" conflict. One past the 64-bit maximum cannot be
  // used at all.
  HttpResponse r = file_reply(std::move(body));
  r.unframed = true;
  for (auto& length : lengths) r.headers.emplace_back("Content-Length", std::move(length));
  return r;
}

// Placed after a single leading byte, this page gets past a check on the first byte and fails only
// when the content is examined.
const std::string kPortalPage = "<!DOCTYPE html><html><body>Sign in to the network</body></html>";

// The download-error prefix appears around the command's own message. Every download error
// expected in this file begins with one of these two strings.
const std::string kWrapped = "Model download error: Model download failed: Model download error: ";
const std::string kNerWrapped = "Model download error: NER model download failed: Model download error: ";

// Event counts: 1 when a model body arrives and then fails its checks, 3 when the model completes
// and the tokenizer is refused before its body, 4 when both arrive and the tokenizer fails its
// checks. Each case is named by its name field.
INSTANTIATE_TEST_SUITE_P(
    Hub, DownloadFailures,
    ::testing::Values(FailureCase{"model_refused",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  HttpResponse{.status = 404, .body = "gone"},
                                  kWrapped + "HTTP error for {url}: HTTP status 404",
                                  {kEmbeddingRepo + "onnx/model.onnx"}},
                      FailureCase{"html_page_as_model",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  file_reply("<!DOCTYPE html><title>Portal</title>"),
                                  kWrapped + "Unexpected content for {url}: not an ONNX model",
                                  {kEmbeddingRepo + "onnx/model.onnx"},
                                  1},
                      FailureCase{"stalled_model",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  stalled_after_headers(),
                                  kWrapped + "Download stream error: timed out",
                                  {kEmbeddingRepo + "onnx/model.onnx"}},
                      FailureCase{"tokenizer_cut_off",
                                  "download_model",
                                  kEmbeddingRepo + "tokenizer.json",
                                  file_reply(R"({"version":)"),
                                  kWrapped + "Unexpected content for {url}: not a JSON object",
                                  {kEmbeddingRepo + "onnx/model.onnx", kEmbeddingRepo + "tokenizer.json"},
                                  4},
                      FailureCase{
                          "ner_model_dropped",
                          "download_ner_model",
                          kNerRepo + "onnx/model.onnx",
                          dropped_mid_body(),
                          kNerWrapped + "Download stream error: transfer closed with 90 bytes remaining to read",
                          {kNerRepo + "onnx/model.onnx"},
                          1},
                      // A misbehaving hub: framing that leaves the body's end unknown, or content that passes
                      // the first-byte test but does not load.
                      FailureCase{"model_lengths_disagree",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  with_lengths(std::string(32, '\x08'), {"32", "10"}),
                                  kWrapped + "Download stream error: conflicting Content-Length values",
                                  {kEmbeddingRepo + "onnx/model.onnx"}},
                      FailureCase{"model_length_overflows",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  with_lengths("\x08" + kPortalPage, {"18446744073709551616"}),
                                  kWrapped + "Download stream error: unusable Content-Length",
                                  {kEmbeddingRepo + "onnx/model.onnx"}},
                      FailureCase{"ner_model_is_a_page_after_its_first_byte",
                                  "download_ner_model",
                                  kNerRepo + "onnx/model.onnx",
                                  file_reply("\x08" + kPortalPage),
                                  kNerWrapped + "Unexpected content for {url}: not an ONNX model",
                                  {kNerRepo + "onnx/model.onnx"},
                                  1},
                      FailureCase{"tokenizer_that_does_not_load",
                                  "download_model",
                                  kEmbeddingRepo + "tokenizer.json",
                                  file_reply(R"({"version":"1.0","model":{"type":"WordPiece"}})"),
                                  kWrapped + "Unexpected content for {url}: not a tokenizer file",
                                  {kEmbeddingRepo + "onnx/model.onnx", kEmbeddingRepo + "tokenizer.json"},
                                  4},
                      // The caps, a tokenizer's far below a model's, refuse an announced length at once.
                      FailureCase{"tokenizer_announced_above_its_cap",
                                  "download_ner_model",
                                  kNerRepo + "onnx/tokenizer.json",
                                  announced(kTokenizerCap + 1, "{"),
                                  kNerWrapped + "Download stream error: body exceeds 67108864 bytes",
                                  {kNerRepo + "onnx/model.onnx", kNerRepo + "onnx/tokenizer.json"},
                                  3},
                      FailureCase{"model_announced_above_the_tokenizer_cap",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  announced(kTokenizerCap + 1, "\x08"),
                                  kWrapped + kModelCutOff,
                                  {kEmbeddingRepo + "onnx/model.onnx"},
                                  1},
                      FailureCase{"model_announced_above_its_cap",
                                  "download_model",
                                  kEmbeddingRepo + "onnx/model.onnx",
                                  announced(kModelCap + 1, "\x08"),
                                  kWrapped + "Download stream error: body exceeds 1073741824 bytes",
                                  {kEmbeddingRepo + "onnx/model.onnx"}}),
    [](const auto& info) { return info.param.name; });

// Three setups in which both commands fail before any request or event. The checks at the end
// cover all three setups together.
TEST_F(DownloadCommands, RefusedBeforeTouchingTheFileSystem) {
  // A file where the model folder should be.
  {
    auto h = make();
    const fs::path models = h->data_dir() / "com.pellucor/models";
    fs::create_directories(models.parent_path());
    // A regular file at models makes creating either model folder fail with os error 20.
    testing::write_file(models, "in the way");
    EXPECT_EQ(h->call("download_model").text, kWrapped + "Failed to create model directory " +
                                                  (models / "minilm-l6-v2").string() +
                                                  ": Not a directory (os error 20)");
    EXPECT_EQ(h->call("download_ner_model").text, kNerWrapped + "Failed to create NER model directory " +
                                                      (models / "ner").string() + ": Not a directory (os error 20)");
  }
  // No user data folder: nothing is made relative to the current folder.
  {
    // An environment with no variables leaves no data folder. The errors show a ./ path, yet
    // nothing may appear in the current folder.
    auto h = make(std::nullopt, testing::fake_environment({}));
    EXPECT_EQ(h->call("download_model").text,
              kWrapped +
                  "Failed to create model directory ./com.pellucor/models/minilm-l6-v2: "
                  "application data folder unknown");
    EXPECT_EQ(h->call("download_ner_model").text, kNerWrapped +
                                                      "Failed to create NER model directory ./com.pellucor/models/ner: "
                                                      "application data folder unknown");
    EXPECT_FALSE(fs::exists("com.pellucor"));
  }
  // A build without hub settings.
  for (auto unset : {&ModelHub::base, &ModelHub::ner_owner}) {
    // Each pass clears one field through a pointer to member, first base and then ner_owner.
    // Either one empty makes both commands refuse, and nothing is created under the data folder.
    ModelHub settings = hub.settings();
    settings.*unset = "";
    auto h = make(settings);
    EXPECT_EQ(h->call("download_model").text, kWrapped + "Model hub not configured");
    EXPECT_EQ(h->call("download_ner_model").text, kNerWrapped + "Model hub not configured");
    EXPECT_FALSE(fs::exists(h->data_dir() / "com.pellucor"));
  }
  // Not one request and not one event across all the setups above.
  EXPECT_EQ(hub.requested(), std::vector<std::string>{});
  EXPECT_EQ(events->events().size(), 0u);
}

// Two concurrent downloads of one model both succeed. The folder ends holding the complete files
// and nothing else.
TEST_F(DownloadCommands, TwoDownloadsOfOneModelAtOnceBothLeaveCompleteFiles) {
  auto h = make();
  // start returns a future, so both commands are in flight together.
  auto first = h->start("download_model");
  auto second = h->start("download_model");
  // A 60-second bound makes a deadlock fail the test instead of hanging it.
  ASSERT_EQ(first.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  ASSERT_EQ(second.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_TRUE(first.get().ok);
  EXPECT_TRUE(second.get().ok);
  const fs::path dir = h->data_dir() / "com.pellucor/models/minilm-l6-v2";
  EXPECT_EQ(testing::read_file(dir / "model.onnx"), model_file());
  EXPECT_EQ(testing::read_file(dir / "tokenizer.json"), tokenizer_file());
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++entries;
  // Exactly two entries: neither download left a partial file behind.
  EXPECT_EQ(entries, 2u);
}

}  // namespace
}  // namespace pellucor::app
