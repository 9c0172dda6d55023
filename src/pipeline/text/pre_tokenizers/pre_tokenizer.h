// The pre-tokenizers a tokenizer.json may name, as one closed set dispatched with std::visit.
// Each cuts the waiting splits of a PreTokenizedString into words (never changing the text).
// Components are immutable after loading and safe to share between threads; they cannot fail.
#pragma once

#include <memory>
#include <variant>
#include <vector>

#include "pipeline/text/onig_regex.h"
#include "pipeline/text/pre_tokenized_string.h"

namespace pellucor::pipeline::text {

// Splits on white space (removed) and punctuation (each character its own word).
struct BertPreTokenizer {
  void pre_tokenize(PreTokenizedString& s) const;
};

// Words of `\w+` and runs of `[^\w\s]+`; white space is dropped.
struct WhitespacePreTokenizer {
  std::shared_ptr<const OnigRegex> words;  // compiled once at load
  void pre_tokenize(PreTokenizedString& s) const;
};

struct WhitespaceSplit {
  void pre_tokenize(PreTokenizedString& s) const;
};

struct Punctuation {
  SplitBehavior behavior = SplitBehavior::Isolated;
  void pre_tokenize(PreTokenizedString& s) const;
};

// Numeric characters (Nd, Nl, No) apart from the rest, one word per digit or per run.
struct Digits {
  bool individual_digits = false;
  void pre_tokenize(PreTokenizedString& s) const;
};

struct CharDelimiterSplit {
  char32_t delimiter = ' ';
  void pre_tokenize(PreTokenizedString& s) const;
};

// Cuts at the matches of a pattern (a literal, escaped, or an Oniguruma regex); `invert` cuts at
// the text between matches instead.
struct SplitPreTokenizer {
  std::shared_ptr<const OnigRegex> pattern;
  SplitBehavior behavior = SplitBehavior::Removed;
  bool invert = false;
  void pre_tokenize(PreTokenizedString& s) const;
};

struct PreTokenizerWrapper;

struct PreTokenizerSequence {
  std::vector<PreTokenizerWrapper> pre_tokenizers;
  void pre_tokenize(PreTokenizedString& s) const;
};

using PreTokenizer = std::variant<BertPreTokenizer, WhitespacePreTokenizer, WhitespaceSplit, Punctuation, Digits,
                                  CharDelimiterSplit, SplitPreTokenizer, PreTokenizerSequence>;

struct PreTokenizerWrapper {
  PreTokenizer pre_tokenizer;
};

inline void pre_tokenize(const PreTokenizer& p, PreTokenizedString& s) {
  std::visit([&s](const auto& x) { x.pre_tokenize(s); }, p);
}

}  // namespace pellucor::pipeline::text
