/*
 * Parses a tokenizer.json text into a TokenizerConfig of optional parts. The text goes through
 * nlohmann's SAX parser into a DOM, so a syntax error comes back as a message instead of an
 * exception. A Reader then walks the DOM one section at a time. It keeps only the first error and
 * hands back defaults after that, so each read_* builder can finish before anyone checks it.
 * parse_tokenizer_json reads the sections in a fixed order and skips each later one once an error
 * is held. It returns either the filled config or that first error.
 */
#include "pipeline/text/tokenizer_json.h"

#include <nlohmann/json.hpp>

#include <limits>

namespace pellucor::pipeline::text {
namespace {

using json = nlohmann::json;

// Top-level components are read at depth 0 and each nested Sequence adds one. A chain is accepted
// up to depth 32, and a component at depth 33 fails with too_deep.
constexpr int kMaxDepth = 32;

// Error texts, one function each.
AppError invalid_json(const std::string& what) { return AppError::parse("invalid tokenizer JSON: " + what); }
AppError unknown_version(const std::string& v) { return AppError::parse("Unknown tokenizer version '" + v + "'"); }
AppError unsupported(std::string_view kind, const std::string& type) {
  return AppError::parse("unsupported " + std::string(kind) + " type '" + type + "'");
}
AppError without_type(std::string_view kind) { return AppError::parse(std::string(kind) + " without a type"); }
AppError invalid_field(std::string_view field, std::string_view expected) {
  return AppError::parse("invalid " + std::string(field) + ": expected " + std::string(expected));
}
AppError undefined_special(const std::string& id) {
  return AppError::parse("template special token '" + id + "' is not defined");
}
// The 32 in this text is written out by hand and not taken from kMaxDepth, so the two must change
// together.
AppError too_deep() { return AppError::parse("sequences nested deeper than 32 levels"); }
AppError no_model() { return AppError::parse("tokenizer.json has no model"); }

// Collects a DOM through nlohmann's SAX interface so a syntax error becomes a message, not an
// exception.
class DomCollector {
 public:
  // The false is nlohmann's allow_exceptions flag, which keeps the inner DOM builder from
  // throwing; a syntax error reaches parse_error below instead.
  explicit DomCollector(json& root) : dom_(root, false) {}
  bool null() { return dom_.null(); }
  bool boolean(bool v) { return dom_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return dom_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return dom_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const std::string& s) { return dom_.number_float(v, s); }
  bool string(std::string& v) { return dom_.string(v); }
  bool binary(json::binary_t& v) { return dom_.binary(v); }
  bool start_object(std::size_t n) { return dom_.start_object(n); }
  bool key(std::string& k) { return dom_.key(k); }
  bool end_object() { return dom_.end_object(); }
  bool start_array(std::size_t n) { return dom_.start_array(n); }
  bool end_array() { return dom_.end_array(); }
  // Keeps the library's message and returns false, which stops the parse and makes json::sax_parse
  // return false.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& ex) {
    message_ = ex.what();
    return false;
  }
  const std::string& message() const { return message_; }

 private:
  nlohmann::detail::json_sax_dom_parser<json> dom_;
  std::string message_;
};

// Reads fields, keeping the first error; later reads return defaults so a builder can run to
// its end and be checked once.
class Reader {
 public:
  // ok() stays false from the first fail() onward, because later failures never replace the stored
  // error.
  bool ok() const { return !error_.has_value(); }
  void fail(AppError e) {
    if (!error_) error_ = std::move(e);
  }
  // Precondition: call only when ok() is false, since it dereferences the stored optional.
  AppError take_error() { return std::move(*error_); }

