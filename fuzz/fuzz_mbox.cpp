// Feeds arbitrary bytes to the mbox split and maps every message text in each address style,
// and the whole input as one IMAP message. Whatever the input, no crash or hang; every message
// text ends in LF, none is blank, and every mapped field is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text_lines.h"
#include "base/utf8.h"
#include "mail/mbox.h"
#include "mail/mime_message.h"

namespace {

void check_mapping(std::string_view text, pellucor::mail::AddressStyle style) {
  const auto email = pellucor::mail::map_message(text, style);
  if (!email) return;
  bool valid = pellucor::is_valid_utf8(email->from) && pellucor::is_valid_utf8(email->subject) &&
               pellucor::is_valid_utf8(email->date) && pellucor::is_valid_utf8(email->body) &&
               pellucor::is_valid_utf8(email->message_id);
  for (const auto& list : {email->to, email->cc}) {
    for (const auto& address : list) valid = valid && pellucor::is_valid_utf8(address);
  }
  if (!valid) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellucor::mail::AddressStyle;
  const std::string_view content(reinterpret_cast<const char*>(data), size);
  for (const auto& message : pellucor::mail::split_mbox(content)) {
    if (message.empty() || message.back() != '\n' || pellucor::is_blank(message)) std::abort();
    check_mapping(message, AddressStyle::BareAddress);
    check_mapping(message, AddressStyle::EvaluateReport);
  }
  check_mapping(content, AddressStyle::NameAndAddress);
  return 0;
}
