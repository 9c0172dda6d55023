// ctest-labels: desktop
// The real window under Xvfb, driven by WebKitWebDriver: the test executable
// pellucor-automation (the program's objects, the shell's test page embedded, a scripted answer
// for the save dialog) with the real command table behind the bridge.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "base/base64.h"
#include "core/records_json.h"
#include "mail/mbox.h"
#include "shell/ipc_bridge.h"
#include "support/desktop_session.h"
#include "support/fake_http_server.h"
#include "support/models.h"
#include "support/paths.h"

namespace pellucor::testing {
namespace {

using nlohmann::json;

constexpr const char* kInvoke = "window.__PELLUCOR_IPC__.invoke(arguments[0], arguments[1])";

json invoke(WindowSession& window, const std::string& name, const json& args = json::object()) {
  return window.await_value(kInvoke, json::array({name, args}));
}

// The test page's status text once its module script has run (polled for).
constexpr const char* kPageReady = "window.__pageReady && document.getElementById('status').textContent";

json resolved(const json& value) { return {{"value", value}}; }
json rejected(const std::string& text) { return {{"rejected", text}, {"type", "string"}}; }

class Desktop : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    save_dir_ = new TempDir;
    hub_ = new FakeHttpServer(&answer_hub);
    try {
      driver_ = new DesktopDriver(
          {"PELLUCOR_AUTOMATION_SAVE_ANSWER=" + chosen_path(), "PELLUCOR_AUTOMATION_MODEL_HUB=" + hub_->url("")});
    } catch (const std::exception& e) { start_error_ = e.what(); }
  }
  static void TearDownTestSuite() {
    delete driver_;
    delete hub_;
    delete save_dir_;
  }

  // The generated embedding model's files, which load as the download's check requires.
  static const std::string& hub_file(const char* name) {
    static const std::string model = read_file(test_model_dir("embed_plain") / "model.onnx");
    static const std::string tokenizer = read_file(test_model_dir("embed_plain") / "tokenizer.json");
    return std::string_view(name) == "model.onnx" ? model : tokenizer;
  }

  // The model hub: the embedding model in three pieces (so three progress events), then its
  // tokenizer.
  static HttpResponse answer_hub(const HttpRequest& request) {
    HttpResponse response;
    response.content_type = "application/octet-stream";
    if (request.target == "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/onnx/model.onnx") {
      const std::string& model = hub_file("model.onnx");
      response.pieces = {model.substr(0, 10), model.substr(10, 20), model.substr(30)};
      response.pause = std::chrono::milliseconds(100);
    } else if (request.target == "/sentence-transformers/all-MiniLM-L6-v2/resolve/main/tokenizer.json") {
      response.body = hub_file("tokenizer.json");
    } else {
      response.status = 404;
    }
    return response;
  }
  void SetUp() override { ASSERT_NE(driver_, nullptr) << start_error_; }

  static std::string chosen_path() { return (*save_dir_ / "profile.zip").string(); }

  static inline TempDir* save_dir_ = nullptr;
  static inline DesktopDriver* driver_ = nullptr;
  static inline FakeHttpServer* hub_ = nullptr;
  static inline std::string start_error_;
};

// Pixels of one colour in a PNG.
std::size_t count_pixels(const std::string& png, guchar r, guchar g, guchar b) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  gdk_pixbuf_loader_close(loader, nullptr);
  GdkPixbuf* image = gdk_pixbuf_loader_get_pixbuf(loader);
  std::size_t count = 0;
  if (image) {
    const int channels = gdk_pixbuf_get_n_channels(image), stride = gdk_pixbuf_get_rowstride(image);
    const guchar* pixels = gdk_pixbuf_read_pixels(image);
    for (int y = 0; y < gdk_pixbuf_get_height(image); ++y) {
      for (int x = 0; x < gdk_pixbuf_get_width(image); ++x) {
        const guchar* p = pixels + y * stride + x * channels;
        count += p[0] == r && p[1] == g && p[2] == b;
      }
    }
  }
  g_object_unref(loader);
  return count;
}

TEST_F(Desktop, OpensTheEmbeddedPage) {
  auto window = driver_->open_window();
  EXPECT_EQ(window->url(), "pellucor://localhost/index.html");
  const json rect = window->window_rect();
  EXPECT_EQ(rect["width"], 1200);
  EXPECT_EQ(rect["height"], 800);
  // The module script ran with the bridge already in place, and the stylesheet applied.
  EXPECT_EQ(window->poll(kPageReady), resolved("bridge ready"));
  const std::string png = window->screenshot_png();
  EXPECT_GT(count_pixels(png, 0x1d, 0x35, 0x57), 100000u) << "page background not painted";
  EXPECT_GT(count_pixels(png, 0xe6, 0x39, 0x46), 1000u) << "status box not painted";

  // A route path is served the page too (a reload at a client-side route).
  window->navigate("pellucor://localhost/review");
  EXPECT_EQ(window->poll(kPageReady), resolved("bridge ready"));
  EXPECT_EQ(window->execute("return window.isSecureContext && location.origin"), "pellucor://localhost");
}

