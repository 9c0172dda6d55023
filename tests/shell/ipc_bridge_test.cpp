#include "shell/ipc_bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.h"
#include "core/json_writer.h"
#include "shell/main_queue.h"

namespace pellucor::shell {
namespace {

// A dispatcher with scripted answers: names in `sync` answer on the caller's thread, names in
// `async` from a thread of their own (as the worker runtime does), anything else
// "Unknown command: {name}", like the real table.
class ScriptedDispatcher final : public app::Dispatcher {
 public:
  std::map<std::string, app::Reply> sync;
  std::map<std::string, app::Reply> async;
  std::vector<std::pair<std::string, std::string>> calls;  // name, args
  std::vector<std::thread> threads;

  ~ScriptedDispatcher() override {
    for (auto& t : threads) t.join();
  }

  void invoke_handler(std::string_view name, std::string args_json, app::ReplyFn reply) override {
    calls.emplace_back(std::string(name), args_json);
    if (auto found = sync.find(std::string(name)); found != sync.end()) return reply(found->second);
    if (auto found = async.find(std::string(name)); found != async.end()) {
      threads.emplace_back([reply, answer = found->second] { reply(answer); });
      return;
    }
    reply({false, "Unknown command: " + std::string(name)});
  }
};

// The program's main queue over a main loop the test turns: queued functions run only when the
// test drains.
struct MainLoop {
  std::mutex mutex;
  std::deque<MainQueue::Turn> turns;
  MainQueue queue{[this](MainQueue::Turn turn) {
    std::lock_guard lock(mutex);
    turns.push_back(std::move(turn));
  }};
  PostFn poster() {
    return [this](std::function<void()> fn) { queue.post(std::move(fn)); };
  }
  // Runs every scheduled turn until it has nothing left.
  void drain() {
    for (;;) {
      MainQueue::Turn turn;
      {
        std::lock_guard lock(mutex);
        if (turns.empty()) return;
        turn = std::move(turns.front());
        turns.pop_front();
      }
      while (turn()) {}
    }
  }
};

constexpr const char* kAppPage = "pellucor://localhost/index.html";

struct Harness {
  ScriptedDispatcher dispatcher;
  MainLoop main;
  std::vector<std::string> facility_calls;
  std::optional<IpcBridge> bridge;

  Harness() {
    dispatcher.sync["get_app_config"] = {true, R"({"backend_mode":"pod","org_name":null})"};
    dispatcher.async["scrub_emails"] = {false, "Scrub error: No raw emails to scrub. Ingest emails first."};
    dispatcher.async["set_raw_emails"] = {true, "2"};
    FacilityTable facilities;
    facilities["dialog.save"] = [this](std::string args, app::ReplyFn reply) {
      facility_calls.push_back(args);
      reply({true, R"("/tmp/out.zip")"});
    };
    facilities["fs.write_file"] = [](std::string, app::ReplyFn) { throw std::runtime_error("disk on fire"); };
    bridge.emplace(dispatcher, std::move(facilities), OriginPolicy({"pellucor://localhost"}), main.poster());
  }

