/*
 * Finds near-duplicate emails with MinHash and locality-sensitive hashing. A text is split into
 * whitespace-separated words, joined into overlapping word windows (or hashed whole when short),
 * each window is hashed with XXH3, and every one of kNumPerm fixed multiply-shift functions keeps
 * its minimum over those hashes. MinHashLsh files each signature under kBands band hashes in
 * open-addressed tables whose cells head chains of entries; a query gathers entries sharing any
 * band and keeps those agreeing in at least kMinAgreeingValues values. group_near_duplicates
 * unites query hits with union-find, then checks each group against a representative.
 */
#include "pipeline/minhash.h"

#include <algorithm>
#include <limits>
#include <numeric>
#include <span>
#include <utility>

#include <xxhash.h>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "base/unicode.h"

namespace pellucor::pipeline {
namespace {

// 100 functions computed in lanes of 8: the coefficient arrays are padded to 104.
constexpr std::size_t kPaddedPerm = 104;

// Aligned to 64 bytes so the AVX-512 form can make aligned loads of eight 64-bit coefficients at
// every offset that is a multiple of 8.
struct Coefficients {
  alignas(64) std::array<std::uint64_t, kPaddedPerm> multiplier{};
  alignas(64) std::array<std::uint64_t, kPaddedPerm> addend{};
};

// Advances the state and mixes it; it is constexpr so make_coefficients can run entirely at
// compile time.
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
  for (std::size_t k = 0; k < kPaddedPerm; ++k) {
    c.multiplier[k] = splitmix64(state) | 1;  // odd: multiply-shift needs it
    c.addend[k] = splitmix64(state);
  }
  return c;
}

// The four padding entries beyond kNumPerm are computed as well but only feed vector lanes whose
// results are discarded.
constexpr Coefficients kCoefficients = make_coefficients();

std::uint64_t shingle_hash(std::string_view shingle) { return XXH3_64bits(shingle.data(), shingle.size()); }

// Value k is the minimum over the shingle hashes x of the multiply-add-shift hash
// h_k(x) = high 32 bits of (a_k * x + b_k) mod 2^64.
MinHashSignature min_hashes_portable(const std::vector<std::uint64_t>& hashes) {
  MinHashSignature sig;
  // Starting at the 32-bit maximum means an empty hash list gives a signature of all maxima, and
  // any real h can only lower a slot.
  sig.fill(std::numeric_limits<std::uint32_t>::max());
  for (const std::uint64_t x : hashes) {
    for (std::size_t k = 0; k < kNumPerm; ++k) {
      // The unsigned 64-bit multiply and add wrap mod 2^64; shifting by 32 keeps the high half,
      // which always fits in 32 bits.
      const auto h = static_cast<std::uint32_t>((kCoefficients.multiplier[k] * x + kCoefficients.addend[k]) >> 32);
      sig[k] = std::min(sig[k], h);
    }
  }
  return sig;
}

#if defined(__x86_64__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"  // GCC 12 false alarm inside avx512fintrin.h
// The same integers eight functions at a time.
__attribute__((target("avx512f,avx512dq"))) MinHashSignature min_hashes_avx512(
    const std::vector<std::uint64_t>& hashes) {
  alignas(64) std::uint64_t mins[kPaddedPerm];
  for (std::size_t v = 0; v < kPaddedPerm; v += 8) {
    const __m512i a = _mm512_load_si512(kCoefficients.multiplier.data() + v);
    const __m512i b = _mm512_load_si512(kCoefficients.addend.data() + v);
    // Begins at the 32-bit maximum, matching the portable fill; every h is below 2^32 after the
    // shift, so the unsigned 64-bit minimum gives the same integers.
    __m512i low = _mm512_set1_epi64(0xFFFFFFFFLL);
    for (const std::uint64_t x : hashes) {
      // mullo_epi64 (AVX-512DQ) keeps the low 64 bits of the product, the same wrapping multiply
      // as the scalar code.
      const __m512i h = _mm512_srli_epi64(
          _mm512_add_epi64(_mm512_mullo_epi64(a, _mm512_set1_epi64(static_cast<long long>(x))), b), 32);
      low = _mm512_min_epu64(low, h);
    }
    _mm512_store_si512(mins + v, low);
  }
  MinHashSignature sig;
  // Only the first kNumPerm lanes are used, and the narrowing loses nothing because every value is
  // below 2^32.
  for (std::size_t k = 0; k < kNumPerm; ++k) sig[k] = static_cast<std::uint32_t>(mins[k]);
  return sig;
}

#pragma GCC diagnostic pop

bool has_avx512dq() {
  // Queried once per process and cached in a thread-safe static.
  static const bool supported = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq");
  return supported;
}
#endif

MinHashSignature min_hashes(const std::vector<std::uint64_t>& hashes, MinHashKernel kernel = MinHashKernel::Fastest) {
#if defined(__x86_64__)
  // Any kernel other than Fastest forces the portable loop; both produce the same signature.
  if (kernel == MinHashKernel::Fastest && has_avx512dq()) return min_hashes_avx512(hashes);
#endif
  return min_hashes_portable(hashes);
}

// Disjoint sets over 0..n-1 with union by rank and path compression.
class UnionFind {
 public:
  explicit UnionFind(std::size_t n) : parent_(n), rank_(n, 0) {
    std::iota(parent_.begin(), parent_.end(), std::size_t{0});
  }