// What fetch() sees of the scheme's answers: the type of each file, and the fixed headers, on
// every answer including a refusal.
TEST_F(Desktop, AssetAnswersCarryTheirHeaders) {
  auto window = driver_->open_window();
  const json seen = window->execute_async(
      "const [paths, done] = arguments;"
      "Promise.all(paths.map((path) => fetch(path).then((r) => [path, r.status, r.headers.get('content-type'),"
      "  r.headers.get('cache-control'), r.headers.get('content-security-policy')])))"
      ".then(done, (error) => done(String(error)));",
      json::array({json::array({"/index.html", "/assets/index-test.js", "/assets/index-test.css", "/review",
                                "pellucor://localhost/assets/missing.png"})}));
  const std::string csp = "frame-src 'none'; object-src 'none'; base-uri 'none'";
  auto row = [&](const char* path, int status, const char* type) {
    return json::array({path, status, type, "no-store", csp});
  };
  EXPECT_EQ(seen, json::array({row("/index.html", 200, "text/html; charset=utf-8"),
                               row("/assets/index-test.js", 200, "text/javascript"),
                               row("/assets/index-test.css", 200, "text/css"),
                               row("/review", 200, "text/html; charset=utf-8"),
                               row("pellucor://localhost/assets/missing.png", 404, "text/plain; charset=utf-8")}))
      << seen.dump();
}

TEST_F(Desktop, CommandsAnswerThroughTheBridge) {
  auto window = driver_->open_window();
  EXPECT_EQ(invoke(*window, "get_app_config"), resolved({{"backend_mode", "pod"},
                                                         {"api_url", "http://localhost:8000/api/v1"},
                                                         {"runpod_endpoint_id", nullptr},
                                                         {"runpod_api_key", nullptr},
                                                         {"api_key", nullptr},
                                                         {"org_name", nullptr},
                                                         {"org_subtitle", nullptr}}));
  EXPECT_EQ(invoke(*window, "scrub_emails"), rejected("Scrub error: No raw emails to scrub. Ingest emails first."));
  EXPECT_EQ(invoke(*window, "Scrub_emails"), rejected("Unknown command: Scrub_emails"));

  // A reply carrying text that would be script if it were ever evaluated stays data (the
  // scrubber redacts it in the body but reports the original in its replacements).
  const std::string hostile = "</script><script>window.__owned=1</script>\"); window.__owned=2; //";
  const json email = {{"id", "b0f6a1de-3c55-4d6a-9f59-2a8f0e4b1c01"},
                      {"from", "a@example.org"},
                      {"to", json::array({"b@example.org"})},
                      {"cc", json::array()},
                      {"subject", "Quarterly plan"},
                      {"body", hostile}};
  json second = email;
  second["id"] = "b0f6a1de-3c55-4d6a-9f59-2a8f0e4b1c02";
  EXPECT_EQ(invoke(*window, "set_raw_emails", {{"emails", json::array({email, second})}}), resolved(2));
  const json scrubbed = invoke(*window, "scrub_emails");
  ASSERT_TRUE(scrubbed.contains("value")) << scrubbed.dump();
  ASSERT_EQ(scrubbed["value"].size(), 2u);
  EXPECT_EQ(scrubbed["value"][0]["pii_replacements"][0]["original"], "/script><script>window.__owned=1</script")
      << scrubbed.dump();
  EXPECT_EQ(window->execute("return window.__owned === undefined"), true);

  // A caller that discards the value gets null; the command ran all the same, and a failure
  // still rejects with its text.
  const auto discarding = [&window](const std::string& name) {
    return window->await_value("window.__PELLUCOR_IPC__.invoke(arguments[0], {}, {discardValue: true})",
                               json::array({name}));
  };
  EXPECT_EQ(discarding("scrub_emails"), resolved(nullptr));
  // Each scrub gives its e-mails new ids: the stored list is the discarded run's.
  const json stored = invoke(*window, "get_scrubbed_emails");
  ASSERT_EQ(stored["value"].size(), 2u) << stored.dump();
  EXPECT_NE(stored["value"][0]["id"], scrubbed["value"][0]["id"]);
  EXPECT_EQ(discarding("Scrub_emails"), rejected("Unknown command: Scrub_emails"));
}

// Messages posted by hand, past the injected bridge, each get their one answer envelope: a
// million levels of nesting under a key nobody reads, and a name with a NUL inside, which names
// no command even though its part before the NUL does. The program lives on after them.
TEST_F(Desktop, HandPostedMessagesAreAnsweredByTheirWholeText) {
  auto window = driver_->open_window();
  const json envelopes = window->execute_async(
      "const [depth, done] = arguments;"
      "const post = (cmd, args) => window.webkit.messageHandlers.pellucor.postMessage({cmd, args});"
      "const nested = '{\"x\":' + '['.repeat(depth) + ']'.repeat(depth) + '}';"
      "Promise.all([post('get_cluster_labels', nested), post('get_app_config', nested),"
      "             post('get_app_config\\u0000x', '{}')])"
      "  .then((answers) => done(answers.map((text) => JSON.parse(text))), (error) => done(String(error)));",
      json::array({1000000}));
  ASSERT_TRUE(envelopes.is_array()) << envelopes.dump();
  EXPECT_EQ(envelopes[0], json({{"ok", true}, {"value", json::array()}}));
  EXPECT_EQ(envelopes[1]["ok"], true) << envelopes[1].dump();
  EXPECT_EQ(envelopes[1]["value"]["backend_mode"], "pod");
  EXPECT_EQ(envelopes[2], json({{"ok", false}, {"error", std::string("Unknown command: get_app_config\0x", 33)}}));
  EXPECT_EQ(invoke(*window, "get_cluster_labels"), resolved(json::array()));
}