  // Sends one message and returns every answer it got once the main queue ran.
  std::vector<std::string> send(PostedMessage message, std::string page = kAppPage) {
    std::vector<std::string> answers;
    bridge->handle(page, std::move(message), [&answers](std::string text) { answers.push_back(std::move(text)); });
    for (auto& t : dispatcher.threads) t.join();
    dispatcher.threads.clear();
    main.drain();
    return answers;
  }
  std::vector<std::string> call(std::string cmd, std::string args = "{}", std::string page = kAppPage) {
    return send(call_message(std::move(cmd), std::move(args)), std::move(page));
  }
  // Starts a long argument text of `cmd` with `text`, announcing `total` units; its id, or the
  // refusal.
  std::string first_piece(std::string cmd, std::string text, std::size_t total, std::string page = kAppPage) {
    PostedMessage message;
    message.cmd = PostedField::string(std::move(cmd));
    message.piece = PostedField::string(std::move(text));
    message.total = PostedField::count(static_cast<double>(total));
    const auto answers = send(std::move(message), std::move(page));
    if (answers.size() != 1) return "answered " + std::to_string(answers.size()) + " times";
    const auto envelope = nlohmann::json::parse(answers.front());
    return envelope["ok"] == true ? envelope["value"].get<std::string>() : answers.front();
  }
  std::vector<std::string> piece(std::string cmd, std::string call, std::size_t index, std::string text,
                                 std::string page = kAppPage) {
    PostedMessage message;
    message.cmd = PostedField::string(std::move(cmd));
    message.piece = PostedField::string(std::move(text));
    message.call = PostedField::string(std::move(call));
    message.index = PostedField::count(static_cast<double>(index));
    return send(std::move(message), std::move(page));
  }
  // The call that ends the argument text `call` with `last`.
  std::vector<std::string> finish(std::string cmd, std::string call, std::size_t index, std::string last,
                                  std::string page = kAppPage) {
    PostedMessage message = call_message(std::move(cmd), std::move(last));
    message.call = PostedField::string(std::move(call));
    message.index = PostedField::count(static_cast<double>(index));
    return send(std::move(message), std::move(page));
  }
};

struct Row {
  const char* name;
  const char* page;
  const char* cmd;
  const char* envelope;
};

class BridgeRows : public ::testing::TestWithParam<Row> {};

TEST_P(BridgeRows, AnswersOnceWithTheEnvelope) {
  const Row& row = GetParam();
  Harness h;
  EXPECT_EQ(h.call(row.cmd, "{}", row.page), std::vector<std::string>{row.envelope});
}

INSTANTIATE_TEST_SUITE_P(
    Calls, BridgeRows,
    ::testing::Values(
        Row{"sync_reply", kAppPage, "get_app_config", R"({"ok":true,"value":{"backend_mode":"pod","org_name":null}})"},
        Row{"worker_reply", kAppPage, "set_raw_emails", R"({"ok":true,"value":2})"},
        Row{"worker_rejection", kAppPage, "scrub_emails",
            R"({"ok":false,"error":"Scrub error: No raw emails to scrub. Ingest emails first."})"},
        Row{"unknown_name", kAppPage, "frobnicate", R"({"ok":false,"error":"Unknown command: frobnicate"})"},
        Row{"case_changed_name", kAppPage, "Scrub_emails", R"({"ok":false,"error":"Unknown command: Scrub_emails"})"},
        Row{"case_changed_facility", kAppPage, "Dialog.save", R"({"ok":false,"error":"Unknown command: Dialog.save"})"},
        Row{"facility", "pellucor://localhost/done?x=1", "dialog.save", R"({"ok":true,"value":"/tmp/out.zip"})"},
        Row{"facility_throws", kAppPage, "fs.write_file",
            R"({"ok":false,"error":"Internal error in fs.write_file: disk on fire"})"},
        Row{"foreign_page", "https://example.com/", "get_app_config",
            R"({"ok":false,"error":"Command refused: untrusted page"})"},
        Row{"look_alike_host", "pellucor://localhost.evil/index.html", "get_app_config",
            R"({"ok":false,"error":"Command refused: untrusted page"})"},
        Row{"other_host", "pellucor://other/index.html", "dialog.save",
            R"({"ok":false,"error":"Command refused: untrusted page"})"},
        Row{"blank_page", "about:blank", "get_app_config", R"({"ok":false,"error":"Command refused: untrusted page"})"},
        Row{"no_page", "", "get_app_config", R"({"ok":false,"error":"Command refused: untrusted page"})"}),
    [](const auto& info) { return std::string(info.param.name); });

// A caller that discards the value gets null for any success, the failure text for a failure,
// and the command still runs with its arguments.
TEST(Bridge, DiscardedValuesAnswerNullAndKeepFailures) {
  Harness h;
  h.dispatcher.async["scrub_emails"] = {true, R"([{"id":"a","body_scrubbed":"x"}])"};
  h.dispatcher.async["embed_emails"] = {false,
                                        "Embed error: No deduplicated emails to embed. Run deduplication first."};
  const auto discarded = [&h](std::string cmd, std::string page = kAppPage) {
    PostedMessage message = call_message(std::move(cmd), "{\"k\":1}");
    message.discard_value = PostedField::truth(true);
    return h.send(std::move(message), std::move(page));
  };
  EXPECT_EQ(discarded("scrub_emails"), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(discarded("get_app_config"), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(discarded("dialog.save"), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(discarded("embed_emails"),
            std::vector<std::string>{
                R"({"ok":false,"error":"Embed error: No deduplicated emails to embed. Run deduplication first."})"});
  EXPECT_EQ(discarded("frobnicate"), std::vector<std::string>{R"({"ok":false,"error":"Unknown command: frobnicate"})"});
  EXPECT_EQ(discarded("scrub_emails", "https://example.com/"),
            std::vector<std::string>{R"({"ok":false,"error":"Command refused: untrusted page"})"});
  EXPECT_EQ(h.dispatcher.calls.front(), std::make_pair(std::string("scrub_emails"), std::string(R"({"k":1})")));
  // Without the flag the same command answers its whole value.
  EXPECT_EQ(h.call("scrub_emails"),
            std::vector<std::string>{R"({"ok":true,"value":[{"id":"a","body_scrubbed":"x"}]})"});
}

// A long argument text comes in pieces: the dispatcher or facility sees each call's whole text,
// however the pieces of several calls interleave; pieces from a foreign page reach nothing, and a
// failing facility names the command of the pieced call.
TEST(Bridge, PiecedArgumentsReachTheDispatcherWhole) {
  Harness h;
  const std::vector<std::string> null_answer{R"({"ok":true,"value":null})"}, count_answer{R"({"ok":true,"value":2})"};
  const std::vector<std::string> refused{R"({"ok":false,"error":"Command refused: untrusted page"})"};
  const std::string one = h.first_piece("set_raw_emails", R"({"emails":[{"bo)", 31);
  const std::string two = h.first_piece("set_raw_emails", R"({"a":)", 7);
  ASSERT_EQ(one.size(), 36u) << one;
  ASSERT_EQ(two.size(), 36u) << two;
  EXPECT_NE(one, two);
  EXPECT_EQ(h.piece("set_raw_emails", one, 1, "dy\":\"caf\xC3\xA9 "), null_answer);
  EXPECT_EQ(h.piece("set_raw_emails", one, 2, "INJECTED", "https://example.com/"), refused);
  EXPECT_EQ(h.first_piece("set_raw_emails", "{", 2, "https://example.com/"),
            R"({"ok":false,"error":"Command refused: untrusted page"})");
  EXPECT_EQ(h.finish("set_raw_emails", two, 1, "1}"), count_answer);
  EXPECT_EQ(h.finish("set_raw_emails", one, 2, "\xF0\x9F\x98\x80\"}]}"), count_answer);
  const std::string three = h.first_piece("dialog.save", "{\"defaultPath\":", 23);
  EXPECT_EQ(h.finish("dialog.save", three, 1, "\"a.zip\"}"),
            (std::vector<std::string>{R"({"ok":true,"value":"/tmp/out.zip"})"}));
  const std::string four = h.first_piece("fs.write_file", "{", 2);
  EXPECT_EQ(h.finish("fs.write_file", four, 1, "}"),
            (std::vector<std::string>{R"({"ok":false,"error":"Internal error in fs.write_file: disk on fire"})"}));

  using Calls = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(h.dispatcher.calls,
            (Calls{{"set_raw_emails", R"({"a":1})"},
                   {"set_raw_emails", "{\"emails\":[{\"body\":\"caf\xC3\xA9 \xF0\x9F\x98\x80\"}]}"}}));
  EXPECT_EQ(h.facility_calls, std::vector<std::string>{R"({"defaultPath":"a.zip"})"});
  EXPECT_EQ(h.bridge->protocol().texts(), 0u);
}

// A new document drops what the old one left unfinished; answers to its calls that arrive later
// are not kept for anyone.
TEST(Bridge, NewDocumentsStartEmpty) {
  Harness h;
  h.dispatcher.async["long"] = {true, std::string(3 * kAnswerPieceBytes, '1')};
  const std::string text = h.first_piece("set_raw_emails", "[1,", 5);
  const auto first = h.call("long");
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first.front().starts_with('\x01'));
  const std::string answer_id = first.front().substr(1, 36);

  // A call still running when the document changes answers afterwards.
  std::vector<std::string> late;
  h.bridge->handle(kAppPage, call_message("long", "{}"), [&late](std::string t) { late.push_back(std::move(t)); });
  h.bridge->document_changed();
  for (auto& t : h.dispatcher.threads) t.join();
  h.dispatcher.threads.clear();
  h.main.drain();
  EXPECT_EQ(late, std::vector<std::string>{R"({"ok":false,"error":"Answer no longer available"})"});

  EXPECT_EQ(h.finish("set_raw_emails", text, 1, "2]"),
            std::vector<std::string>{R"({"ok":false,"error":"Arguments no longer available"})"});
  EXPECT_EQ(h.send(next_piece_message(answer_id)),
            std::vector<std::string>{R"({"ok":false,"error":"Answer no longer available"})"});
  EXPECT_EQ(h.bridge->protocol().texts() + h.bridge->protocol().answers(), 0u);
}

// A discarded value is answered null however long it is, so it is never pieced and nothing is
// kept for it; a pieced argument text and a discarded value go together.
TEST(Bridge, DiscardedLongValuesAreNeverPieced) {
  Harness h;
  h.dispatcher.async["long"] = {true, std::string(3 * kAnswerPieceBytes, '1')};
  PostedMessage message = call_message("long", "{}");
  message.discard_value = PostedField::truth(true);
  EXPECT_EQ(h.send(message), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(h.bridge->protocol().answers(), 0u);

  const std::string id = h.first_piece("long", "{\"k\":", 7);
  message.args = PostedField::string("1}");
  message.call = PostedField::string(id);
  message.index = PostedField::count(1);
  EXPECT_EQ(h.send(message), std::vector<std::string>{R"({"ok":true,"value":null})"});
  EXPECT_EQ(h.dispatcher.calls.back(), std::make_pair(std::string("long"), std::string(R"({"k":1})")));
  // Not discarded, the same value comes in pieces.
  EXPECT_TRUE(h.call("long").front().starts_with('\x01'));
}

TEST(Bridge, UntrustedPagesReachNothing) {
  Harness h;
  h.call("set_raw_emails", R"({"emails":[]})", "http://localhost:1420/");
  h.call("dialog.save", "{}", "https://example.com/");
  EXPECT_TRUE(h.dispatcher.calls.empty());
  EXPECT_TRUE(h.facility_calls.empty());
}

TEST(Bridge, ArgumentTextReachesTheDispatcherUnchanged) {
  Harness h;
  const std::string args = R"({"emails":[{"body":"caf\u00e9 \"quoted\""}], "extra": 1})";
  h.call("set_raw_emails", args);
  ASSERT_EQ(h.dispatcher.calls.size(), 1u);
  EXPECT_EQ(h.dispatcher.calls[0], std::make_pair(std::string("set_raw_emails"), args));
}

TEST(Bridge, AnswersWaitForTheMainThreadAndComeOnce) {
  ScriptedDispatcher dispatcher;
  MainLoop main;
  FacilityTable facilities;
  facilities["twice"] = [](std::string, app::ReplyFn reply) {
    reply({true, "1"});
    reply({true, "2"});
  };
  IpcBridge bridge(dispatcher, std::move(facilities), OriginPolicy({"pellucor://localhost"}), main.poster());
  std::vector<std::string> answers;
  bridge.handle(kAppPage, call_message("twice", "{}"), [&](std::string e) { answers.push_back(e); });
  EXPECT_TRUE(answers.empty()) << "answered before the main queue ran";
  main.drain();
  EXPECT_EQ(answers, std::vector<std::string>{R"({"ok":true,"value":1})"});
}

// A reply value of about `bytes` whose multi-byte characters fall on every byte position
// relative to the piece size, so some cut lands inside one unless the cut avoids it.
std::string long_reply(std::size_t bytes) {
  std::string text;
  for (std::size_t i = 0; text.size() < bytes; ++i) {
    text += std::string(i % 7, 'a');
    text += i % 2 ? "\xC3\xA9" : "\xF0\x9F\x93\xA7";  // é, then a four-byte letter
    text += i % 5 ? "" : "\n\"";
  }
  std::string json;
  append_json_string(json, text);
  return json;
}

// A reply or rejection is data: whatever text it holds, the envelope parses as JSON and gives
// the text back unchanged, so nothing of it can run as script in the page.
TEST(Bridge, RepliesStayData) {
  const std::vector<std::string> texts = {"</script><script>alert(1)</script>",
                                          "\"); alert(1); //",
                                          "line\nbreak\ttab\\",
                                          "\u2028\u2029 separators",
                                          std::string("nul\0inside", 10),
                                          "caf\xC3\xA9 \xF0\x9F\x93\xA7"};
  for (const std::string& text : texts) {
    std::string as_json;
    append_json_string(as_json, text);
    const auto ok = nlohmann::json::parse(reply_envelope({true, as_json}));
    EXPECT_EQ(ok["ok"], true);
    EXPECT_EQ(ok["value"].get<std::string>(), text);
    const auto rejected = nlohmann::json::parse(reply_envelope({false, text}));
    EXPECT_EQ(rejected["ok"], false);
    EXPECT_EQ(rejected["error"].get<std::string>(), text);
  }
  EXPECT_EQ(reply_envelope({true, ""}), R"({"ok":true,"value":null})");
}

// The envelope built in the reply's own buffer is the one built from a copy.
TEST(Bridge, EnvelopeInTheRepliesBufferIsTheSame) {
  for (const app::Reply& reply : {app::Reply{true, ""}, app::Reply{true, "[1,2]"}, app::Reply{true, long_reply(5000)},
                                  app::Reply{false, "Scrub error: \"x\""}, app::Reply{false, ""}}) {
    app::Reply moved = reply;
    moved.text.reserve(moved.text.size() + 32);
    EXPECT_EQ(reply_envelope(std::move(moved)), reply_envelope(reply));
    EXPECT_EQ(reply_envelope(app::Reply(reply)), reply_envelope(reply));
  }
}

// Many calls answered from many threads while the main thread drains: every call gets exactly
// its own answer, once.
TEST(Bridge, StressManyWorkersOneMainThread) {
  class Echo final : public app::Dispatcher {
   public:
    std::vector<std::thread> threads;
    void invoke_handler(std::string_view name, std::string args, app::ReplyFn reply) override {
      threads.emplace_back([name = std::string(name), args = std::move(args), reply] {
        reply({true, args});
        reply({false, "second answer for " + name});
      });
    }
  } dispatcher;
  MainLoop main;
  IpcBridge bridge(dispatcher, {}, OriginPolicy({"pellucor://localhost"}), main.poster());
  constexpr int kCalls = 400;
  std::vector<int> answers(kCalls, 0);
  std::vector<std::string> envelopes(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    bridge.handle(kAppPage, call_message("echo", std::to_string(i)), [&answers, &envelopes, i](std::string e) {
      ++answers[i];
      envelopes[i] = std::move(e);
    });
    if (i % 7 == 0) main.drain();
  }
  for (auto& t : dispatcher.threads) t.join();
  main.drain();
  for (int i = 0; i < kCalls; ++i) {
    EXPECT_EQ(answers[i], 1) << i;
    EXPECT_EQ(envelopes[i], R"({"ok":true,"value":)" + std::to_string(i) + "}");
  }
}

// Asks for the rest of a pieced answer the way the bridge script does; the joined envelope.
std::string join_pieces(Harness& h, std::string first, std::vector<std::string>* pieces = nullptr) {
  std::string joined;
  for (std::string text = std::move(first);;) {
    if (pieces) pieces->push_back(text);
    if (text.starts_with('\x02')) return joined + text.substr(1);
    if (!text.starts_with('\x01')) return text;
    const std::size_t end = text.find('\x01', 1);
    joined += text.substr(end + 1);
    const auto next = h.send(next_piece_message(text.substr(1, end - 1)));
    if (next.size() != 1) return "answered " + std::to_string(next.size()) + " times";
    text = next.front();
  }
}

TEST(Bridge, LongAnswersComeInPiecesThatJoinToTheEnvelope) {
  Harness h;
  for (std::size_t bytes : {kAnswerPieceBytes - 40, kAnswerPieceBytes, 3 * kAnswerPieceBytes + 5}) {
    const app::Reply reply{true, long_reply(bytes)};
    h.dispatcher.async["long"] = reply;
    const auto first = h.call("long");
    ASSERT_EQ(first.size(), 1u);
    std::vector<std::string> pieces;
    EXPECT_EQ(join_pieces(h, first.front(), &pieces), reply_envelope(reply)) << bytes;
    const std::size_t expected = (reply_envelope(reply).size() + kAnswerPieceBytes - 1) / kAnswerPieceBytes;
    EXPECT_GE(pieces.size(), expected) << bytes;
    EXPECT_LE(pieces.size(), expected + 1) << bytes;
    for (const std::string& piece : pieces) {
      const std::string_view text = std::string_view(piece).substr(piece.starts_with('\x01') ? piece.find('\x01', 1) + 1
                                                                   : piece.starts_with('\x02') ? 1
                                                                                               : 0);
      EXPECT_LE(text.size(), kAnswerPieceBytes);
      EXPECT_TRUE(is_valid_utf8(text)) << "a piece was cut inside a character";
    }
  }
}

TEST(Bridge, PiecesAreForTheAppPageAndOnlyOnce) {
  Harness h;
  h.dispatcher.async["long"] = {true, long_reply(2 * kAnswerPieceBytes)};
  const std::string gone = reply_envelope({false, std::string(kAnswerGone)});
  const std::string first = h.call("long").front();
  ASSERT_TRUE(first.starts_with('\x01'));
  const std::string id = first.substr(1, first.find('\x01', 1) - 1);
  EXPECT_EQ(h.send(next_piece_message(id), "https://example.com/"),
            std::vector<std::string>{R"({"ok":false,"error":"Command refused: untrusted page"})"});
  EXPECT_EQ(h.send(next_piece_message(id + "0")), std::vector<std::string>{gone});
  // The next-piece command as a call's argument text (what invoke would post) names no answer.
  EXPECT_EQ(h.call(std::string(kNextPieceCommand), "\"" + id + "\""), std::vector<std::string>{gone});
  EXPECT_EQ(join_pieces(h, first), reply_envelope({true, long_reply(2 * kAnswerPieceBytes)}));
  EXPECT_EQ(h.send(next_piece_message(id)), std::vector<std::string>{gone}) << "answered twice";
  EXPECT_TRUE(h.dispatcher.calls.size() == 1) << "a piece request reached the dispatcher";
}

// Every long answer a page has not collected yet is kept, however many.
TEST(Bridge, KeepsEveryUncollectedAnswer) {
  Harness h;
  const app::Reply reply{true, long_reply(kAnswerPieceBytes + 100)};
  h.dispatcher.async["long"] = reply;
  std::vector<std::string> firsts;
  for (int i = 0; i < 20; ++i) firsts.push_back(h.call("long").front());
  for (std::size_t i = 0; i < firsts.size(); ++i) EXPECT_EQ(join_pieces(h, firsts[i]), reply_envelope(reply)) << i;
}

// Long and short answers from many worker threads while the main thread drains and collects
// pieces: every call's joined envelope is its own.
TEST(Bridge, StressLongAnswersFromManyWorkers) {
  class Sized final : public app::Dispatcher {
   public:
    std::vector<std::thread> threads;
    void invoke_handler(std::string_view, std::string args, app::ReplyFn reply) override {
      threads.emplace_back([args = std::move(args), reply] {
        const std::size_t n = std::stoul(args);
        reply({true, n % 3 == 0 ? long_reply(kAnswerPieceBytes + n * 1000) : std::to_string(n)});
      });
    }
  } dispatcher;
  MainLoop main;
  IpcBridge bridge(dispatcher, {}, OriginPolicy({"pellucor://localhost"}), main.poster());
  constexpr std::size_t kCalls = 24;
  // Per call: the texts answered and not yet looked at, what was joined, whether it is whole.
  std::vector<std::vector<std::string>> inbox(kCalls);
  std::vector<std::string> joined(kCalls);
  std::vector<bool> whole(kCalls, false);
  auto answer_to = [&inbox](std::size_t i) { return [&inbox, i](std::string e) { inbox[i].push_back(std::move(e)); }; };
  for (std::size_t i = 0; i < kCalls; ++i)
    bridge.handle(kAppPage, call_message("sized", std::to_string(i)), answer_to(i));
  // Each round drains the queue and asks for the next piece of every unfinished answer: first
  // while the workers still answer, then, once they are done, until every answer is whole.
  auto round = [&] {
    main.drain();
    for (std::size_t i = 0; i < kCalls; ++i) {
      for (const std::string& text : std::exchange(inbox[i], {})) {
        if (text.starts_with('\x01')) {
          const std::size_t end = text.find('\x01', 1);
          joined[i] += text.substr(end + 1);
          bridge.handle(kAppPage, next_piece_message(text.substr(1, end - 1)), answer_to(i));
        } else {
          joined[i] += text.starts_with('\x02') ? text.substr(1) : text;
          whole[i] = true;
        }
      }
    }
  };
  for (int i = 0; i < 50; ++i) {
    round();
    std::this_thread::yield();
  }
  for (auto& t : dispatcher.threads) t.join();
  for (int i = 0; i < 10 && std::count(whole.begin(), whole.end(), true) < static_cast<long>(kCalls); ++i) round();
  for (std::size_t i = 0; i < kCalls; ++i) {
    const app::Reply expected{true, i % 3 == 0 ? long_reply(kAnswerPieceBytes + i * 1000) : std::to_string(i)};
    EXPECT_TRUE(whole[i]) << i;
    EXPECT_TRUE(joined[i] == reply_envelope(expected)) << i << ": " << joined[i].size() << " bytes joined";
  }
}

// Pieced argument texts, long and short answers from many worker threads and document changes
// while answers are still on their way: every message is answered exactly once; an answer of the
// current document joins to its own envelope, one of an earlier document is whole when short and
// "Answer no longer available" when long; nothing is left held once the last document is done.
TEST(Bridge, StressDocumentsChangingUnderWorkers) {
  class Sized final : public app::Dispatcher {
   public:
    std::mutex mutex;
    std::vector<std::thread> threads;
    void invoke_handler(std::string_view, std::string args, app::ReplyFn reply) override {
      std::lock_guard lock(mutex);
      threads.emplace_back([args = std::move(args), reply] {
        // The argument text is the call's number followed by padding.
        const std::size_t n = std::stoul(args.substr(0, args.find(' ')));
        reply({true, n % 2 == 0 ? long_reply(kAnswerPieceBytes + n * 100) : std::to_string(n)});
      });
    }
    void join() {
      std::vector<std::thread> done;
      {
        std::lock_guard lock(mutex);
        done.swap(threads);
      }
      for (auto& t : done) t.join();
    }
  } dispatcher;
  MainLoop main;
  IpcBridge bridge(dispatcher, {}, OriginPolicy({"pellucor://localhost"}), main.poster());
  const std::string gone = reply_envelope({false, std::string(kAnswerGone)});

  constexpr std::size_t kDocuments = 4, kCallsPerDocument = 16;
  struct Call {
    std::size_t document = 0;
    std::vector<std::string> inbox;  // answered, not yet looked at
    std::string joined;              // the envelope as far as it came
    bool gone = false;               // ended by "Answer no longer available"
    bool cut_off = false;            // a piece came once its document was gone, and no more was asked
    bool whole = false;              // ended
  };
  std::vector<Call> calls(kDocuments * kCallsPerDocument);
  auto answer_to = [&calls](std::size_t i) {
    return [&calls, i](std::string text) { calls[i].inbox.push_back(std::move(text)); };
  };
  // Looks at what arrived: asks for the next piece of a current answer, and ends the others.
  auto round = [&](std::size_t document) {
    main.drain();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      Call& call = calls[i];
      for (std::string& text : std::exchange(call.inbox, {})) {
        ASSERT_FALSE(call.whole) << i << " answered after its end";
        if (text.starts_with('\x01')) {
          const std::size_t end = text.find('\x01', 1);
          call.joined += text.substr(end + 1);
          if (call.document == document) {
            bridge.handle(kAppPage, next_piece_message(text.substr(1, end - 1)), answer_to(i));
          } else {
            call.whole = call.cut_off = true;
          }
        } else if (text == gone) {
          call.whole = call.gone = true;
        } else {
          call.joined += text.starts_with('\x02') ? text.substr(1) : text;
          call.whole = true;
        }
      }
    }
  };

