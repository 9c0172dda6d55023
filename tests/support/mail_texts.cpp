/*
 * Builds deterministic test mail. distinct_body seeds a 64-bit linear congruential generator from
 * the index and draws twelve words from a 48-word list. The raw and scrubbed builders wrap those
 * bodies in records numbered by index, and sent_message writes a whole CRLF-separated message.
 */
#include "support/mail_texts.h"

#include <array>
#include <cstdint>
#include <string_view>

#include "support/app_harness.h"

namespace pellucor::testing {
namespace {

constexpr std::array<std::string_view, 48> kWords = {
    "budget",   "turbine",  "schedule", "review",  "garden",   "holiday",    "contract",   "invoice",
    "meeting",  "design",   "cable",    "survey",  "birthday", "dinner",     "weekend",    "report",
    "tender",   "proposal", "client",   "drawing", "concrete", "foundation", "vessel",     "harbour",
    "crane",    "permit",   "safety",   "audit",   "training", "party",      "school",     "wedding",
    "forecast", "supplier", "delivery", "quality", "cost",     "risk",       "plan",       "model",
    "analysis", "load",     "wind",     "tower",   "blade",    "gearbox",    "inspection", "repair"};

}  // namespace

std::string distinct_body(std::size_t index) {
  // Multiplying by index + 1 keeps index 0 off a zero seed and gives each index its own starting
  // state.
  std::uint64_t state = 0x9E3779B97F4A7C15ull * (index + 1);
  std::string body;
  for (int w = 0; w < 12; ++w) {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    if (!body.empty()) body += ' ';
    // Each word comes from the high bits of the state, taken modulo the 48 list entries.
    body += kWords[(state >> 33) % kWords.size()];
  }
  return body;
}

std::vector<RawEmail> distinct_raw_emails(std::size_t count) {
  std::vector<RawEmail> emails;
  for (std::size_t i = 0; i < count; ++i) emails.push_back(make_raw(i, "note " + std::to_string(i), distinct_body(i)));
  return emails;
}

std::vector<ScrubbedEmail> distinct_scrubbed_emails(std::size_t count) {
  std::vector<ScrubbedEmail> emails;
  for (std::size_t i = 0; i < count; ++i) {
    ScrubbedEmail e;
    e.id = "s" + std::to_string(i);
    e.original_id = "r" + std::to_string(i);
    e.subject_scrubbed = "note";
    e.body_scrubbed = distinct_body(i);
    emails.push_back(std::move(e));
  }
  return emails;
}

// The Message-ID takes the subject's first five characters, or all of it when shorter, so two
// subjects sharing those characters get the same id; the date is fixed.
std::string sent_message(const std::string& from, const std::string& subject) {
  return "From: " + from + "\r\nTo: team@example.org\r\nSubject: " + subject +
         "\r\nDate: Tue, 1 Aug 2023 10:00:00 +0200\r\nMessage-ID: <" + subject.substr(0, 5) +
         "@example.org>\r\n\r\nHello from " + subject + ".\r\n";
}

}  // namespace pellucor::testing