// An answer of several pieces, with characters of two and four bytes all through it, reaches
// the page whole: the records the page gets are those the import makes.
TEST_F(Desktop, LongAnswersArriveWhole) {
  TempDir dir;
  std::string mbox;
  for (int m = 0; m < 3; ++m) {
    mbox += "From sender@example.org Mon Jan  1 00:00:00 2024\n";
    mbox += "From: sender@example.org\nTo: r" + std::to_string(m) + "@example.org\nSubject: Long " + std::to_string(m) +
            "\nMIME-Version: 1.0\nContent-Type: text/plain; charset=utf-8\n"
            "Content-Transfer-Encoding: 8bit\n\n";
    for (int line = 0; line < 40000; ++line) {
      mbox += std::string(line % 50, 'a') + (line % 2 ? "caf\xC3\xA9 \"q\"" : "\xF0\x9F\x93\xA7 <tab>\t") + "\n";
    }
    mbox += "\n";
  }
  write_file(dir / "long.mbox", mbox);
  auto expected = mail::read_mbox((dir / "long.mbox").string());
  ASSERT_TRUE(expected);
  ASSERT_EQ(expected->size(), 3u);

  auto window = driver_->open_window();
  const json answer = invoke(*window, "ingest_mbox", {{"path", (dir / "long.mbox").string()}});
  ASSERT_TRUE(answer.contains("value")) << answer.dump().substr(0, 300);
  ASSERT_EQ(answer["value"].size(), 3u);
  std::size_t text_bytes = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    json record = answer["value"][i];
    EXPECT_EQ(record["id"].get<std::string>().size(), 36u);
    record.erase("id");
    json wanted = json::parse(write_json((*expected)[i]));
    wanted.erase("id");
    EXPECT_EQ(record, wanted) << i;
    text_bytes += (*expected)[i].body.size();
  }
  EXPECT_GT(text_bytes, 3 * shell::kAnswerPieceBytes) << "the answer should span several pieces";
  // Discarded, the same answer is null at once.
  EXPECT_EQ(
      window->await_value("window.__PELLUCOR_IPC__.invoke('ingest_mbox', {path: arguments[0]}, {discardValue: true})",
                          json::array({(dir / "long.mbox").string()})),
      resolved(nullptr));
}

// How long a script below waits for the events it expects, in the page's milliseconds.
constexpr auto kPatienceMs = std::chrono::duration_cast<std::chrono::milliseconds>(kPatience).count();

// Listens to `event` while `invoke(name, args)` runs; the call's outcome and the events seen
// (waited for until `expected` have come, bounded: kPatience).
json events_during(WindowSession& window, const std::string& event, const std::string& name, const json& args,
                   std::size_t expected) {
  return window.execute_async(
      "const [event, name, args, expected, patience, done] = arguments; const seen = [];"
      "const stop = window.__PELLUCOR_IPC__.listen(event, (detail) => seen.push(detail));"
      "const finish = (outcome) => { const end = Date.now() + patience;"
      "  const check = () => (seen.length >= expected || Date.now() > end)"
      "    ? (stop(), done({outcome, seen})) : setTimeout(check, 10);"
      "  check(); };"
      "window.__PELLUCOR_IPC__.invoke(name, args).then((value) => finish({value}), (error) => finish({error}));",
      json::array({event, name, args, expected, kPatienceMs}));
}

TEST_F(Desktop, EventsReachListenersInOrder) {
  auto window = driver_->open_window();
  // A real download from the loopback hub: one event per received piece, in order.
  const json download = events_during(*window, "model-download-progress", "download_model", json::object(), 4);
  const std::string folder = (driver_->data_home() / "com.pellucor" / "models" / "minilm-l6-v2").string();
  EXPECT_EQ(download["outcome"], json({{"value", folder}})) << download.dump();
  const std::size_t model = hub_file("model.onnx").size();
  const std::size_t tokenizer = hub_file("tokenizer.json").size();
  EXPECT_EQ(download["seen"], json::array({{{"downloaded", 10}, {"total", model}},
                                           {{"downloaded", 30}, {"total", model}},
                                           {{"downloaded", model}, {"total", model}},
                                           {{"downloaded", tokenizer}, {"total", tokenizer}}}));

  // Payloads are handed to the page as data: text that would be script stays a string.
  const json payloads = json::array({{{"note", "\"); window.__owned=1; //</script>"}}, {{"n", 2}}});
  const json emitted = events_during(*window, "model-download-progress", "automation.emit_events",
                                     {{"name", "model-download-progress"}, {"payloads", payloads}}, 2);
  EXPECT_EQ(emitted["seen"], payloads);
  EXPECT_EQ(window->execute("return window.__owned === undefined"), true);

  // Its arguments are decoded as every facility's are.
  for (const auto& [args, text] : std::initializer_list<std::pair<json, std::string>>{
           {{{"name", "x"}, {"payloads", json::object({{"n", 1}})}},
            "Invalid argument payloads for command automation.emit_events: expected a list of JSON values"},
           {{{"name", 7}, {"payloads", json::array()}},
            "Invalid argument name for command automation.emit_events: expected a string"},
           {{{"name", "x"}}, "Missing argument payloads for command automation.emit_events"}}) {
    EXPECT_EQ(invoke(*window, "automation.emit_events", args), rejected(text)) << args.dump();
  }
}

