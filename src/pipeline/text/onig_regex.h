// OnigRegex: an Oniguruma pattern compiled once (UTF-8, the library's default syntax, no options)
// and shared read-only by every thread; each search uses its own match region. This is the
// engine tokenizer.json patterns are written for, so Split and Replace mean exactly what the
// reference library makes of them. Oniguruma is included only by the .cpp.
// compile() errors: "invalid regex '{pattern}': {Oniguruma's message}".
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "core/error.h"

struct re_pattern_buffer;

namespace pellucor::pipeline::text {

// A piece of a searched text: [start, end) and whether the pattern matched it.
struct PatternMatch {
  std::size_t start = 0;
  std::size_t end = 0;
  bool is_match = false;
};

class OnigRegex {
 public:
  [[nodiscard]] static Result<std::shared_ptr<const OnigRegex>> compile(std::string_view pattern);
  // A pattern matching `literal` exactly (every ASCII punctuation character escaped).
  static std::string escape(std::string_view literal);

  ~OnigRegex();
  OnigRegex(const OnigRegex&) = delete;
  OnigRegex& operator=(const OnigRegex&) = delete;

  // Cuts `text` into matches and the gaps between them, left to right, replacing `out`. An
  // empty text gives one empty non-match. An empty match right at the end of the previous match
  // is skipped, as the reference library's search loop does.
  void find_matches(std::string_view text, std::vector<PatternMatch>& out) const;

 private:
  explicit OnigRegex(re_pattern_buffer* regex) : regex_(regex) {}
  re_pattern_buffer* regex_;
};

}  // namespace pellucor::pipeline::text