  for (std::size_t document = 0; document < kDocuments; ++document) {
    if (document > 0) bridge.document_changed();
    for (std::size_t k = 0; k < kCallsPerDocument; ++k) {
      const std::size_t i = document * kCallsPerDocument + k;
      calls[i].document = document;
      const std::string args = std::to_string(i) + " " + std::string(30, 'x');
      if (k % 4 != 0) {
        bridge.handle(kAppPage, call_message("sized", args), answer_to(i));
        continue;
      }
      // In three pieces: a first piece, a later one, the call.
      std::vector<std::string> answers;
      PostedMessage first;
      first.cmd = PostedField::string("sized");
      first.piece = PostedField::string(args.substr(0, 10));
      first.total = PostedField::count(static_cast<double>(args.size()));
      bridge.handle(kAppPage, std::move(first), [&answers](std::string t) { answers.push_back(std::move(t)); });
      main.drain();
      ASSERT_EQ(answers.size(), 1u);
      const std::string id = nlohmann::json::parse(answers.front())["value"];
      PostedMessage later;
      later.cmd = PostedField::string("sized");
      later.piece = PostedField::string(args.substr(10, 10));
      later.call = PostedField::string(id);
      later.index = PostedField::count(1);
      bridge.handle(kAppPage, std::move(later), [&answers](std::string t) { answers.push_back(std::move(t)); });
      PostedMessage last = call_message("sized", args.substr(20));
      last.call = PostedField::string(id);
      last.index = PostedField::count(2);
      bridge.handle(kAppPage, std::move(last), answer_to(i));
      main.drain();
      ASSERT_EQ(answers.size(), 2u);
      EXPECT_EQ(answers.back(), R"({"ok":true,"value":null})");
    }
    // Some answers arrive before the document changes, some after.
    for (int r = 0; r < 5; ++r) {
      round(document);
      std::this_thread::yield();
    }
  }
  dispatcher.join();
  for (int r = 0; r < 40; ++r) round(kDocuments - 1);

