// The lines of a text, shared by mail import and body finishing. A line ends at LF; the LF and
// one CR directly before it are not part of the line; a last piece without LF is a line when it
// is not empty (a CR at its end stays). So "" has no lines, a final LF gives no empty last line
// and CR LF and LF line ends give the same lines. The lines are views into the text: the text
// must outlive them (the rvalue overload is deleted for that reason). Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace pellucor {

std::vector<std::string_view> split_lines(std::string_view text);
std::vector<std::string_view> split_lines(std::string&& text) = delete;
inline std::vector<std::string_view> split_lines(const char* text) {
  return split_lines(std::string_view(text));
}

}  // namespace pellucor
