/*
 * Loads a tokenizer configuration and encodes text with it. tokenize runs added-token matching,
 * normalization, pre-tokenization and the model into a thread-local Workspace. assemble then
 * truncates those tokens, places them around the post-processor's special tokens and pads them,
 * while count_tokens only adds up the token counts. Tokenizer passes its public calls to Impl, and
 * encode_all spreads a batch across threads before padding it as a whole. Workspace buffers carry
 * over between calls on the same thread and are reset after a text larger than
 * kKeptWorkspaceBytes.
 */
#include "pipeline/text/tokenizer.h"

#include <algorithm>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "base/cpu_cores.h"
#include "base/parallel.h"
#include "core/files.h"
#include "pipeline/text/tokenizer_json.h"

namespace pellucor::pipeline::text {
namespace {

AppError unreadable_file(const std::filesystem::path& path, const std::string& reason) {
  return AppError::parse("cannot read tokenizer file '" + path.string() + "': " + reason);
}
AppError text_too_long(std::size_t size) {
  return AppError::parse("text of " + std::to_string(size) + " bytes is too long to tokenize (limit 4294967295)");
}
AppError needs_second_sequence() {
  return AppError::parse("truncation strategy OnlySecond needs a second sequence, and encode takes one");
}
// The message gives both the raw maximum and the special-token count, so the reader can see how
// the effective length was reached.
AppError stride_too_large(const TruncationParams& p, std::size_t effective, std::size_t specials) {
  return AppError::parse("truncation stride " + std::to_string(p.stride) + " is above the effective maximum length " +
                         std::to_string(effective) + " (" + std::to_string(p.max_length) + " minus " +
                         std::to_string(specials) + " special tokens)");
}

// Buffers one thread reuses from encode to encode.
struct Workspace {
  // Holds one stretch of the input text while it is normalized, before its bytes are appended to
  // pre.
  NormalizedString piece;
  PreTokenizedString pre;
  // Added-token cuts of the raw text; entries whose id is kNoToken are stretches that still need
  // normalizing.
  std::vector<AddedMatch> raw_cuts;
  // Added-token cuts of one normalized piece, refilled for each piece.
  std::vector<AddedMatch> normalized_cuts;
  // Model output for the whole text; its offsets are positions in pre's buffer until assemble maps
  // them back.
  std::vector<ModelToken> tokens;
};

// The length padding aims at: the fixed length or the longest encoding, rounded up to the
// multiple. Encodings already as long stay as they are (padding never truncates).
std::size_t padding_target(const PaddingParams& p, std::size_t longest) {
  // E.g. longest 13 with pad_to_multiple_of 8: 13 % 8 = 5, so 3 is added and the target is 16. A
  // multiple of 0 leaves the target unchanged.
  std::size_t target = p.strategy == PaddingStrategy::Fixed ? p.fixed_length : longest;
  if (p.pad_to_multiple_of > 0 && target % p.pad_to_multiple_of != 0) {
    target += p.pad_to_multiple_of - target % p.pad_to_multiple_of;
  }
  return target;
}

Workspace& workspace() {
  // Each thread has its own workspace, so concurrent const calls on one Tokenizer never share
  // buffers; it lives until its thread ends.
  thread_local Workspace w;
  return w;
}

// Texts up to this size leave their buffers to the thread for the next text; after a longer one
// they are freed, so one huge text does not pin its memory for the life of the thread.
constexpr std::size_t kKeptWorkspaceBytes = 1 << 20;

void release_if_large(Workspace& w, std::size_t text_bytes) {
  // Assigning a fresh Workspace frees the grown buffers. Callers do this on every exit path,
  // failures included.
  if (text_bytes > kKeptWorkspaceBytes) w = Workspace{};
}

// Counting cuts a long text into pieces of at least this many bytes, each ending after a LF.
constexpr std::size_t kCountPieceBytes = 64 * 1024;

// Declared first because this overload and the Normalizer overload call each other for nested
// sequences.
bool is_line_local(const Normalizer& n);
bool is_line_local(const NormalizerWrapper& n) { return is_line_local(n.normalizer); }
// Every normalizer maps characters with at most their combining marks, none of which joins
// across a LF, except Strip (text ends) and Replace (patterns of any reach).
bool is_line_local(const Normalizer& n) {
  // Either of these makes the whole tokenizer not line-local, which turns off piecewise counting.
  if (std::holds_alternative<Strip>(n) || std::holds_alternative<Replace>(n)) return false;
  if (const auto* seq = std::get_if<NormalizerSequence>(&n)) {
    // A sequence is line-local only when every member is; an empty sequence counts as line-local.
    return std::ranges::all_of(seq->normalizers, [](const NormalizerWrapper& w) { return is_line_local(w); });
  }
  return true;
}

// True when the pre-tokenizer first cuts at white space: everything after it sees single words.
bool splits_at_white_space_first(const PreTokenizer& p) {
  if (const auto* seq = std::get_if<PreTokenizerSequence>(&p)) {
    // Only the first member matters, because it is the one that sees whole lines; an empty
    // sequence cuts nothing and so does not count.
    return !seq->pre_tokenizers.empty() && splits_at_white_space_first(seq->pre_tokenizers.front().pre_tokenizer);
  }
  return std::holds_alternative<BertPreTokenizer>(p) || std::holds_alternative<WhitespacePreTokenizer>(p) ||
         std::holds_alternative<WhitespaceSplit>(p);
}

}  // namespace

// Holds the parsed components and the two precomputed layouts. The const methods only read these
// and keep their scratch state in the calling thread's Workspace.
struct Tokenizer::Impl {
  std::optional<Normalizer> normalizer;
  std::optional<PreTokenizer> pre_tokenizer;
  // Dereferenced without a check in tokenize, from_json and the vocabulary lookups, so it has to
  // be set.
  std::optional<WordPiece> model;
  std::optional<PostProcessor> post_processor;
  AddedVocabulary added;
  // Used when add_special_tokens is true; its special pieces point into post_processor.
  Layout with_special;
  // Used when add_special_tokens is false.
  Layout without_special;
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
  // The text's tokens are the tokens of its lines put together: no component looks across a LF
  // (see count_tokens).
  bool is_line_local = false;

