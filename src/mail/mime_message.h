// Turns one RFC 822 message text into a RawEmail with GMime: address lists (groups replaced by
// their members), decoded Subject, Date as RFC 3339 in the header's own offset, Message-ID
// without brackets (the last id when the header lists several), and the body chosen by the
// JMAP textBody/htmlBody rules (plain text preferred, HTML rendered to text where no plain part
// exists, else the first HTML part as HTML). Encoded words in Subject, From, To and Cc are
// decoded each on its own, adjacent words of one charset joined before the charset conversion
// (encoded_words.h). Every text field is valid UTF-8. The three callers compose address texts
// differently, see AddressStyle. Nothing fails: a text GMime rejects gives std::nullopt, and
// the caller skips it. The input is read in place (no copy of the whole message). Thread-safe:
// each call uses its own parser objects; GMime is initialised once per process.
#pragma once

#include <optional>
#include <string_view>

#include "core/records.h"

namespace pellucor::mail {

enum class AddressStyle {
  // IMAP fetch: "Name <addr>" when both are present, else the one present, else "" (kept).
  NameAndAddress,
  // mbox import: the bare address; entries without an address are left out of To/Cc, and
  // `from` is "" when the first address has none.
  BareAddress,
  // evaluate: "Name <addr>" whenever the name is present (so "Name <>" without an address),
  // else the address, else "" (kept).
  EvaluateReport,
};

// Parses `rfc822` and maps it with a fresh UUID v4 as `id`; std::nullopt when GMime rejects it.
std::optional<RawEmail> map_message(std::string_view rfc822, AddressStyle style);

// The IMAP fetch's mapping of one RFC822 data item.
inline std::optional<RawEmail> map_imap_message(std::string_view rfc822) {
  return map_message(rfc822, AddressStyle::NameAndAddress);
}

}  // namespace pellucor::mail
