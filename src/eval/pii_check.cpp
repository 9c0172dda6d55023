/*
 * Produces the two personal-data sections of the evaluation report. A set of regexes, compiled
 * once, pulls candidate items (names, addresses, phones, account numbers and more) from a raw
 * e-mail's headers and body. report_scrubbing compares the ground-truth counts with the
 * replacements the scrubber recorded. It then scans each scrubbed body, with placeholder tags
 * removed, for e-mail addresses, phones and NINOs that are still visible. report_pii_recall takes
 * each extracted item and checks whether its text survives anywhere in the scrubbed e-mail. Raw
 * and scrubbed e-mails are paired by index, and only the shorter of the two lengths is read.
 */
#include "eval/pii_check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "eval/report_format.h"
#include "pipeline/regex.h"

namespace pellucor::eval {
namespace {

// A fixed pattern of this report; the patterns are constants, so failing to compile one is a bug.
class Pattern {
 public:
  // Compiling in the constructor means a bad built-in pattern throws when patterns() is first
  // called, instead of producing a regex that never matches.
  explicit Pattern(std::string_view source) : regex_(compile(source)) {}

  // Group 0 is the whole match; every offset indexes into text_, which must outlive the Match.
  struct Match {
    std::string_view text_;
    std::span<const pipeline::MatchSpan> groups;
    std::size_t start() const { return groups[0].start; }
    std::string_view text() const { return text_.substr(groups[0].start, groups[0].end - groups[0].start); }
    // Gives nothing for an index past the pattern's groups or for an optional group that took no
    // part in the match.
    std::optional<std::string_view> group(std::size_t i) const {
      if (i >= groups.size() || !groups[i].matched) return std::nullopt;
      return text_.substr(groups[i].start, groups[i].end - groups[i].start);
    }
  };

  template <typename F>
  void for_each(std::string_view text, F&& on_match) const {
    regex_.for_each_match(text, [&](std::span<const pipeline::MatchSpan> g) { on_match(Match{text, g}); });
  }
  // Every match is still visited, but only the first one is kept.
  std::optional<std::string> first(std::string_view text) const {
    std::optional<std::string> found;
    for_each(text, [&](const Match& m) {
      if (!found) found = std::string(m.text());
    });
    return found;
  }
  std::string replace_all(std::string_view text, std::string_view with) const { return regex_.replace_all(text, with); }

