#include "mail/html_text.h"

#include <gumbo.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>
#include <unordered_map>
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
    case GUMBO_TAG_TITLE: return true;
    default: return false;
  }
}

bool is_block(GumboTag tag) {
  switch (tag) {
    case GUMBO_TAG_P:
    case GUMBO_TAG_DIV:
    case GUMBO_TAG_LI:
    case GUMBO_TAG_TR:
    case GUMBO_TAG_H1:
    case GUMBO_TAG_H2:
    case GUMBO_TAG_H3:
    case GUMBO_TAG_H4:
    case GUMBO_TAG_H5:
    case GUMBO_TAG_H6:
    case GUMBO_TAG_BLOCKQUOTE:
    case GUMBO_TAG_PRE:
    case GUMBO_TAG_UL:
    case GUMBO_TAG_OL:
    case GUMBO_TAG_DL:
    case GUMBO_TAG_DT:
    case GUMBO_TAG_DD:
    case GUMBO_TAG_TABLE:
    case GUMBO_TAG_HR:
    case GUMBO_TAG_ADDRESS:
    case GUMBO_TAG_ARTICLE:
    case GUMBO_TAG_ASIDE:
    case GUMBO_TAG_FOOTER:
    case GUMBO_TAG_HEADER:
    case GUMBO_TAG_NAV:
    case GUMBO_TAG_SECTION:
    case GUMBO_TAG_MAIN:
    case GUMBO_TAG_FIGURE:
    case GUMBO_TAG_FORM:
    case GUMBO_TAG_FIELDSET: return true;
    default: return false;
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
    if (node->type == GUMBO_NODE_ELEMENT || node->type == GUMBO_NODE_TEMPLATE) { children = &node->v.element.children; }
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
      case GUMBO_NODE_WHITESPACE: writer.text(child->v.text.text, in_pre); break;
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
  static constexpr std::string_view kVoid[] = {"area",  "base", "br",   "col",   "embed",  "hr",    "img",
                                               "input", "link", "meta", "param", "source", "track", "wbr"};
  for (std::string_view v : kVoid) {
    if (name.size() == v.size() &&
        std::equal(name.begin(), name.end(), v.begin(), [](char a, char b) { return (a | 0x20) == b; })) {
      return true;
    }
  }
  return false;
}

std::string lower_name(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

// Whether the element nesting the HTML asks for may exceed `limit`: start tags (void elements
// and self-closed tags aside) open a level; an end tag closes its element and those opened after
// it, and closes nothing when no element of its name is open (a stray "</b>" must not make room
// for more nesting). Implied end tags make it overestimate, never underestimate. Linear: each
// open element is closed at most once.
bool nests_deeper_than(std::string_view html, std::size_t limit) {
  std::vector<std::string> open;
  std::unordered_map<std::string, std::size_t> open_by_name;
  for (std::size_t i = 0; i + 1 < html.size() && open.size() <= limit; ++i) {
    if (html[i] != '<') continue;
    const bool closing = html[i + 1] == '/';
    const std::size_t name_begin = i + (closing ? 2 : 1);
    if (name_begin >= html.size() || !std::isalpha(static_cast<unsigned char>(html[name_begin]))) continue;
    std::size_t end = name_begin;
    while (end < html.size() && std::isalnum(static_cast<unsigned char>(html[end]))) ++end;
    std::string name = lower_name(html.substr(name_begin, end - name_begin));
    if (closing) {
      auto it = open_by_name.find(name);
      if (it == open_by_name.end() || it->second == 0) continue;
      for (;;) {
        std::string top = std::move(open.back());
        open.pop_back();
        --open_by_name[top];
        if (top == name) break;
      }
      continue;
    }
    if (is_void_element(name)) continue;
    const std::size_t close = html.find('>', end);
    if (close != std::string_view::npos && html[close - 1] == '/') continue;
    ++open_by_name[name];
    open.push_back(std::move(name));
  }
  return open.size() > limit;
}

}  // namespace

std::string html_to_text(std::string_view html) {
  // The HTML tree builder's scope checks walk the stack of open elements for every tag, so
  // its time grows with the square of the nesting depth (a megabyte of nested divs takes
  // minutes). No real mail nests this deep; such input gets no rendering.
  if (nests_deeper_than(html, kMaxNesting)) return {};
  GumboOutputPtr output(gumbo_parse_with_options(&kOptions, html.data(), html.size()));
  if (!output) return {};
  TextWriter writer;
  render(output->document, writer);
  return writer.finish();
}

}  // namespace pellucor::mail
