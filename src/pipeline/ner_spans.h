// The model-free steps of entity finding: the kinds and spans the entity model reports, the label
// of a token from its raw scores, BIO decoding of labels into byte spans, the sentence boundaries
// and word-bounded chunks of a long text, and the overlap filter that merges chunk results.
// Pure functions over borrowed text; thread-safe; they cannot fail and never read past the
// spans they are given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace pellucor::pipeline {

// The order is the number carried in the label ids: kind k has B label 2k+1 and I label 2k+2.
enum class EntityKind : std::uint8_t { Person, Organization, Location, Misc };

// "Person", "Organization", "Location", "Misc".
std::string_view entity_kind_name(EntityKind kind);

struct NerEntity {
  std::string text;       // the examined text between start and end, untrimmed
  std::size_t start = 0;  // UTF-8 byte offsets into the examined text
  std::size_t end = 0;
  EntityKind kind = EntityKind::Person;
  bool operator==(const NerEntity&) const = default;
};

// Label ids 0 and above 8 mean outside any entity.
inline constexpr std::size_t kMaxEntityLabel = 8;

// The index of the largest score; among equal scores, and against a NaN, the later index wins.
// Fewer than two scores give 0.
std::size_t best_label(std::span<const float> scores);

// BIO decoding of per-token labels with the tokens' byte offsets into `text` (both spans of equal
// length). A token with empty offsets (the added special tokens) closes the open span. Spans whose
// text is blank, or whose offsets do not lie within `text`, are not returned.
std::vector<NerEntity> decode_entities(std::string_view text, std::span<const std::size_t> labels,
                                       std::span<const std::pair<std::size_t, std::size_t>> offsets);

// Sentence starts: 0, after each LF, and after the space of ". ", "! " or "? ", then the text
// length; strictly increasing, so sentence i is [b[i], b[i+1]).
std::vector<std::size_t> sentence_boundaries(std::string_view text);

struct TextChunk {
  std::string_view text;  // points into the chunked text
  std::size_t offset = 0;
};

// Whole sentences of at most `max_words` words together (a longer sentence forms a chunk of its
// own); consecutive chunks of more than one sentence share their last/first sentence. A text that
// yields no non-empty chunk is one chunk at offset 0.
std::vector<TextChunk> chunk_sentences(std::string_view text, std::size_t max_words);

// Sorts stably by start ascending and end descending, then keeps each span that starts at or after
// the end of the last kept one.
std::vector<NerEntity> drop_overlapping(std::vector<NerEntity> entities);

}  // namespace pellucor::pipeline
