// The post-processors a tokenizer.json may name, as one closed set. A post-processor only
// decides where special tokens go around the sequence and which type id each part gets, so
// each one is reduced at load time to a Layout the encoder follows; an encode does no dispatch.
// Immutable after loading; thread-safe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace pellucor::pipeline::text {

// Ids and texts of one special token entry (a template's entry may hold several tokens).
struct SpecialTokens {
  std::vector<std::uint32_t> ids;
  std::vector<std::string> tokens;
};

// One part of an encoded single sequence: the special tokens of `special`, or (when null) the
// sequence's own tokens; `type_id` is given to every token of the part.
struct LayoutPiece {
  const SpecialTokens* special = nullptr;
  std::uint32_t type_id = 0;
};

struct Layout {
  std::vector<LayoutPiece> pieces;
  std::size_t special_count() const;
};

// [CLS] $A [SEP], all of type 0.
struct BertProcessing {
  SpecialTokens cls;
  SpecialTokens sep;
  Layout layout(bool add_special_tokens) const;
};

struct TemplatePiece {
  bool is_sequence = false;
  char sequence = 'A';     // 'A' or 'B' when is_sequence
  std::string special_id;  // key of `special_tokens` otherwise
  std::uint32_t type_id = 0;
};

struct TemplateProcessing {
  std::vector<TemplatePiece> single;
  std::vector<TemplatePiece> pair;
  std::map<std::string, SpecialTokens> special_tokens;
  // Without special tokens, the sequence parts keep the template's type ids.
  Layout layout(bool add_special_tokens) const;
};

using PostProcessor = std::variant<BertProcessing, TemplateProcessing>;

Layout layout_of(const PostProcessor& p, bool add_special_tokens);

}  // namespace pellucor::pipeline::text
