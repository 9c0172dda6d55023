// AddedVocabulary: the tokens a tokenizer.json lists under "added_tokens" ([CLS], [SEP], …).
// They are cut out of the text before the model sees it: tokens with `normalized` false are
// matched in the original text, the others in each normalized piece (against their own
// normalized form). Matching is leftmost-longest without overlaps; `single_word` refuses a match
// that touches a word character on either side, `lstrip`/`rstrip` swallow the white space on
// that side. Ids follow the reference library: a token's id is its vocabulary id if the model
// knows it, else the next free id after the vocabulary. Immutable after loading; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "pipeline/text/normalizers/normalizer.h"
#include "pipeline/text/pre_tokenized_string.h"
#include "pipeline/text/vocab.h"

namespace pellucor::pipeline::text {

struct AddedToken {
  std::string content;
  bool single_word = false;
  bool lstrip = false;
  bool rstrip = false;
  bool normalized = true;
  bool special = false;
  bool operator==(const AddedToken&) const = default;
};

// A cut of a text: [start, end) and the added token's id, or kNoToken for text between tokens.
struct AddedMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  std::uint32_t id = kNoToken;
};

class AddedVocabulary {
 public:
  AddedVocabulary() = default;
  AddedVocabulary(const std::vector<AddedToken>& tokens, const Vocab& model_vocab, const Normalizer* normalizer);

  std::optional<std::uint32_t> token_to_id(std::string_view token) const;
  std::optional<std::string_view> id_to_token(std::uint32_t id) const;
  bool empty() const { return by_content_.empty(); }

  // Cuts `text` into added tokens and the text between them, replacing `out` (covers `text`).
  void split_raw(std::string_view text, std::vector<AddedMatch>& out) const { raw_.split(text, *this, out); }
  void split_normalized(std::string_view text, std::vector<AddedMatch>& out) const {
    normalized_.split(text, *this, out);
  }
  bool has_raw() const { return !raw_.empty(); }
  bool has_normalized() const { return !normalized_.empty(); }

 private:
  class Matcher {
   public:
    void add(std::string pattern, std::uint32_t id);
    bool empty() const { return patterns_.empty(); }
    void split(std::string_view text, const AddedVocabulary& vocab, std::vector<AddedMatch>& out) const;

   private:
    struct Pattern {
      std::string text;
      std::uint32_t id;
    };
    std::vector<Pattern> patterns_;  // in priority order
    bool first_byte_[256] = {};
  };

  std::unordered_map<std::string, std::uint32_t> by_content_;
  std::unordered_map<std::uint32_t, AddedToken> by_id_;
  Matcher raw_;
  Matcher normalized_;
};

}  // namespace pellucor::pipeline::text