  // A key set to JSON null is treated the same as a missing key, so it gets the caller's fallback
  // rather than a type error.
  const json* field(const json& obj, const char* key) {
    const auto it = obj.find(key);
    return (it == obj.end() || it->is_null()) ? nullptr : &*it;
  }
  bool boolean(const json& obj, const char* key, bool fallback, std::string_view where) {
    const json* v = field(obj, key);
    if (v == nullptr) return fallback;
    if (!v->is_boolean()) {
      fail(invalid_field(std::string(where) + "." + key, "true or false"));
      return fallback;
    }
    return v->get<bool>();
  }
  // The default max is the uint32 range. Callers pass the uint64 maximum only for sizes such as
  // max_length that are not stored as 32-bit ids.
  std::uint64_t unsigned_int(const json& obj, const char* key, std::uint64_t fallback, std::string_view where,
                             std::uint64_t max = std::numeric_limits<std::uint32_t>::max()) {
    const json* v = field(obj, key);
    if (v == nullptr) return fallback;
    return unsigned_value(*v, std::string(where) + "." + key, max, fallback);
  }
  // nlohmann stores non-negative integers as unsigned, so -1, 1.5 and "7" all fail here. With max
  // 4294967295, a value of 4294967296 also fails and the fallback is returned.
  std::uint64_t unsigned_value(const json& v, const std::string& where, std::uint64_t max, std::uint64_t fallback) {
    if (!v.is_number_unsigned() || v.get<std::uint64_t>() > max) {
      fail(invalid_field(where, "an integer from 0 to " + std::to_string(max)));
      return fallback;
    }
    return v.get<std::uint64_t>();
  }
  std::string string(const json& obj, const char* key, const std::string& fallback, std::string_view where) {
    const json* v = field(obj, key);
    if (v == nullptr) return fallback;
    if (!v->is_string()) {
      fail(invalid_field(std::string(where) + "." + key, "a string"));
      return fallback;
    }
    return v->get<std::string>();
  }
  // The "type" of a component object; empty after an error.
  std::string type_of(const json& obj, std::string_view kind) {
    if (!obj.is_object()) {
      fail(invalid_field(kind, "an object"));
      return {};
    }
    const json* t = field(obj, "type");
    if (t == nullptr || !t->is_string()) {
      fail(without_type(kind));
      return {};
    }
    return t->get<std::string>();
  }
  // A missing array is an error here, unlike the scalar getters. The static empty array lets a
  // range-for over the result run zero times while the error waits to be checked.
  const json& array(const json& obj, const char* key, std::string_view where) {
    static const json kEmpty = json::array();
    const json* v = field(obj, key);
    if (v == nullptr || !v->is_array()) {
      fail(invalid_field(std::string(where) + "." + key, "an array"));
      return kEmpty;
    }
    return *v;
  }

  // string() returns "" both when the key is missing and when it holds an empty string, so both
  // cases take the fallback.
  SplitBehavior behavior(const json& obj, SplitBehavior fallback, std::string_view where) {
    const std::string b = string(obj, "behavior", "", where);
    if (b.empty()) return fallback;
    if (b == "Removed") return SplitBehavior::Removed;
    if (b == "Isolated") return SplitBehavior::Isolated;
    if (b == "MergedWithPrevious") return SplitBehavior::MergedWithPrevious;
    if (b == "MergedWithNext") return SplitBehavior::MergedWithNext;
    if (b == "Contiguous") return SplitBehavior::Contiguous;
    fail(invalid_field(std::string(where) + ".behavior",
                       "Removed, Isolated, MergedWithPrevious, MergedWithNext or Contiguous"));
    return fallback;
  }

  // A {"String": literal} or {"Regex": pattern} object, compiled.
  std::shared_ptr<const OnigRegex> pattern(const json& obj, std::string_view where) {
    const json* p = field(obj, "pattern");
    const std::string name = std::string(where) + ".pattern";
    if (p == nullptr || !p->is_object() || p->size() != 1 || !p->begin().value().is_string() ||
        (p->begin().key() != "String" && p->begin().key() != "Regex")) {
      fail(invalid_field(name, "{\"String\": …} or {\"Regex\": …}"));
      return nullptr;
    }
    const std::string text = p->begin().value().get<std::string>();
    auto compiled = OnigRegex::compile(p->begin().key() == "String" ? OnigRegex::escape(text) : text);
    if (!compiled) {
      fail(AppError::parse(name + ": " + compiled.error().message));
      return nullptr;
    }
    return std::move(compiled).value();
  }

