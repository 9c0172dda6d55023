#include "shell/bridge_protocol.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <optional>
#include <unordered_map>

#include "base/utf8.h"
#include "base/uuid.h"
#include "core/json_writer.h"

namespace pellucor::shell {

std::string argument_limit_text(std::string_view command, std::size_t limit) {
  return "Arguments for " + std::string(command) + " not accepted: unfinished argument texts may hold at most " +
         std::to_string(limit) + " bytes";
}

std::string answer_limit_text(std::string_view command, std::size_t limit) {
  return "Answer of " + std::string(command) + " not delivered: answers waiting to be collected may hold at most " +
         std::to_string(limit) + " bytes";
}

namespace {

// The value is JSON text made by the program's own writer; it is inserted as it is, and the page
// reads the whole envelope with JSON.parse, never as script.
constexpr std::string_view kValueOpen = R"({"ok":true,"value":)";

AnswerNow refusal(std::string_view text) { return AnswerNow{reply_envelope(app::Reply{false, std::string(text)})}; }

// A whole number a page can count exactly (up to 2^53), or nullopt.
std::optional<std::size_t> count_of(const PostedField& field) {
  if (field.kind != PostedField::Kind::Number) return std::nullopt;
  const double number = field.number;
  // Also false for NaN.
  if (!(number >= 0 && number <= 9007199254740992.0) || std::floor(number) != number) return std::nullopt;
  return static_cast<std::size_t>(number);
}

bool is_string(const PostedField& field) { return field.kind == PostedField::Kind::String; }

bool discards_value(const PostedMessage& message) {
  return message.discard_value.kind == PostedField::Kind::Boolean && message.discard_value.boolean;
}

// What a document left unfinished, by id, with the bytes it counts against a limit: the base of
// both piece tables.
template <typename Entry>
class HeldById {
 public:
  explicit HeldById(std::size_t limit) : limit_(limit) {}

  void clear() {
    std::unordered_map<std::string, Entry>().swap(entries_);
    held_ = 0;
  }

  std::size_t limit() const { return limit_; }
  std::size_t count() const { return entries_.size(); }
  std::size_t held() const { return held_; }

 protected:
  using Iterator = typename std::unordered_map<std::string, Entry>::iterator;

  // The entry `id` when `document` holds it, else end.
  Iterator lookup(std::uint64_t document, std::string_view id) {
    const auto found = entries_.find(std::string(id));
    return found != entries_.end() && found->second.document == document ? found : entries_.end();
  }

  std::size_t limit_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, Entry> entries_;
};

struct PiecedText {
  std::uint64_t document = 0;
  std::string cmd;
  std::size_t total = 0;       // announced length, UTF-16 units
  std::size_t units = 0;       // arrived, UTF-16 units
  std::size_t next_index = 1;  // the index the next piece must carry
  std::string text;
  std::size_t counted = 0;  // what the text counts for the limit
};

struct KeptAnswer {
  std::uint64_t document;
  std::string envelope;
  std::size_t offset;  // where the next piece starts
};

}  // namespace

PostedMessage call_message(std::string cmd, std::string args) {
  PostedMessage message;
  message.cmd = PostedField::string(std::move(cmd));
  message.args = PostedField::string(std::move(args));
  return message;
}

PostedMessage next_piece_message(std::string id) { return call_message(std::string(kNextPieceCommand), std::move(id)); }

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

// The long argument texts still arriving.
class BridgeProtocol::Texts : public HeldById<PiecedText> {
 public:
  using Text = PiecedText;
  using HeldById::HeldById;

  // Starts a text with its first piece; its id, or nullopt when its announced length does not fit.
  std::optional<std::string> start(std::uint64_t document, std::string cmd, std::size_t total, std::string piece,
                                   std::size_t units) {
    const std::size_t needed = std::max(total, piece.size());
    if (held_ >= limit_ || needed > limit_ - held_) return std::nullopt;
    std::string id = new_uuid_v4();
    Text& text = entries_[id];
    text = Text{document, std::move(cmd), total, units, 1, std::move(piece), 0};
    recount(text);
    return id;
  }

