// A deterministic generator of realistic sent mail for benchmarks and evaluation runs: work and
// personal e-mails with personal data of every kind the scrubbing rules know (names, addresses,
// phone numbers, national insurance and social security numbers, cards, bank details, VAT and
// purchase-order references, IP addresses, postcodes, companies) plus IBANs, with greetings,
// signatures, quoted replies, forwarded blocks, attachments, base64 bodies with CR LF line ends
// and near-duplicates. The same seed always gives the same mails, on every machine (no standard
// library distributions, whose results are implementation-defined).
// The library pellucor_mail_corpus, shared by the generator program (gen_mail_corpus) and the
// benchmarks. Not thread-safe: one generator per thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"

namespace pellucor::corpus {

// One generated e-mail: the record a parser would give for it, and its ground truth.
struct CorpusMail {
  RawEmail raw;  // from/to/cc as "Name <address>" or the address; body decoded
  bool is_personal = false;
  std::string topic;
  std::uint64_t pii_header_fields = 0;
  std::uint64_t pii_body_fields = 0;
  bool has_attachment = false;
  bool base64_crlf = false;  // the body travels base64-encoded with CR LF line ends
  std::string duplicate_of_message_id;
  std::string date_header;     // RFC 5322 form
  std::string from_line_date;  // mbox separator form
};

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t next() {  // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ULL);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  std::size_t below(std::size_t n) { return static_cast<std::size_t>(next() % n); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T, std::size_t N>
  const T& pick(const std::array<T, N>& items) {
    return items[below(N)];
  }
  std::string digits(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('0' + below(10));
    return s;
  }
  std::string letters(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('A' + below(26));
    return s;
  }

 private:
  std::uint64_t state_;
};

namespace detail {
struct Name;
}  // namespace detail

class MailCorpus {
 public:
  explicit MailCorpus(std::uint64_t seed);

  CorpusMail next();

  // The mbox entry of a mail: separator line, headers, body, blank line.
  static std::string to_mbox(const CorpusMail& mail, std::string_view sender_address);

  static std::string ground_truth_line(const CorpusMail& mail);

  std::string sender_address() const;

 private:
  struct Person {
    const detail::Name* first;
    const detail::Name* last;
    std::string address;
  };

  Person person(bool personal);

  static std::string full(const Person& p);

  // A header entry with or without display name; counts its personal data.
  std::string address_entry(const Person& p, std::uint64_t& pii);

  std::string fill(std::string_view text, bool personal, std::uint64_t& pii);

  std::string value(std::string_view kind, bool personal, std::uint64_t& pii);

  CorpusMail original();

  CorpusMail near_duplicate(const CorpusMail& of);

  // Date, id and the mbox separator date, in order of generation.
  void stamp(CorpusMail& mail);

  static bool is_ascii(std::string_view text);

  // RFC 2047 encoded word for texts that are not ASCII.
  static std::string encode_word(std::string_view text);

  static std::string encode_address(std::string_view entry);

  static std::string join_addresses(const std::vector<std::string>& entries);

  static std::string wrap76(const std::string& text);

  // The body's MIME headers and content; lines that would read as mbox separators are escaped.
  static std::string body_entity(const CorpusMail& mail);

  Rng rng_;
  std::uint64_t seed_;
  std::uint64_t index_ = 0;
  std::uint64_t minutes_ = 0;
  const detail::Name* user_first_;
  const detail::Name* user_last_;
  std::string_view work_domain_;
  std::string_view user_company_;
  std::string user_phone_;
  std::deque<CorpusMail> originals_;
};


}  // namespace pellucor::corpus