 private:
  static pipeline::Regex compile(std::string_view source) {
    auto r = pipeline::Regex::compile(source);
    if (!r) throw std::logic_error("invalid built-in pattern: " + r.error());
    return std::move(r).value();
  }
  pipeline::Regex regex_;
};

using Regex = Pattern;

struct Patterns {
  Regex email{"[a-zA-Z0-9._%+-]+@[a-zA-Z0-9.-]+\\.[a-zA-Z]{2,}"};
  Regex tag{"\\[[A-Z_]+(?:_\\d+)?\\]"};
  Regex residual_phone{"(?:\\+\\d{1,3}[\\s-]?)?\\(?\\d{3,5}\\)?[\\s.-]\\d{3,4}[\\s.-]\\d{3,4}"};
  Regex nino{"(?i)[A-Z]{2}\\s?\\d{2}\\s?\\d{2}\\s?\\d{2}\\s?[A-D]"};
  Regex phone{"(?:\\+44\\s?)?(?:0\\d{4}|\\d{4,5})[\\s.-]?\\d{3,4}[\\s.-]?\\d{3,4}"};
  // Group 1 is the digit run after the label: it starts and ends with a digit and is 8 to 14
  // characters long, so "Account No: 12345678" yields "12345678".
  Regex account{"(?i)(?:account|acc|a/c)\\s*(?:no\\.?|number|num|#)?\\s*:?\\s*(\\d[\\d-]{6,12}\\d)"};
  Regex postcode{"[A-Z]{1,2}\\d[A-Z\\d]?\\s+\\d[A-Z]{2}"};
  Regex sort_code{"\\b(\\d{2})-(\\d{2})-(\\d{2})\\b"};
  // With (?i), the name group's capital-letter classes also match lower case; with (?m), a
  // salutation may start on any line.
  Regex greeting{"(?im)^(?:Dear|Hi|Hello|Hey)\\s+([A-Z][a-z]+(?:\\s+[A-Z][a-z]+)*)"};
  // A line made only of two or more capitalised words, such as "Jane Smith", counts as a signature
  // name.
  Regex signature{"(?m)^([A-Z][a-z]+(?:\\s+[A-Z][a-z]+)+)\\s*$"};
  Regex company{"([A-Z][A-Za-z\\s]+\\b(?:Ltd|Limited|PLC|Inc|Corp|LLP))(?:\\b|\\.)"};
  Regex street{
      "\\d[\\d-]*\\s+[A-Z][a-z]+(?:\\s+[A-Z][a-z]+)*\\s+(?:Street|St|Road|Rd|Lane|Ln|Way|Avenue|Ave|"
      "Drive|Dr|Place|Pl|Close|Cl|Crescent|Cr|Court|Ct|Terrace|Tce|Gardens|Gdns|Square|Sq|Parade|Row|"
      "Mews|Hill|Rise|Grove|Park)"};
};

// A function-local static, so the patterns are compiled once, with thread-safe initialisation, and
// both reports share them.
const Patterns& patterns() {
  static const Patterns p;
  return p;
}

// Checked against the first word of a greeting name, so "Dear Team" gives no item.
const std::unordered_set<std::string_view>& greeting_stop_words() {
  static const std::unordered_set<std::string_view> words = {"Team", "All", "Everyone", "There", "Folks", "Dr",
                                                             "Mr",   "Mrs", "Ms",       "Prof",  "Sir",   "Madam"};
  return words;
}

std::size_t word_count(std::string_view text) { return unicode::split_whitespace(text).size(); }

void extract_header(std::string_view address, std::vector<PiiItem>& items) {
  const auto lt = address.find('<');
  if (lt != std::string_view::npos) {
    const std::string_view name = trim_white_space(address.substr(0, lt));
    if (name.size() > 1) items.push_back({std::string(name), "name", "header"});
  }
  if (auto m = patterns().email.first(address)) items.push_back({std::move(*m), "email", "header"});
}

void add_all(const Regex& re, std::string_view text, const char* category, std::vector<PiiItem>& items) {
  re.for_each(text, [&](const Pattern::Match& m) { items.push_back({std::string(m.text()), category, "body"}); });
}

}  // namespace

// Items are appended in a fixed order: From, To and Cc header items, then body and subject
// addresses, then phones, accounts and the other body patterns. Duplicates are kept, and addresses
// found in the subject are tagged "body".
std::vector<PiiItem> extract_pii_items(const RawEmail& raw) {
  const Patterns& p = patterns();
  std::vector<PiiItem> items;
  extract_header(raw.from, items);
  for (const auto& a : raw.to) extract_header(a, items);
  for (const auto& a : raw.cc) extract_header(a, items);

  const std::string_view body = raw.body;
  add_all(p.email, body, "email", items);
  add_all(p.email, raw.subject, "email", items);

  // A phone-like run that starts inside an account number is that account number.
  std::vector<std::pair<std::size_t, std::size_t>> account_spans;
  // This first pass records only the spans of whole account matches; a second pass below extracts
  // their digit groups.
  p.account.for_each(body, [&](const Pattern::Match& m) { account_spans.emplace_back(m.start(), m.groups[0].end); });
  auto in_account = [&](std::size_t offset) {
    return std::any_of(account_spans.begin(), account_spans.end(),
                       [&](const auto& s) { return offset >= s.first && offset < s.second; });
  };
  // Only the start of a phone match is tested, so a phone run that begins before an account match
  // and overlaps it is still kept.
  p.phone.for_each(body, [&](const Pattern::Match& m) {
    if (!in_account(m.start())) items.push_back({std::string(trim_white_space(m.text())), "phone", "body"});
  });
  p.account.for_each(body, [&](const Pattern::Match& m) {
    if (auto g = m.group(1)) items.push_back({std::string(*g), "account", "body"});
  });
  add_all(p.postcode, body, "postcode", items);
  add_all(p.nino, body, "nino", items);
  add_all(p.sort_code, body, "sort_code", items);
  p.greeting.for_each(body, [&](const Pattern::Match& m) {
    const auto g = m.group(1);
    if (!g) return;
    const std::string_view name = trim_white_space(*g);
    const auto words = unicode::split_whitespace(name);
    if (!words.empty() && greeting_stop_words().count(words.front())) return;
    // Names shorter than three bytes, such as "Al", are skipped.
    if (name.size() >= 3) items.push_back({std::string(name), "name", "body"});
  });
  p.signature.for_each(body, [&](const Pattern::Match& m) {
    const auto g = m.group(1);
    if (!g) return;
    const std::string_view name = trim_white_space(*g);
    if (word_count(name) >= 2) items.push_back({std::string(name), "name", "body"});
  });
  p.company.for_each(body, [&](const Pattern::Match& m) {
    const auto g = m.group(1);
    if (!g) return;
    const std::string_view name = trim_white_space(*g);
    // The group includes the suffix, so "Acme Ltd" has two words and is kept, while a bare "Ltd"
    // is not.
    if (word_count(name) >= 2) items.push_back({std::string(name), "company", "body"});
  });
  add_all(p.street, body, "address", items);
  return items;
}

void report_scrubbing(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                      const GroundTruthMap& truth) {
  const Patterns& p = patterns();
  out << "\n--- PII Scrubbing Evaluation ---\n";
  // truth_total, replacements, with_pii and partially cover only e-mails that have a ground-truth
  // record; the residual counts cover every paired e-mail.
  std::uint64_t truth_total = 0, replacements = 0, with_pii = 0, partially = 0;
  std::size_t residual_emails = 0, residual_phones = 0, residual_ninos = 0;
  // Insertion order breaks ties in the category listing below.
  std::vector<std::pair<std::string, std::size_t>> by_category;
  // Linear search over a small vector; a category is appended the first time it appears.
  auto count_category = [&](const std::string& category) {
    for (auto& [name, n] : by_category) {
      if (name == category) {
        ++n;
        return;
      }
    }
    by_category.emplace_back(category, 1);
  };

  const std::size_t n = std::min(raw.size(), scrubbed.size());
  for (std::size_t i = 0; i < n; ++i) {
    const ScrubbedEmail& s = scrubbed[i];
    if (const GroundTruth* gt = truth.find(raw[i].message_id)) {
      truth_total += gt->pii_total_fields;
      replacements += s.pii_replacements.size();
      if (gt->pii_total_fields > 0) {
        ++with_pii;
        // "At least partially" means the scrubber recorded any replacement at all, whatever the
        // expected count.
        if (!s.pii_replacements.empty()) ++partially;
      }
      for (const auto& r : s.pii_replacements) count_category(r.category);
    }

    // Placeholder tags such as "[EMAIL_1]" are deleted first, so the residual patterns cannot
    // match inside them.
    const std::string visible = p.tag.replace_all(s.body_scrubbed, "");
    std::vector<std::string> emails, phones, ninos;
    p.email.for_each(visible, [&](const Pattern::Match& m) {
      // Addresses containing "example" are not counted as residual.
      if (m.text().find("example") == std::string_view::npos) emails.emplace_back(m.text());
    });
    p.residual_phone.for_each(visible, [&](const Pattern::Match& m) { phones.emplace_back(m.text()); });
    p.nino.for_each(visible, [&](const Pattern::Match& m) { ninos.emplace_back(m.text()); });
    residual_emails += emails.size();
    residual_phones += phones.size();
    residual_ninos += ninos.size();

    // Details are printed only while the running total is at most five, so later residues are
    // counted but not listed; an e-mail that takes the phone total from 4 to 7 is not listed.
    if (!phones.empty() && residual_phones <= 5) {
      out << "  Residual PHONE in '" << raw[i].subject << "': " << debug_list(phones) << "\n";
    }
    if ((!emails.empty() || !ninos.empty()) && residual_emails + residual_ninos <= 5) {
      out << "  Residual PII in email '" << raw[i].subject << "' (msg_id: " << raw[i].message_id << ")\n";
      for (const auto& e : emails) out << "    email: " << e << "\n";
      for (const auto& e : ninos) out << "    nino: " << e << "\n";
    }
  }

  out << "Ground truth total PII fields: " << truth_total << "\n";
  out << "Pipeline detected replacements: " << replacements << "\n";
  out << "Emails with PII: " << with_pii << ", at least partially scrubbed: " << partially << "\n";
  out << "\nDetection by category:\n";
  // Sorted by count, highest first, then by category name.
  std::stable_sort(by_category.begin(), by_category.end(), [](const auto& a, const auto& b) {
    if (a.second != b.second) return a.second > b.second;
    return a.first < b.first;
  });
  for (const auto& [category, count] : by_category) out << "  " << category << ": " << count << "\n";
  out << "\nResidual PII in scrubbed output (false negatives):\n";
  out << "  Email addresses: " << residual_emails << "\n";
  out << "  Phone numbers: " << residual_phones << "\n";
  out << "  UK NINOs: " << residual_ninos << "\n";
}

namespace {

struct Tally {
  std::size_t extracted = 0, leaked = 0;
};

void print_tally(std::ostream& out, std::string_view name, const Tally& t) {
  // Each leak is counted for an item already counted as extracted, so this subtraction cannot
  // wrap. Recall is 1 when nothing was extracted; 3 extracted and 1 leaked gives 0.667.
  const std::size_t removed = t.extracted - t.leaked;
  const double recall = t.extracted == 0 ? 1.0 : static_cast<double>(removed) / static_cast<double>(t.extracted);
  out << "  " << pad_right(name, 12) << " extracted: " << pad_left(std::to_string(t.extracted), 4)
      << ", removed: " << pad_left(std::to_string(removed), 4) << ", leaked: " << pad_left(std::to_string(t.leaked), 3)
      << ", recall: " << fixed(recall, 3) << "\n";
}

std::string join(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += parts[i];
  }
  return out;
}

}  // namespace

