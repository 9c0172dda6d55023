/*
 * Groups e-mail embeddings with k-means and names each group by its most distinctive words.
 * cluster_embeddings checks the input, flattens the vectors into one row-major n x d matrix, picks
 * k with cluster_count_for and fits with a ChaCha generator seeded from a fixed value, so equal
 * input gives equal labels on every run. cluster_names counts keywords per cluster in WordTables,
 * weights each count by how few clusters share the word, and joins the top three.
 */
#include "pipeline/clusterer.h"

#include <algorithm>
#include <cmath>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/unicode.h"
#include "pipeline/chacha_rng.h"
#include "pipeline/kmeans.h"

namespace pellucor::pipeline {
namespace {

constexpr std::uint64_t kSeed = 42;
constexpr std::size_t kMaxClusters = 20;
constexpr std::size_t kNameWords = 3;

constexpr std::string_view kStopwords[] = {
    "the",    "a",      "an",    "is",    "are",     "was",     "were",  "be",     "been", "being", "have",  "has",
    "had",    "do",     "does",  "did",   "will",    "would",   "could", "should", "may",  "might", "shall", "can",
    "to",     "of",     "in",    "for",   "on",      "with",    "at",    "by",     "from", "as",    "into",  "through",
    "during", "before", "after", "above", "below",   "between", "out",   "off",    "over", "under", "again", "further",
    "then",   "once",   "this",  "that",  "these",   "those",   "i",     "me",     "my",   "we",    "our",   "you",
    "your",   "he",     "him",   "his",   "she",     "her",     "it",    "its",    "they", "them",  "their", "what",
    "which",  "who",    "whom",  "and",   "but",     "or",      "nor",   "not",    "so",   "very",  "just",  "about",
    "up",     "than",   "too",   "re",    "subject", "sent",    "email"};

bool is_stopword(std::string_view word) {
  // Built once on first use; the views point at string literals, so they stay valid.
  static const std::unordered_set<std::string_view> set(std::begin(kStopwords), std::end(kStopwords));
  return set.contains(word);
}

// Word counts of one cluster in first-occurrence order, so ties in score resolve the same way
// on every run.
class WordTable {
 public:
  void add(std::string word) {
    // try_emplace copies word into the index before the move below; swapping the two would key the
    // map with a moved-from string.
    const auto [it, inserted] = index_.try_emplace(word, entries_.size());
    if (inserted) {
      entries_.emplace_back(std::move(word), 1.0);
    } else {
      entries_[it->second].second += 1.0;
    }
  }
  const std::vector<std::pair<std::string, double>>& entries() const { return entries_; }

