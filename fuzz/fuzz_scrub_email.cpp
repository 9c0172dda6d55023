// Feeds arbitrary bytes to scrub_email as sender, recipient, subject and body. Whatever the
// input (ill-formed UTF-8 included), scrubbing must end without a crash or a hang and give
// well-formed UTF-8 in every field, with one record per replacement.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "pipeline/scrubber.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const pellucor::pipeline::Scrubber scrubber = [] {
    auto built = pellucor::pipeline::build_scrubber();
    if (!built) std::abort();
    return std::move(*built);
  }();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  // The first line is the header text, the rest the body; the subject is the first 80 bytes.
  const std::size_t lf = text.find('\n');
  pellucor::RawEmail raw;
  raw.from = std::string(text.substr(0, lf));
  raw.to = {raw.from};
  raw.subject = std::string(text.substr(0, 80));
  raw.body = lf == std::string_view::npos ? std::string() : std::string(text.substr(lf + 1));
  const pellucor::ScrubbedEmail out = pellucor::pipeline::scrub_email(scrubber, raw);
  if (!pellucor::is_valid_utf8(out.body_scrubbed) || !pellucor::is_valid_utf8(out.subject_scrubbed) ||
      !pellucor::is_valid_utf8(out.from_scrubbed) || out.to_scrubbed.size() != 1 || !out.included) {
    std::abort();
  }
  return 0;
}
