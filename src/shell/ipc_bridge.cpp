/*
 * Checks that a message comes from an app page, hands it to the shared BridgeProtocol, then either
 * answers at once or runs the command through the facility table or the dispatcher. Every answer
 * is posted to the main thread through post_to_main_. A long answer passes through
 * protocol->answer there, tagged with the document that was current when the call began. A shared
 * atomic flag lets the protocol, the reply callback or an exception handler answer each message at
 * most once.
 */
#include "shell/ipc_bridge.h"

#include <atomic>
#include <exception>
#include <utility>

namespace pellucor::shell {

bool OriginPolicy::is_app_uri(std::string_view uri) const {
  for (const std::string& origin : origins_) {
    if (!uri.starts_with(origin)) continue;
    const std::string_view rest = uri.substr(origin.size());
    if (rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#') return true;
  }
  return false;
}

IpcBridge::IpcBridge(app::Dispatcher& dispatcher, FacilityTable facilities, OriginPolicy origins, PostFn post_to_main,
                     std::shared_ptr<BridgeProtocol> protocol)
    : dispatcher_(dispatcher),
      facilities_(std::move(facilities)),
      origins_(std::move(origins)),
      post_to_main_(std::move(post_to_main)),
      protocol_(std::move(protocol)) {}

void IpcBridge::handle(std::string_view page_uri, PostedMessage message, AnswerFn answer) {
  const auto answer_now = [this, &answer](std::string text) {
    post_to_main_([answer = std::move(answer), text = std::move(text)] { answer(text); });
  };
  // Refused before the protocol sees the message, so such a page never starts or reaches a text or
  // answer.
  if (!origins_.is_app_uri(page_uri)) return answer_now(reply_envelope({false, std::string(kUntrustedPage)}));
  // The command a failure names: pieces carry it too.
  const std::string command = message.cmd.text;
  // Set once the message is answered; keeps a faulty second reply from answering twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  // No exception may unwind into the webview's callback; a failing message still gets its answer.
  try {
    Step step = protocol_->take(std::move(message));
    if (auto* now = std::get_if<AnswerNow>(&step)) {
      answered->store(true);
      return answer_now(std::move(now->text));
    }
    run(std::get<RunCall>(std::move(step)), answer, answered);
  } catch (const std::exception& e) {
    if (!answered->exchange(true)) answer_now(reply_envelope({false, app::internal_error(command, e.what())}));
  } catch (...) {
    if (!answered->exchange(true))
      answer_now(reply_envelope({false, app::internal_error(command, "unknown exception")}));
  }
}

// The document is captured when the call starts, so a reply arriving after document_changed() is
// delivered only if short, otherwise answered as gone.
void IpcBridge::run(RunCall call, AnswerFn answer, std::shared_ptr<std::atomic<bool>> answered) {
  // The answer travels to the main thread whichever thread produced it.
  app::ReplyFn reply = [post = post_to_main_, answer = std::move(answer), answered = std::move(answered),
                        protocol = protocol_, document = protocol_->document(), command = call.cmd,
                        discard = call.discard_value](app::Reply r) {
    if (answered->exchange(true)) return;
    // Only a success is emptied; an error keeps its text.
    if (discard && r.ok) r.text = "null";
    post([answer, protocol, document, command, envelope = reply_envelope(std::move(r))]() mutable {
      answer(protocol->answer(document, command, std::move(envelope)));
    });
  };
  // The facility table is searched first, so a facility shadows a dispatcher handler of the same
  // name.
  if (auto facility = facilities_.find(call.cmd); facility != facilities_.end()) {
    facility->second(std::move(call.args), std::move(reply));
  } else {
    dispatcher_.invoke_handler(call.cmd, std::move(call.args), std::move(reply));
  }
}

}  // namespace pellucor::shell
