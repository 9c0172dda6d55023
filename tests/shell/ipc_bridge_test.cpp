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

  void dispatch(std::string_view name, std::string args_json, app::ReplyFn reply) override {
    calls.emplace_back(std::string(name), args_json);
    if (auto found = sync.find(std::string(name)); found != sync.end()) return reply(found->second);
    if (auto found = async.find(std::string(name)); found != async.end()) {
      threads.emplace_back([reply, answer = found->second] { reply(answer); });
      return;
    }
    reply({false, "Unknown command: " + std::string(name)});
  }
};

// The main thread's queue as the backend keeps it: functions run only when the test drains it.
struct MainQueue {
  std::mutex mutex;
  std::deque<std::function<void()>> pending;
  PostFn poster() {
    return [this](std::function<void()> fn) {
      std::lock_guard lock(mutex);
      pending.push_back(std::move(fn));
    };
  }
  void drain() {
    std::deque<std::function<void()>> batch;
    {
      std::lock_guard lock(mutex);
      batch.swap(pending);
    }
    for (auto& fn : batch) fn();
  }
};

constexpr const char* kAppPage = "pellucor://localhost/index.html";

struct Harness {
  ScriptedDispatcher dispatcher;
  MainQueue main;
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
  std::vector<std::string> call(std::string cmd, std::string args = "{}", std::string page = kAppPage) {
    std::vector<std::string> answers;
    bridge->handle({std::move(page), std::move(cmd), std::move(args)},
                   [&answers](std::string envelope) { answers.push_back(std::move(envelope)); });
    for (auto& t : dispatcher.threads) t.join();
    dispatcher.threads.clear();
    main.drain();
    return answers;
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
  MainQueue main;
  FacilityTable facilities;
  facilities["twice"] = [](std::string, app::ReplyFn reply) {
    reply({true, "1"});
    reply({true, "2"});
  };
  IpcBridge bridge(dispatcher, std::move(facilities), OriginPolicy({"pellucor://localhost"}), main.poster());
  std::vector<std::string> answers;
  bridge.handle({kAppPage, "twice", "{}"}, [&](std::string e) { answers.push_back(e); });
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
  const std::vector<std::string> texts = {
      "</script><script>alert(1)</script>", "\"); alert(1); //", "line\nbreak\ttab\\", "\u2028\u2029 separators",
      std::string("nul\0inside", 10), "caf\xC3\xA9 \xF0\x9F\x93\xA7"};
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
    void dispatch(std::string_view name, std::string args, app::ReplyFn reply) override {
      threads.emplace_back([name = std::string(name), args = std::move(args), reply] {
        reply({true, args});
        reply({false, "second answer for " + name});
      });
    }
  } dispatcher;
  MainQueue main;
  IpcBridge bridge(dispatcher, {}, OriginPolicy({"pellucor://localhost"}), main.poster());
  constexpr int kCalls = 400;
  std::vector<int> answers(kCalls, 0);
  std::vector<std::string> envelopes(kCalls);
  for (int i = 0; i < kCalls; ++i) {
    bridge.handle({kAppPage, "echo", std::to_string(i)}, [&answers, &envelopes, i](std::string e) {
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
    const auto next = h.call(std::string(kNextPieceCommand), text.substr(1, end - 1));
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
                                                                : piece.starts_with('\x02')   ? 1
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
  EXPECT_EQ(h.call(std::string(kNextPieceCommand), id, "https://example.com/"),
            std::vector<std::string>{R"({"ok":false,"error":"Command refused: untrusted page"})"});
  EXPECT_EQ(h.call(std::string(kNextPieceCommand), id + "0"), std::vector<std::string>{gone});
  EXPECT_EQ(join_pieces(h, first), reply_envelope({true, long_reply(2 * kAnswerPieceBytes)}));
  EXPECT_EQ(h.call(std::string(kNextPieceCommand), id), std::vector<std::string>{gone}) << "answered twice";
  EXPECT_TRUE(h.dispatcher.calls.size() == 1) << "a piece request reached the dispatcher";
}

// Answers a page never collects are bounded: beyond kKeptAnswers the oldest goes.
TEST(Bridge, KeepsOnlyTheNewestUncollectedAnswers) {
  Harness h;
  const app::Reply reply{true, long_reply(kAnswerPieceBytes + 100)};
  h.dispatcher.async["long"] = reply;
  std::vector<std::string> firsts;
  for (std::size_t i = 0; i <= kKeptAnswers; ++i) firsts.push_back(h.call("long").front());
  EXPECT_EQ(join_pieces(h, firsts.front()), reply_envelope({false, std::string(kAnswerGone)}));
  for (std::size_t i = 1; i < firsts.size(); ++i) EXPECT_EQ(join_pieces(h, firsts[i]), reply_envelope(reply)) << i;
}

// Posts `args` as the bridge script does for a long text: all pieces but the last, then the call.
std::vector<std::string> call_in_pieces(Harness& h, const std::string& cmd, const std::string& id,
                                        const std::vector<std::string>& pieces, std::string page = kAppPage) {
  std::size_t total = 0;
  for (const std::string& piece : pieces) total += piece.size();
  for (std::size_t i = 0; i + 1 < pieces.size(); ++i) {
    const auto answer = h.call(std::string(kArgumentPieceCommand), id + '\x01' + std::to_string(total) + '\x01' + pieces[i], page);
    if (answer != std::vector<std::string>{R"({"ok":true,"value":null})"}) return answer;
  }
  return h.call(cmd, '\x01' + id + '\x01' + pieces.back(), page);
}

TEST(Bridge, LongArgumentsArriveJoined) {
  Harness h;
  const std::vector<std::string> pieces = {R"({"emails":[{"body":"caf)", "\xC3\xA9 \\\"x\"}", "]", R"(, "extra": 1})"};
  const std::string whole = pieces[0] + pieces[1] + pieces[2] + pieces[3];
  EXPECT_EQ(call_in_pieces(h, "set_raw_emails", "7", pieces), std::vector<std::string>{R"({"ok":true,"value":2})"});
  EXPECT_EQ(call_in_pieces(h, "dialog.save", "8", {"{", "}"}),
            std::vector<std::string>{R"({"ok":true,"value":"/tmp/out.zip"})"});
  ASSERT_EQ(h.dispatcher.calls.size(), 1u);
  EXPECT_EQ(h.dispatcher.calls[0], std::make_pair(std::string("set_raw_emails"), whole));
  EXPECT_EQ(h.facility_calls, std::vector<std::string>{"{}"});

  // Each text is used once; pieces from a foreign page are neither kept nor answered as taken.
  const std::string gone = R"({"ok":false,"error":"Arguments no longer available"})";
  EXPECT_EQ(h.call("set_raw_emails", "\x01" "7\x01]}"), std::vector<std::string>{gone});
  EXPECT_EQ(call_in_pieces(h, "set_raw_emails", "9", {"{", "}"}, "https://example.com/"),
            std::vector<std::string>{R"({"ok":false,"error":"Command refused: untrusted page"})"});
  EXPECT_EQ(h.call("set_raw_emails", "\x01" "9\x01}"), std::vector<std::string>{gone});
  EXPECT_EQ(h.call(std::string(kArgumentPieceCommand), "no separators"), std::vector<std::string>{gone});
  EXPECT_EQ(h.dispatcher.calls.size(), 1u);
}

// Texts a page never finishes are bounded: beyond kKeptAnswers the oldest goes.
TEST(Bridge, KeepsOnlyTheNewestUnfinishedArguments) {
  Harness h;
  for (std::size_t i = 0; i <= kKeptAnswers; ++i) {
    h.call(std::string(kArgumentPieceCommand), std::to_string(i) + "\x01" "2\x01{");
  }
  EXPECT_EQ(h.call("set_raw_emails", "\x01" "0\x01}"),
            std::vector<std::string>{R"({"ok":false,"error":"Arguments no longer available"})"});
  for (std::size_t i = 1; i <= kKeptAnswers; ++i) {
    EXPECT_EQ(h.call("set_raw_emails", "\x01" + std::to_string(i) + "\x01}"),
              std::vector<std::string>{R"({"ok":true,"value":2})"}) << i;
  }
}

// Long and short answers from many worker threads while the main thread drains and collects
// pieces: every call's joined envelope is its own.
TEST(Bridge, StressLongAnswersFromManyWorkers) {
  class Sized final : public app::Dispatcher {
   public:
    std::vector<std::thread> threads;
    void dispatch(std::string_view, std::string args, app::ReplyFn reply) override {
      threads.emplace_back([args = std::move(args), reply] {
        const std::size_t n = std::stoul(args);
        reply({true, n % 3 == 0 ? long_reply(kAnswerPieceBytes + n * 1000) : std::to_string(n)});
      });
    }
  } dispatcher;
  MainQueue main;
  IpcBridge bridge(dispatcher, {}, OriginPolicy({"pellucor://localhost"}), main.poster());
  constexpr std::size_t kCalls = 24;
  // Per call: the texts answered and not yet looked at, what was joined, whether it is whole.
  std::vector<std::vector<std::string>> inbox(kCalls);
  std::vector<std::string> joined(kCalls);
  std::vector<bool> whole(kCalls, false);
  auto answer_to = [&inbox](std::size_t i) { return [&inbox, i](std::string e) { inbox[i].push_back(std::move(e)); }; };
  for (std::size_t i = 0; i < kCalls; ++i) bridge.handle({kAppPage, "sized", std::to_string(i)}, answer_to(i));
  // Each round drains the queue and asks for the next piece of every unfinished answer: first
  // while the workers still answer, then, once they are done, until every answer is whole.
  auto round = [&] {
    main.drain();
    for (std::size_t i = 0; i < kCalls; ++i) {
      for (const std::string& text : std::exchange(inbox[i], {})) {
        if (text.starts_with('\x01')) {
          const std::size_t end = text.find('\x01', 1);
          joined[i] += text.substr(end + 1);
          bridge.handle({kAppPage, std::string(kNextPieceCommand), text.substr(1, end - 1)}, answer_to(i));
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

TEST(OriginPolicy, MatchesWholeOrigins) {
  const OriginPolicy policy({"pellucor://localhost", "http://localhost:1420"});
  for (const char* uri : {"pellucor://localhost", "pellucor://localhost/", "pellucor://localhost/review",
                          "pellucor://localhost?x", "pellucor://localhost#top", "http://localhost:1420/"}) {
    EXPECT_TRUE(policy.is_app_uri(uri)) << uri;
  }
  for (const char* uri : {"pellucor://localhost.evil/", "pellucor://localhost:1/", "PELLUCOR://localhost/",
                          "http://localhost:14200/", "https://localhost:1420/", "pellucor://other/",
                          "about:blank", ""}) {
    EXPECT_FALSE(policy.is_app_uri(uri)) << uri;
  }
}

}  // namespace
}  // namespace pellucor::shell
