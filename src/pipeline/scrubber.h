// The rule scrubber: twenty named patterns, compiled once per run by `build_scrubber`, and
// `scrub_email`, which turns one RawEmail into one ScrubbedEmail: person names harvested from the
// headers and from labelled phrases are replaced by numbered placeholders ("[PERSON_0]", ...),
// then the replacing rules run in a fixed order, identifier-like words are redacted and the body
// loses its signature and quoted reply. Every replacement is recorded (start and end are 0).
// A Scrubber is immutable after construction and may be read from several threads; the
// functions hold no state and never fail. `build_scrubber` fails only when the engine rejects a
// pattern, with the message "<rule name>: <engine error text>".
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "pipeline/regex.h"

namespace pellucor::pipeline {

// The rules in table order.
enum class Rule : std::size_t {
  Email,
  Phone,
  Ssn,
  CreditCard,
  Ip,
  Address,
  Title,
  InternationalPhone,
  UkPostcode,
  UkNino,
  UkVat,
  ContactName,
  LabelledName,
  AgendaName,
  CompanyName,
  PoRef,
  GreetingName,
  SignoffName,
  UkSortCode,
  UkBankAccount,
};
inline constexpr std::size_t kRuleCount = 20;

// "email regex", "phone regex", ...: the rule's identity in messages.
std::string_view rule_name(Rule rule);
std::string_view rule_pattern(Rule rule);

class Scrubber {
 public:
  const Regex& rule(Rule r) const { return rules_[static_cast<std::size_t>(r)]; }

 private:
  friend AppResult<Scrubber> build_scrubber();
  explicit Scrubber(std::vector<Regex> rules) : rules_(std::move(rules)) {}
  std::vector<Regex> rules_;
};

[[nodiscard]] AppResult<Scrubber> build_scrubber();
// One table rule compiled; the error is AppError::scrub("<name>: <engine error text>").
[[nodiscard]] AppResult<Regex> compile_rule(std::string_view name, std::string_view pattern);

ScrubbedEmail scrub_email(const Scrubber& scrubber, const RawEmail& raw);

// `scrub_email` over every mail: one ScrubbedEmail per RawEmail, in input order.
std::vector<ScrubbedEmail> scrub_all(const Scrubber& scrubber, std::span<const RawEmail> raw);

// The steps of `scrub_email`, for callers and tests that need one of them alone.
void harvest_header_names(std::string_view address, std::vector<std::string>& names);
void harvest_names(std::string_view text, const Regex& rule, std::vector<std::string>& names);
// Sorted, deduplicated, filtered and ordered longest first: name i gets "[PERSON_{i}]".
std::vector<std::string> normalize_names(std::vector<std::string> names);
std::string person_placeholder(std::size_t index);
std::string replace_name(std::string_view text, std::string_view name, std::string_view placeholder);
std::string replace_rule_matches(std::string_view text, const Regex& rule, std::string_view placeholder,
                                 std::string_view category, std::vector<PiiReplacement>& records);

}  // namespace pellucor::pipeline
