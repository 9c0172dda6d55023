// The normalizers a tokenizer.json may name, as one closed set dispatched with std::visit. Each
// rewrites a NormalizedString in one or more Rewriter passes, so alignments to the original
// text survive every change. Components are immutable after loading and safe to share between
// threads; they cannot fail.
#pragma once

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "pipeline/text/normalized_string.h"
#include "pipeline/text/onig_regex.h"

namespace pellucor::pipeline::text {

// BERT's cleaning: drop controls, U+0000 and U+FFFD, turn white space into spaces, put spaces
// around CJK ideographs, strip accents (NFD, then drop Mn) and lower-case.
struct BertNormalizer {
  bool clean_text = true;
  bool handle_chinese_chars = true;
  bool strip_accents = true;  // a file's null means "same as lowercase"
  bool lowercase = true;
  void normalize(NormalizedString& s) const;
};

struct Lowercase {
  void normalize(NormalizedString& s) const;
};

// Drops every combining mark (Mn, Mc, Me); decomposes nothing by itself.
struct StripAccents {
  void normalize(NormalizedString& s) const;
};

// Removes leading and/or trailing white space.
struct Strip {
  bool left = true;
  bool right = true;
  void normalize(NormalizedString& s) const;
};

enum class UnicodeForm { Nfd, Nfkd, Nfc, Nfkc };

struct UnicodeNormalizer {
  UnicodeForm form = UnicodeForm::Nfd;
  void normalize(NormalizedString& s) const;
};

// Replaces every match of a pattern (a literal or an Oniguruma regex) by `content`.
struct Replace {
  std::shared_ptr<const OnigRegex> pattern;
  std::string content;
  void normalize(NormalizedString& s) const;
};

struct NormalizerWrapper;

struct NormalizerSequence {
  std::vector<NormalizerWrapper> normalizers;
  void normalize(NormalizedString& s) const;
};

using Normalizer =
    std::variant<BertNormalizer, Lowercase, StripAccents, Strip, UnicodeNormalizer, Replace, NormalizerSequence>;

struct NormalizerWrapper {
  Normalizer normalizer;
};

inline void normalize(const Normalizer& normalizer, NormalizedString& s) {
  std::visit([&s](const auto& n) { n.normalize(s); }, normalizer);
}

// Shared steps that several normalizers run.
void lowercase_pass(NormalizedString& s);
// Canonical (or, with `compat`, compatibility) decomposition with canonical reordering; with
// `drop_nonspacing_marks`, characters of category Mn are dropped from the result.
void decompose_pass(NormalizedString& s, bool compat, bool drop_nonspacing_marks);

}  // namespace pellucor::pipeline::text