void report_pii_recall(std::ostream& out, const std::vector<RawEmail>& raw, const std::vector<ScrubbedEmail>& scrubbed,
                       const GroundTruthMap& truth) {
  out << "\n--- PII Recall (extract-and-check) ---\n";
  Tally total;
  std::map<std::string, Tally> by_category;  // ascending byte order
  std::map<std::string, Tally> by_source;
  struct Sample {
    std::string subject, category, value;
  };
  std::vector<Sample> samples;

  const std::size_t n = std::min(raw.size(), scrubbed.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (!truth.find(raw[i].message_id)) continue;
    const ScrubbedEmail& s = scrubbed[i];
    // A survivor anywhere in the scrubbed e-mail counts as a leak, not only one in the field the
    // item came from.
    const std::string text = s.from_scrubbed + " " + join(s.to_scrubbed) + " " + join(s.cc_scrubbed) + " " +
                             s.subject_scrubbed + " " + s.body_scrubbed;
    // The lower-cased copy is built at most once per e-mail, and only when a name or company item
    // needs it.
    std::string lower_text;  // built on first need
    for (const PiiItem& item : extract_pii_items(raw[i])) {
      ++total.extracted;
      ++by_category[item.category].extracted;
      ++by_source[item.source].extracted;
      bool leaked;
      // Names and companies are compared without regard to case, other items byte for byte; it is
      // a plain substring search, so "Ann" leaks if "annual" survives.
      if (item.category == "name" || item.category == "company") {
        if (lower_text.empty()) lower_text = unicode::to_lower(text);
        leaked = lower_text.find(unicode::to_lower(item.value)) != std::string::npos;
      } else {
        leaked = text.find(item.value) != std::string::npos;
      }
      if (!leaked) continue;
      ++total.leaked;
      ++by_category[item.category].leaked;
      ++by_source[item.source].leaked;
      // Only the first 15 leaks are kept, in e-mail order and then extraction order.
      if (samples.size() < 15) samples.push_back({raw[i].subject, item.category, item.value});
    }
  }

  const std::size_t removed = total.extracted - total.leaked;
  const double recall =
      total.extracted == 0 ? 1.0 : static_cast<double>(removed) / static_cast<double>(total.extracted);
  out << "Total extractable PII items: " << total.extracted << "\n";
  out << "Successfully removed: " << removed << "\n";
  out << "Leaked (survived scrubbing): " << total.leaked << "\n";
  out << "PII Removal Recall: " << fixed(recall, 3) << " (" << removed << "/" << total.extracted << ")\n";
  out << "\nBy category:\n";
  for (const auto& [category, t] : by_category) print_tally(out, category, t);
  out << "\nBy source:\n";
  // Both source lines are always printed; a source with no items shows zeros and a recall of
  // 1.000.
  print_tally(out, "header", by_source["header"]);
  print_tally(out, "body", by_source["body"]);
  if (!samples.empty()) {
    out << "\nSample leaked PII (up to 15):\n";
    for (const auto& s : samples) {
      out << "  [" << s.category << "] \"" << s.value << "\" in '" << s.subject << "'\n";
    }
  }
}

}  // namespace pellucor::eval