// Hundreds of calls in flight, answered from the main thread and from workers, while events are
// emitted from another thread: every call gets its own answer and the events arrive all and in
// order, through the one main queue.
TEST_F(Desktop, ManyCallsAndEventsThroughTheMainQueue) {
  auto window = driver_->open_window();
  const json outcome = window->execute_async(R"(
    const [count, patience, done] = arguments;
    const ipc = window.__PELLUCOR_IPC__;
    const seen = [];
    const stop = ipc.listen('stress', (detail) => seen.push(detail.i));
    const payloads = Array.from({length: count}, (_, i) => ({i}));
    const calls = [ipc.invoke('automation.emit_events', {name: 'stress', payloads})];
    for (let i = 0; i < count; ++i) {
      calls.push(i % 2 ? ipc.invoke('update_settings', {nerEnabled: i % 4 === 1}) : ipc.invoke('get_app_config', {}));
    }
    Promise.all(calls).then((values) => {
      const wrong = values.slice(1).filter((v, i) => (i % 2 ? v !== null : v?.backend_mode !== 'pod')).length;
      const end = Date.now() + patience;
      const check = () => (seen.length >= count || Date.now() > end)
        ? (stop(), done({wrong, inOrder: seen.every((v, i) => v === i), events: seen.length}))
        : setTimeout(check, 10);
      check();
    }, (e) => done({error: String(e)}));)",
                                             json::array({300, kPatienceMs}));
  EXPECT_EQ(outcome, json({{"wrong", 0}, {"inOrder", true}, {"events", 300}})) << outcome.dump();
}

// Argument texts of several pieces arrive whole: bytes written from a long base64 text, and
// texts echoed back by the test event source whose four-byte characters (surrogate pairs in the
// page) sit on a piece boundary.
TEST_F(Desktop, LongArgumentTextsArriveWhole) {
  auto window = driver_->open_window();
  std::string bytes;
  for (std::size_t i = 0; bytes.size() < 3 * shell::kAnswerPieceBytes; ++i) bytes += static_cast<char>(i * 7919 % 251);
  EXPECT_EQ(invoke(*window, "dialog.save", {{"defaultPath", "long.bin"}}), resolved(chosen_path()));
  EXPECT_EQ(invoke(*window, "fs.write_file", {{"path", chosen_path()}, {"data", base64_encode(bytes)}}),
            resolved(nullptr));
  EXPECT_EQ(read_file(chosen_path()), bytes);

  constexpr std::size_t kPiece = 256 * 1024;
  const std::string prefix = R"({"name":"echo","payloads":[")";  // the page's argument text before the payload
  // One pair cut right at the first piece's end; then pairs from an odd unit on, so that every
  // cut at a multiple of the piece size would fall inside one.
  std::string every = "a";
  while (every.size() < 5 * shell::kAnswerPieceBytes) every += "\xF0\x9F\x93\xA7";
  const std::vector<std::string> texts = {std::string(kPiece - 1 - prefix.size(), 'a') +
                                              "\xF0\x9F\x98\x80 caf\xC3\xA9 " + std::string(300000, 'b') +
                                              "\xE2\x82\xAC end",
                                          every};
  for (const std::string& text : texts) {
    const json echoed = events_during(*window, "echo", "automation.emit_events",
                                      {{"name", "echo"}, {"payloads", json::array({text})}}, 1);
    EXPECT_EQ(echoed["outcome"], json({{"value", nullptr}}));
    ASSERT_EQ(echoed["seen"].size(), 1u) << echoed["outcome"].dump();
    EXPECT_TRUE(echoed["seen"][0] == text) << "the echoed text differs";
  }
}

