/*
 * Cuts a decoded e-mail body down to the writer's own text. `finish_body` first cuts at trailer
 * markers (checking the CR LF form too), then passes the trimmed text to
 * `strip_reply_and_signature`. That function applies its cuts in a fixed order, and each cut
 * shortens the view the next search sees. `find_line_with_prefix` does the case-insensitive
 * line-start matching for sign-offs and disclaimers. Positions come from pointer differences, so
 * every line view must come from the text being cut.
 */
#include "pipeline/reply_stripping.h"

#include <algorithm>
#include <array>

#include "base/text_lines.h"
#include "base/unicode.h"

namespace pellucor::pipeline {
namespace {

// Lower case, because lines are lowered before comparison. Some phrases end in a comma so that a
// line such as "thanks for the update" is not taken as a sign-off while "thanks," is.
constexpr std::array<std::string_view, 12> kSignOffs = {
    "kind regards", "best regards", "warm regards", "many thanks", "yours sincerely", "yours faithfully",
    "best wishes",  "with thanks",  "regards,",     "thanks,",     "cheers,",         "thank you,"};

// Matched only at the start of a left-trimmed line, so "this email is confidential" is needed
// besides "confidential".
constexpr std::array<std::string_view, 7> kDisclaimers = {"disclaimer",
                                                          "confidential",
                                                          "this email is confidential",
                                                          "this message is intended",
                                                          "if you are not the intended recipient",
                                                          "please consider the environment",
                                                          "think before you print"};

// Compared case-sensitively and found anywhere in the text, not only at a line start.
constexpr std::string_view kOriginalMessage = "-----Original Message-----";

// The first occurrence of `marker`, or of its CR LF form when that comes first: a body decoded
// from base64 keeps its CR LF line ends, and its "-- " signature must go all the same.
std::size_t find_with_crlf(std::string_view text, std::string_view marker) {
  // A miss is npos, the largest size_t, so `min` keeps whichever form really occurs first, and
  // stays npos when neither does.
  std::size_t found = text.find(marker);
  if (marker.ends_with('\n')) {
    std::string crlf(marker.substr(0, marker.size() - 1));
    crlf += "\r\n";
    found = std::min(found, text.find(crlf));
  }
  return found;
}

// Precondition: `line` views the same buffer as `text`, as lines from `split_lines(text)` do.
std::size_t offset_in(std::string_view text, std::string_view line) {
  return static_cast<std::size_t>(line.data() - text.data());
}

// The lower-case form of the start of `line`: enough code points to compare any phrase (lower
// casing maps one code point to at least one byte), so long lines are not lowered whole.
std::string lower_prefix(std::string_view line, std::size_t code_points) {
  std::size_t end = 0;
  // `decode` sets `len` to the byte length of each code point, so `end` stops on a code point
  // boundary.
  for (std::size_t n = 0, len = 0; n < code_points && end < line.size(); ++n, end += len) {
    unicode::decode(line, end, len);
  }
  return unicode::to_lower(line.substr(0, end));
}

bool is_reply_header(std::string_view line) {
  const std::string_view t = trim_start_white_space(line);
  // The line is trimmed at the start only, so "On Tue, Ann wrote:" followed by trailing spaces is
  // not matched.
  return t.starts_with("On ") && t.ends_with("wrote:");
}

std::optional<std::size_t> find_forward_block(std::string_view text) {
  const std::vector<std::string_view> lines = split_lines(text);
  // The `i + 3 < size` bound means a "From:" line is considered only when three lines follow it.
  for (std::size_t i = 0; i + 3 < lines.size(); ++i) {
    // "From:" is matched case-sensitively, but the three following lines are lowered and searched
    // as one joined string. That lets "sent:", "to:" and "subject:" appear in any order among
    // them.
    if (!trim_start_white_space(lines[i]).starts_with("From:")) continue;
    std::string joined;
    for (std::size_t k = i + 1; k <= i + 3; ++k) {
      if (k > i + 1) joined += ' ';
      joined += unicode::to_lower(trim_start_white_space(lines[k]));
    }
    if (joined.find("sent:") != std::string::npos && joined.find("to:") != std::string::npos &&
        joined.find("subject:") != std::string::npos) {
      return offset_in(text, lines[i]);
    }
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> find_line_with_prefix(std::string_view text, std::span<const std::string_view> phrases) {
  // Only the first `longest` bytes of each line matter, because every phrase is a byte prefix.
  std::size_t longest = 0;
  for (const auto phrase : phrases) longest = std::max(longest, phrase.size());
  for (const std::string_view line : split_lines(text)) {
    const std::string_view start = trim_start_white_space(line).substr(0, longest);
    // An ASCII start lowers byte by byte; only other characters need the Unicode mapping.
    std::string lowered;
    if (std::all_of(start.begin(), start.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      lowered.resize(start.size());
      std::transform(start.begin(), start.end(), lowered.begin(),
                     [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; });
    } else {
      // Lowering can change byte lengths, so the untruncated line is lowered by code points
      // instead of reusing the byte-cut `start`.
      lowered = lower_prefix(trim_start_white_space(line), longest);
    }
    for (const auto phrase : phrases) {
      if (std::string_view(lowered).starts_with(phrase)) return offset_in(text, line);
    }
  }
  return std::nullopt;
}

std::string strip_reply_and_signature(std::string_view text) {
  // Example: "Done.\nKind regards\nAnn\nOn Mon, Bob wrote:" is cut to "Done.\n" here, so the later
  // reply-header search has nothing left to find.
  if (const auto at = find_line_with_prefix(text, kSignOffs)) text = text.substr(0, *at);
  if (const std::size_t at = text.find(kOriginalMessage); at != std::string_view::npos) { text = text.substr(0, at); }
  // Only the first reply header counts. The `break` matters, because `text` has just been
  // shortened under the loop.
  for (const std::string_view line : split_lines(text)) {
    if (is_reply_header(line)) {
      text = text.substr(0, offset_in(text, line));
      break;
    }
  }
  if (const auto at = find_forward_block(text)) text = text.substr(0, *at);
  if (const auto at = find_line_with_prefix(text, kDisclaimers)) text = text.substr(0, *at);
  return std::string(trim_white_space(text));
}

std::string finish_body(std::string_view body) {
  std::string_view text = body;
  // Each marker begins with "\n", so it must start a line and cannot match at byte 0. Each search
  // runs on the already cut view, so the earliest marker of all wins. Example: "Hi\n-- \nAnn"
  // becomes "Hi".
  for (const std::string_view marker : {"\n-- \n", "\n--\n", "\nSent from my ", "\nGet Outlook for "}) {
    const std::size_t at = find_with_crlf(text, marker);
    if (at != std::string_view::npos) text = text.substr(0, at);
  }
  const std::string stripped = strip_reply_and_signature(trim_white_space(text));
  std::string joined;
  joined.reserve(stripped.size());
  bool first = true;
  for (const std::string_view line : split_lines(stripped)) {
    // Only a '>' in the very first byte marks a quoted line. An indented "  > text" is kept.
    if (line.starts_with('>')) continue;
    if (!first) joined += '\n';
    joined.append(line);
    first = false;
  }
  return std::string(trim_white_space(joined));
}

}  // namespace pellucor::pipeline
