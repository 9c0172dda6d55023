// Near-duplicate detection: word shingles, MinHash signatures, a banded LSH index and the
// grouping that keeps one e-mail (the longest scrubbed body) per group of near-copies.
// Pure and in memory: nothing fails, nothing is logged, nothing outlives a call. Signatures are
// identical in every process and on every machine: the shingle hash is xxHash3 (seed 0) and the
// 100 min-hash functions are multiply-shift hashes with fixed constant coefficients.
// Comparison is exact on bytes: no case folding or other normalisation.
// Thread-safe: every call owns its state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pellucor::pipeline {

inline constexpr std::size_t kNumPerm = 100;
inline constexpr std::size_t kBands = 10;
inline constexpr std::size_t kRowsPerBand = 10;
inline constexpr std::size_t kShingleWindow = 3;
// Agreement threshold 0.75 of 100 values, as a count so no rounding can move it.
inline constexpr std::size_t kMinAgreeingValues = 75;

using MinHashSignature = std::array<std::uint32_t, kNumPerm>;

struct DedupOutcome {
  std::vector<std::size_t> kept_indices;         // ascending
  std::vector<std::vector<std::size_t>> groups;  // every position exactly once
  std::size_t removed_count = 0;
  bool operator==(const DedupOutcome&) const = default;
};

// "subject_scrubbed body_scrubbed" and "subject body".
std::string email_text(const ScrubbedEmail& email);
std::string raw_email_text(const RawEmail& email);

// Runs of `window` consecutive words (maximal runs of non-white-space), joined with one space;
// a text with fewer words is one shingle, the whole text unchanged. `window` must be above 0
// (a 0 window is a caller error and yields no shingles).
std::vector<std::string> word_shingles(std::string_view text, std::size_t window);

// How the 100 minima are computed: with AVX-512 where the CPU has it, else portably; both give
// the same values. Portable forces the portable code (so tests run it on every machine).
enum class MinHashKernel { Fastest, Portable };

MinHashSignature minhash_signature(const std::vector<std::string>& shingles,
                                   MinHashKernel kernel = MinHashKernel::Fastest);
// The signature of word_shingles(text, 3), without materialising the shingles.
MinHashSignature text_signature(std::string_view text);
// The number of positions where both signatures hold the same value.
std::size_t agreeing_values(const MinHashSignature& a, const MinHashSignature& b);

// Banded LSH index over signatures: 10 bands of 10 consecutive values. Each band is an
// open-addressing table from the band's values (compared in full, hashed with xxHash3) to a
// chain of the entries that hold exactly those values: a few flat arrays, no node per entry.
class MinHashLsh {
 public:
  MinHashLsh();
  // Makes room for `entries` entries in all, so that inserting them moves nothing.
  void reserve(std::size_t entries);
  void insert(std::size_t position, const MinHashSignature& signature);
  // Positions sharing at least one whole band with `signature` and agreeing in at least 75 of
  // the 100 values, ascending (a position's own signature is in its result).
  std::vector<std::size_t> query(const MinHashSignature& signature) const;

 private:
  struct BandTable {
    std::vector<std::uint64_t> hashes;  // per cell: hash of the band values
    std::vector<std::uint32_t> heads;   // per cell: newest entry of the bucket + 1; 0 = free
    std::size_t used = 0;
  };
  std::size_t find_cell(const BandTable& table, std::size_t band, std::uint64_t hash,
                        const std::uint32_t* values) const;
  void grow(BandTable& table);

  std::array<BandTable, kBands> bands_;
  std::array<std::vector<std::uint32_t>, kBands> next_;  // per entry: next entry of its bucket + 1
  std::vector<MinHashSignature> signatures_;             // per entry
  std::vector<std::size_t> positions_;                   // per entry
};

DedupOutcome dedup_scrubbed_emails(const std::vector<ScrubbedEmail>& emails);
// `raw` has the same length as `scrubbed`, position i of both being one message.
DedupOutcome dedup_raw_emails(const std::vector<ScrubbedEmail>& scrubbed, const std::vector<RawEmail>& raw);
// The texts decide the groups; the e-mails only pick each group's representative (the longest
// body_scrubbed, the last of equally long ones). Positions beyond the shorter list are ignored.
DedupOutcome minhash_dedup(const std::vector<ScrubbedEmail>& emails, const std::vector<std::string>& texts);

}  // namespace pellucor::pipeline