  // The text `id` of `document`, when it was announced for `cmd` and `index` is its next piece.
  Text* find(std::uint64_t document, std::string_view id, std::string_view cmd, std::size_t index) {
    const auto found = lookup(document, id);
    if (found == entries_.end()) return nullptr;
    Text& text = found->second;
    return text.cmd == cmd && text.next_index == index ? &text : nullptr;
  }

  void append(Text& text, std::string_view piece, std::size_t units) {
    text.text.append(piece);
    text.units += units;
    ++text.next_index;
    recount(text);
  }

  // The text `id`, forgotten.
  std::string finish(std::string_view id) {
    const auto found = entries_.find(std::string(id));
    std::string text = std::move(found->second.text);
    held_ -= found->second.counted;
    entries_.erase(found);
    return text;
  }

  // Forgets the text `id` when `document` holds it.
  void drop(std::uint64_t document, std::string_view id) {
    const auto found = lookup(document, id);
    if (found == entries_.end()) return;
    held_ -= found->second.counted;
    entries_.erase(found);
  }

 private:
  void recount(Text& text) {
    held_ -= text.counted;
    text.counted = std::max(text.total, text.text.size());
    held_ += text.counted;
  }
};

// The answers too long to hand over at once.
class BridgeProtocol::Answers : public HeldById<KeptAnswer> {
 public:
  using HeldById::HeldById;

  bool fits(std::size_t bytes) const { return bytes <= limit_ - held_; }

  // Keeps `envelope` for `document`; its first piece.
  std::string keep(std::uint64_t document, std::string envelope) {
    const std::size_t bytes = envelope.size();
    auto [kept, added] = entries_.emplace(new_uuid_v4(), KeptAnswer{document, std::move(envelope), 0});
    held_ += bytes;
    return cut(kept);
  }

  // The next piece of the answer `id` of `document`.
  std::optional<std::string> next(std::uint64_t document, std::string_view id) {
    const auto found = lookup(document, id);
    if (found == entries_.end()) return std::nullopt;
    return cut(found);
  }

