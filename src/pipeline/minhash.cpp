#include "pipeline/minhash.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <utility>

#include <xxhash.h>

#include "core/unicode.h"

namespace pellucor::pipeline {
namespace {

struct Coefficients {
  std::array<std::uint64_t, kNumPerm> multiplier{};
  std::array<std::uint64_t, kNumPerm> addend{};
};

constexpr std::uint64_t splitmix64(std::uint64_t& state) {
  std::uint64_t z = (state += 0x9E3779B97F4A7C15ULL);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Fixed constants, computed at compile time from a fixed seed: every process and every machine
// uses the same 100 functions, so a signature never depends on where it was made.
constexpr Coefficients make_coefficients() {
  Coefficients c;
  std::uint64_t state = 0x50454C4C55434F52ULL;  // "PELLUCOR"
  for (std::size_t k = 0; k < kNumPerm; ++k) {
    c.multiplier[k] = splitmix64(state) | 1;  // odd: multiply-shift needs it
    c.addend[k] = splitmix64(state);
  }
  return c;
}

constexpr Coefficients kCoefficients = make_coefficients();

std::uint64_t shingle_hash(std::string_view shingle) {
  return XXH3_64bits(shingle.data(), shingle.size());
}

// Multiply-add-shift: h_k(x) = high 32 bits of (a_k * x + b_k) mod 2^64.
inline void fold_hash(MinHashSignature& sig, std::uint64_t x) {
  for (std::size_t k = 0; k < kNumPerm; ++k) {
    const auto h = static_cast<std::uint32_t>((kCoefficients.multiplier[k] * x + kCoefficients.addend[k]) >> 32);
    sig[k] = std::min(sig[k], h);
  }
}

MinHashSignature empty_signature() {
  MinHashSignature sig;
  sig.fill(std::numeric_limits<std::uint32_t>::max());
  return sig;
}

class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }

  std::size_t find_root(std::size_t x) {
    std::size_t root = x;
    while (parent_[root] != root) root = parent_[root];
    while (parent_[x] != root) x = std::exchange(parent_[x], root);
    return root;
  }

