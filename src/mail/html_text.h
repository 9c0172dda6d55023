// Plain-text rendering of an HTML body, for mail whose only body is HTML. Drops head, title,
// script, style, template and comments; keeps the text of `noscript` (mail is never scripted);
// decodes entities; collapses white-space runs in text to one space; `br` breaks the line and
// block elements (p, div, li, tr, headings, blockquote, lists, tables, hr, sectioning elements,
// form, ...) start a new one; `pre` keeps its white space; links keep their text. Trailing
// spaces of each line and leading/trailing blank lines are removed. Input and output are UTF-8;
// no failure. HTML whose start tags could nest elements more than 10000 levels deep (end tags
// that close nothing open do not count down) renders as "" at once: the parser would take
// minutes and overflow the stack on it.
// Thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace pellucor::mail {

std::string html_to_text(std::string_view html);

}  // namespace pellucor::mail
