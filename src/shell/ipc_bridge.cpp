#include "shell/ipc_bridge.h"

#include <atomic>
#include <memory>
#include <utility>

#include "core/json_writer.h"

namespace pellucor::shell {

bool OriginPolicy::is_app_uri(std::string_view uri) const {
  for (const std::string& origin : origins_) {
    if (!uri.starts_with(origin)) continue;
    const std::string_view rest = uri.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return true;
  }
  return false;
}

namespace {

// The value is JSON text made by the program's own writer; it is inserted as it is, and the page
// reads the whole envelope with JSON.parse, never as script.
constexpr std::string_view kValueOpen = R"({"ok":true,"value":)";

}  // namespace

std::string reply_envelope(const app::Reply& reply) {
  if (reply.ok) return reply_envelope(app::Reply{true, reply.text});
  std::string out = R"({"ok":false,"error":)";
  append_json_string(out, reply.text);
  out += '}';
  return out;
}

std::string reply_envelope(app::Reply&& reply) {
  if (!reply.ok) return reply_envelope(std::as_const(reply));
  std::string out = std::move(reply.text);
  if (out.empty()) out = "null";
  // The text grew by doubling while it was written, so the few bytes around it nearly always fit
  // in place; otherwise this is the one copy the plain form makes anyway.
  out.insert(0, kValueOpen);
  out += '}';
  return out;
}

IpcBridge::IpcBridge(app::Dispatcher& dispatcher, FacilityTable facilities, OriginPolicy origins,
                     PostFn post_to_main)
    : dispatcher_(dispatcher),
      facilities_(std::move(facilities)),
      origins_(std::move(origins)),
      post_to_main_(std::move(post_to_main)) {}

void IpcBridge::handle(PageMessage message, AnswerFn answer) {
  // The answer travels to the main thread whichever thread produced it; `answered` keeps a
  // faulty second reply from answering twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  app::ReplyFn reply = [post = post_to_main_, answer = std::move(answer), answered](app::Reply r) {
    if (answered->exchange(true)) return;
    post([answer, envelope = reply_envelope(std::move(r))]() mutable { answer(std::move(envelope)); });
  };

  if (!origins_.is_app_uri(message.page_uri)) {
    reply({false, std::string(kUntrustedPage)});
    return;
  }
  // No exception may unwind into the webview's callback; a failing route still answers.
  try {
    if (auto facility = facilities_.find(message.cmd); facility != facilities_.end()) {
      facility->second(std::move(message.args), reply);
    } else {
      dispatcher_.dispatch(message.cmd, std::move(message.args), reply);
    }
  } catch (const std::exception& e) {
    reply({false, "Internal error in " + message.cmd + ": " + e.what()});
  } catch (...) {
    reply({false, "Internal error in " + message.cmd + ": unknown exception"});
  }
}

}  // namespace pellucor::shell
