// Maps arbitrary bytes as one message in every address style, and runs the encoded-word joining
// on them as a header text. Whatever the input, no crash or hang; every mapped field is valid
// UTF-8, and a text without "=?" passes the joining unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "mail/encoded_words.h"
#include "mail/mime_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellucor::mail::AddressStyle;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (AddressStyle style : {AddressStyle::NameAndAddress, AddressStyle::BareAddress, AddressStyle::EvaluateReport}) {
    const auto email = pellucor::mail::map_message(text, style);
    if (!email) continue;
    bool valid = pellucor::is_valid_utf8(email->from) && pellucor::is_valid_utf8(email->subject) &&
                 pellucor::is_valid_utf8(email->date) && pellucor::is_valid_utf8(email->body) &&
                 pellucor::is_valid_utf8(email->message_id);
    for (const auto& list : {email->to, email->cc}) {
      for (const auto& address : list) valid = valid && pellucor::is_valid_utf8(address);
    }
    if (!valid) std::abort();
  }
  const std::string joined = pellucor::mail::join_encoded_words(text);
  if (!pellucor::mail::may_hold_encoded_words(text) && joined != text) std::abort();
  return 0;
}
