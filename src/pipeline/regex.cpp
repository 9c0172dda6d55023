#include "pipeline/regex.h"

#include <array>
#include <cstdint>

#include "base/pcre2_handles.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "pipeline/regex_translate.h"

namespace pellucor::pipeline {

struct Regex::Impl {
  pcre2::CodePtr code;
  std::size_t captures = 0;
};

Regex::Regex(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

namespace {

Result<pcre2::CodePtr, std::string> compile_code(std::string_view pattern, bool jit) {
  auto translated = translate(pattern);
  if (!translated) return Unexpected(std::move(translated).error());
  pcre2::CompileContextPtr context(pcre2_compile_context_create(nullptr));
  if (!context) return Unexpected(std::string("out of memory"));
  pcre2_set_newline(context.get(), PCRE2_NEWLINE_LF);
  pcre2_set_bsr(context.get(), PCRE2_BSR_UNICODE);
  int error = 0;
  PCRE2_SIZE error_offset = 0;
  // ALT_CIRCUMFLEX: under (?m) "^" also matches after a final LF.
  pcre2::CodePtr code(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(translated->data()), translated->size(),
                                    PCRE2_UTF | PCRE2_UCP | PCRE2_ALT_CIRCUMFLEX | PCRE2_NO_UTF_CHECK, &error,
                                    &error_offset, context.get()));
  if (!code) return Unexpected(pcre2::error_message(error));
  // Without the JIT (unsupported CPU, no executable memory) the interpreter gives the same
  // matches, only slower.
  if (jit) pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE);
  return code;
}

}  // namespace

Result<Regex, std::string> Regex::build(std::string_view pattern, bool jit) {
  auto code = compile_code(pattern, jit);
  if (!code) return Unexpected(std::move(code).error());
  auto impl = std::make_unique<Impl>();
  impl->code = std::move(*code);
  uint32_t count = 0;
  pcre2_pattern_info(impl->code.get(), PCRE2_INFO_CAPTURECOUNT, &count);
  impl->captures = count;
  return Regex(std::move(impl));
}

Result<Regex, std::string> Regex::compile(std::string_view pattern) { return build(pattern, true); }

Result<Regex, std::string> Regex::compile_interpreted(std::string_view pattern) { return build(pattern, false); }

std::size_t Regex::capture_count() const { return impl_->captures; }

void Regex::for_each_match(std::string_view text,
                           const std::function<void(std::span<const MatchSpan>)>& on_match) const {
  // The text is checked once here so that every search below can skip PCRE2's own check,
  // which would otherwise rescan the text at every match.
  if (!is_valid_utf8(text)) return;
  // One match block per thread, reused by every call on it (never shared between threads),
  // large enough for the patterns here; a pattern with more groups gets its own.
  constexpr std::uint32_t kSharedPairs = 16;
  thread_local const pcre2::MatchDataPtr shared(pcre2_match_data_create(kSharedPairs, nullptr));
  pcre2::MatchDataPtr own;
  pcre2_match_data* data = shared.get();
  if (impl_->captures + 1 > kSharedPairs || !data) {
    own.reset(pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
    data = own.get();
  }
  if (!data) return;
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  std::array<MatchSpan, kSharedPairs> small_groups;
  std::vector<MatchSpan> large_groups;
  std::span<MatchSpan> groups(small_groups.data(), impl_->captures + 1);
  if (impl_->captures + 1 > kSharedPairs) {
    large_groups.resize(impl_->captures + 1);
    groups = large_groups;
  }
  std::size_t offset = 0;
  uint32_t options = 0;
  while (offset <= text.size()) {
    const int rc =
        pcre2_match(impl_->code.get(), subject, text.size(), offset, options | PCRE2_NO_UTF_CHECK, data, nullptr);
    if (rc == PCRE2_ERROR_NOMATCH && options != 0) {
      // No non-empty match here after an empty one: step over one character.
      options = 0;
      if (offset >= text.size()) break;
      std::size_t len = 0;
      unicode::decode(text, offset, len);
      offset += len;
      continue;
    }
    // No match, or a resource limit hit by a pathological text: stop searching this text.
    if (rc < 0) break;
    const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(data);
    const std::size_t pairs = pcre2_get_ovector_count(data);
    for (std::size_t g = 0; g < groups.size(); ++g) {
      if (g < pairs && ov[2 * g] != PCRE2_UNSET) {
        groups[g] = MatchSpan{ov[2 * g], ov[2 * g + 1], true};
      } else {
        groups[g] = MatchSpan{};
      }
    }
    const MatchSpan whole = groups[0];
    on_match(groups);  // may search again on this thread: read nothing of `data` after it
    offset = whole.end;
    // After an empty match, look for a non-empty one at the same place before moving on.
    options = whole.start == whole.end ? (PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED) : 0;
  }
}

std::vector<MatchSpan> Regex::find_all(std::string_view text) const {
  std::vector<MatchSpan> spans;
  for_each_match(text, [&](std::span<const MatchSpan> g) { spans.push_back(g[0]); });
  return spans;
}

std::string Regex::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  for_each_match(text, [&](std::span<const MatchSpan> g) {
    if (!any) {
      out.reserve(text.size());
      any = true;
    }
    out.append(text.substr(copied, g[0].start - copied));
    out.append(replacement);
    copied = g[0].end;
  });
  if (!any) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

std::string escape_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() * 2);
  for (const char ch : text) {
    const auto b = static_cast<unsigned char>(ch);
    const bool alnum = (b >= '0' && b <= '9') || ((b | 0x20) >= 'a' && (b | 0x20) <= 'z');
    if (b >= 0x80 || alnum) {
      out += ch;
    } else if (b < 0x20 || b == 0x7F) {
      out += "\\x{";
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
      out += '}';
    } else {
      out += '\\';
      out += ch;
    }
  }
  return out;
}

}  // namespace pellucor::pipeline