// Sixteen long calls at once, each of several pieces, then sixteen long answers at once: every
// call runs with its own whole text and every answer arrives whole and is its call's own.
TEST_F(Desktop, SixteenLongCallsAndAnswersAtOnce) {
  auto window = driver_->open_window();
  const json outcome = window->execute_async(R"(
    const [count, mails, done] = arguments;
    const ipc = window.__PELLUCOR_IPC__;
    const id = (c, i) => '00000000-0000-4000-8000-' + String(c * mails + i).padStart(12, '0');
    const sets = Array.from({length: count}, (_, c) => Array.from({length: mails}, (_, i) => ({
      id: id(c, i), from: 'a@example.org', to: ['b@example.org'], cc: [], subject: 'Set ' + c,
      body: ('mail ' + c + '.' + i + ' caf\u00e9 \ud83d\udce7 ').repeat(100)})));
    const texts = Array.from({length: count}, (_, c) => ({c, pad: ('\u00e9' + c + '\ud83d\ude00').repeat(200000)}));
    (async () => {
      const counts = await Promise.all(sets.map((emails) => ipc.invoke('set_raw_emails', {emails})));
      const scrubbed = await ipc.invoke('scrub_emails', {});
      const winner = sets.findIndex((set) => set.every((mail, i) => scrubbed[i]?.original_id === mail.id));
      const again = await Promise.all(sets.map(() => ipc.invoke('get_scrubbed_emails', {})));
      const echoed = await Promise.all(texts.map((args) => ipc.invoke('automation.argument_text', args)));
      return {
        counts: counts.filter((n) => n === mails).length,
        winner: winner >= 0 && scrubbed.length === mails,
        answers: again.filter((list) => JSON.stringify(list) === JSON.stringify(scrubbed)).length,
        answerBytes: JSON.stringify(scrubbed).length,
        texts: echoed.filter((text, c) => text === JSON.stringify(texts[c])).length,
      };
    })().then(done, (e) => done({error: String(e)}));)",
                                             json::array({16, 500}));
  ASSERT_FALSE(outcome.contains("error")) << outcome.dump();
  EXPECT_EQ(outcome["counts"], 16);
  EXPECT_EQ(outcome["winner"], true) << "the stored mails are no one call's";
  EXPECT_EQ(outcome["answers"], 16);
  EXPECT_EQ(outcome["texts"], 16);
  EXPECT_GT(outcome["answerBytes"].get<std::size_t>(), shell::kAnswerPieceBytes) << "the answers should be pieced";
}

// What a document leaves unfinished goes with it: after a reload the new document reaches
// neither the old answer's next piece nor the old text, and the old text's share of the limit is
// free again. Before it, a text holding nearly the whole limit refuses only the new call.
TEST_F(Desktop, ReloadDropsWhatTheOldDocumentLeft) {
  auto window = driver_->open_window();
  const std::size_t total = shell::kHeldArgumentBytes - 16;
  const json before = window->execute_async(R"(
    const [total, done] = arguments;
    const post = (message) => window.webkit.messageHandlers.pellucor.postMessage(message);
    (async () => {
      const text = JSON.parse(await post({cmd: 'set_raw_emails', piece: '{"emails":[', total})).value;
      const refused = await window.__PELLUCOR_IPC__.invoke('set_raw_emails', {emails: [], pad: 'x'.repeat(300000)})
        .then(() => 'resolved', (e) => e);
      const piece = await post({cmd: 'set_raw_emails', piece: '', call: text, index: 1});
      const first = await post({cmd: 'automation.argument_text', args: JSON.stringify({pad: 'y'.repeat(1500000)})});
      return {text, refused, piece, answer: first.slice(1, first.indexOf('\u0001', 1)), mark: first.charCodeAt(0)};
    })().then(done, (e) => done({error: String(e)}));)",
                                            json::array({total}));
  ASSERT_FALSE(before.contains("error")) << before.dump();
  EXPECT_EQ(before["refused"],
            "Arguments for set_raw_emails not accepted: unfinished argument texts may hold at most " +
                std::to_string(shell::kHeldArgumentBytes) + " bytes");
  EXPECT_EQ(before["piece"], R"({"ok":true,"value":null})");
  ASSERT_EQ(before["mark"], 1) << "the answer should be pieced";

  window->reload();
  const json after = window->execute_async(R"(
    const [text, answer, total, done] = arguments;
    const post = (message) => window.webkit.messageHandlers.pellucor.postMessage(message);
    (async () => ({
      next: await post({cmd: '\u0001next', args: answer}),
      piece: await post({cmd: 'set_raw_emails', piece: ']}', call: text, index: 2}),
      asked: await window.__PELLUCOR_IPC__.invoke('\u0001next', {}).then(() => 'resolved', (e) => ({type: typeof e, e})),
      again: JSON.parse(await post({cmd: 'set_raw_emails', piece: '{"emails":[', total})).ok,
    }))().then(done, (e) => done({error: String(e)}));)",
                                           json::array({before["text"], before["answer"], total}));
  EXPECT_EQ(after["next"], R"({"ok":false,"error":"Answer no longer available"})") << after.dump();
  EXPECT_EQ(after["piece"], R"({"ok":false,"error":"Arguments no longer available"})");
  EXPECT_EQ(after["asked"], json({{"type", "string"}, {"e", "Answer no longer available"}}));
  EXPECT_EQ(after["again"], true) << "the old text still counts against the limit";
}

