// Line splitting and Unicode white-space helpers shared by the mbox split and the body
// finishing steps. Pure functions over borrowed text: the returned views point into the
// argument, so it must outlive them (an rvalue std::string is refused at compile time).
// White space is the Unicode White_Space property; bytes that are not well-formed UTF-8 are
// never white space. Thread-safe; no failure.
#pragma once

#include <concepts>
#include <string>
#include <string_view>
#include <vector>

namespace pellucor {

// The lines of `text`: cut after every LF; a piece ending in LF loses the LF and then one CR
// directly before it. A last piece without LF is kept as it is (a trailing CR stays) unless
// empty. So "" gives no lines, a final LF gives no empty last line, and CR LF equals LF.
std::vector<std::string_view> split_lines(std::string_view text);
template <typename S>
requires std::same_as<S, std::string> std::vector<std::string_view> split_lines(S&&)
= delete;  // the views would dangle

// Calls `on_line` with each line split_lines would give, in order, without collecting them.
template <typename OnLine>
void for_each_line(std::string_view text, OnLine&& on_line) {
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    if (lf == std::string_view::npos) {
      on_line(text.substr(start));
      return;
    }
    std::size_t end = lf;
    if (end > start && text[end - 1] == '\r') --end;
    on_line(text.substr(start, end - start));
    start = lf + 1;
  }
}

// True for code points with the Unicode White_Space property.
bool is_white_space(char32_t c);

// `text` without leading and trailing Unicode white space.
std::string_view trim_white_space(std::string_view text);
template <typename S>
requires std::same_as<S, std::string> std::string_view trim_white_space(S&&)
= delete;  // the view would dangle

// `text` without leading Unicode white space.
std::string_view trim_start_white_space(std::string_view text);
template <typename S>
requires std::same_as<S, std::string> std::string_view trim_start_white_space(S&&)
= delete;  // the view would dangle

// True when `text` is empty or holds only Unicode white space.
bool is_blank(std::string_view text);

}  // namespace pellucor
