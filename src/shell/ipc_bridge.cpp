#include "shell/ipc_bridge.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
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

// The answers too long to hand over at once (see the header).
class AnswerPieces {
 public:
  // The text answering a call: the envelope itself, or its first piece with the rest kept.
  std::string first(std::string envelope) {
    if (envelope.size() <= kAnswerPieceBytes) return envelope;
    kept_.push_back(Kept{std::to_string(++last_id_), std::move(envelope), 0});
    std::string piece = cut(kept_.back());
    if (kept_.size() > kKeptAnswers) kept_.pop_front();
    return piece;
  }

  // The next piece of the answer kept as `id`.
  std::optional<std::string> next(std::string_view id) {
    const auto found = std::find_if(kept_.begin(), kept_.end(), [id](const Kept& k) { return k.id == id; });
    if (found == kept_.end()) return std::nullopt;
    std::string piece = cut(*found);
    if (found->offset == found->envelope.size()) kept_.erase(found);
    return piece;
  }

 private:
  struct Kept {
    std::string id;
    std::string envelope;
    std::size_t offset;  // where the next piece starts
  };

  static std::string cut(Kept& kept) {
    const std::string& text = kept.envelope;
    std::size_t end = std::min(text.size(), kept.offset + kAnswerPieceBytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::string_view piece = std::string_view(text).substr(kept.offset, end - kept.offset);
    kept.offset = end;
    // One allocation per piece: the marker and the piece are written into their final buffer.
    const bool last = end == text.size();
    std::string out;
    out.reserve(piece.size() + (last ? 1 : kept.id.size() + 2));
    if (last) {
      out += '\x02';
    } else {
      out += '\x01';
      out += kept.id;
      out += '\x01';
    }
    out += piece;
    return out;
  }

  std::deque<Kept> kept_;
  std::uint64_t last_id_ = 0;
};

// The long argument texts still arriving (see the header).
class ArgumentPieces {
 public:
  // Appends a piece to the text of `call`, starting it when it is new.
  void add(std::string_view call, std::size_t total_units, std::string_view piece) {
    auto found = find(call);
    if (found == kept_.end()) {
      // A UTF-16 unit takes at most three bytes of UTF-8. Pages never written stay unused, so
      // reserving the most the text can take keeps it in one buffer at no cost in memory. A
      // reservation that fails keeps nothing, and the page stops at the failed piece.
      std::string text;
      text.reserve(std::min(total_units, kMaxReservedUnits) * 3);
      if (kept_.size() == kPendingArguments) kept_.pop_front();
      kept_.push_back(Kept{std::string(call), std::move(text)});
      found = std::prev(kept_.end());
    }
    found->text.append(piece);
  }

  // The whole text of `call` ending in `last`, or nullopt when its pieces are unknown.
  std::optional<std::string> finish(std::string_view call, std::string_view last) {
    const auto found = find(call);
    if (found == kept_.end()) return std::nullopt;
    std::string text = std::move(found->text);
    kept_.erase(found);
    text.append(last);
    return text;
  }

 private:
  static constexpr std::size_t kMaxReservedUnits = std::size_t{1} << 31;

  struct Kept {
    std::string call;
    std::string text;
  };

  std::deque<Kept>::iterator find(std::string_view call) {
    return std::find_if(kept_.begin(), kept_.end(), [call](const Kept& k) { return k.call == call; });
  }

  std::deque<Kept> kept_;
};

IpcBridge::IpcBridge(app::Dispatcher& dispatcher, FacilityTable facilities, OriginPolicy origins, PostFn post_to_main)
    : dispatcher_(dispatcher),
      facilities_(std::move(facilities)),
      origins_(std::move(origins)),
      post_to_main_(std::move(post_to_main)),
      pieces_(std::make_shared<AnswerPieces>()),
      arguments_(std::make_unique<ArgumentPieces>()) {}

IpcBridge::~IpcBridge() = default;

void IpcBridge::handle(PageMessage message, AnswerFn answer) {
  // The answer travels to the main thread whichever thread produced it; `answered` keeps a
  // faulty second reply from answering twice.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  app::ReplyFn reply = [post = post_to_main_, answer, answered, pieces = pieces_,
                        discard = message.discard_value](app::Reply r) {
    if (answered->exchange(true)) return;
    if (discard && r.ok) r.text = "null";
    post([answer, pieces, envelope = reply_envelope(std::move(r))]() mutable {
      answer(pieces->first(std::move(envelope)));
    });
  };

  if (!origins_.is_app_uri(message.page_uri)) {
    reply({false, std::string(kUntrustedPage)});
    return;
  }
  // No exception may unwind into the webview's callback; a failing route still answers.
  try {
    if (message.cmd == kNextPieceCommand) {
      auto piece = pieces_->next(message.args);
      if (!piece) return reply({false, std::string(kAnswerGone)});
      post_to_main_([answer = std::move(answer), piece = std::move(*piece)] { answer(piece); });
      return;
    }
    if (message.is_piece) {
      arguments_->add(message.call, message.total, message.args);
      return reply({true, "null"});
    }
    if (!message.call.empty()) {
      auto args = arguments_->finish(message.call, message.args);
      if (!args) return reply({false, std::string(kArgumentsGone)});
      message.args = std::move(*args);
    }
    if (auto facility = facilities_.find(message.cmd); facility != facilities_.end()) {
      facility->second(std::move(message.args), reply);
    } else {
      dispatcher_.invoke_handler(message.cmd, std::move(message.args), reply);
    }
  } catch (const std::exception& e) { reply({false, app::internal_error(message.cmd, e.what())}); } catch (...) {
    reply({false, app::internal_error(message.cmd, "unknown exception")});
  }
}

}  // namespace pellucor::shell
