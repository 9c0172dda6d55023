#include "pipeline/text/pre_tokenizers/pre_tokenizer.h"

#include "base/text_lines.h"

namespace pellucor::pipeline::text {
namespace {

// 1: white space, 2: punctuation, 0: other; for ASCII.
// clang-format off
constexpr unsigned char kAsciiClass[128] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2, 2,
    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 2,
    2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2, 2, 0,
};
// clang-format on

}  // namespace

// One pass doing what splitting on white space (removed) and then on punctuation (isolated)
// does: a word ends at white space and at punctuation, and each punctuation character is a word.
void BertPreTokenizer::pre_tokenize(PreTokenizedString& s) const {
  s.cut([](std::string_view piece, std::uint32_t base, std::vector<Split>& out) {
    std::size_t word = 0;
    std::size_t pos = 0;
    const auto flush = [&](std::size_t end) {
      if (end > word) out.push_back({static_cast<std::uint32_t>(base + word), static_cast<std::uint32_t>(base + end)});
    };
    while (pos < piece.size()) {
      const auto b = static_cast<unsigned char>(piece[pos]);
      std::size_t len = 1;
      int cls;
      if (b < 0x80) {
        cls = kAsciiClass[b];
      } else {
        const char32_t c = decode_at(piece, pos, len);
        cls = is_white_space(c) ? 1 : is_punctuation(c) ? 2 : 0;
      }
      if (cls == 0) {
        pos += len;
        continue;
      }
      flush(pos);
      if (cls == 2)
        out.push_back({static_cast<std::uint32_t>(base + pos), static_cast<std::uint32_t>(base + pos + len)});
      pos += len;
      word = pos;
    }
    flush(pos);
  });
}

}  // namespace pellucor::pipeline::text
