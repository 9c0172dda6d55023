// IpcBridge: moves calls between the page and the program. The webview backend hands over each
// message the page posted (its fields, shell/bridge_protocol.h) with the URI of the page that sent
// it and a one-shot answer function, and says when the view's document changes. Every message is
// answered exactly once with one text, as the protocol says.
// Routing: a page off the app origins is refused ("Command refused: untrusted page") and reaches
// nothing; pieces and next-piece requests are the protocol's own; a call's facility name
// ("dialog.save", "fs.write_file") goes to its facility; every other name goes to the dispatcher,
// which answers unknown names itself ("Unknown command: {name}"). An exception escaping a route
// is answered "Internal error in {command}: {what}".
// Argument texts and replies are never logged or inspected here.
//
// Threads: `handle` and `document_changed` run on the main thread. Answers may come from any
// thread (worker replies, the blocking pool); each is posted to the main thread through
// `post_to_main` before the answer function runs, so the backend touches the webview only there.
// A second answer to one call is dropped. The protocol's state lives on the main thread only.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"
#include "shell/bridge_protocol.h"

namespace pellucor::shell {

// Runs on the main thread, at most once per message, with the answer text.
using AnswerFn = std::function<void(std::string answer)>;
// Thread-safe: queues the function for the main thread (in order).
using PostFn = std::function<void(std::function<void()>)>;
using Facility = app::Facility;
using FacilityTable = std::map<std::string, Facility, std::less<>>;

// The origins whose pages may call commands and be navigated to ("pellucor://localhost", and
// "http://localhost:1420" in dev-server builds).
class OriginPolicy {
 public:
  explicit OriginPolicy(std::vector<std::string> origins) : origins_(std::move(origins)) {}
  // True when `uri` is one of the origins followed by nothing, "/", "?" or "#". Comparison is
  // exact: "pellucor://localhost.evil/" and "PELLUCOR://localhost/" are not on the origin.
  bool is_app_uri(std::string_view uri) const;
  const std::vector<std::string>& origins() const { return origins_; }

 private:
  std::vector<std::string> origins_;
};

class IpcBridge {
 public:
  IpcBridge(app::Dispatcher& dispatcher, FacilityTable facilities, OriginPolicy origins, PostFn post_to_main,
            std::shared_ptr<BridgeProtocol> protocol = std::make_shared<BridgeProtocol>());
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  // A message posted by the page shown at `page_uri`.
  void handle(std::string_view page_uri, PostedMessage message, AnswerFn answer);
  // The view shows another document: what the one before left unfinished is dropped.
  void document_changed() { protocol_->document_changed(); }

  const OriginPolicy& origins() const { return origins_; }
  const BridgeProtocol& protocol() const { return *protocol_; }

 private:
  void run(RunCall call, AnswerFn answer, std::shared_ptr<std::atomic<bool>> answered);

  app::Dispatcher& dispatcher_;
  FacilityTable facilities_;
  OriginPolicy origins_;
  PostFn post_to_main_;
  std::shared_ptr<BridgeProtocol> protocol_;  // shared with answers still on their way
};

}  // namespace pellucor::shell