  // Normalizes, pre-tokenizes and runs the model; leaves the model's tokens in w.tokens with
  // offsets as buffer positions of w.pre.
  Result<void> tokenize(std::string_view text, Workspace& w) const;
  Encoding assemble(const Workspace& w, bool add_special_tokens, const std::optional<TruncationParams>& cut) const;
  Result<Encoding> encode(std::string_view text, bool add_special_tokens,
                          const std::optional<TruncationParams>& cut) const;
  Result<std::size_t> count_tokens(std::string_view text, bool add_special_tokens) const;
};

Result<void> Tokenizer::Impl::tokenize(std::string_view text, Workspace& w) const {
  // Clearing pre and tokens lets the workspace carry over from the previous call without keeping
  // its splits.
  w.pre.clear();
  w.tokens.clear();
  // Normalizes text[start, end) with alignments based at start, so buffer bytes map back to
  // offsets in the full text. Normalized-form added tokens are then cut out, and each cut is
  // appended with its id or kNoToken.
  const auto normalize_piece = [&](std::size_t start, std::size_t end) {
    w.piece.assign(text.substr(start, end - start), static_cast<std::uint32_t>(start));
    if (normalizer) normalize(*normalizer, w.piece);
    if (!added.has_normalized()) {
      w.pre.append(w.piece, 0, w.piece.get().size(), kNoToken);
      return;
    }
    added.split_normalized(w.piece.get(), w.normalized_cuts);
    for (const AddedMatch& m : w.normalized_cuts) w.pre.append(w.piece, m.start, m.end, m.id);
  };
  // Raw added tokens are matched on the unnormalized text first; only the stretches between them
  // go through the normalizer.
  if (added.has_raw()) {
    added.split_raw(text, w.raw_cuts);
    for (const AddedMatch& m : w.raw_cuts) {
      if (m.id == kNoToken) {
        normalize_piece(m.start, m.end);
      } else {
        // Tokens matched before normalization keep their original text.
        w.piece.assign(text.substr(m.start, m.end - m.start), static_cast<std::uint32_t>(m.start));
        w.pre.append(w.piece, 0, w.piece.get().size(), m.id);
      }
    }
  } else if (!text.empty()) {
    // Reached only for non-empty text with no raw added tokens; the whole text becomes one piece
    // based at offset 0, and empty text adds no split at all.
    normalize_piece(0, text.size());
  }
  // Pre-tokenizers only cut splits whose token_id is kNoToken, so added tokens pass through
  // unchanged.
  if (pre_tokenizer) pre_tokenize(*pre_tokenizer, w.pre);

  for (const Split& s : w.pre.splits()) {
    if (s.token_id != kNoToken) {
      // Each added token becomes exactly one token covering its whole split.
      w.tokens.push_back({s.token_id, w.pre.normalized().substr(s.start, s.end - s.start), s.start, s.end});
      continue;
    }
    // The model is given s.start so that its offsets are buffer positions. The first split that
    // fails stops the whole call.
    if (auto r = model->tokenize(w.pre.normalized().substr(s.start, s.end - s.start), s.start, w.tokens); !r) {
      return fail(std::move(r).error());
    }
  }
  return {};
}

Encoding Tokenizer::Impl::assemble(const Workspace& w, bool add_special_tokens,
                                   const std::optional<TruncationParams>& truncation) const {
  const Layout& layout = add_special_tokens ? with_special : without_special;
  const std::size_t specials = layout.special_count();

  // Truncation keeps room for the special tokens the layout adds.
  std::size_t first = 0;
  std::size_t count = w.tokens.size();
  if (truncation) {
    // E.g. max_length 512 with 2 specials leaves room for 510 model tokens, and a max_length not
    // above the special count leaves 0. Without special tokens, the full max_length applies.
    const std::size_t limit = add_special_tokens
                                  ? (truncation->max_length > specials ? truncation->max_length - specials : 0)
                                  : truncation->max_length;
    if (count > limit) {
      // Left truncation keeps the last limit tokens, e.g. 600 tokens with limit 510 start at 90.
      // Right truncation keeps the first limit tokens.
      if (truncation->direction == TruncationDirection::Left) first = count - limit;
      count = limit;
    }
  }

  std::size_t sequence_parts = 0;
  // Every layout piece without a special token receives the whole kept sequence, so the total
  // counts that sequence once per such piece.
  for (const auto& p : layout.pieces) sequence_parts += p.special == nullptr ? 1 : 0;
  const std::size_t total = specials + sequence_parts * count;
  std::size_t padded = total;
  const bool pad_left = padding && padding->direction == PaddingDirection::Left;
  // total is passed as the longest length, so BatchLongest adds nothing here beyond rounding up to
  // the multiple; Fixed can add more.
  if (padding) padded = std::max(total, padding_target(*padding, total));

  Encoding e;
  // Reserving the padded length up front avoids regrowth while the six parallel vectors are
  // filled.
  e.ids.reserve(padded);
  e.type_ids.reserve(padded);
  e.tokens.reserve(padded);
  e.offsets.reserve(padded);
  e.special_tokens_mask.reserve(padded);
  e.attention_mask.reserve(padded);
  // Padding tokens get offsets (0, 0), special mask 1 and attention 0. The loop does no work
  // unless padding is set, because padded equals total otherwise.
  const auto push_padding = [&](std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      e.ids.push_back(padding->pad_id);
      e.type_ids.push_back(padding->pad_type_id);
      e.tokens.push_back(padding->pad_token);
      e.offsets.emplace_back(0, 0);
      e.special_tokens_mask.push_back(1);
      e.attention_mask.push_back(0);
    }
  };
  if (pad_left) push_padding(padded - total);
  for (const LayoutPiece& piece : layout.pieces) {
    if (piece.special != nullptr) {
      // A special piece can hold several ids; each one gets the piece's type id and offsets (0,
      // 0).
      for (std::size_t i = 0; i < piece.special->ids.size(); ++i) {
        e.ids.push_back(piece.special->ids[i]);
        e.type_ids.push_back(piece.type_id);
        e.tokens.push_back(piece.special->tokens[i]);
        e.offsets.emplace_back(0, 0);
        e.special_tokens_mask.push_back(1);
        e.attention_mask.push_back(1);
      }
      continue;
    }
    for (std::size_t i = first; i < first + count; ++i) {
      const ModelToken& t = w.tokens[i];
      e.ids.push_back(t.id);
      e.type_ids.push_back(piece.type_id);
      e.tokens.emplace_back(t.value);
      // Maps the token's buffer range back to a byte range of the caller's text through the
      // per-byte alignments.
      e.offsets.push_back(w.pre.original_range(t.start, t.end));
      e.special_tokens_mask.push_back(0);
      e.attention_mask.push_back(1);
    }
  }
  // Right padding goes after the last piece; with pad_left it was already added before the first
  // piece.
  if (!pad_left) push_padding(padded - total);
  return e;
}