 private:
  // The next piece with its marker, written into one buffer; the last one forgets the answer.
  std::string cut(Iterator kept) {
    const std::string& id = kept->first;
    const std::string& text = kept->second.envelope;
    std::size_t& offset = kept->second.offset;
    std::size_t end = std::min(text.size(), offset + kAnswerPieceBytes);
    while (end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    const std::string_view piece = std::string_view(text).substr(offset, end - offset);
    offset = end;
    const bool last = end == text.size();
    std::string out;
    out.reserve(piece.size() + (last ? 1 : id.size() + 2));
    if (last) {
      out += '\x02';
    } else {
      out += '\x01';
      out += id;
      out += '\x01';
    }
    out += piece;
    if (last) {
      held_ -= text.size();
      entries_.erase(kept);
    }
    return out;
  }
};

BridgeProtocol::BridgeProtocol(std::size_t argument_limit, std::size_t answer_limit)
    : texts_(std::make_unique<Texts>(argument_limit)), answers_(std::make_unique<Answers>(answer_limit)) {}

BridgeProtocol::~BridgeProtocol() = default;

void BridgeProtocol::document_changed() {
  ++document_;
  texts_->clear();
  answers_->clear();
}

std::size_t BridgeProtocol::texts() const { return texts_->count(); }
std::size_t BridgeProtocol::text_bytes() const { return texts_->held(); }
std::size_t BridgeProtocol::answers() const { return answers_->count(); }
std::size_t BridgeProtocol::answer_bytes() const { return answers_->held(); }

Step BridgeProtocol::take(PostedMessage message) {
  const bool has_call = message.call.kind != PostedField::Kind::Absent;
  if (message.piece.kind != PostedField::Kind::Absent) {
    return has_call ? take_later_piece(message, message.piece, false) : take_first_piece(message);
  }
  if (has_call) return take_later_piece(message, message.args, true);
  const PostedField& cmd = message.cmd;
  const PostedField& args = message.args;
  if (!is_string(cmd) || !is_string(args)) return refusal(kInvalidMessage);
  if (cmd.is_whole && cmd.text == kNextPieceCommand) {
    auto piece = args.is_whole ? answers_->next(document_, args.text) : std::nullopt;
    if (!piece) return refusal(kAnswerGone);
    return AnswerNow{std::move(*piece)};
  }
  if (!cmd.is_whole) return refusal(app::unknown_command(cmd.text));
  if (!args.is_whole) return refusal(app::invalid_arguments(cmd.text, kLoneSurrogate));
  return RunCall{std::move(message.cmd.text), std::move(message.args.text), discards_value(message)};
}

Step BridgeProtocol::take_first_piece(PostedMessage& message) {
  const PostedField& cmd = message.cmd;
  const PostedField& piece = message.piece;
  if (!is_string(cmd) || !is_string(piece)) return refusal(kInvalidMessage);
  const auto total = count_of(message.total);
  if (!total || message.index.kind != PostedField::Kind::Absent) return refusal(kInvalidMessage);
  if (!cmd.is_whole) return refusal(app::unknown_command(cmd.text));
  if (!piece.is_whole) return refusal(app::invalid_arguments(cmd.text, kLoneSurrogate));
  const std::size_t units = utf16_length(piece.text);
  if (units > *total) return refusal(kInvalidMessage);
  auto started = texts_->start(document_, cmd.text, *total, std::move(message.piece.text), units);
  if (!started) return refusal(argument_limit_text(cmd.text, texts_->limit()));
  std::string value;
  append_json_string(value, *started);
  return AnswerNow{reply_envelope(app::Reply{true, std::move(value)})};
}

Step BridgeProtocol::take_later_piece(PostedMessage& message, const PostedField& piece, bool last) {
  const PostedField& cmd = message.cmd;
  const std::string id = is_string(message.call) ? message.call.text : std::string();
  // A refusal ends the text the message names.
  auto refuse = [&](std::string_view text) {
    if (!id.empty()) texts_->drop(document_, id);
    return refusal(text);
  };

  const auto index = count_of(message.index);
  if (!is_string(cmd) || !is_string(piece) || id.empty() || !index || *index == 0) return refuse(kInvalidMessage);
  if (!cmd.is_whole) return refuse(app::unknown_command(cmd.text));
  Texts::Text* text = message.call.is_whole ? texts_->find(document_, id, cmd.text, *index) : nullptr;
  if (!text) return refuse(kArgumentsGone);
  if (!piece.is_whole) return refuse(app::invalid_arguments(cmd.text, kLoneSurrogate));
  const std::size_t units = utf16_length(piece.text);
  const std::size_t lacking = text->total - text->units;
  if (last ? units != lacking : units > lacking) return refuse(kInvalidMessage);
  if (last) {
    std::string whole = texts_->finish(id);
    whole.append(piece.text);
    return RunCall{std::move(message.cmd.text), std::move(whole), discards_value(message)};
  }
  try {
    texts_->append(*text, piece.text, units);
  } catch (...) {
    texts_->drop(document_, id);
    throw;
  }
  return AnswerNow{reply_envelope(app::Reply{true, "null"})};
}

std::string BridgeProtocol::answer(std::uint64_t document, std::string_view command, std::string envelope) {
  if (envelope.size() <= kAnswerPieceBytes) return envelope;
  if (document != document_) return refusal(kAnswerGone).text;
  if (!answers_->fits(envelope.size())) { return refusal(answer_limit_text(command, answers_->limit())).text; }
  try {
    return answers_->keep(document, std::move(envelope));
  } catch (const std::exception& e) { return refusal(app::internal_error(command, e.what())).text; }
}

}  // namespace pellucor::shell
