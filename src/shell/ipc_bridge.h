// IpcBridge: moves calls between the page and the program. The page's injected script (bridge.js)
// posts {cmd, args} with `args` already JSON text; the webview backend hands each message here
// with the URI of the page that sent it and a one-shot answer function. Every call is answered
// exactly once with one envelope text that the injected `invoke` parses:
//   {"ok":true,"value":<reply JSON>}      -> the promise resolves with the value
//   {"ok":false,"error":"<plain text>"}   -> the promise rejects with the string
// Routing: a page off the app origins is refused ("Command refused: untrusted page") and reaches
// nothing; a facility name ("dialog.save", "fs.write_file") goes to its facility; every other name
// goes to the dispatcher, which answers unknown names itself ("Unknown command: {name}").
// Argument texts and replies are never logged or inspected here.
//
// Long answers travel in pieces, since WebKit holds several copies of an answer text at once on
// its way to the page: an envelope above kAnswerPieceBytes is kept by the bridge and handed out
// a piece at a time, each cut at a UTF-8 character boundary:
//   "\x01{id}\x01{piece}"   more follow; the page asks for the next one with the command
//                           kNextPieceCommand and the id as its argument text
//   "\x02{piece}"           the last piece, after which the bridge forgets the answer
// Joined in order, the pieces are the envelope byte for byte. An envelope never starts with
// \x01 or \x02 (it is JSON, whose control characters are escaped). A piece asked for by an
// unknown id, or after the answer was dropped (at most kKeptAnswers are kept, the oldest goes
// first), is answered with the envelope rejecting with kAnswerGone. A value the page discards
// (PageMessage::discard_value) is answered null, so it is never pieced.
// Long argument texts travel in pieces too, so that the main thread takes one piece at a time
// between input and frames and the text is held once: the page posts each piece but the last as
// the message {piece, call, total} (PageMessage::is_piece; `call` an id unique to the page's
// document, `total` the whole text's length in UTF-16 units, so that its buffer is reserved
// once), waiting for each to be answered null, then the call itself with the same `call` id and
// the last piece as `args`. The call is routed with the joined text. A call whose earlier pieces
// are unknown (at most kPendingArguments texts are kept unfinished, the oldest goes first) is
// rejected with kArgumentsGone; pieces from an untrusted page are refused like any call.
//
// Threads: `handle` runs on the main thread. Answers may come from any thread (worker replies,
// the blocking pool); each is posted to the main thread through `post_to_main` before the answer
// function runs, so the backend touches the webview only there. A second answer to one call is
// dropped. Kept answers and unfinished argument texts live on the main thread only.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/dispatcher.h"

namespace pellucor::shell {

// One message as the page posted it.
struct PageMessage {
  std::string page_uri;  // the view's URI when the message arrived
  std::string cmd;
  std::string args;  // JSON text of the argument object
  // The page ignores the value: a success is answered with null, so a reply of megabytes is
  // neither copied to the main thread nor handed to the page. Failures keep their text.
  bool discard_value = false;
  // The id a pieced argument text goes by (empty when it came whole), and whether this message
  // is one of its pieces (its text in `args`) rather than the call; for a piece, the whole
  // text's length in UTF-16 units as the page counted it.
  std::string call;
  bool is_piece = false;
  std::size_t total = 0;
};

// Runs on the main thread, at most once per call, with the envelope text.
using AnswerFn = std::function<void(std::string envelope)>;
// Thread-safe: queues the function for the main thread (in order).
using PostFn = std::function<void(std::function<void()>)>;
using Facility = app::Facility;
using FacilityTable = std::map<std::string, Facility, std::less<>>;

inline constexpr std::string_view kUntrustedPage = "Command refused: untrusted page";
inline constexpr std::size_t kAnswerPieceBytes = std::size_t{1} << 20;
inline constexpr std::size_t kKeptAnswers = 8;
inline constexpr std::string_view kNextPieceCommand = "\x01next";
inline constexpr std::string_view kAnswerGone = "Answer no longer available";
inline constexpr std::size_t kPendingArguments = 8;
inline constexpr std::string_view kArgumentsGone = "Arguments no longer available";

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

// The envelope for one answer (see above). The second form builds a value's envelope in the
// reply's own buffer, moving the value text instead of copying it (a multi-megabyte reply is
// then held once).
std::string reply_envelope(const app::Reply& reply);
std::string reply_envelope(app::Reply&& reply);

class AnswerPieces;
class ArgumentPieces;

class IpcBridge {
 public:
  IpcBridge(app::Dispatcher& dispatcher, FacilityTable facilities, OriginPolicy origins, PostFn post_to_main);
  ~IpcBridge();
  IpcBridge(const IpcBridge&) = delete;
  IpcBridge& operator=(const IpcBridge&) = delete;

  void handle(PageMessage message, AnswerFn answer);
  const OriginPolicy& origins() const { return origins_; }

 private:
  app::Dispatcher& dispatcher_;
  FacilityTable facilities_;
  OriginPolicy origins_;
  PostFn post_to_main_;
  std::shared_ptr<AnswerPieces> pieces_;       // shared with answers still on their way
  std::unique_ptr<ArgumentPieces> arguments_;  // main thread only
};

}  // namespace pellucor::shell