Result<Encoding> Tokenizer::Impl::encode(std::string_view text, bool add_special_tokens,
                                         const std::optional<TruncationParams>& cut) const {
  // Buffer positions are uint32, so texts of 4294967295 bytes or more are refused before any work
  // is done.
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(text_too_long(text.size()));
  Workspace& w = workspace();
  if (auto r = tokenize(text, w); !r) {
    release_if_large(w, text.size());
    return fail(std::move(r).error());
  }
  // OnlySecond cannot cut a single sequence, so it fails only when a cut would be needed: e.g. 511
  // tokens plus 2 specials against max_length 512 fails.
  if (cut && cut->strategy == TruncationStrategy::OnlySecond) {
    const std::size_t specials = (add_special_tokens ? with_special : without_special).special_count();
    if (w.tokens.size() + specials > cut->max_length) {
      release_if_large(w, text.size());
      return fail(needs_second_sequence());
    }
  }
  // assemble reads w, so the workspace is released only after the encoding has been built.
  Encoding e = assemble(w, add_special_tokens, cut);
  release_if_large(w, text.size());
  return e;
}

Result<std::size_t> Tokenizer::Impl::count_tokens(std::string_view text, bool add_special_tokens) const {
  if (text.size() >= std::numeric_limits<std::uint32_t>::max()) return fail(text_too_long(text.size()));
  Workspace& w = workspace();
  std::size_t count = 0;
  // Piece by piece where lines are independent, so memory follows the piece, not the text.
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.size();
    // Pieces are cut only for line-local tokenizers with more than kCountPieceBytes left. A piece
    // then runs up to and including the first LF at or after start + 64 KiB; with no such LF it
    // takes the rest of the text.
    if (is_line_local && text.size() - start > kCountPieceBytes) {
      const std::size_t lf = text.find('\n', start + kCountPieceBytes);
      if (lf != std::string_view::npos) end = lf + 1;
    }
    const std::string_view piece = text.substr(start, end - start);
    auto r = tokenize(piece, w);
    // The workspace is released before the failure check, so both paths free it.
    count += w.tokens.size();
    release_if_large(w, piece.size());
    if (!r) return fail(std::move(r).error());
    start = end;
  }
  const Layout& layout = add_special_tokens ? with_special : without_special;
  std::size_t sequence_parts = 0;
  for (const auto& p : layout.pieces) sequence_parts += p.special == nullptr ? 1 : 0;
  // The same total that assemble gives without truncation or padding.
  return layout.special_count() + sequence_parts * count;
}

