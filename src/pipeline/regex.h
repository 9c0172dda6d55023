// Regular expressions with the pattern meanings the scrubbing rules are written for: Perl
// syntax, leftmost-first, "(?i)" with simple case folding, "(?m)" where "^" matches at the start
// and after every LF and "$" at the end and before every LF, and Unicode properties behind the
// shorthand classes: \s = White_Space, \d = Nd, \w and \b use word characters (Alphabetic, M,
// Nd, Pc). Positions are byte offsets into the UTF-8 text searched.
// A `Regex` is compiled once (JIT where available), is immutable and may be used from several
// threads at once; each call allocates its own match state. Texts must be valid UTF-8: an
// ill-formed text is treated as one without any match. No call fails after `compile`.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace pellucor::pipeline {

// A matched range [start, end) of a text; a capture group that took no part has `matched` false.
struct MatchSpan {
  std::size_t start = 0;
  std::size_t end = 0;
  bool matched = false;
  bool operator==(const MatchSpan&) const = default;
};

class Regex {
 public:
  // The pattern as written; the error is the engine's own message (or the rewriter's).
  [[nodiscard]] static Result<Regex, std::string> compile(std::string_view pattern);
  // Without the JIT: cheaper to build, for patterns used on a few short texts only.
  [[nodiscard]] static Result<Regex, std::string> compile_interpreted(std::string_view pattern);

  Regex(Regex&&) noexcept;
  Regex& operator=(Regex&&) noexcept;
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;
  ~Regex();

  // Every match left to right, non-overlapping; `groups[0]` is the whole match.
  void for_each_match(std::string_view text,
                      const std::function<void(std::span<const MatchSpan> groups)>& on_match) const;
  std::vector<MatchSpan> find_all(std::string_view text) const;
  // Every match replaced by `replacement`, taken literally.
  std::string replace_all(std::string_view text, std::string_view replacement) const;
  // The number of capture groups (group 0 not counted).
  std::size_t capture_count() const;

 private:
  struct Impl;
  explicit Regex(std::unique_ptr<Impl> impl);
  static Result<Regex, std::string> build(std::string_view pattern, bool jit);
  std::unique_ptr<Impl> impl_;
};

// `text` as a pattern piece that matches exactly its characters (metacharacters escaped).
std::string escape_literal(std::string_view text);

}  // namespace pellucor::pipeline
