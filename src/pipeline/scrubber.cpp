/*
 * Turns a raw e-mail into a scrubbed one with a list of what was replaced. `build_scrubber`
 * compiles the rule table in `Rule` order. `scrub_email` then runs these steps in turn: repairs
 * UTF-8, harvests person names from headers and name-bearing rules, and normalises them longest
 * first. It then replaces each name with a numbered placeholder in every field, runs the rule
 * passes in `kPasses` order and redacts identifier-like words. Finally it strips signatures and
 * quotes from the body. Records list subject name hits, then body name hits, then rule-pass hits,
 * in that order.
 */
#include "pipeline/scrubber.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <unordered_set>

#include "base/text_lines.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "pipeline/code_redaction.h"
#include "pipeline/reply_stripping.h"

namespace pellucor::pipeline {
namespace {

struct RuleSpec {
  std::string_view name;
  std::string_view pattern;
};

// Entry `n` must belong to the `Rule` whose value is `n`, since `rule_name` and `rule_pattern`
// index this array by casting the enum. The labelled, agenda, greeting, signoff and bank account
// patterns put the wanted part in group 1, which `harvest_names` prefers over the whole match.
constexpr std::array<RuleSpec, kRuleCount> kRules = {{
    {"email regex", R"re([a-zA-Z0-9._%+\-]+@[a-zA-Z0-9.\-]+\.[a-zA-Z]{2,})re"},
    {"phone regex", R"re((?:\+?1[-.\s]?)?\(?[0-9]{3}\)?[-.\s]?[0-9]{3}[-.\s]?[0-9]{4})re"},
    {"SSN regex", R"re(\b[0-9]{3}-[0-9]{2}-[0-9]{4}\b)re"},
    {"credit card regex",
     R"re(\b(?:4[0-9]{3}|5[1-5][0-9]{2}|2[2-7][0-9]{2}|3[47][0-9]{2}|6(?:011|5[0-9]{2}))[- ]?(?:[0-9]{4}[- ]?){2,3}[0-9]{1,4}\b)re"},
    {"IP regex",
     R"re(\b(?:(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\.){3}(?:25[0-5]|2[0-4][0-9]|[01]?[0-9][0-9]?)\b)re"},
    {"address regex",
     R"re(\b[0-9]{1,5}\s+[A-Z][a-zA-Z]*(?:\s+[A-Z][a-zA-Z]*)*\s+(?:St\.?|Street|Ave\.?|Avenue|Blvd\.?|Boulevard|Dr\.?|Drive|Rd\.?|Road|Ln\.?|Lane|Ct\.?|Court|Way|Pl\.?|Place|Cir\.?|Circle|Close|Terrace|Crescent|Grove|Mews|Square|Gardens|Park|Mount|Hill|Row|Parade|Rise|Walk|Wharf|Yard)\b)re"},
    {"title regex", R"re(\b(?:Dr|Mr|Mrs|Ms|Prof|Miss)\.?\s+[A-Z][a-zA-Z]+)re"},
    {"international phone regex",
     R"re((?:\+|00)[0-9]{1,3}[-.\s]?(?:\(?[0-9]{1,5}\)?[-.\s]?)?(?:[0-9][-.\s]?){4,13}[0-9])re"},
    {"UK postcode regex", R"re(\b[A-Z]{1,2}[0-9][0-9A-Z]?\s*[0-9][A-Z]{2}\b)re"},
    {"UK NINO regex", R"re((?i)\b[A-Z]{2}\s*\d{2}\s*\d{2}\s*\d{2}\s*[A-D]\b)re"},
    {"UK VAT regex", R"re(\bGB\s*\d{3}\s*\d{4}\s*\d{2}\b)re"},
    {"contact name regex", R"re((?i)(?:Contact|POC)\s*:\s*[A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)re"},
    {"labelled name regex",
     R"re((?i)(?:Client(?:\s+name)?|Candidate|Employee|Manager|Supervisor|Attendee|Participant|Applicant|Recipient|Addressee|Beneficiary|Insured|Policyholder|Account\s*holder|Cardholder)\s*:\s*([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+))re"},
    {"agenda name regex",
     R"re((?i)(?:agenda\s+for|meeting\s+with|call\s+with|interview\s+with|catch-?up\s+with|sync\s+with|check-?in\s+with)\s+([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+))re"},
    {"company name regex", R"re(\b[A-Z][a-zA-Z]+(?:\s+[a-zA-Z&]+){0,4}\s+(?:Ltd|Limited|PLC|LLP|plc)\b)re"},
    {"PO ref regex", R"re(\bPO-[A-Z0-9]{6,12}\b)re"},
    {"greeting name regex", R"re((?im)^(?:Dear|Hi|Hello|Hey)\s+([A-Z][a-z]+(?:\s+[A-Z][a-z]+)*))re"},
    {"signoff name regex", R"re((?m)^([A-Z][a-z]+(?:\s+[A-Z][a-z]+)+)\s*$)re"},
    {"UK sort code regex", R"re(\b\d{2}-\d{2}-\d{2}\b)re"},
    {"UK bank account regex", R"re((?i)(?:account|acc|a/c)\s*(?:no\.?|number|num|#)?\s*:?\s*(\d[\d-]{6,12}\d)\b)re"},
}};

// `body_only` passes skip the subject. Header fields are touched by the Email pass alone, whatever
// this flag says.
struct Pass {
  Rule rule;
  std::string_view placeholder;
  std::string_view category;
  bool body_only;
};

// The order in which the replacing rules run; earlier placeholders hide text from later rules.
constexpr std::array<Pass, 18> kPasses = {{
    {Rule::Title, "[PERSON]", "TITLE_NAME", false},
    {Rule::ContactName, "[PERSON]", "CONTACT_NAME", false},
    {Rule::CompanyName, "[ORG]", "ORG_COMPANY", false},
    {Rule::Email, "[EMAIL]", "EMAIL", false},
    {Rule::UkNino, "[NINO]", "NINO", false},
    {Rule::Ssn, "[SSN]", "SSN", false},
    {Rule::UkVat, "[VAT]", "VAT", false},
    {Rule::CreditCard, "[CREDIT_CARD]", "CREDIT_CARD", false},
    {Rule::PoRef, "[PO_REF]", "PO_REF", false},
    {Rule::InternationalPhone, "[PHONE]", "PHONE_INTL", false},
    {Rule::Phone, "[PHONE]", "PHONE", false},
    {Rule::Ip, "[IP_ADDRESS]", "IP_ADDRESS", false},
    {Rule::UkPostcode, "[POSTCODE]", "POSTCODE", false},
    {Rule::Address, "[ADDRESS]", "ADDRESS", false},
    {Rule::GreetingName, "[PERSON]", "GREETING_NAME", true},
    {Rule::SignoffName, "[PERSON]", "SIGNOFF_NAME", true},
    {Rule::UkSortCode, "[SORT_CODE]", "SORT_CODE", true},
    {Rule::UkBankAccount, "[BANK_ACCOUNT]", "BANK_ACCOUNT", true},
}};

// Words that are common as e-mail local parts, greetings or ordinary words, never as names.
const std::unordered_set<std::string_view>& non_name_words() {
  // Entries must be lower case, because `normalize_names` looks up the lower-cased name.
  static const std::unordered_set<std::string_view> words = {
      "info",  "help",    "support",    "admin", "contact",       "sales",   "team",    "will",   "mark",
      "may",   "don",     "grace",      "joy",   "hope",          "faith",   "the",     "and",    "for",
      "not",   "you",     "all",        "can",   "had",           "her",     "was",     "one",    "our",
      "out",   "are",     "has",        "his",   "how",           "man",     "new",     "now",    "old",
      "see",   "way",     "who",        "did",   "get",           "let",     "say",     "she",    "too",
      "use",   "noreply", "newsletter", "reply", "notifications", "billing", "service", "mailer", "daemon",
      "hello", "mail",    "list",       "news",  "test",          "user",    "office"};
  return words;
}

// The word without leading and trailing characters that are neither alphabetic nor numeric.
std::string_view trim_non_alphanumeric(std::string_view word) {
  // Example: "(Ann)," gives "Ann". A word with no alphanumeric code point gives an empty view,
  // which callers skip.
  std::size_t start = 0;
  std::size_t end = 0;
  bool found = false;
  for (std::size_t pos = 0, len = 0; pos < word.size(); pos += len) {
    if (unicode::is_alphanumeric(unicode::decode(word, pos, len))) {
      if (!found) start = pos;
      found = true;
      end = pos + len;
    }
  }
  return found ? word.substr(start, end - start) : std::string_view();
}

void add_name_and_words(std::string_view name, std::vector<std::string>& names) {
  // The whole text goes in, then each word. Example: "Ann Lee" adds "Ann Lee", "Ann", "Lee".
  names.emplace_back(name);
  for (const std::string_view word : unicode::split_whitespace(name)) {
    const std::string_view trimmed = trim_non_alphanumeric(word);
    if (!trimmed.empty()) names.emplace_back(trimmed);
  }
}

void add_local_part_pieces(std::string_view text, std::vector<std::string>& names) {
  const std::string_view local = text.substr(0, text.find('@'));
  std::size_t start = 0;
  for (std::size_t i = 0; i <= local.size(); ++i) {
    if (i == local.size() || local[i] == '.' || local[i] == '-' || local[i] == '_') {
      if (i > start) names.emplace_back(local.substr(start, i - start));
      start = i + 1;
    }
  }
}

std::string_view trim_quotes(std::string_view text) {
  // All leading and trailing double quotes are removed. A text made only of quotes gives an empty
  // view.
  const std::size_t first = text.find_first_not_of('"');
  if (first == std::string_view::npos) return {};
  const std::size_t last = text.find_last_not_of('"');
  return text.substr(first, last - first + 1);
}

bool starts_with_uppercase(std::string_view word) {
  if (word.empty()) return false;
  std::size_t pos = 0;
  std::size_t len = 0;
  return unicode::is_uppercase(unicode::decode(word, pos, len));
}

// Replaces every match with `replacement`; tells whether the text changed.
bool replace_matches_in(std::string& text, const Regex& re, std::string_view replacement) {
  std::string out;
  // `copied` only moves forward, so this relies on matches arriving in increasing, non-overlapping
  // order. `changed` stays false when every match already equals the replacement, as when
  // "[EMAIL]" is matched again.
  std::size_t copied = 0;
  bool changed = false;
  bool any = false;
  re.for_each_match(text, [&](std::span<const MatchSpan> g) {
    any = true;
    const std::string_view matched = std::string_view(text).substr(g[0].start, g[0].end - g[0].start);
    changed = changed || matched != replacement;
    out.append(text, copied, g[0].start - copied);
    out.append(replacement);
    copied = g[0].end;
  });
  if (!any) return false;
  out.append(text, copied);
  text = std::move(out);
  return changed;
}

// "(?i)\b{name}\b", or "(?i){name}" when the engine rejects that; nothing when both fail.
std::optional<Regex> name_pattern(std::string_view name) {
  const std::string escaped = escape_literal(name);
  // A name is used on a handful of short texts, so the JIT would cost more than it saves.
  if (auto re = Regex::compile_interpreted("(?i)\\b" + escaped + "\\b")) return std::move(*re);
  // This fallback has no word boundaries, so it can also match inside longer words.
  if (auto re = Regex::compile_interpreted("(?i)" + escaped)) return std::move(*re);
  return std::nullopt;
}

bool is_ascii(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; }

// The cast keeps bytes of 0x80 and up from turning into negative code points. It is only used on
// the first and last bytes of an ASCII name.
bool is_ascii_word_char(char c) { return unicode::is_word_char(static_cast<unsigned char>(c)); }

// Whether the character ending at `end` (exclusive) is a word character; none at the start.
bool word_char_before(std::string_view text, std::size_t end) {
  if (end == 0) return false;
  std::size_t start = end - 1;
  while (start > 0 && end - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
  std::size_t len = 0;
  return unicode::is_word_char(unicode::decode(text, start, len));
}

bool word_char_at(std::string_view text, std::size_t pos) {
  if (pos >= text.size()) return false;
  std::size_t len = 0;
  return unicode::is_word_char(unicode::decode(text, pos, len));
}

// One name replaced everywhere, with the meaning of "(?i)\b{name}\b". Most names are ASCII,
// and for those case folding is small enough to do by hand: a letter matches its two ASCII
// cases, and "s" and "k" also match U+017F LONG S and U+212A KELVIN SIGN (simple case folding
// maps nothing else onto ASCII). That saves compiling a pattern per name and e-mail, which
// otherwise costs more than all the table rules together. Other names go through the engine.
class NameReplacer {
 public:
  // A non-ASCII name is compiled once, here. If both patterns fail, `regex_` stays empty and
  // `replace_in` changes nothing.
  explicit NameReplacer(std::string_view name) : name_(name), ascii_(is_ascii(name)) {
    if (!ascii_) regex_ = name_pattern(name);
  }

  // Replaces every occurrence; tells whether the text changed.
  bool replace_in(std::string& text, std::string_view placeholder) const {
    // An empty name would match everywhere, so it is refused outright.
    if (name_.empty()) return false;
    if (!ascii_) return regex_ && replace_matches_in(text, *regex_, placeholder);
    std::string out;
    std::size_t copied = 0;
    bool changed = false;
    bool any = false;
    const char first_lower = ascii_lower(name_.front());
    const char first_upper =
        first_lower >= 'a' && first_lower <= 'z' ? static_cast<char>(first_lower - 0x20) : first_lower;
    // The lead bytes of U+017F and U+212A, which can stand for "s" and "k".
    const char first_special = first_lower == 's' ? '\xC5' : first_lower == 'k' ? '\xE2' : first_lower;
    const auto find_from = [&](char c, std::size_t from) {
      if (from >= text.size()) return std::string::npos;
      const void* hit = std::memchr(text.data() + from, c, text.size() - from);
      return hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - text.data()) : std::string::npos;
    };
    // The next place each possible first byte occurs; a match never starts elsewhere (and
    // never on a continuation byte).
    std::array<char, 3> firsts = {first_lower, first_upper, first_special};
    std::array<std::size_t, 3> next = {find_from(first_lower, 0), std::string::npos, std::string::npos};
    if (first_upper != first_lower) next[1] = find_from(first_upper, 0);
    if (first_special != first_lower) next[2] = find_from(first_special, 0);
    while (true) {
      // The smallest pending position is the next candidate start. When all three are npos, no
      // further match is possible.
      const std::size_t pos = *std::min_element(next.begin(), next.end());
      if (pos == std::string::npos) break;
      std::size_t end = 0;
      // After a miss the search resumes one byte on. After a hit it resumes at the match end, so
      // replaced spans never overlap.
      std::size_t resume = pos + 1;
      if (match_at(text, pos, end)) {
        const std::string_view matched = std::string_view(text).substr(pos, end - pos);
        changed = changed || matched != placeholder;
        any = true;
        out.append(text, copied, pos - copied);
        out.append(placeholder);
        copied = end;
        resume = end;
      }
      // Only searches that fell behind `resume` are redone. The others still point at valid later
      // candidates.
      for (std::size_t k = 0; k < next.size(); ++k) {
        if (next[k] != std::string::npos && next[k] < resume) next[k] = find_from(firsts[k], resume);
      }
    }
    if (!any) return false;
    out.append(text, copied);
    text = std::move(out);
    return changed;
  }

 private:
  // The name at `pos`, case-insensitively, with word boundaries at both ends.
  bool match_at(std::string_view text, std::size_t pos, std::size_t& end) const {
    // Each ASCII byte of the name is compared with the text case-insensitively. U+017F (2 bytes)
    // may stand for 's' and U+212A (3 bytes) for 'k'. Example: "Kim" matches "KIM", "kim" and
    // U+212A followed by "im".
    std::size_t i = pos;
    for (const char c : name_) {
      if (i >= text.size()) return false;
      const char t = text[i];
      const char lower = ascii_lower(c);
      if (static_cast<unsigned char>(t) < 0x80) {
        if (ascii_lower(t) != lower) return false;
        ++i;
      } else if (lower == 's' && text.substr(i, 2) == "\u017F") {
        i += 2;
      } else if (lower == 'k' && text.substr(i, 3) == "\u212A") {
        i += 3;
      } else {
        return false;
      }
    }
    // These are the rules of \b: the word-ness must change across each end of the name. Example:
    // "Ann" inside "Joanne" fails because the preceding 'o' is a word character. A name starting
    // with '.' instead needs a word character before it.
    if (word_char_before(text, pos) == is_ascii_word_char(name_.front())) return false;
    if (word_char_at(text, i) == is_ascii_word_char(name_.back())) return false;
    end = i;
    return true;
  }

  // A view only, so the string it names must outlive the replacer. `names[i]` in `scrub_email` and
  // the argument of `replace_name` both do.
  std::string_view name_;
  bool ascii_;
  std::optional<Regex> regex_;
};

// `replace_rule_matches` on a text in place; the text is rebuilt only when a rule matched.
void replace_rule_matches_in(std::string& text, const Regex& rule, std::string_view placeholder,
                             std::string_view category, std::vector<PiiReplacement>& records) {
  // Each match is recorded with the text it replaced, the placeholder and the category, and the
  // last two record fields are set to 0. The output buffer is reserved only once a first match
  // shows a rebuild is needed.
  std::string out;
  std::size_t copied = 0;
  bool any = false;
  rule.for_each_match(text, [&](std::span<const MatchSpan> g) {
    if (!any) out.reserve(text.size());
    any = true;
    out.append(text, copied, g[0].start - copied);
    out.append(placeholder);
    records.push_back(PiiReplacement{text.substr(g[0].start, g[0].end - g[0].start), std::string(placeholder),
                                     std::string(category), 0, 0});
    copied = g[0].end;
  });
  if (!any) return;
  out.append(text, copied);
  text = std::move(out);
}

// Returns a copy either way. Invalid input is repaired lossily, never rejected.
std::string valid_text(const std::string& text) { return is_valid_utf8(text) ? text : to_valid_utf8_lossy(text); }

}  // namespace

std::string_view rule_name(Rule rule) { return kRules[static_cast<std::size_t>(rule)].name; }
std::string_view rule_pattern(Rule rule) { return kRules[static_cast<std::size_t>(rule)].pattern; }

// Errors carry the rule name, e.g. "SSN regex: " followed by the engine's message.
AppResult<Regex> compile_rule(std::string_view name, std::string_view pattern) {
  auto re = Regex::compile(pattern);
  if (!re) return fail(AppError::scrub(std::string(name) + ": " + re.error()));
  return std::move(*re);
}

// The first rule that fails to compile aborts the build. The compiled rules stay in table order.
AppResult<Scrubber> build_scrubber() {
  std::vector<Regex> rules;
  rules.reserve(kRuleCount);
  for (const RuleSpec& spec : kRules) {
    auto re = compile_rule(spec.name, spec.pattern);
    if (!re) return fail(std::move(re).error());
    rules.push_back(std::move(*re));
  }
  return Scrubber(std::move(rules));
}

void harvest_header_names(std::string_view address, std::vector<std::string>& names) {
  const std::string_view text = trim_white_space(address);
  if (text.empty()) return;
  const std::size_t lt = text.find('<');
  if (lt != std::string_view::npos) {
    const std::string_view display = trim_white_space(trim_quotes(trim_white_space(text.substr(0, lt))));
    if (!display.empty()) add_name_and_words(display, names);
    const std::string_view rest = text.substr(lt + 1);
    if (rest.find('@') != std::string_view::npos) add_local_part_pieces(rest, names);
  } else if (text.find('@') != std::string_view::npos) {
    add_local_part_pieces(text, names);
  } else {
    add_name_and_words(text, names);
  }
}

void harvest_names(std::string_view text, const Regex& rule, std::vector<std::string>& names) {
  const bool has_group = rule.capture_count() >= 1;
  rule.for_each_match(text, [&](std::span<const MatchSpan> g) {
    // Group 1 is used when the rule has one and it took part in the match; otherwise the whole
    // match is used.
    const MatchSpan span = has_group && g[1].matched ? g[1] : g[0];
    const std::vector<std::string_view> words =
        unicode::split_whitespace(text.substr(span.start, span.end - span.start));
    std::size_t first = words.size();
    while (first > 0 && starts_with_uppercase(words[first - 1])) --first;
    const std::size_t count = words.size() - first;
    if (count == 0) return;
    if (count >= 2) {
      std::string joined;
      for (std::size_t i = first; i < words.size(); ++i) {
        if (i > first) joined += ' ';
        joined.append(words[i]);
      }
      names.push_back(std::move(joined));
    }
    for (std::size_t i = first; i < words.size(); ++i) names.emplace_back(words[i]);
  });
}

std::vector<std::string> normalize_names(std::vector<std::string> names) {
  // Duplicates are removed case-sensitively, so "ann" and "Ann" both survive. Names under three
  // bytes and stop words are then dropped.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  const auto& stop = non_name_words();
  std::erase_if(names,
                [&](const std::string& name) { return name.size() < 3 || stop.contains(unicode::to_lower(name)); });
  // Longest first, so a full name such as "Ann Lee" is replaced whole before "Ann" or "Lee" can
  // split it. The sort is stable, so names of equal length keep their alphabetical order.
  std::stable_sort(names.begin(), names.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  return names;
}

// The index is the name's position in the normalised list, e.g. 0 gives "[PERSON_0]".
std::string person_placeholder(std::size_t index) { return "[PERSON_" + std::to_string(index) + "]"; }

std::string replace_name(std::string_view text, std::string_view name, std::string_view placeholder) {
  std::string result(text);
  NameReplacer(name).replace_in(result, placeholder);
  return result;
}

std::string replace_rule_matches(std::string_view text, const Regex& rule, std::string_view placeholder,
                                 std::string_view category, std::vector<PiiReplacement>& records) {
  std::string result(text);
  replace_rule_matches_in(result, rule, placeholder, category, records);
  return result;
}

ScrubbedEmail scrub_email(const Scrubber& scrubber, const RawEmail& raw) {
  // Records guarantee UTF-8, but a text that is not must still be scrubbed, never skipped.
  std::string subject = valid_text(raw.subject);
  // Every field is repaired first, so the harvesting and replacing below always work on valid
  // UTF-8.
  std::string body = valid_text(raw.body);
  std::string from = valid_text(raw.from);
  std::vector<std::string> to;
  std::vector<std::string> cc;
  to.reserve(raw.to.size());
  cc.reserve(raw.cc.size());
  for (const auto& t : raw.to) to.push_back(valid_text(t));
  for (const auto& c : raw.cc) cc.push_back(valid_text(c));

  // Step 1: the person names this e-mail is about.
  std::vector<std::string> harvested;
  harvest_header_names(from, harvested);
  for (const auto& t : to) harvest_header_names(t, harvested);
  for (const auto& c : cc) harvest_header_names(c, harvested);
  // Labelled, agenda and contact names are harvested from body and subject. Greeting names are
  // harvested from the body only.
  for (const std::string* text : {&body, &subject}) {
    harvest_names(*text, scrubber.rule(Rule::LabelledName), harvested);
    harvest_names(*text, scrubber.rule(Rule::AgendaName), harvested);
    harvest_names(*text, scrubber.rule(Rule::ContactName), harvested);
  }
  harvest_names(body, scrubber.rule(Rule::GreetingName), harvested);
  const std::vector<std::string> names = normalize_names(std::move(harvested));

  // Step 2: every name everywhere. Each field sees the names in list order, so compiling a
  // name once and applying it to every field gives the same texts as one field at a time.
  std::vector<PiiReplacement> subject_records;
  std::vector<PiiReplacement> body_records;
  // A record is added only for subject and body, at most one per name per field, and only when
  // that field changed. Header fields are replaced without records.
  for (std::size_t i = 0; i < names.size(); ++i) {
    const NameReplacer replacer(names[i]);
    const std::string placeholder = person_placeholder(i);
    const auto record = [&] { return PiiReplacement{names[i], placeholder, "PERSON_NAME", 0, 0}; };
    if (replacer.replace_in(subject, placeholder)) subject_records.push_back(record());
    if (replacer.replace_in(body, placeholder)) body_records.push_back(record());
    replacer.replace_in(from, placeholder);
    for (auto& t : to) replacer.replace_in(t, placeholder);
    for (auto& c : cc) replacer.replace_in(c, placeholder);
  }
  // Subject name records come before body name records, whatever order the names were applied in.
  std::vector<PiiReplacement> records = std::move(subject_records);
  records.insert(records.end(), std::make_move_iterator(body_records.begin()),
                 std::make_move_iterator(body_records.end()));

  // Steps 3 and 4: the rule passes, with the header e-mail pass right after the e-mail rule.
  for (const Pass& pass : kPasses) {
    const Regex& re = scrubber.rule(pass.rule);
    if (!pass.body_only) replace_rule_matches_in(subject, re, pass.placeholder, pass.category, records);
    replace_rule_matches_in(body, re, pass.placeholder, pass.category, records);
    // Header fields get only the e-mail pass, and their matches are not recorded.
    if (pass.rule == Rule::Email) {
      replace_matches_in(from, re, "[EMAIL]");
      for (auto& t : to) replace_matches_in(t, re, "[EMAIL]");
      for (auto& c : cc) replace_matches_in(c, re, "[EMAIL]");
    }
  }

  // Step 5: identifier-like words.
  subject = redact_sensitive_codes(subject, records);
  body = redact_sensitive_codes(body, records);

  ScrubbedEmail out;
  // A fresh random id on every call, so scrubbing the same raw e-mail twice gives two different
  // ids.
  out.id = new_uuid_v4();
  out.original_id = raw.id;
  out.from_scrubbed = std::move(from);
  out.to_scrubbed = std::move(to);
  out.cc_scrubbed = std::move(cc);
  out.subject_scrubbed = std::move(subject);
  out.date = raw.date;
  // Step 6: the signature and quoted reply go.
  out.body_scrubbed = finish_body(body);
  // Records are collected before `finish_body`, so they can name text that the signature and quote
  // cuts later removed.
  out.pii_replacements = std::move(records);
  out.included = true;
  return out;
}

std::vector<ScrubbedEmail> scrub_all(const Scrubber& scrubber, std::span<const RawEmail> raw) {
  std::vector<ScrubbedEmail> scrubbed;
  scrubbed.reserve(raw.size());
  // One result per input, in input order.
  for (const auto& r : raw) scrubbed.push_back(scrub_email(scrubber, r));
  return scrubbed;
}

}  // namespace pellucor::pipeline