// Pads every encoding of a batch to the same length (the longest, or the fixed length).
static void pad_batch(std::vector<Encoding>& batch, const PaddingParams& p) {
  if (batch.empty()) return;
  std::size_t longest = 0;
  // Encoding::size is the length of ids, which all six vectors share.
  for (const auto& e : batch) longest = std::max(longest, e.size());
  const std::size_t target = padding_target(p, longest);
  for (auto& e : batch) {
    // Encodings at or above the target are left as they are, so padding never truncates: with
    // Fixed 8, an encoding of 10 stays at 10.
    if (e.size() >= target) continue;
    const std::size_t n = target - e.size();
    // Left padding inserts at the front of each vector and right padding at the end, keeping the
    // vectors in step.
    const auto at = [&](auto& v) { return p.direction == PaddingDirection::Left ? v.begin() : v.end(); };
    e.ids.insert(at(e.ids), n, p.pad_id);
    e.type_ids.insert(at(e.type_ids), n, p.pad_type_id);
    e.tokens.insert(at(e.tokens), n, p.pad_token);
    e.offsets.insert(at(e.offsets), n, Offsets{0, 0});
    e.special_tokens_mask.insert(at(e.special_tokens_mask), n, 1u);
    e.attention_mask.insert(at(e.attention_mask), n, 0u);
  }
}

