// NormalizedString: a piece of the text being encoded, as the normalizers rewrite it, with the
// original byte range of every normalized byte (its alignment). Alignments are absolute byte
// offsets into the whole text passed to the tokenizer, so pieces never carry a shift.
// Every edit goes through a Rewriter, one left-to-right pass that replays the reference
// library's change codes: `replace` (0) takes the alignment of the original character it
// consumes, `insert` (+1) the alignment of the byte just before the read position (or an empty
// range at the piece's start), `remove` (-1) consumes a character and writes nothing. Keeping
// this one rule is what makes offsets identical to the reference library's.
// Not thread-safe; each encode uses its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "pipeline/text/char_classes.h"

namespace pellucor::pipeline::text {

struct Alignment {
  std::uint32_t start = 0;
  std::uint32_t end = 0;
  bool operator==(const Alignment&) const = default;
};

class NormalizedString {
 public:
  // Starts from `original`, which begins at byte `base` of the encoded text. Each byte that does
  // not start a well-formed UTF-8 sequence becomes U+FFFD aligned to that byte.
  void assign(std::string_view original, std::uint32_t base);

  std::string_view get() const { return normalized_; }
  const std::vector<Alignment>& alignments() const { return alignments_; }
  std::uint32_t base() const { return base_; }
  bool empty() const { return normalized_.empty(); }
  bool is_ascii() const;

  class Rewriter;

 private:
  std::string normalized_;
  std::vector<Alignment> alignments_;
  std::uint32_t base_ = 0;
  // Buffers of the previous pass, kept to avoid allocating on every rewrite.
  std::string spare_text_;
  std::vector<Alignment> spare_alignments_;
};

// One rewriting pass: reads the current text as "old" and writes the new one in its place. The
// caller consumes every old character (keep/replace/remove); the old text stays readable through
// the Rewriter until it goes away.
class NormalizedString::Rewriter {
 public:
  explicit Rewriter(NormalizedString& s) : s_(s) {
    std::swap(s_.normalized_, s_.spare_text_);
    std::swap(s_.alignments_, s_.spare_alignments_);
    old_ = s_.spare_text_;
    old_align_ = s_.spare_alignments_.data();
    s_.normalized_.clear();
    s_.alignments_.clear();
    s_.normalized_.reserve(old_.size() + old_.size() / 4 + 8);
    s_.alignments_.reserve(old_.size() + old_.size() / 4 + 8);
  }
  Rewriter(const Rewriter&) = delete;
  Rewriter& operator=(const Rewriter&) = delete;

  bool done() const { return pos_ >= old_.size(); }
  std::size_t position() const { return pos_; }
  std::string_view old_text() const { return old_; }
  // The next old character; `len` is its byte length.
  char32_t peek(std::size_t& len) const { return decode_at(old_, pos_, len); }

  // Copies the next `bytes` old bytes (whole characters) unchanged, alignments included.
  void keep(std::size_t bytes) {
    s_.normalized_.append(old_.data() + pos_, bytes);
    s_.alignments_.insert(s_.alignments_.end(), old_align_ + pos_, old_align_ + pos_ + bytes);
    pos_ += bytes;
  }
  // Copies the next `bytes` old bytes, all ASCII, through `map` (ASCII to ASCII): each byte is
  // replaced by one byte, so its alignment stays.
  template <typename Map>
  void keep_ascii_mapped(std::size_t bytes, Map&& map) {
    const std::size_t at = s_.normalized_.size();
    s_.normalized_.append(old_.data() + pos_, bytes);
    for (std::size_t i = at; i < at + bytes; ++i) s_.normalized_[i] = map(s_.normalized_[i]);
    s_.alignments_.insert(s_.alignments_.end(), old_align_ + pos_, old_align_ + pos_ + bytes);
    pos_ += bytes;
  }
  // Change 0: consumes the next old character (`old_len` bytes) and writes `c` in its place.
  void replace(char32_t c, std::size_t old_len) {
    write(c, old_align_[pos_]);
    pos_ += old_len;
  }
  // Change +1: writes `c` without consuming anything.
  void insert(char32_t c) { write(c, pos_ == 0 ? Alignment{s_.base_, s_.base_} : old_align_[pos_ - 1]); }
  // Change -1: consumes the next old character (`old_len` bytes) and writes nothing.
  void remove(std::size_t old_len) { pos_ += old_len; }

 private:
  void write(char32_t c, Alignment a) {
    char buf[4];
    const std::size_t n = c < 0x80 ? (buf[0] = static_cast<char>(c), 1) : encode_utf8(c, buf);
    s_.normalized_.append(buf, n);
    for (std::size_t i = 0; i < n; ++i) s_.alignments_.push_back(a);
  }

  NormalizedString& s_;
  std::string_view old_;
  const Alignment* old_align_ = nullptr;
  std::size_t pos_ = 0;
};

}  // namespace pellucor::pipeline::text