 private:
  std::optional<AppError> error_;
};

// Returns nullopt when an error stops the build. A builder that records an error but still returns
// a value relies on the caller's final ok() check.
std::optional<Normalizer> read_normalizer(Reader& r, const json& j, int depth) {
  if (depth > kMaxDepth) {
    r.fail(too_deep());
    return std::nullopt;
  }
  const std::string type = r.type_of(j, "normalizer");
  if (!r.ok()) return std::nullopt;
  if (type == "BertNormalizer") {
    BertNormalizer n;
    n.clean_text = r.boolean(j, "clean_text", true, type);
    n.handle_chinese_chars = r.boolean(j, "handle_chinese_chars", true, type);
    n.lowercase = r.boolean(j, "lowercase", true, type);
    // strip_accents defaults to whatever lowercase ended up as. For example, {"lowercase": false}
    // with no strip_accents gives false for both.
    n.strip_accents = r.boolean(j, "strip_accents", n.lowercase, type);
    return n;
  }
  if (type == "Lowercase") return Lowercase{};
  if (type == "StripAccents") return StripAccents{};
  if (type == "NFD") return UnicodeNormalizer{UnicodeForm::Nfd};
  if (type == "NFKD") return UnicodeNormalizer{UnicodeForm::Nfkd};
  if (type == "NFC") return UnicodeNormalizer{UnicodeForm::Nfc};
  if (type == "NFKC") return UnicodeNormalizer{UnicodeForm::Nfkc};
  // Both sides are stripped unless the file says otherwise.
  if (type == "Strip") return Strip{r.boolean(j, "strip_left", true, type), r.boolean(j, "strip_right", true, type)};
  if (type == "Replace") {
    Replace n;
    n.pattern = r.pattern(j, type);
    n.content = r.string(j, "content", "", type);
    return n;
  }
  // Each child is read one level deeper. A missing "normalizers" array records an error but still
  // yields an empty sequence, which the top-level ok() check rejects.
  if (type == "Sequence") {
    NormalizerSequence seq;
    for (const json& item : r.array(j, "normalizers", "normalizer Sequence")) {
      auto n = read_normalizer(r, item, depth + 1);
      // Returns at the first failed child, so no partial sequence is built past the error.
      if (!n) return std::nullopt;
      seq.normalizers.push_back({std::move(*n)});
    }
    return seq;
  }
  r.fail(unsupported("normalizer", type));
  return std::nullopt;
}

// The regex is compiled once, on first use, and the same compiled object is shared by every
// Whitespace pre-tokenizer.
std::shared_ptr<const OnigRegex> whitespace_words_regex() {
  static const std::shared_ptr<const OnigRegex> regex = OnigRegex::compile(R"(\w+|[^\w\s]+)").value();
  return regex;
}

std::optional<PreTokenizer> read_pre_tokenizer(Reader& r, const json& j, int depth) {
  if (depth > kMaxDepth) {
    r.fail(too_deep());
    return std::nullopt;
  }
  const std::string type = r.type_of(j, "pre-tokenizer");
  if (!r.ok()) return std::nullopt;
  if (type == "BertPreTokenizer") return BertPreTokenizer{};
  if (type == "Whitespace") return WhitespacePreTokenizer{whitespace_words_regex()};
  if (type == "WhitespaceSplit") return WhitespaceSplit{};
  // Punctuation defaults to Isolated, while Split below defaults to Removed.
  if (type == "Punctuation") return Punctuation{r.behavior(j, SplitBehavior::Isolated, type)};
  if (type == "Digits") return Digits{r.boolean(j, "individual_digits", false, type)};
  // The delimiter must be exactly one UTF-8 character. "é" decodes with len 2 equal to its 2 bytes
  // and passes, while "ab" decodes one character with len 1 against size 2 and fails.
  if (type == "CharDelimiterSplit") {
    const std::string d = r.string(j, "delimiter", "", type);
    std::size_t len = 0;
    const char32_t c = d.empty() ? 0 : decode_at(d, 0, len);
    if (d.empty() || len != d.size()) {
      r.fail(invalid_field("CharDelimiterSplit.delimiter", "one character"));
      return std::nullopt;
    }
    return CharDelimiterSplit{c};
  }
  if (type == "Split") {
    SplitPreTokenizer p;
    p.pattern = r.pattern(j, type);
    p.behavior = r.behavior(j, SplitBehavior::Removed, type);
    p.invert = r.boolean(j, "invert", false, type);
    return p;
  }
  if (type == "Sequence") {
    PreTokenizerSequence seq;
    for (const json& item : r.array(j, "pretokenizers", "pre-tokenizer Sequence")) {
      auto p = read_pre_tokenizer(r, item, depth + 1);
      if (!p) return std::nullopt;
      seq.pre_tokenizers.push_back({std::move(*p)});
    }
    return seq;
  }
  r.fail(unsupported("pre-tokenizer", type));
  return std::nullopt;
}

// Only WordPiece is accepted. Every vocab id must fit in uint32, and reading stops at the first id
// that does not.
std::optional<WordPiece> read_model(Reader& r, const json& j) {
  const std::string type = r.type_of(j, "model");
  if (!r.ok()) return std::nullopt;
  if (type != "WordPiece") {
    r.fail(unsupported("model", type));
    return std::nullopt;
  }
  const json* vocab = r.field(j, "vocab");
  if (vocab == nullptr || !vocab->is_object()) {
    r.fail(invalid_field("WordPiece.vocab", "an object of token ids"));
    return std::nullopt;
  }
  std::vector<std::pair<std::string, std::uint32_t>> entries;
  entries.reserve(vocab->size());
  // nlohmann's default object type is a std::map, so entries arrive sorted by token rather than in
  // file order.
  for (const auto& [token, id] : vocab->items()) {
    entries.emplace_back(token,
                         static_cast<std::uint32_t>(r.unsigned_value(id, "WordPiece.vocab id of a token",
                                                                     std::numeric_limits<std::uint32_t>::max(), 0)));
    if (!r.ok()) return std::nullopt;
  }
  const std::string unk = r.string(j, "unk_token", "[UNK]", type);
  const std::string prefix = r.string(j, "continuing_subword_prefix", "##", type);
  // The uint64 limit is allowed here, and the value is then cast to size_t.
  const auto max_chars =
      r.unsigned_int(j, "max_input_chars_per_word", 100, type, std::numeric_limits<std::uint64_t>::max());
  if (!r.ok()) return std::nullopt;
  return std::optional<WordPiece>(std::in_place, entries, unk, prefix, static_cast<std::size_t>(max_chars));
}

// A [token, id] pair of BertProcessing.
SpecialTokens read_token_pair(Reader& r, const json& j, const char* key) {
  const json* v = r.field(j, key);
  const std::string where = std::string("BertProcessing.") + key;
  if (v == nullptr || !v->is_array() || v->size() != 2 || !(*v)[0].is_string()) {
    r.fail(invalid_field(where, "[token, id]"));
    return {};
  }
  const auto id = r.unsigned_value((*v)[1], where, std::numeric_limits<std::uint32_t>::max(), 0);
  return SpecialTokens{{static_cast<std::uint32_t>(id)}, {(*v)[0].get<std::string>()}};
}

// Each item must be a one-key object whose value is an object. Only ids "A" and "B" count as
// sequences. A SpecialToken id may be any string at this point; read_post_processor later checks
// it against special_tokens.
std::vector<TemplatePiece> read_template(Reader& r, const json& j, const char* key) {
  std::vector<TemplatePiece> pieces;
  const std::string where = std::string("TemplateProcessing.") + key;
  for (const json& item : r.array(j, key, "TemplateProcessing")) {
    if (!item.is_object() || item.size() != 1 || !item.begin().value().is_object()) {
      r.fail(invalid_field(where, "{\"Sequence\": …} or {\"SpecialToken\": …} items"));
      return {};
    }
    const std::string kind = item.begin().key();
    const json& body = item.begin().value();
    TemplatePiece piece;
    // type_id defaults to 0 and is limited to the uint32 range by unsigned_int's default max.
    piece.type_id = static_cast<std::uint32_t>(r.unsigned_int(body, "type_id", 0, where));
    const std::string id = r.string(body, "id", "", where);
    if (kind == "Sequence" && (id == "A" || id == "B")) {
      piece.is_sequence = true;
      // id is exactly "A" or "B" here, so its first character is the whole id.
      piece.sequence = id[0];
    } else if (kind == "SpecialToken") {
      piece.special_id = id;
    } else {
      r.fail(invalid_field(where, "{\"Sequence\": {\"id\": \"A\" or \"B\"}} or {\"SpecialToken\": …} items"));
      return {};
    }
    pieces.push_back(std::move(piece));
  }
  return pieces;
}

std::optional<PostProcessor> read_post_processor(Reader& r, const json& j) {
  const std::string type = r.type_of(j, "post-processor");
  if (!r.ok()) return std::nullopt;
  if (type == "BertProcessing") {
    BertProcessing p;
    p.sep = read_token_pair(r, j, "sep");
    p.cls = read_token_pair(r, j, "cls");
    return p;
  }
  if (type != "TemplateProcessing") {
    r.fail(unsupported("post-processor", type));
    return std::nullopt;
  }
  TemplateProcessing p;
  p.single = read_template(r, j, "single");
  p.pair = read_template(r, j, "pair");
  const json* specials = r.field(j, "special_tokens");
  if (specials != nullptr && !specials->is_object())
    r.fail(invalid_field("TemplateProcessing.special_tokens", "an object"));
  // Errors from the templates are reported before any from special_tokens, because the loop below
  // only runs while ok() holds.
  if (!r.ok()) return std::nullopt;
  if (specials != nullptr) {
    // The ids and tokens arrays must have the same length. The entry is stored under its own "id"
    // field, falling back to the object's key when "id" is absent.
    for (const auto& [key, value] : specials->items()) {
      const std::string where = "TemplateProcessing.special_tokens." + key;
      if (!value.is_object()) {
        r.fail(invalid_field(where, "an object"));
        return std::nullopt;
      }
      SpecialTokens tokens;
      for (const json& id : r.array(value, "ids", where)) {
        tokens.ids.push_back(static_cast<std::uint32_t>(
            r.unsigned_value(id, where + ".ids", std::numeric_limits<std::uint32_t>::max(), 0)));
      }
      for (const json& token : r.array(value, "tokens", where)) {
        // The type is checked before get<std::string>(), which would throw on a non-string.
        if (!token.is_string()) r.fail(invalid_field(where + ".tokens", "strings"));
        if (!r.ok()) return std::nullopt;
        tokens.tokens.push_back(token.get<std::string>());
      }
      if (tokens.ids.size() != tokens.tokens.size()) r.fail(invalid_field(where, "as many ids as tokens"));
      if (!r.ok()) return std::nullopt;
      p.special_tokens.emplace(r.string(value, "id", key, where), std::move(tokens));
    }
  }
  // Runs only after all special tokens have been read, so a template may name an entry that
  // appears later in the file.
  for (const auto* list : {&p.single, &p.pair}) {
    for (const TemplatePiece& piece : *list) {
      if (!piece.is_sequence && !p.special_tokens.contains(piece.special_id)) {
        r.fail(undefined_special(piece.special_id));
        return std::nullopt;
      }
    }
  }
  // A single-sequence template may only refer to $A. For example, single [$A, $B] fails here even
  // though every token in it is defined.
  for (const TemplatePiece& piece : p.single) {
    if (piece.is_sequence && piece.sequence == 'B') {
      r.fail(invalid_field("TemplateProcessing.single", "no $B sequence"));
      return std::nullopt;
    }
  }
  return p;
}

// A bad strategy or direction records an error but still returns t, so the caller's ok() check is
// what rejects it. max_length defaults to 512.
std::optional<TruncationParams> read_truncation(Reader& r, const json& j) {
  if (!j.is_object()) {
    r.fail(invalid_field("truncation", "an object or null"));
    return std::nullopt;
  }
  TruncationParams t;
  t.max_length = r.unsigned_int(j, "max_length", 512, "truncation", std::numeric_limits<std::uint64_t>::max());
  t.stride = r.unsigned_int(j, "stride", 0, "truncation", std::numeric_limits<std::uint64_t>::max());
  const std::string strategy = r.string(j, "strategy", "LongestFirst", "truncation");
  if (strategy == "LongestFirst") {
    t.strategy = TruncationStrategy::LongestFirst;
  } else if (strategy == "OnlyFirst") {
    t.strategy = TruncationStrategy::OnlyFirst;
  } else if (strategy == "OnlySecond") {
    t.strategy = TruncationStrategy::OnlySecond;
  } else {
    r.fail(invalid_field("truncation.strategy", "LongestFirst, OnlyFirst or OnlySecond"));
  }
  const std::string direction = r.string(j, "direction", "Right", "truncation");
  if (direction == "Right") {
    t.direction = TruncationDirection::Right;
  } else if (direction == "Left") {
    t.direction = TruncationDirection::Left;
  } else {
    r.fail(invalid_field("truncation.direction", "Left or Right"));
  }
  return t;
}

// A missing strategy or the string "BatchLongest" both give BatchLongest. Only a one-key {"Fixed":
// n} object with n in the uint32 range gives Fixed, and any other string or object fails.
std::optional<PaddingParams> read_padding(Reader& r, const json& j) {
  if (!j.is_object()) {
    r.fail(invalid_field("padding", "an object or null"));
    return std::nullopt;
  }
  PaddingParams p;
  const json* strategy = r.field(j, "strategy");
  if (strategy == nullptr || (strategy->is_string() && strategy->get<std::string>() == "BatchLongest")) {
    p.strategy = PaddingStrategy::BatchLongest;
  } else if (strategy->is_object() && strategy->size() == 1 && strategy->begin().key() == "Fixed") {
    p.strategy = PaddingStrategy::Fixed;
    p.fixed_length = r.unsigned_value(strategy->begin().value(), "padding.strategy.Fixed",
                                      std::numeric_limits<std::uint32_t>::max(), 0);
  } else {
    r.fail(invalid_field("padding.strategy", "\"BatchLongest\" or {\"Fixed\": length}"));
  }
  const std::string direction = r.string(j, "direction", "Right", "padding");
  if (direction == "Right") {
    p.direction = PaddingDirection::Right;
  } else if (direction == "Left") {
    p.direction = PaddingDirection::Left;
  } else {
    r.fail(invalid_field("padding.direction", "Left or Right"));
  }
  // pad_to_multiple_of defaults to 0 and is limited to the uint32 range.
  p.pad_to_multiple_of = r.unsigned_int(j, "pad_to_multiple_of", 0, "padding");
  p.pad_id = static_cast<std::uint32_t>(r.unsigned_int(j, "pad_id", 0, "padding"));
  p.pad_type_id = static_cast<std::uint32_t>(r.unsigned_int(j, "pad_type_id", 0, "padding"));
  p.pad_token = r.string(j, "pad_token", "[PAD]", "padding");
  return p;
}

// An absent added_tokens key yields an empty list. Any item that is not an object fails the whole
// list.
std::vector<AddedToken> read_added_tokens(Reader& r, const json& root) {
  std::vector<AddedToken> out;
  const json* list = r.field(root, "added_tokens");
  if (list == nullptr) return out;
  if (!list->is_array()) {
    r.fail(invalid_field("added_tokens", "an array"));
    return out;
  }
  for (const json& item : *list) {
    if (!item.is_object()) {
      r.fail(invalid_field("added_tokens", "objects"));
      return out;
    }
    AddedToken t;
    t.content = r.string(item, "content", "", "added_tokens");
    t.special = r.boolean(item, "special", false, "added_tokens");
    t.single_word = r.boolean(item, "single_word", false, "added_tokens");
    t.lstrip = r.boolean(item, "lstrip", false, "added_tokens");
    t.rstrip = r.boolean(item, "rstrip", false, "added_tokens");
    // normalized defaults to the opposite of special. An entry with only {"special": true}
    // therefore gets normalized false, and a plain entry gets true.
    t.normalized = r.boolean(item, "normalized", !t.special, "added_tokens");
    out.push_back(std::move(t));
  }
  return out;
}

}  // namespace

