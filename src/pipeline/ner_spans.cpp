/*
 * Turns the entity model's per-token scores into byte spans and cuts long texts into pieces the
 * model can take. best_label picks each token's label, and decode_entities joins the labels and
 * token offsets into spans. sentence_boundaries feeds chunk_sentences, and drop_overlapping
 * reduces a merged span list so that no two spans overlap. Nothing is kept between calls.
 */
#include "pipeline/ner_spans.h"

#include <algorithm>
#include <optional>

#include "base/text_lines.h"
#include "base/unicode.h"

namespace pellucor::pipeline {

std::string_view entity_kind_name(EntityKind kind) {
  switch (kind) {
    case EntityKind::Person: return "Person";
    case EntityKind::Organization: return "Organization";
    case EntityKind::Location: return "Location";
    case EntityKind::Misc: return "Misc";
  }
  return "Misc";
}

// Scores [0.1, 0.7, 0.7] give 2, since 0.7 < 0.7 is false.
std::size_t best_label(std::span<const float> scores) {
  std::size_t best = 0;
  for (std::size_t i = 1; i < scores.size(); ++i) {
    // Written as "not below" so that a NaN on either side lets the later index win.
    if (!(scores[i] < scores[best])) best = i;
  }
  return best;
}

std::vector<NerEntity> decode_entities(std::string_view text, std::span<const std::size_t> labels,
                                       std::span<const std::pair<std::size_t, std::size_t>> offsets) {
  struct Open {
    std::size_t start;
    std::size_t end;
    EntityKind kind;
  };
  std::vector<NerEntity> out;
  std::optional<Open> open;
  auto close = [&] {
    if (!open) return;
    if (open->start <= open->end && open->end <= text.size()) {
      std::string_view span = text.substr(open->start, open->end - open->start);
      if (!is_blank(span)) out.push_back(NerEntity{std::string(span), open->start, open->end, open->kind});
    }
    open.reset();
  };
  const std::size_t count = std::min(labels.size(), offsets.size());
  for (std::size_t j = 0; j < count; ++j) {
    const auto [start, end] = offsets[j];
    const std::size_t label = labels[j];
    if (start == end || label == 0 || label > kMaxEntityLabel) {
      close();
      continue;
    }
    const auto kind = static_cast<EntityKind>((label - 1) / 2);
    const bool is_begin = label % 2 == 1;
    if (!is_begin && open && open->kind == kind) {
      open->end = end;
    } else {
      close();
      open = Open{start, end, kind};
    }
  }
  close();
  return out;
}

std::vector<std::size_t> sentence_boundaries(std::string_view text) {
  // For "Hi. Yes\nOk" this gives 0, 4, 8, 10. The unique step removes the text length pushed twice
  // when the text ends in LF; an empty text gives just {0}.
  std::vector<std::size_t> bounds{0};
  // The marks are ASCII, and no byte of a multi-byte UTF-8 character is ASCII, so a byte scan sees
  // exactly the characters.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\n') {
      bounds.push_back(i + 1);
    } else if ((c == '.' || c == '!' || c == '?') && i + 1 < text.size() && text[i + 1] == ' ') {
      bounds.push_back(i + 2);
    }
  }
  bounds.push_back(text.size());
  bounds.erase(std::unique(bounds.begin(), bounds.end()), bounds.end());
  return bounds;
}

std::vector<TextChunk> chunk_sentences(std::string_view text, std::size_t max_words) {
  const std::vector<std::size_t> bounds = sentence_boundaries(text);
  const std::size_t sentences = bounds.size() - 1;
  std::vector<std::size_t> words(sentences);
  for (std::size_t i = 0; i < sentences; ++i) {
    words[i] = unicode::split_whitespace(text.substr(bounds[i], bounds[i + 1] - bounds[i])).size();
  }
  std::vector<TextChunk> chunks;
  std::size_t start = 0;
  while (start < sentences) {
    std::size_t end = start;
    std::size_t total = 0;
    while (end < sentences) {
      if (total > 0 && total + words[end] > max_words) break;
      total += words[end];
      ++end;
    }
    const std::size_t from = bounds[start];
    const std::size_t to = end < sentences ? bounds[end] : text.size();
    if (to > from) chunks.push_back(TextChunk{text.substr(from, to - from), from});
    // A chunk of several sentences hands its last sentence to the next chunk, while a
    // single-sentence chunk advances by one, so the loop always progresses. With words [6,3,5] and
    // max 10, the first chunk holds sentences 0–1 (9 words; adding the next would make 14), and
    // the next chunk starts at sentence 1.
    start = end - start > 1 ? end - 1 : end;
  }
  // Reached for an empty text, which has no sentences.
  if (chunks.empty()) chunks.push_back(TextChunk{text, 0});
  return chunks;
}

std::vector<NerEntity> drop_overlapping(std::vector<NerEntity> entities) {
  // Spans [0,10), [0,4), [5,12), [10,15) keep [0,10) and [10,15). At an equal start the longer
  // span wins, otherwise the earlier start wins, and among identical ranges the first listed wins.
  std::stable_sort(entities.begin(), entities.end(), [](const NerEntity& a, const NerEntity& b) {
    if (a.start != b.start) return a.start < b.start;
    return a.end > b.end;
  });
  std::vector<NerEntity> kept;
  for (auto& e : entities) {
    if (kept.empty() || e.start >= kept.back().end) kept.push_back(std::move(e));
  }
  return kept;
}

}  // namespace pellucor::pipeline
