/*
 * Builds the added-token tables and cuts text at added tokens. The constructor gives each token an
 * id (the one already held by an earlier added token or the model vocabulary, else the next id
 * past both), then loads it into one of two Matchers: `raw_` when `normalized` is false, otherwise
 * `normalized_` after running the content through the given normalizer. Special tokens are loaded
 * before the others, so they win ties of equal length at one position. `split` scans for the
 * leftmost longest pattern, applies `single_word`, `lstrip` and `rstrip`, and emits cuts that
 * together cover the whole text.
 */
#include "pipeline/text/added_vocabulary.h"

#include <algorithm>
#include <cstring>

#include "base/text_lines.h"

namespace pellucor::pipeline::text {
namespace {

// Steps back over UTF-8 continuation bytes (10xxxxxx) to the lead byte of the final character; `s`
// must not be empty, or `s.size() - 1` wraps.
char32_t last_char(std::string_view s) {
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t len;
  return decode_at(s, start, len);
}

bool ends_with_word(std::string_view s) { return !s.empty() && is_word_char(last_char(s)); }

bool starts_with_word(std::string_view s) {
  std::size_t len;
  return !s.empty() && is_word_char(decode_at(s, 0, len));
}

// Start of the white space that ends `s` (s.size() when there is none).
std::size_t trailing_space_start(std::string_view s) {
  // Walks back one whole character at a time; for "ab  " it stops at 2, and it returns 0 when `s`
  // is all white space.
  std::size_t end = s.size();
  while (end > 0) {
    std::size_t start = end - 1;
    while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t len;
    if (!is_white_space(decode_at(s, start, len))) break;
    end = start;
  }
  return end;
}

// Length of the white space that starts `s`.
std::size_t leading_space_length(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t len;
    if (!is_white_space(decode_at(s, pos, len))) break;
    pos += len;
  }
  return pos;
}

}  // namespace

AddedVocabulary::AddedVocabulary(const std::vector<AddedToken>& tokens, const Vocab& model_vocab,
                                 const Normalizer* normalizer) {
  const auto lookup = [&](const std::string& content) -> std::optional<std::uint32_t> {
    if (const auto it = by_content_.find(content); it != by_content_.end()) return it->second;
    if (const Vocab::Entry* e = model_vocab.find(content)) return e->id;
    return std::nullopt;
  };
  std::vector<const AddedToken*> special;
  std::vector<const AddedToken*> classic;
  for (const AddedToken& token : tokens) {
    // Matcher::add reads the first byte of each pattern, so empty contents must never reach it.
    if (token.content.empty()) continue;
    // A special token is kept once per content, even if listed twice.
    if (token.special && std::none_of(special.begin(), special.end(),
                                      [&](const AddedToken* t) { return t->content == token.content; })) {
      special.push_back(&token);
    }
  }
  for (const AddedToken& token : tokens) {
    if (token.content.empty()) continue;
    // An exact duplicate (same content and flags) already registered is skipped.
    if (std::any_of(by_id_.begin(), by_id_.end(), [&](const auto& e) { return e.second == token; })) continue;
    std::uint32_t id;
    if (const auto known = lookup(token.content)) {
      id = *known;
    } else {
      // With a vocabulary of 100 and no new ids yet, the id is 100; once 100 is taken the maximum
      // is 100 >= 100, giving 101. A maximum below the vocabulary size (a token that reused a
      // vocabulary id, say 42) still gives 100.
      const auto vocab_size = static_cast<std::uint32_t>(model_vocab.size());
      std::optional<std::uint32_t> max_id;
      for (const auto& [content, added_id] : by_content_) max_id = std::max(max_id.value_or(0), added_id);
      id = !max_id ? vocab_size : (*max_id >= vocab_size || vocab_size == 0) ? *max_id + 1 : vocab_size;
    }
    by_content_[token.content] = id;
    by_id_[id] = token;
    // Classic tokens are those whose content no special token shares.
    if (std::none_of(special.begin(), special.end(),
                     [&](const AddedToken* t) { return t->content == token.content; })) {
      classic.push_back(&token);
    }
  }
  // Special tokens go first so the Matcher, which keeps the first pattern on equal length, prefers
  // them.
  std::vector<const AddedToken*> ordered = special;
  ordered.insert(ordered.end(), classic.begin(), classic.end());
  NormalizedString scratch;
  for (const AddedToken* token : ordered) {
    const std::uint32_t id = by_content_.at(token->content);
    // Non-normalized tokens are matched against the original text, so their content is stored
    // unchanged.
    if (!token->normalized) {
      raw_.add(token->content, id);
      continue;
    }
    // The content passes through the same normalizer as the text, so the stored pattern compares
    // equal to the normalized text.
    scratch.assign(token->content, 0);
    if (normalizer != nullptr) normalize(*normalizer, scratch);
    // A token that normalizes to nothing could only ever match empty text.
    if (!scratch.empty()) normalized_.add(std::string(scratch.get()), id);
  }
}

