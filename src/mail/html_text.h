// Plain-text rendering of an HTML body, for mail whose only body is HTML. Drops head, script,
// style, template and comments; decodes entities; collapses white-space runs in text to one
// space; `br` breaks the line and block elements (p, div, li, tr, headings, blockquote, ...)
// start a new one; `pre` keeps its white space; links keep their text. Trailing spaces of each
// line and leading/trailing blank lines are removed. Input and output are UTF-8; no failure.
// HTML that nests elements more than 10000 levels deep renders as "" (it would take minutes).
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pellucor::mail {

std::string html_to_text(std::string_view html);

}  // namespace pellucor::mail