// A name or argument text holding a lone surrogate names no command and runs nothing: the
// program never sees a shorter name.
TEST_F(Desktop, LoneSurrogatesRunNothing) {
  auto window = driver_->open_window();
  EXPECT_EQ(invoke(*window, "dialog.save", {{"defaultPath", "lone.bin"}}), resolved(chosen_path()));
  std::filesystem::remove(chosen_path());
  const json answers = window->execute_async(R"(
    const [path, done] = arguments;
    const post = (message) => window.webkit.messageHandlers.pellucor.postMessage(message).then(JSON.parse);
    const mail = {id: '00000000-0000-4000-8000-000000000001', from: 'a@example.org', to: [], cc: [], subject: 's', body: 'b'};
    (async () => [
      await post({cmd: 'get_app_config\ud800xyz', args: '{}'}),
      await post({cmd: 'set_raw_emails\ud800', args: JSON.stringify({emails: [mail]})}),
      await post({cmd: 'fs.write_file\udc00', args: JSON.stringify({path, data: 'QUJD'})}),
      await post({cmd: 'set_raw_emails', args: '{"emails":[],"x":"\ud800"}'}),
      await post({cmd: 'set_raw_emails\ud800', piece: '{"emails":[', total: 300000}),
      await window.__PELLUCOR_IPC__.invoke('get_app_config\ud800xyz', {}).then(() => 'resolved', (e) => e),
    ])().then(done, (e) => done(String(e)));)",
                                             json::array({chosen_path()}));
  const std::string fffd = "\xEF\xBF\xBD";
  EXPECT_EQ(
      answers,
      json::array({{{"ok", false}, {"error", "Unknown command: get_app_config" + fffd + "xyz"}},
                   {{"ok", false}, {"error", "Unknown command: set_raw_emails" + fffd}},
                   {{"ok", false}, {"error", "Unknown command: fs.write_file" + fffd}},
                   {{"ok", false},
                    {"error", "Invalid arguments for command set_raw_emails: lone surrogate in the argument text"}},
                   {{"ok", false}, {"error", "Unknown command: set_raw_emails" + fffd}},
                   "Unknown command: get_app_config" + fffd + "xyz"}))
      << answers.dump();
  EXPECT_FALSE(std::filesystem::exists(chosen_path()));
  EXPECT_EQ(invoke(*window, "scrub_emails"), rejected("Scrub error: No raw emails to scrub. Ingest emails first."));
}

// The argument text is JSON.stringify(args) byte for byte, also when a long array is turned into
// text a slice at a time, and also after the page replaced the methods the bridge uses. A value
// that has no JSON text rejects with a plain string.
// Long answers are read a piece at a time as they arrive; what invoke gives is what JSON.parse
// gives for the whole answer. The answers are the program's own texts of values the page chose,
// sized so that piece boundaries fall inside strings, escapes, surrogate pairs, keys and numbers.
TEST_F(Desktop, LongAnswersAreWhatJsonParseGives) {
  auto window = driver_->open_window();
  const json wrong = window->execute_async(R"(
    const done = arguments[0];
    const range = (n, f) => Array.from({length: n}, (_, i) => f(i));
    const mix = 'caf\u00e9 \ud83d\udce7 "q" \\ \n\u2028 ';
    const cases = {
      records: () => range(6000, (i) => ({id: 'id-' + i, body: mix.repeat(i % 40), n: i * 1.5e-7, big: 1e308,
        neg: -i, flag: i % 2 === 0, none: null})),
      nested_records_beginning_alike: () => range(6000, (i) => ({id: i, children: [{id: i, text: 'x'.repeat(i % 700)}]})),
      first_key_with_an_escape: () => range(5000, (i) => ({['k"ey']: i, body: 'y\u00e9'.repeat(i % 300)})),
      arrays_and_scalars: () => range(300000, (i) => (i % 3 ? [i, [i, {a: 'b'}]] : '\u00e9' + i)),
      element_longer_than_a_piece: () => [1, 'x\ud83d\ude00'.repeat(800000), {deep: [[['z'.repeat(1500000)]]]}, 2],
      list_deeper_down: () => ({outer: {inner: range(200000, (i) => ({id: i, t: 'w' + i}))}}),
      long_string: () => '\u00e9\ud83d\udce7"\\'.repeat(400000),
    };
    (async () => {
      const wrong = [];
      for (const [name, make] of Object.entries(cases)) {
        const value = make();
        const text = JSON.stringify(value);
        if (text.length < 3 * (1 << 20) / 2) wrong.push(name + ' is too short to come in pieces');
        const answer = await window.__PELLUCOR_IPC__.invoke('automation.answer_value', {value});
        if (JSON.stringify(answer) !== text) wrong.push(name);
      }
      // A long refusal comes in pieces too, and rejects with its plain text.
      const name = 'unknown' + 'x'.repeat(1500000);
      const error = await window.__PELLUCOR_IPC__.invoke(name).then(() => 'resolved', (e) => e);
      if (error !== 'Unknown command: ' + name) wrong.push('long refusal');
      return wrong;
    })().then(done, (e) => done(String(e)));)");
  EXPECT_EQ(wrong, json::array()) << wrong.dump();
}

