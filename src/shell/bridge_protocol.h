// The protocol between the script injected into the page (bridge.js) and the program, described
// here once: message shapes, answers, markers, ids, limits and texts. bridge.js and every webview
// backend follow it. BridgeProtocol reads each posted message and keeps what is unfinished (long
// argument texts still arriving, long answers still being collected); it names no platform type
// and runs nothing (IpcBridge checks the page's origin and routes the calls).
//
// A backend reads the fields named in kPostedFields from the posted object into a PostedMessage:
// a string, boolean or number as it is, anything else (or nothing) as its kind alone. A string
// that does not convert to UTF-8 whole (a lone surrogate) is marked so, with U+FFFD in place of
// each unit that did not convert. The backend also says when the view's document changes (a load
// committed: reload or navigation; the web process gone), before it hands over any message of the
// new document.
//
// Messages (fields a shape does not name are ignored):
//   call          {cmd, args, discardValue?}   args: the JSON text of the argument object;
//                                              discardValue: true answers a success with null
//   first piece   {cmd, piece, total}          the first piece of a long argument text; total:
//                                              the whole text's length in UTF-16 units
//   later piece   {cmd, piece, call, index}    call: the id the first piece was answered with;
//                                              index: 1, 2, ... in the order of the pieces
//   last piece    {cmd, args, call, index, discardValue?}   the call itself, args its last piece
//   next piece    {cmd: "\x01next", args: id}  the next piece of a long answer
// cmd, args, piece and call are strings, index and total whole numbers. A text in pieces is
// joined only from its own pieces, in order, for the command that announced it, to exactly its
// announced length; the call then runs with the whole text. bridge.js sends a text longer than
// 256 Ki units in pieces of that many (never between the halves of a surrogate pair), each once
// the one before it is answered; the program takes pieces of any length.
//
// Answers: every message gets exactly one text, the envelope
//   {"ok":true,"value":<reply JSON>}  or  {"ok":false,"error":"<plain text>"}
// A first piece is answered with the text's id as the value, a later piece with null. An envelope
// longer than kAnswerPieceBytes goes in pieces cut at UTF-8 character boundaries:
//   "\x01{id}\x01{piece}"   more follow; the page asks for the next with a next-piece message
//   "\x02{piece}"           the last, after which the answer is forgotten
// Joined in order, the pieces are the envelope byte for byte (an envelope never starts with \x01
// or \x02). Ids of texts and answers are random UUIDs the program makes, so no call's id can be
// guessed from another's, and each belongs to the document that started it.
//
// Documents: everything unfinished belongs to the document it came from. document_changed()
// drops it all; a message of one document never reaches another's text or answer. An answer
// arriving after its document is gone is handed over as it is when short, and otherwise as
// "Answer no longer available", nothing kept.
//
// Limits, in bytes; a count of calls is never limited. Unfinished argument texts: a text counts
// as the larger of its announced length (never more than its UTF-8 bytes) and the bytes arrived;
// a first piece is refused when its announced length does not fit beside the texts held (at most
// kHeldArgumentBytes). A text once started is never dropped for another's sake; since its UTF-8
// may be longer than its announced length, the bytes held stay within the limit for ASCII text and
// within three times it at worst. Answers being collected: a long answer that would take the bytes
// kept above kHeldAnswerBytes is refused; those already kept stay. Buffers grow with what
// arrives; nothing is reserved from an announced length.
//
// Refusals, each answered as an envelope with ok false (a page off the app origins is answered
// "Command refused: untrusted page" by IpcBridge before any of this):
//   "Invalid command message"          a message of no shape above; a piece beyond its text's
//                                      announced length, or a last piece short of it
//   "Arguments no longer available"    a later or last piece whose text this document does not
//                                      hold: never started, already used or dropped, another
//                                      document's, announced for another command, or out of order
//   "Answer no longer available"       a next piece of an answer this document does not hold
//   "Unknown command: {cmd}"           a cmd that did not convert whole (shown with U+FFFD);
//                                      nothing runs
//   "Invalid arguments for command {cmd}: lone surrogate in the argument text"
//                                      args or piece did not convert whole
//   argument_limit_text, answer_limit_text (below)
// A refused piece ends its text (bridge.js then sends no more of it and rejects the call).
//
// Threads: not thread-safe; the program uses it on the main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "app/dispatcher.h"

