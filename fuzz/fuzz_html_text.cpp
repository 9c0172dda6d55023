// Renders arbitrary bytes as HTML, and again as a piece repeated: the first byte times 64 copies
// of the rest (up to 16,320 copies, at most 1 MiB), so that nesting, stray end tags and
// formatting elements reach the nesting guard. Whatever the input, no crash, hang or stack
// overflow, and the text is valid UTF-8 whenever the input is.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "mail/html_text.h"

namespace {

void render(std::string_view html) {
  const std::string text = pellucor::mail::html_to_text(html);
  if (pellucor::is_valid_utf8(html) && !pellucor::is_valid_utf8(text)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  render(input);
  if (size < 2 || size > 257) return 0;
  const std::string_view piece = input.substr(1);
  const std::size_t copies = std::min(std::size_t{data[0]} * 64, (std::size_t{1} << 20) / piece.size());
  std::string repeated;
  repeated.reserve(copies * piece.size());
  for (std::size_t i = 0; i < copies; ++i) repeated.append(piece);
  render(repeated);
  return 0;
}
