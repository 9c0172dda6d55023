#include "mail/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <vector>

#include "base/text_lines.h"

namespace pellucor::mail {
namespace {

// Parse errors are not used; recording them copies the stack of open elements per error,
// which is quadratic in time and memory for deeply nested HTML.
GumboOptions parse_options() {
  GumboOptions options = kGumboDefaultOptions;
  options.max_errors = 0;
  return options;
}

const GumboOptions kOptions = parse_options();

constexpr std::size_t kMaxNesting = 10000;

struct GumboOutputDeleter {
  void operator()(GumboOutput* output) const { gumbo_destroy_output(&kOptions, output); }
};
using GumboOutputPtr = std::unique_ptr<GumboOutput, GumboOutputDeleter>;

bool is_dropped(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_HEAD:
    case GUMBO_TAG_SCRIPT:
    case GUMBO_TAG_STYLE:
    case GUMBO_TAG_TEMPLATE:
    case GUMBO_TAG_TITLE:
    case GUMBO_TAG_NOSCRIPT:
      return true;
    default:
      return false;
  }
}

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P: case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_TR:
    case GUMBO_TAG_H1: case GUMBO_TAG_H2: case GUMBO_TAG_H3: case GUMBO_TAG_H4:
    case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE: case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_DL: case GUMBO_TAG_DT:
    case GUMBO_TAG_DD: case GUMBO_TAG_TABLE: case GUMBO_TAG_HR: case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE: case GUMBO_TAG_ASIDE: case GUMBO_TAG_FOOTER: case GUMBO_TAG_HEADER:
    case GUMBO_TAG_NAV: case GUMBO_TAG_SECTION: case GUMBO_TAG_MAIN: case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FORM: case GUMBO_TAG_FIELDSET:
      return true;
    default:
      return false;
  }
}

bool is_html_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

class TextWriter {
 public:
  void new_line() {
    if (!out_.empty() && out_.back() != '\n') out_ += '\n';
  }
  void line_break() { out_ += '\n'; }

  void text(std::string_view s, bool keep_space) {
    if (keep_space) {
      out_.append(s);
      return;
    }
    for (char c : s) {
      if (is_html_space(c)) {
        if (!out_.empty() && out_.back() != '\n' && out_.back() != ' ') out_ += ' ';
      } else {
        out_ += c;
      }
    }
  }

  // Trailing spaces of every line and blank lines at both ends removed.
  std::string finish() const {
    std::string result;
    std::size_t pending_blank = 0;
    bool started = false;
    for (std::string_view line : split_lines(out_)) {
      while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) {
        line.remove_suffix(1);
      }
      if (line.empty()) {
        if (started) ++pending_blank;
        continue;
      }
      if (started) result.append(pending_blank + 1, '\n');
      pending_blank = 0;
      started = true;
      result.append(line);
    }
    return result;
  }

 private:
  std::string out_;
};

// Walks the tree without recursion: mail HTML can nest deeply.
void render(const GumboNode* root, TextWriter& writer) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
    bool in_pre;
  };
  std::vector<Frame> stack{{root, 0, false}};
  while (!stack.empty()) {
    Frame& frame = stack.back();
    const GumboNode* node = frame.node;
    const GumboVector* children = nullptr;
    if (node->type == GUMBO_NODE_DOCUMENT) children = &node->v.document.children;
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) {
      children = &node->v.element.children;
    }
    if (children == nullptr || frame.next_child >= children->length) {
      if (node->type == GUMBO_NODE_ELEMENT && is_block(node->v.element.tag)) writer.new_line();
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[frame.next_child++]);
    const bool in_pre = frame.in_pre;
    switch (child->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_CDATA:
      case GUMBO_NODE_WHITESPACE:
        writer.text(child->v.text.text, in_pre);
        break;
      case GUMBO_NODE_ELEMENT: {
        const GumboTag tag = child->v.element.tag;
        if (is_dropped(tag)) break;
        if (tag == GUMBO_TAG_BR) {
          writer.line_break();
          break;
        }
        if (is_block(tag)) writer.new_line();
        stack.push_back({child, 0, in_pre || tag == GUMBO_TAG_PRE || tag == GUMBO_TAG_TEXTAREA});
        break;
      }
      default:  // comments, templates, the document type
        break;
    }
  }
}

bool is_void_element(std::string_view name) {
  static constexpr std::string_view kVoid[] = {"area", "base", "br",    "col",   "embed",
                                               "hr",   "img",  "input", "link",  "meta",
                                               "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (name.size() == v.size() &&
        std::equal(name.begin(), name.end(), v.begin(),
                   [](char a, char b) { return (a | 0x20) == b; })) {
      return true;
    }
  }
  return false;
}

// An upper bound of the element nesting the HTML asks for: start tags (void elements and
// self-closed tags aside) open a level, end tags close one. Implied end tags make it
// overestimate, never underestimate.
std::size_t nesting_estimate(std::string_view html) {
  std::size_t depth = 0;
  std::size_t deepest = 0;
  for (std::size_t i = 0; i + 1 < html.size(); ++i) {
    if (html[i] != '<') continue;
    if (html[i + 1] == '/') {
      if (depth > 0) --depth;
      continue;
    }
    if (!std::isalpha(static_cast<unsigned char>(html[i + 1]))) continue;
    std::size_t end = i + 1;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    if (is_void_element(html.substr(i + 1, end - i - 1))) continue;
    const std::size_t close = html.find('>', end);
    if (close != std::string_view::npos && html[close - 1] == '/') continue;
    deepest = std::max(deepest, ++depth);
  }
  return deepest;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // The HTML tree builder's scope checks walk the stack of open elements for every tag, so
  // its time grows with the square of the nesting depth (a megabyte of nested divs takes
  // minutes). No real mail nests this deep; such input gets no rendering.
  if (nesting_estimate(html) > kMaxNesting) return {};
  GumboOutputPtr output(gumbo_parse_with_options(&kOptions, html.data(), html.size()));
  if (!output) return {};
  TextWriter writer;
  render(output->document, writer);
  return writer.finish();
}

}  // namespace pellucor::mail