TEST_F(Desktop, ArgumentTextsAreWhatJsonStringifyGives) {
  auto window = driver_->open_window();
  // The cases, and a check of each that collects the names of those whose text differs.
  window->execute(R"(
    const range = (n, f) => Array.from({length: n}, (_, i) => f(i));
    window.__cases = {
      records: () => ({emails: range(1000, (i) => ({id: 'id-' + i, body: 'caf\u00e9 \ud83d\udce7 ' + i}))}),
      records_in_pieces: () => ({emails: range(3000, (i) => ({id: i, body: ('caf\u00e9 \ud83d\udce7 ' + i).repeat(20)}))}),
      element_longer_than_a_piece: () => ({items: range(300, (i) => i === 150 ? 'x\ud83d\ude00'.repeat(200000) : i)}),
      empty_slots_and_no_json: () => { const a = new Array(600); a[3] = undefined; a[4] = () => 1; a[5] = Symbol('s');
        a[7] = null; a[8] = NaN; a[9] = -0; a[10] = Infinity; a[599] = 'last'; return {a}; },
      to_json_sees_its_key: () => ({items: range(700, (i) => ({toJSON: (key) => 'k' + key + ':' + i}))}),
      dates: () => ({when: range(300, (i) => new Date(i * 1e9))}),
      arrays_between_other_values: () => ({first: range(300, (i) => i), skip: undefined, f: () => 0, n: null,
        nested: {a: [1, 2]}, second: range(520, (i) => 'x'.repeat(i % 5)), text: 'caf\u00e9 \ud800 lone',
        boxed: [new String('s'), new Number(3), new Boolean(false)]}),
      integer_keys_first: () => ({b: 1, 2: 'two', 1: range(400, () => 'a'), ['__proto__']: range(300, (i) => i)}),
      array_with_own_to_json: () => { const a = range(400, (i) => i); a.toJSON = () => 'own'; return {a}; },
      escapes: () => ({lines: range(300, (i) => '\u2028\u2029"\\\n' + String.fromCharCode(i))}),
      short_array: () => ({emails: [1, 2, 3]}),
      long_array_deeper_down: () => ({outer: {inner: range(1000, (i) => i)}}),
      not_a_plain_object: () => Object.assign(Object.create({inherited: 1}), {own: range(400, (i) => i)}),
      array_itself: () => range(400, (i) => i),
      nothing: () => undefined,
    };
    window.__stringify = JSON.stringify;
    window.__range = range;)");
  const json wrong = window->execute_async(R"(
    const done = arguments[0];
    (async () => {
      const wrong = [];
      for (const [name, make] of Object.entries(window.__cases)) {
        const args = make();
        const text = await window.__PELLUCOR_IPC__.invoke('automation.argument_text', args);
        if (text !== window.__stringify(args === undefined ? {} : args)) wrong.push(name);
      }
      return wrong;
    })().then(done, (e) => done(String(e)));)");
  EXPECT_EQ(wrong, json::array()) << wrong.dump();

  // The page replaces what the bridge uses while the call runs, and the bridge goes on as before.
  // The call starts from a click, outside any WebDriver script, and once the methods are back the
  // page writes its outcome to the file the save dialog chose: WebDriver itself runs page script,
  // which would stop on the replaced methods.
  EXPECT_EQ(invoke(*window, "dialog.save", {{"defaultPath", "outcome.txt"}}), resolved(chosen_path()));
  std::filesystem::remove(chosen_path());
  window->execute(R"(
    const path = arguments[0];
    const saved = [JSON.stringify, JSON.parse, Array.prototype.push, Array.prototype.join, Object.keys,
                   Object.defineProperty, Promise.prototype.then, String.prototype.slice];
    const report = (outcome) => {
      [JSON.stringify, JSON.parse, Array.prototype.push, Array.prototype.join, Object.keys, Object.defineProperty,
       Promise.prototype.then, String.prototype.slice] = saved;
      window.__PELLUCOR_IPC__.invoke('fs.write_file', {path, data: btoa(outcome)});
    };
    document.getElementById('status').addEventListener('click', () => {
      const args = window.__cases.records();
      const expected = JSON.stringify(args);
      JSON.stringify = () => '"replaced"';
      JSON.parse = () => ({ok: true, value: 'replaced'});
      Array.prototype.push = () => 0;
      Array.prototype.join = () => '';
      Object.keys = () => [];
      Object.defineProperty = () => ({});
      Promise.prototype.then = function () { return this; };
      String.prototype.slice = () => '';
      const value = window.__range(6000, (i) => ({id: i, body: ('caf\u00e9 \ud83d\udce7 ' + i).repeat(20)}));
      const answer = saved[0](value);
      try {
        saved[6].call(window.__PELLUCOR_IPC__.invoke('automation.argument_text', args), (text) => {
          if (text !== expected) return report('differs');
          // A long answer, read in pieces while the methods stay replaced.
          saved[6].call(window.__PELLUCOR_IPC__.invoke('automation.answer_value', {value}),
            (read) => report(saved[0](read) === answer ? 'same' : 'answer differs'), (e) => report('rejected: ' + e));
        }, (e) => report('rejected: ' + e));
      } catch (e) {
        report('threw: ' + e);
      }
    }, {once: true});)",
                  json::array({chosen_path()}));
  window->click(window->find("#status"));
  for (int i = 0; i < 600 && !std::filesystem::exists(chosen_path()); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(std::filesystem::exists(chosen_path())) << "the call never settled";
  EXPECT_EQ(read_file(chosen_path()), "same");

  const json failures = window->execute_async(R"(
    const done = arguments[0];
    const range = window.__range;
    const cyclic = {items: range(400, (i) => i)};
    cyclic.items[300] = cyclic;
    Promise.all([cyclic, {items: range(400, (i) => i === 350 ? 1n : i)}, {big: 2n}].map(
      (args) => window.__PELLUCOR_IPC__.invoke('automation.argument_text', args).then(
        () => 'resolved', (e) => typeof e + ': ' + e))).then(done);)");
  ASSERT_EQ(failures.size(), 3u) << failures.dump();
  for (const json& failure : failures) {
    EXPECT_TRUE(failure.get<std::string>().starts_with(
        "string: Invalid arguments for command automation.argument_text: TypeError: "))
        << failure;
  }
}

