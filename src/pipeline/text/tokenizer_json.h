// Reads a tokenizer.json text into the tokenizer's components. The only module that knows the
// file's layout: each component is built from its "type", and a type, version or setting this
// tokenizer does not implement is an error naming it, so a file is never run with a silent
// difference. The decoder is not read (encoding never uses it).
// Errors: "invalid tokenizer JSON: …", "Unknown tokenizer version '…'", "unsupported normalizer
// type '…'" (and pre-tokenizer, model, post-processor), "invalid {field}: expected …", "…
// without a type", "template special token '…' is not defined", "sequences nested deeper
// than 32 levels".
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/result.h"
#include "pipeline/text/added_vocabulary.h"
#include "pipeline/text/models/wordpiece.h"
#include "pipeline/text/normalizers/normalizer.h"
#include "pipeline/text/post_processors/post_processor.h"
#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"
#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline::text {

struct TokenizerConfig {
  std::optional<Normalizer> normalizer;
  std::optional<PreTokenizer> pre_tokenizer;
  std::optional<WordPiece> model;
  std::optional<PostProcessor> post_processor;
  std::vector<AddedToken> added_tokens;
  std::optional<TruncationParams> truncation;
  std::optional<PaddingParams> padding;
};

[[nodiscard]] Result<TokenizerConfig> parse_tokenizer_json(std::string_view json_text);

}  // namespace pellucor::pipeline::text
