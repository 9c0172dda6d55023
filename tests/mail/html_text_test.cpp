/*
 * Checks html_to_text against a table of HTML fragments and the exact plain text each must render
 * to. The cases cover dropped non-content elements, entity decoding, white-space collapsing, line
 * breaks from br, block and list elements, pre, unclosed and stray tags, and a limit on nesting
 * depth.
 */
#include "mail/html_text.h"

#include <string>

#include <gtest/gtest.h>

namespace pellucor::mail {
namespace {

struct HtmlCase {
  const char* name;
  std::string html;
  std::string text;
};

class HtmlToText : public ::testing::TestWithParam<HtmlCase> {};

// Compares the whole rendered string, so trailing spaces and blank lines at either end count.
TEST_P(HtmlToText, RendersPlainText) { EXPECT_EQ(html_to_text(GetParam().html), GetParam().text); }

// Builds the long runs of tags used by the nesting-depth cases.
std::string repeated(const std::string& piece, int count) {
  std::string out;
  for (int i = 0; i < count; ++i) out += piece;
  return out;
}

// &nbsp; decodes to U+00A0 and is kept, not collapsed or trimmed like an ordinary space. Table
// cells join with no separator, while rows break lines. 10000 nested spans render, but 10001 divs
// render nothing at all. img and self-closed tags add no depth. An end tag closes the element it
// names, so each <div><b></div> round returns to the same depth. End tags naming no open element
// close nothing.
INSTANTIATE_TEST_SUITE_P(
    Table, HtmlToText,
    ::testing::Values(
        HtmlCase{"empty", "", ""}, HtmlCase{"plain_words", "just text", "just text"},
        HtmlCase{"head_script_style_template_comment_dropped",
                 "<html><head><title>T</title><meta charset=utf-8></head><body><script>a()</script>"
                 "<style>p{}</style><template><p>t</p></template><!-- c -->Body</body></html>",
                 "Body"},
        HtmlCase{"entities_decoded", "a &amp; b &lt;c&gt; &eacute; &#8364; &nbsp;x", "a & b <c> \u00e9 \u20ac \u00a0x"},
        HtmlCase{"white_space_runs_collapse", "a \t\n  b\r\n\fc", "a b c"},
        HtmlCase{"br_breaks_line", "one<br>two<br/><br>three", "one\ntwo\n\nthree"},
        HtmlCase{"blocks_start_lines", "<p>p1</p><div>d</div><h2>h</h2><blockquote>q</blockquote>tail",
                 "p1\nd\nh\nq\ntail"},
        HtmlCase{"list_items", "<ul><li>one</li><li>two</li></ul>", "one\ntwo"},
        HtmlCase{"table_rows", "<table><tr><td>a</td><td>b</td></tr><tr><td>c</td></tr></table>", "ab\nc"},
        HtmlCase{"pre_keeps_white_space", "<p>x</p><pre>  a   b\n\tc</pre>", "x\n  a   b\n\tc"},
        HtmlCase{"links_keep_text", "see <a href=\"https://example.org\">the site</a> now", "see the site now"},
        HtmlCase{"inline_elements_do_not_break", "<b>bold</b> <i>it</i><span>s</span>", "bold its"},
        HtmlCase{"trailing_spaces_and_edge_blank_lines_removed", "<br><br><p>text   </p>&nbsp;<br><br>",
                 "text\n\u00a0"},
        HtmlCase{"leading_space_of_block_dropped", "<div>  indented</div>", "indented"},
        HtmlCase{"unclosed_tags", "<p>a<p>b<div>c", "a\nb\nc"},
        HtmlCase{"void_elements_do_not_count_as_nesting", repeated("<img src=a.png>", 12000) + "end", "end"},
        HtmlCase{"self_closed_tags_do_not_count_as_nesting", repeated("<x/>", 12000) + "end", "end"},
        HtmlCase{"too_deep_nesting_not_rendered", repeated("<div>", 10001) + "x", ""},
        HtmlCase{"deep_but_allowed_nesting", repeated("<span>", 10000) + "x", "x"},
        HtmlCase{"noscript_text_kept", "<p>a</p><noscript>Enable images</noscript><p>b</p>", "a\nEnable images\nb"},
        HtmlCase{"further_blocks_start_lines",
                 "<ol><li>1</li></ol>x<dl><dt>t</dt><dd>d</dd></dl>y<hr>z<address>ad</address>"
                 "<article>ar</article><section>s</section><form>f</form>",
                 "1\nx\nt\nd\ny\nz\nad\nar\ns\nf"},
        // Stray end tags close nothing: the divs nest all the same.
        HtmlCase{"stray_end_tags_do_not_hide_nesting", repeated("<div></b>", 10001) + "x", ""},
        HtmlCase{"end_tags_close_what_they_name", repeated("<div><b></div>", 12000) + "x", "x"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellucor::mail