  std::size_t find_root(std::size_t x) {
    // The first pass finds the root, and the second repoints every node on the path straight to
    // it.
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
      // On equal ranks the root of a becomes the parent, and its rank grows by one.
      parent_[v] = u;
      ++rank_[u];
    }
  }

 private:
  std::vector<std::size_t> parent_;
  std::vector<unsigned> rank_;
};

std::string join_with_space(std::string_view first, std::string_view second) {
  std::string text;
  text.reserve(first.size() + 1 + second.size());
  return text.append(first).append(" ").append(second);
}

// The signature of a text given as its words; `whole` is called only for a text of fewer than
// three words, which is hashed unchanged.
template <typename WholeText>
MinHashSignature signature_of_words(const std::vector<std::string_view>& words, WholeText whole) {
  std::vector<std::uint64_t> hashes;
  if (words.size() < kShingleWindow) {
    // The lambda is called only here, so joined_signature builds the concatenated string only for
    // short texts.
    hashes.push_back(shingle_hash(whole()));
    return min_hashes(hashes);
  }
  // n words give n - kShingleWindow + 1 windows, each joined by single spaces.
  hashes.reserve(words.size() - kShingleWindow + 1);
  std::string shingle;
  for (std::size_t i = 0; i + kShingleWindow <= words.size(); ++i) {
    // One string is reused for every window to avoid reallocating on each shingle.
    shingle.assign(words[i]);
    for (std::size_t j = 1; j < kShingleWindow; ++j) {
      shingle += ' ';
      shingle += words[i + j];
    }
    hashes.push_back(shingle_hash(shingle));
  }
  return min_hashes(hashes);
}

// The signature of `first + " " + second` without building it: the space between them
// separates words, so the words are those of the first part followed by those of the second.
MinHashSignature joined_signature(std::string_view first, std::string_view second) {
  auto words = unicode::split_whitespace(first);
  const auto more = unicode::split_whitespace(second);
  words.insert(words.end(), more.begin(), more.end());
  return signature_of_words(words, [&] { return join_with_space(first, second); });
}

constexpr std::size_t kInitialCells = 2048;  // room for 1000 entries at half load

// Hashes the raw bytes of one band's kRowsPerBand consecutive signature values.
std::uint64_t band_hash(const std::uint32_t* values) {
  return XXH3_64bits(values, kRowsPerBand * sizeof(std::uint32_t));
}