namespace pellucor::shell {

inline constexpr std::string_view kUntrustedPage = "Command refused: untrusted page";
inline constexpr std::string_view kInvalidMessage = "Invalid command message";
inline constexpr std::string_view kAnswerGone = "Answer no longer available";
inline constexpr std::string_view kArgumentsGone = "Arguments no longer available";
inline constexpr std::string_view kLoneSurrogate = "lone surrogate in the argument text";
inline constexpr std::string_view kNextPieceCommand = "\x01next";

inline constexpr std::size_t kAnswerPieceBytes = std::size_t{1} << 20;
// 1 GiB each, the same cap a model download has: the largest texts the page sends (the export's
// base64, a whole mailbox's records) fit with room, and a page that starts texts or leaves answers
// uncollected cannot make the program hold more.
inline constexpr std::size_t kHeldArgumentBytes = std::size_t{1} << 30;
inline constexpr std::size_t kHeldAnswerBytes = std::size_t{1} << 30;

// "Arguments for {command} not accepted: unfinished argument texts may hold at most {limit} bytes"
std::string argument_limit_text(std::string_view command, std::size_t limit);
// "Answer of {command} not delivered: answers waiting to be collected may hold at most {limit} bytes"
std::string answer_limit_text(std::string_view command, std::size_t limit);

// The envelope of one answer. The second form builds a value's envelope in the reply's own
// buffer, moving the value text instead of copying it (a multi-megabyte reply is then held once).
std::string reply_envelope(const app::Reply& reply);
std::string reply_envelope(app::Reply&& reply);

// One field of a posted message as the backend found it.
struct PostedField {
  enum class Kind { Absent, String, Boolean, Number, Other };
  Kind kind = Kind::Absent;
  std::string text;      // String: as UTF-8
  bool is_whole = true;  // String: false when a lone surrogate did not convert (U+FFFD in `text`)
  bool boolean = false;  // Boolean
  double number = 0;     // Number

  static PostedField string(std::string text, bool is_whole = true) {
    return {Kind::String, std::move(text), is_whole, false, 0};
  }
  static PostedField truth(bool value) { return {Kind::Boolean, {}, true, value, 0}; }
  static PostedField count(double value) { return {Kind::Number, {}, true, false, value}; }
  static PostedField other() { return {Kind::Other, {}, true, false, 0}; }
};

struct PostedMessage {
  PostedField cmd, args, piece, call, index, total, discard_value;
};

// The fields a backend reads, by their names in the posted object.
inline constexpr std::array<std::pair<const char*, PostedField PostedMessage::*>, 7> kPostedFields = {{
    {"cmd", &PostedMessage::cmd},
    {"args", &PostedMessage::args},
    {"piece", &PostedMessage::piece},
    {"call", &PostedMessage::call},
    {"index", &PostedMessage::index},
    {"total", &PostedMessage::total},
    {"discardValue", &PostedMessage::discard_value},
}};

// The call and next-piece messages as bridge.js posts them, for callers standing in for the page
// (tests, benchmarks).
PostedMessage call_message(std::string cmd, std::string args);
PostedMessage next_piece_message(std::string id);

// What a message asks for: a command to run with its whole argument text, or a text to answer
// with at once (an envelope, or a piece of a long answer).
struct RunCall {
  std::string cmd;
  std::string args;
  bool discard_value = false;
};
struct AnswerNow {
  std::string text;
};
using Step = std::variant<RunCall, AnswerNow>;

class BridgeProtocol {
 public:
  explicit BridgeProtocol(std::size_t argument_limit = kHeldArgumentBytes, std::size_t answer_limit = kHeldAnswerBytes);
  ~BridgeProtocol();
  BridgeProtocol(const BridgeProtocol&) = delete;
  BridgeProtocol& operator=(const BridgeProtocol&) = delete;

  // The document shown now; a new one begins with document_changed(), which drops every
  // unfinished text and answer.
  std::uint64_t document() const { return document_; }
  void document_changed();

  // One message of the current document.
  Step take(PostedMessage message);

  // The text that answers a call of `command` made by `document` with `envelope`: the envelope,
  // or its first piece with the rest kept, or a refusal (see above). Never throws.
  std::string answer(std::uint64_t document, std::string_view command, std::string envelope);

  // What is held now: unfinished texts and their bytes as counted for the limit, answers kept
  // and their bytes.
  std::size_t texts() const;
  std::size_t text_bytes() const;
  std::size_t answers() const;
  std::size_t answer_bytes() const;

 private:
  class Texts;
  class Answers;

  Step take_first_piece(PostedMessage& message);
  // A later piece (appended) or, when `last`, the last one (the call runs with the whole text) of
  // the text message.call names; `piece` is its text field.
  Step take_later_piece(PostedMessage& message, const PostedField& piece, bool last);

  std::uint64_t document_ = 0;
  std::unique_ptr<Texts> texts_;
  std::unique_ptr<Answers> answers_;
};

}  // namespace pellucor::shell