Tokenizer::Tokenizer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tokenizer::Tokenizer(Tokenizer&&) noexcept = default;
Tokenizer& Tokenizer::operator=(Tokenizer&&) noexcept = default;
Tokenizer::~Tokenizer() = default;

Result<Tokenizer> Tokenizer::from_file(const std::filesystem::path& path) {
  // Real tokenizer files are a few megabytes; the parsed vocabulary takes several times more.
  constexpr std::size_t kMaxTokenizerBytes = 256u << 20;
  // The read is given a 256 MiB cap, and its error message is wrapped together with the path.
  auto text = read_file_bytes(path, kMaxTokenizerBytes);
  if (!text) return fail(unreadable_file(path, text.error().message));
  return from_json(*text);
}

Result<Tokenizer> Tokenizer::from_json(std::string_view json_text) {
  auto config = parse_tokenizer_json(json_text);
  if (!config) return fail(std::move(config).error());
  auto impl = std::make_unique<Impl>();
  impl->normalizer = std::move(config->normalizer);
  impl->pre_tokenizer = std::move(config->pre_tokenizer);
  impl->model = std::move(config->model);
  impl->post_processor = std::move(config->post_processor);
  impl->truncation = config->truncation;
  impl->padding = std::move(config->padding);
  // The normalizer pointer points into the heap-allocated impl, whose address stays the same when
  // the unique_ptr is moved into the Tokenizer.
  impl->added =
      AddedVocabulary(config->added_tokens, impl->model->vocab(), impl->normalizer ? &*impl->normalizer : nullptr);
  // An added token with white space inside could match across a LF once normalizing has turned
  // it into a space.
  const bool added_tokens_are_words = std::ranges::none_of(config->added_tokens, [](const AddedToken& t) {
    // Only ASCII space, tab, LF and CR are checked.
    return std::ranges::any_of(t.content, [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; });
  });
  // Piecewise counting needs all three of these: normalization that is line-local or absent, a
  // pre-tokenizer that cuts at white space first, and added tokens with no white space. A missing
  // pre-tokenizer turns it off.
  impl->is_line_local = (!impl->normalizer || is_line_local(*impl->normalizer)) && impl->pre_tokenizer &&
                        splits_at_white_space_first(*impl->pre_tokenizer) && added_tokens_are_words;
  // Layouts point into the post-processor, which stays where it is from here on.
  if (impl->post_processor) {
    impl->with_special = layout_of(*impl->post_processor, true);
    impl->without_special = layout_of(*impl->post_processor, false);
  } else {
    // Without a post-processor, both layouts are a single sequence piece with type id 0, so
    // add_special_tokens has no effect.
    impl->with_special = impl->without_special = Layout{{LayoutPiece{nullptr, 0}}};
  }
  return Tokenizer(std::move(impl));
}