// Groups n near-duplicates (n at most emails.size()) given each position's signature; with
// n below 2 nothing was hashed and `signatures` is empty.
DedupOutcome group_near_duplicates(const std::vector<ScrubbedEmail>& emails, std::size_t n,
                                   const std::vector<MinHashSignature>& signatures) {
  DedupOutcome outcome;
  // With zero or one email no signatures exist; a single email is kept as its own group.
  if (n == 0) return outcome;
  if (n == 1) {
    outcome.kept_indices = {0};
    outcome.groups = {{0}};
    return outcome;
  }

  MinHashLsh index;
  index.reserve(n);
  for (std::size_t i = 0; i < n; ++i) index.insert(i, signatures[i]);

  // Candidates in ascending order, so the roots (and the order of the groups) are reproducible.
  UnionFind sets(n);
  for (std::size_t r = 0; r < n; ++r) {
    // query returns ascending, unique positions that agree with r in at least kMinAgreeingValues
    // values; r itself is among them and is skipped.
    for (const std::size_t z : index.query(signatures[r])) {
      if (z != r) sets.unite(r, z);
    }
  }

  // Members of each root, ascending, laid out root after root in one array.
  std::vector<std::size_t> roots(n);
  // Counting sort by root: offsets[root + 1] counts members, the prefix sum turns counts into
  // start offsets, and visiting i in ascending order keeps each group ascending. Example: roots 0,
  // 0, 2 give counts 0, 2, 0, 1, offsets 0, 2, 2, 3 and members 0, 1, 2.
  std::vector<std::size_t> offsets(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    roots[i] = sets.find_root(i);
    ++offsets[roots[i] + 1];
  }
  for (std::size_t r = 0; r < n; ++r) offsets[r + 1] += offsets[r];
  std::vector<std::size_t> members(n);
  std::vector<std::size_t> fill(offsets.begin(), offsets.end() - 1);
  for (std::size_t i = 0; i < n; ++i) members[fill[roots[i]]++] = i;

  outcome.kept_indices.reserve(n);
  // Groups come out in ascending root order, which depends only on the unite sequence above.
  for (std::size_t root = 0; root < n; ++root) {
    const std::span<const std::size_t> group(members.data() + offsets[root], offsets[root + 1] - offsets[root]);
    if (group.empty()) continue;
    if (group.size() == 1) {
      outcome.kept_indices.push_back(group[0]);
      outcome.groups.push_back({group[0]});
      continue;
    }
    std::size_t rep = group[0];
    for (const std::size_t m : group) {
      // The representative is the member with the longest scrubbed body; with >= the highest index
      // wins ties, so lengths 5, 7, 7 pick the third member.
      if (emails[m].body_scrubbed.size() >= emails[rep].body_scrubbed.size()) rep = m;
    }
    std::vector<std::size_t> verified{rep};
    std::vector<std::size_t> outliers;
    for (const std::size_t m : group) {
      if (m == rep) continue;
      // Union-find links chains of pairs, so a member can share a group without agreeing enough
      // with the representative itself; such members are kept as singleton groups.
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
    // After sorting, the representative is swapped into the front slot, and the smallest member
    // moves into the slot the representative held.
    std::iter_swap(verified.begin(), std::find(verified.begin(), verified.end(), rep));
    outcome.kept_indices.push_back(rep);
    outcome.groups.push_back(std::move(verified));
  }
  std::sort(outcome.kept_indices.begin(), outcome.kept_indices.end());
  // Counts each email that is present in a verified group but is not its representative.
  outcome.removed_count = n - outcome.kept_indices.size();
  return outcome;
}

}  // namespace

std::string email_text(const ScrubbedEmail& email) {
  return join_with_space(email.subject_scrubbed, email.body_scrubbed);
}

std::string raw_email_text(const RawEmail& email) { return join_with_space(email.subject, email.body); }

std::vector<std::string> word_shingles(std::string_view text, std::size_t window) {
  // A window of 0 gives no shingles, and a text with fewer words than the window becomes one
  // shingle holding the text unchanged.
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

// For shingles from word_shingles(text, kShingleWindow) this equals text_signature(text), since
// both hash the same strings; an empty list gives all maxima.
MinHashSignature minhash_signature(const std::vector<std::string>& shingles, MinHashKernel kernel) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(shingles.size());
  for (const auto& shingle : shingles) hashes.push_back(shingle_hash(shingle));
  return min_hashes(hashes, kernel);
}

MinHashSignature text_signature(std::string_view text) {
  return signature_of_words(unicode::split_whitespace(text), [&] { return text; });
}

std::size_t agreeing_values(const MinHashSignature& a, const MinHashSignature& b) {
  std::size_t same = 0;
  for (std::size_t k = 0; k < kNumPerm; ++k) same += a[k] == b[k];
  return same;
}

// A head of 0 marks an empty cell, so heads store entry index + 1; the table sizes stay powers of
// two for masking.
MinHashLsh::MinHashLsh() {
  for (auto& table : bands_) {
    table.hashes.assign(kInitialCells, 0);
    table.heads.assign(kInitialCells, 0);
  }
  signatures_.reserve(1000);
  positions_.reserve(1000);
}

std::size_t MinHashLsh::find_cell(const BandTable& table, std::size_t band, std::uint64_t hash,
                                  const std::uint32_t* values) const {
  // Linear probing from hash & mask; the probe ends because inserts keep the table at most half
  // full, returning either the matching key's cell or the first empty one.
  const std::size_t mask = table.heads.size() - 1;
  for (std::size_t cell = hash & mask;; cell = (cell + 1) & mask) {
    const std::uint32_t head = table.heads[cell];
    if (head == 0) return cell;
    // The stored hash is checked first, then the band values of the chain's head entry, so
    // distinct bands with colliding hashes stay in separate cells.
    if (table.hashes[cell] == hash &&
        std::equal(values, values + kRowsPerBand, signatures_[head - 1].begin() + band * kRowsPerBand)) {
      return cell;
    }
  }
}