// Valid JSON whose top level is not an object, such as [1], leaves the collector's message empty,
// so the "not an object" text is used instead.
Result<TokenizerConfig> parse_tokenizer_json(std::string_view json_text) {
  json root;
  DomCollector collector(root);
  if (!json::sax_parse(json_text, &collector) || !root.is_object()) {
    return fail(invalid_json(collector.message().empty() ? "the top level is not an object" : collector.message()));
  }
  Reader r;
  TokenizerConfig config;
  if (const json* version = r.field(root, "version")) {
    // Version problems are returned at once rather than through the Reader. A file with no version
    // key is accepted.
    if (!version->is_string()) return fail(invalid_field("version", "a string"));
    if (version->get<std::string>() != "1.0") return fail(unknown_version(version->get<std::string>()));
  }
  if (const json* n = r.field(root, "normalizer")) config.normalizer = read_normalizer(r, *n, 0);
  // Every section after the normalizer is read only while no error is held, so the first failure
  // ends the reading of later sections.
  if (const json* p = r.field(root, "pre_tokenizer"); p != nullptr && r.ok()) {
    config.pre_tokenizer = read_pre_tokenizer(r, *p, 0);
  }
  if (const json* m = r.field(root, "model"); m != nullptr && r.ok()) {
    config.model = read_model(r, *m);
  } else if (r.ok()) {
    r.fail(no_model());
  }
  if (const json* p = r.field(root, "post_processor"); p != nullptr && r.ok()) {
    config.post_processor = read_post_processor(r, *p);
  }
  if (const json* t = r.field(root, "truncation"); t != nullptr && r.ok()) config.truncation = read_truncation(r, *t);
  if (const json* p = r.field(root, "padding"); p != nullptr && r.ok()) config.padding = read_padding(r, *p);
  if (r.ok()) config.added_tokens = read_added_tokens(r, root);
  // Whatever the path, the first recorded error is the one returned.
  if (!r.ok()) return fail(r.take_error());
  return config;
}

}  // namespace pellucor::pipeline::text