Result<Encoding> Tokenizer::encode(std::string_view text, bool add_special_tokens) const {
  // Uses the stored truncation, which set_truncation may have replaced.
  return impl_->encode(text, add_special_tokens, impl_->truncation);
}

Result<Encoding> Tokenizer::encode_untruncated(std::string_view text, bool add_special_tokens) const {
  return impl_->encode(text, add_special_tokens, std::nullopt);
}

Result<std::size_t> Tokenizer::count_tokens(std::string_view text, bool add_special_tokens) const {
  return impl_->count_tokens(text, add_special_tokens);
}

namespace {

// Shared by both encode_batch overloads; Text only needs to convert to std::string_view.
template <typename Text>
Result<std::vector<Encoding>> encode_all(const Tokenizer::Impl& impl, std::span<const Text> texts,
                                         bool add_special_tokens) {
  std::vector<Encoding> out(texts.size());
  std::size_t bytes = 0;
  for (const auto& t : texts) bytes += std::string_view(t).size();
  // Threads pay off only for sizeable batches; results land in input order either way, and a
  // failure names the first failing text.
  const std::size_t workers = std::min(compute_threads(), bytes / (64 * 1024) + 1);
  // Each index writes only its own slot of out and errors.
  std::vector<std::optional<AppError>> errors(texts.size());
  parallel_for(texts.size(), workers, [&](std::size_t i) {
    auto e = impl.encode(std::string_view(texts[i]), add_special_tokens, impl.truncation);
    if (e) {
      out[i] = std::move(e).value();
    } else {
      errors[i] = std::move(e).error();
    }
  });
  // Scanned in index order, so the error returned is the failure with the lowest index, whichever
  // thread finished first.
  for (auto& e : errors) {
    if (e) return fail(std::move(*e));
  }
  // Batch padding runs only after every text is encoded, because BatchLongest needs the longest
  // encoding of the whole batch.
  if (impl.padding) pad_batch(out, *impl.padding);
  return out;
}

}  // namespace

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string> texts,
                                                      bool add_special_tokens) const {
  return encode_all(*impl_, texts, add_special_tokens);
}

Result<std::vector<Encoding>> Tokenizer::encode_batch(std::span<const std::string_view> texts,
                                                      bool add_special_tokens) const {
  return encode_all(*impl_, texts, add_special_tokens);
}

const std::optional<TruncationParams>& Tokenizer::truncation() const { return impl_->truncation; }

Result<void> Tokenizer::set_truncation(std::optional<TruncationParams> params) {
  if (params) {
    const std::size_t specials = impl_->with_special.special_count();
    // Checked against with_special even for encodes without special tokens: e.g. max_length 512
    // with 2 specials and stride 511 is refused as above 510.
    const std::size_t effective = params->max_length > specials ? params->max_length - specials : 0;
    if (params->stride > effective) return fail(stride_too_large(*params, effective, specials));
  }
  impl_->truncation = std::move(params);
  return {};
}

const std::optional<PaddingParams>& Tokenizer::padding() const { return impl_->padding; }
// Padding settings are stored without any checks.
void Tokenizer::set_padding(std::optional<PaddingParams> params) { impl_->padding = std::move(params); }

std::optional<std::uint32_t> Tokenizer::token_to_id(std::string_view token) const {
  // An added token takes priority over a vocabulary entry with the same text.
  if (auto id = impl_->added.token_to_id(token)) return id;
  if (const Vocab::Entry* e = impl_->model->vocab().find(token)) return e->id;
  return std::nullopt;
}

std::optional<std::string> Tokenizer::id_to_token(std::uint32_t id) const {
  // Added tokens are checked first, so an id in both resolves to the added token's text.
  if (auto t = impl_->added.id_to_token(id)) return std::string(*t);
  if (auto t = impl_->model->vocab().token_of(id)) return std::string(*t);
  return std::nullopt;
}

// Always counts the with_special layout, whatever add_special_tokens a later encode passes.
std::size_t Tokenizer::num_special_tokens_to_add() const { return impl_->with_special.special_count(); }

}  // namespace pellucor::pipeline::text