std::optional<std::uint32_t> AddedVocabulary::token_to_id(std::string_view token) const {
  const auto it = by_content_.find(std::string(token));
  if (it == by_content_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string_view> AddedVocabulary::id_to_token(std::uint32_t id) const {
  const auto it = by_id_.find(id);
  if (it == by_id_.end()) return std::nullopt;
  return std::string_view(it->second.content);
}

void AddedVocabulary::Matcher::add(std::string pattern, std::uint32_t id) {
  // Marks the bytes that can begin a pattern, letting `split` skip other positions without trying
  // every pattern.
  first_byte_[static_cast<unsigned char>(pattern[0])] = true;
  patterns_.push_back({std::move(pattern), id});
}

void AddedVocabulary::Matcher::split(std::string_view text, const AddedVocabulary& vocab,
                                     std::vector<AddedMatch>& out) const {
  out.clear();
  std::size_t start_offset = 0;  // end of the last cut
  std::size_t pos = 0;           // where the search for the next match resumes
  while (pos < text.size()) {
    // Leftmost position where any pattern matches, longest pattern there (first on ties).
    const Pattern* best = nullptr;
    std::size_t at = pos;
    for (; at < text.size(); ++at) {
      // No pattern begins with this byte, so no pattern can match here.
      if (!first_byte_[static_cast<unsigned char>(text[at])]) continue;
      for (const Pattern& p : patterns_) {
        // The length check keeps `memcmp` inside `text`; the strict `>` keeps the earlier pattern
        // when lengths tie.
        if (p.text.size() <= text.size() - at && (best == nullptr || p.text.size() > best->text.size()) &&
            std::memcmp(text.data() + at, p.text.data(), p.text.size()) == 0) {
          best = &p;
        }
      }
      if (best != nullptr) break;
    }
    if (best == nullptr) break;
    std::size_t start = at;
    std::size_t stop = at + best->text.size();
    // The search resumes after the match even if `single_word` refuses it below, so the refused
    // text ends up in the following gap cut.
    pos = stop;
    const AddedToken& token = vocab.by_id_.at(best->id);
    if (token.single_word) {
      // "Space" here means any non-word character or the text edge; in "a[X]b", a single-word [X]
      // is refused on both sides.
      const bool space_before = start == 0 || !ends_with_word(text.substr(0, start));
      const bool space_after = stop == text.size() || !starts_with_word(text.substr(stop));
      if (!space_before || !space_after) continue;
    }
    // Swallows preceding white space but never before the end of the previous cut: in "a  [X]"
    // with the last cut ending at 1, start moves from 3 to 1.
    if (token.lstrip) start = std::max(trailing_space_start(text.substr(0, start)), start_offset);
    if (token.rstrip) stop += leading_space_length(text.substr(stop));
    // Text between the previous cut and this token becomes a kNoToken cut.
    if (start_offset < start) out.push_back({start_offset, start, kNoToken});
    out.push_back({start, stop, best->id});
    start_offset = stop;
  }
  // Any text after the last token becomes a final kNoToken cut; a text with no match yields one
  // cut over all of it.
  if (start_offset < text.size()) out.push_back({start_offset, text.size(), kNoToken});
}

}  // namespace pellucor::pipeline::text