  for (std::size_t i = 0; i < calls.size(); ++i) {
    const Call& call = calls[i];
    ASSERT_TRUE(call.whole) << i;
    const std::string envelope =
        reply_envelope(app::Reply{true, i % 2 == 0 ? long_reply(kAnswerPieceBytes + i * 100) : std::to_string(i)});
    if (call.document == kDocuments - 1 || i % 2 != 0) {
      EXPECT_FALSE(call.gone || call.cut_off) << i;
      EXPECT_TRUE(call.joined == envelope) << i << ": " << call.joined.size() << " bytes joined";
    } else if (call.gone || call.cut_off) {
      // The page that asked was gone before all of it was collected: what came is the envelope's start.
      EXPECT_TRUE(envelope.starts_with(call.joined)) << i;
    } else {
      EXPECT_TRUE(call.joined == envelope) << i << ": " << call.joined.size() << " bytes joined";
    }
  }
  EXPECT_EQ(bridge.protocol().texts(), 0u);
  EXPECT_EQ(bridge.protocol().answers(), 0u);
  bridge.document_changed();
  EXPECT_EQ(bridge.protocol().answers() + bridge.protocol().answer_bytes(), 0u);
}

TEST(OriginPolicy, MatchesWholeOrigins) {
  const OriginPolicy policy({"pellucor://localhost", "http://localhost:1420"});
  for (const char* uri : {"pellucor://localhost", "pellucor://localhost/", "pellucor://localhost/review",
                          "pellucor://localhost?x", "pellucor://localhost#top", "http://localhost:1420/"}) {
    EXPECT_TRUE(policy.is_app_uri(uri)) << uri;
  }
  for (const char* uri :
       {"pellucor://localhost.evil/", "pellucor://localhost:1/", "PELLUCOR://localhost/", "http://localhost:14200/",
        "https://localhost:1420/", "pellucor://other/", "about:blank", ""}) {
    EXPECT_FALSE(policy.is_app_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace pellucor::shell