void MinHashLsh::grow(BandTable& table) {
  BandTable bigger;
  // Doubles the cell count and reinserts each key by its stored hash; next_ chains index entries
  // rather than cells, so they need no change.
  bigger.hashes.assign(table.heads.size() * 2, 0);
  bigger.heads.assign(table.heads.size() * 2, 0);
  bigger.used = table.used;
  const std::size_t mask = bigger.heads.size() - 1;
  for (std::size_t cell = 0; cell < table.heads.size(); ++cell) {
    if (table.heads[cell] == 0) continue;
    std::size_t to = table.hashes[cell] & mask;
    while (bigger.heads[to] != 0) to = (to + 1) & mask;  // keys are distinct: first free cell
    bigger.hashes[to] = table.hashes[cell];
    bigger.heads[to] = table.heads[cell];
  }
  table = std::move(bigger);
}

void MinHashLsh::reserve(std::size_t entries) {
  signatures_.reserve(entries);
  positions_.reserve(entries);
  for (std::size_t b = 0; b < kBands; ++b) {
    next_[b].reserve(entries);
    while (bands_[b].heads.size() < 2 * entries) grow(bands_[b]);
  }
}

void MinHashLsh::insert(std::size_t position, const MinHashSignature& signature) {
  // Entries are numbered in insertion order, and heads and next_ store them as 32-bit entry + 1.
  const auto entry = static_cast<std::uint32_t>(signatures_.size());
  signatures_.push_back(signature);
  positions_.push_back(position);
  for (std::size_t b = 0; b < kBands; ++b) {
    BandTable& table = bands_[b];
    // Grows before probing whenever one more key would push the table past half full, even if this
    // band's key turns out to exist already.
    if ((table.used + 1) * 2 > table.heads.size()) grow(table);
    const std::uint32_t* values = signature.data() + b * kRowsPerBand;
    const std::uint64_t hash = band_hash(values);
    const std::size_t cell = find_cell(table, b, hash, values);
    if (table.heads[cell] == 0) {
      table.hashes[cell] = hash;
      ++table.used;
    }
    // Pushes the new entry onto the front of the cell's chain: next_[b][entry] holds the previous
    // head, and 0 ends the chain.
    next_[b].push_back(table.heads[cell]);
    table.heads[cell] = entry + 1;
  }
}

std::vector<std::size_t> MinHashLsh::query(const MinHashSignature& signature) const {
  std::vector<std::uint32_t> candidates;
  for (std::size_t b = 0; b < kBands; ++b) {
    const std::uint32_t* values = signature.data() + b * kRowsPerBand;
    const std::size_t cell = find_cell(bands_[b], b, band_hash(values), values);
    for (std::uint32_t e = bands_[b].heads[cell]; e != 0; e = next_[b][e - 1]) candidates.push_back(e - 1);
  }
  // An entry that shares several bands is collected once per band, so duplicates are removed
  // before the agreement check.
  std::sort(candidates.begin(), candidates.end());
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  std::vector<std::size_t> result;
  for (const std::uint32_t e : candidates) {
    if (agreeing_values(signatures_[e], signature) >= kMinAgreeingValues) result.push_back(positions_[e]);
  }
  // Positions are sorted and made unique, since two entries may carry the same position.
  std::sort(result.begin(), result.end());
  result.erase(std::unique(result.begin(), result.end()), result.end());
  return result;
}

DedupOutcome dedup_scrubbed_emails(const std::vector<ScrubbedEmail>& emails) {
  // Same as minhash_dedup(emails, email_text of each), without copying every text.
  std::vector<MinHashSignature> signatures;
  // Signatures are only needed when there are at least two emails to compare.
  if (emails.size() > 1) {
    signatures.reserve(emails.size());
    for (const auto& e : emails) signatures.push_back(joined_signature(e.subject_scrubbed, e.body_scrubbed));
  }
  return group_near_duplicates(emails, emails.size(), signatures);
}

DedupOutcome dedup_raw_emails(const std::vector<ScrubbedEmail>& scrubbed, const std::vector<RawEmail>& raw) {
  std::vector<MinHashSignature> signatures;
  // Only the first min(sizes) emails are grouped; signatures come from the raw texts while
  // representatives are chosen by scrubbed body length.
  const std::size_t n = std::min(scrubbed.size(), raw.size());
  if (n > 1) {
    signatures.reserve(n);
    for (std::size_t i = 0; i < n; ++i) signatures.push_back(joined_signature(raw[i].subject, raw[i].body));
  }
  return group_near_duplicates(scrubbed, n, signatures);
}

DedupOutcome minhash_dedup(const std::vector<ScrubbedEmail>& emails, const std::vector<std::string>& texts) {
  std::vector<MinHashSignature> signatures;
  const std::size_t n = std::min(emails.size(), texts.size());
  if (n > 1) {
    signatures.reserve(n);
    for (std::size_t i = 0; i < n; ++i) signatures.push_back(text_signature(texts[i]));
  }
  return group_near_duplicates(emails, n, signatures);
}

}  // namespace pellucor::pipeline