 private:
  std::unordered_map<std::string, std::size_t> index_;
  std::vector<std::pair<std::string, double>> entries_;
};

// The word's alphanumeric characters, lower-cased; empty when it is too short or a stopword.
std::string keyword(std::string_view word) {
  std::string kept;
  // Decodes one code point per step, len being its byte count; punctuation is dropped, so "Q3,"
  // becomes "q3".
  for (std::size_t pos = 0, len = 0; pos < word.size(); pos += len) {
    const char32_t cp = unicode::decode(word, pos, len);
    if (unicode::is_alphanumeric(cp)) unicode::append_utf8(kept, cp);
  }
  std::string lower = unicode::to_lower(kept);
  // The length check counts bytes; "Re:" reduces to "re", a stopword, and is discarded.
  if (lower.size() < 2 || is_stopword(lower)) return {};
  return lower;
}

AppError cluster_error(std::string message) { return AppError::cluster(std::move(message)); }

}  // namespace

std::size_t cluster_count_for(std::size_t emails) {
  // Examples: 50 e-mails give 5; 10 give round(2.24) = 2, raised to 3; 2 give 2; 1000 give 22,
  // capped at 20.
  const auto r = static_cast<std::size_t>(std::round(std::sqrt(static_cast<double>(emails) * 0.5)));
  const std::size_t k = r < 4 ? 3 : r;
  return std::min({k, emails, kMaxClusters});
}

std::vector<std::string> cluster_names(const std::vector<std::string>& texts, const std::vector<std::size_t>& labels,
                                       std::size_t k) {
  std::vector<WordTable> tables(k);
  for (std::size_t i = 0; i < std::min(texts.size(), labels.size()); ++i) {
    if (labels[i] >= k) continue;
    for (const std::string_view word : unicode::split_whitespace(texts[i])) {
      std::string kw = keyword(word);
      if (!kw.empty()) tables[labels[i]].add(std::move(kw));
    }
  }
  // Counts clusters holding each word, not occurrences; the keys view strings inside the tables,
  // which must not change after this point.
  std::unordered_map<std::string_view, std::size_t> cluster_frequency;
  for (const auto& table : tables) {
    for (const auto& [word, count] : table.entries()) ++cluster_frequency[word];
  }
  std::vector<std::string> names;
  names.reserve(k);
  const double clusters = static_cast<double>(k);
  for (std::size_t j = 0; j < k; ++j) {
    const auto& entries = tables[j].entries();
    if (entries.empty()) {
      // A cluster with no keywords gets a number, counting from 1.
      names.push_back("Cluster " + std::to_string(j + 1));
      continue;
    }
    std::vector<std::pair<double, std::size_t>> scored;
    scored.reserve(entries.size());
    for (std::size_t e = 0; e < entries.size(); ++e) {
      const double df = static_cast<double>(cluster_frequency[entries[e].first]);
      // Score is count x ln(k / clusters holding the word): with k = 4, a word seen 3 times in one
      // cluster scores about 4.16, while a word in every cluster scores 0. With k = 1 every score
      // is 0 and text order decides.
      scored.emplace_back(entries[e].second * std::log(clusters / df), e);
    }
    // Stable sorting keeps first-occurrence order among equal scores, so names do not vary between
    // runs.
    std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::string name;
    for (std::size_t w = 0; w < std::min(kNameWords, scored.size()); ++w) {
      if (w > 0) name += " / ";
      name += entries[scored[w].second].first;
    }
    names.push_back(std::move(name));
  }
  return names;
}

AppResult<ClusterResult> cluster_embeddings(const std::vector<std::vector<float>>& embeddings,
                                            const std::vector<std::string>& texts) {
  if (embeddings.empty()) return fail(cluster_error("No embeddings to cluster"));
  if (texts.size() != embeddings.size()) {
    return fail(cluster_error("Embeddings count (" + std::to_string(embeddings.size()) +
                              ") does not match texts count (" + std::to_string(texts.size()) + ")"));
  }
  const std::size_t n = embeddings.size();
  const std::size_t d = embeddings.front().size();
  // Every vector must have the first one's length: vectors of unequal lengths whose total
  // happened to be n x d would otherwise be cut into rows that straddle e-mails.
  std::vector<double> matrix;
  matrix.reserve(n * d);
  for (const auto& vector : embeddings) {
    if (vector.size() != d) {
      return fail(cluster_error("Failed to build embedding array: ShapeError/IncompatibleShape: incompatible shapes"));
    }
    matrix.insert(matrix.end(), vector.begin(), vector.end());
  }

  const std::size_t k = cluster_count_for(n);
  // A fresh generator per call, so results never depend on earlier calls.
  auto rng = ChaChaRng::from_u64(kSeed);
  KMeansOptions options;
  options.clusters = k;
  options.runs = 10;
  options.tolerance = 1e-4;
  options.max_iterations = 300;
  auto fit = fit_kmeans(matrix, n, d, options, rng);
  if (!fit) return fail(cluster_error("K-means fitting failed: " + fit.error()));

  ClusterResult result;
  result.labels = std::move(fit->labels);
  // One name per cluster index 0..k-1, taken from the fitted labels.
  result.names = cluster_names(texts, result.labels, k);
  result.cluster_count = k;
  return result;
}

}  // namespace pellucor::pipeline
