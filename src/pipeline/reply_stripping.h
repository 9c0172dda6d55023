// The finishing of a scrubbed body: it is cut at the first signature marker ("-- " line, "Sent
// from my ", "Get Outlook for "), sign-off line, original-message marker, reply header ("On ...
// wrote:"), forward header block or disclaimer line; quoted lines (first character '>') are
// dropped; the result is trimmed of Unicode white space and its lines are joined with LF.
// CR LF line ends give the same cuts as LF. Positions are byte offsets. Pure and thread-safe;
// nothing here fails.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellucor::pipeline {

// The start of the first line whose left-trimmed, lower-cased text begins with one of the
// phrases (compared as byte prefixes), or nothing.
std::optional<std::size_t> find_line_with_prefix(std::string_view text, std::span<const std::string_view> phrases);

// Sign-off, original message, reply header, forward header block and disclaimer cuts, then a trim.
std::string strip_reply_and_signature(std::string_view text);

// The whole finishing: cut markers, trim, `strip_reply_and_signature`, quoted lines, trim.
std::string finish_body(std::string_view body);

}  // namespace pellucor::pipeline