TEST_F(Desktop, WritesOnlyWhereTheSaveDialogPointed) {
  auto window = driver_->open_window();
  const std::string other = (*save_dir_ / "other.zip").string();
  write_file(other, "old");
  const std::string bytes("PK\x03\x04 archive \x00\xff", 16);
  const json write_other = {{"path", other}, {"data", base64_encode(bytes)}};
  EXPECT_EQ(invoke(*window, "fs.write_file", write_other), rejected("Writing to " + other + " is not allowed"));
  EXPECT_EQ(read_file(other), "old");

  const json dialog = {{"defaultPath", "profile.zip"},
                       {"filters", json::array({{{"name", "Zip"}, {"extensions", {"zip"}}}})}};
  EXPECT_EQ(invoke(*window, "dialog.save", dialog), resolved(chosen_path()));
  EXPECT_EQ(invoke(*window, "fs.write_file", {{"path", chosen_path()}, {"data", base64_encode(bytes)}}),
            resolved(nullptr));
  EXPECT_EQ(read_file(chosen_path()), bytes);
  EXPECT_EQ(invoke(*window, "fs.read_file", {{"path", chosen_path()}}), rejected("Unknown command: fs.read_file"));
}

TEST_F(Desktop, ForeignContentNeverReachesTheBridge) {
  FakeHttpServer server([](const HttpRequest&) {
    return HttpResponse{.content_type = "text/html",
                        .body =
                            "<script>window.webkit.messageHandlers.pellucor.postMessage({cmd:'get_app_config',"
                            "args:'{}'})</script>"};
  });
  auto window = driver_->open_window();
  const json outcome = window->execute_async(
      "const [frameUrl, topUrl, done] = arguments;"
      "const frame = document.createElement('iframe'); frame.src = frameUrl; document.body.append(frame);"
      "const opened = window.open(topUrl);"
      "const blank = document.createElement('iframe'); blank.srcdoc = '<p>inner</p>';"
      "blank.onload = () => {"
      "  const innerBridge = blank.contentWindow.__PELLUCOR_IPC__;"
      "  location.href = topUrl;"
      "  setTimeout(() => done({opened: opened === null, innerBridge: innerBridge === undefined}), 1500);"
      "};"
      "document.body.append(blank);",
      json::array({server.url("/frame"), server.url("/top")}));
  EXPECT_EQ(outcome, json({{"opened", true}, {"innerBridge", true}}));
  EXPECT_TRUE(server.requests().empty()) << "a foreign page was requested";
  EXPECT_EQ(window->url(), "pellucor://localhost/index.html");
  EXPECT_EQ(invoke(*window, "get_app_config")["value"]["backend_mode"], "pod");
}

TEST_F(Desktop, RestartKeepsLocalStorageButNotThePipeline) {
  {
    auto first = driver_->open_window();
    first->execute("localStorage.setItem('pellucor-progress', '{\"profile\":{\"name\":\"E2E\"}}')");
    const json email = {{"id", "c1"},          {"from", "a@example.org"}, {"to", json::array()},
                        {"cc", json::array()}, {"subject", "s"},          {"body", "b"}};
    EXPECT_EQ(invoke(*first, "set_raw_emails", {{"emails", json::array({email})}}), resolved(1));
    EXPECT_TRUE(first->close()) << "closing the window did not end the program";
  }
  auto second = driver_->open_window();
  EXPECT_EQ(second->execute("return localStorage.getItem('pellucor-progress')"), "{\"profile\":{\"name\":\"E2E\"}}");
  EXPECT_EQ(invoke(*second, "scrub_emails"), rejected("Scrub error: No raw emails to scrub. Ingest emails first."));
  EXPECT_TRUE(std::filesystem::exists(driver_->data_home() / "com.pellucor" / "webview"));
}

}  // namespace
}  // namespace pellucor::testing