  void unite(std::size_t a, std::size_t b) {
    const std::size_t u = find_root(a);
    const std::size_t v = find_root(b);
    if (u == v) return;
    if (rank_[u] < rank_[v]) {
      parent_[u] = v;
    } else if (rank_[u] > rank_[v]) {
      parent_[v] = u;
    } else {
      parent_[v] = u;
      ++rank_[u];
    }
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<unsigned> rank_;
};

}  // namespace

std::string email_text(const ScrubbedEmail& email) {
  std::string text;
  text.reserve(email.subject_scrubbed.size() + 1 + email.body_scrubbed.size());
  text += email.subject_scrubbed;
  text += ' ';
  text += email.body_scrubbed;
  return text;
}

std::string raw_email_text(const RawEmail& email) {
  std::string text;
  text.reserve(email.subject.size() + 1 + email.body.size());
  text += email.subject;
  text += ' ';
  text += email.body;
  return text;
}

std::vector<std::string> word_shingles(std::string_view text, std::size_t window) {
  if (window == 0) return {};
  const auto words = unicode::split_whitespace(text);
  if (words.size() < window) return {std::string(text)};
  std::vector<std::string> shingles;
  shingles.reserve(words.size() - window + 1);
  for (std::size_t i = 0; i + window <= words.size(); ++i) {
    std::string shingle(words[i]);
    for (std::size_t j = 1; j < window; ++j) {
      shingle += ' ';
      shingle += words[i + j];
    }
    shingles.push_back(std::move(shingle));
  }
  return shingles;
}

MinHashSignature minhash_signature(const std::vector<std::string>& shingles) {
  MinHashSignature sig = empty_signature();
  for (const auto& shingle : shingles) fold_hash(sig, shingle_hash(shingle));
  return sig;
}

MinHashSignature text_signature(std::string_view text) {
  const auto words = unicode::split_whitespace(text);
  MinHashSignature sig = empty_signature();
  if (words.size() < kShingleWindow) {
    fold_hash(sig, shingle_hash(text));
    return sig;
  }
  std::string shingle;
  for (std::size_t i = 0; i + kShingleWindow <= words.size(); ++i) {
    shingle.assign(words[i]);
    for (std::size_t j = 1; j < kShingleWindow; ++j) {
      shingle += ' ';
      shingle += words[i + j];
    }
    fold_hash(sig, shingle_hash(shingle));
  }
  return sig;
}

std::size_t agreeing_values(const MinHashSignature& a, const MinHashSignature& b) {
  std::size_t same = 0;
  for (std::size_t k = 0; k < kNumPerm; ++k) same += a[k] == b[k];
  return same;
}

std::size_t MinHashLsh::BandKeyHash::operator()(const BandKey& key) const {
  return static_cast<std::size_t>(XXH3_64bits(key.data(), sizeof(key)));
}

MinHashLsh::MinHashLsh() { signatures_.reserve(1000); }

void MinHashLsh::insert(std::size_t position, const MinHashSignature& signature) {
  signatures_.insert_or_assign(position, signature);
  for (std::size_t b = 0; b < kBands; ++b) {
    BandKey key;
    std::copy_n(signature.begin() + b * kRowsPerBand, kRowsPerBand, key.begin());
    bands_[b][key].push_back(position);
  }
}

std::vector<std::size_t> MinHashLsh::query(const MinHashSignature& signature) const {
  std::vector<std::size_t> candidates;
  for (std::size_t b = 0; b < kBands; ++b) {
    BandKey key;
    std::copy_n(signature.begin() + b * kRowsPerBand, kRowsPerBand, key.begin());
    const auto it = bands_[b].find(key);
    if (it != bands_[b].end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
  }
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::erase_if(candidates, [&](std::size_t pos) {
    return agreeing_values(signatures_.at(pos), signature) < kMinAgreeingValues;
  });
  return candidates;
}

DedupOutcome dedup_scrubbed_emails(const std::vector<ScrubbedEmail>& emails) {
  std::vector<std::string> texts;
  texts.reserve(emails.size());
  for (const auto& email : emails) texts.push_back(email_text(email));
  return minhash_dedup(emails, texts);
}

DedupOutcome dedup_raw_emails(const std::vector<ScrubbedEmail>& scrubbed, const std::vector<RawEmail>& raw) {
  std::vector<std::string> texts;
  texts.reserve(raw.size());
  for (const auto& email : raw) texts.push_back(raw_email_text(email));
  return minhash_dedup(scrubbed, texts);
}

DedupOutcome minhash_dedup(const std::vector<ScrubbedEmail>& emails, const std::vector<std::string>& texts) {
  const std::size_t n = std::min(emails.size(), texts.size());
  DedupOutcome outcome;
  if (n == 0) return outcome;
  if (n == 1) {
    outcome.kept_indices = {0};
    outcome.groups = {{0}};
    return outcome;
  }

  std::vector<MinHashSignature> signatures(n);
  MinHashLsh index;
  for (std::size_t i = 0; i < n; ++i) {
    signatures[i] = text_signature(texts[i]);
    index.insert(i, signatures[i]);
  }

  // Candidates in ascending order, so the roots (and the order of the groups) are reproducible.
  UnionFind sets(n);
  for (std::size_t r = 0; r < n; ++r) {
    for (const std::size_t z : index.query(signatures[r])) {
      if (z != r) sets.unite(r, z);
    }
  }

  std::vector<std::vector<std::size_t>> members(n);
  for (std::size_t i = 0; i < n; ++i) members[sets.find_root(i)].push_back(i);

  for (const auto& group : members) {
    if (group.empty()) continue;
    if (group.size() == 1) {
      outcome.kept_indices.push_back(group[0]);
      outcome.groups.push_back(group);
      continue;
    }
    std::size_t rep = group[0];
    for (const std::size_t m : group) {
      if (emails[m].body_scrubbed.size() >= emails[rep].body_scrubbed.size()) rep = m;
    }
    std::vector<std::size_t> verified{rep};
    std::vector<std::size_t> outliers;
    for (const std::size_t m : group) {
      if (m == rep) continue;
      if (agreeing_values(signatures[m], signatures[rep]) >= kMinAgreeingValues) {
        verified.push_back(m);
      } else {
        outliers.push_back(m);
      }
    }
    for (const std::size_t m : outliers) {
      outcome.kept_indices.push_back(m);
      outcome.groups.push_back({m});
    }
    std::sort(verified.begin(), verified.end());
    std::iter_swap(verified.begin(), std::find(verified.begin(), verified.end(), rep));
    outcome.kept_indices.push_back(rep);
    outcome.groups.push_back(std::move(verified));
  }
  std::sort(outcome.kept_indices.begin(), outcome.kept_indices.end());
  outcome.removed_count = n - outcome.kept_indices.size();
  return outcome;
}

}  // namespace pellucor::pipeline
