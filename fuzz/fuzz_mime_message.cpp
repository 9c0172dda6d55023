// Maps arbitrary bytes as one message in every address style, and runs the encoded-word joining
// on them as a header text. Whatever the input, no crash or hang; every mapped field is valid
// UTF-8, and a text without "=?" passes the joining unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "check_mapping.h"
#include "mail/encoded_words.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellucor::mail::AddressStyle;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  for (AddressStyle style : {AddressStyle::NameAndAddress, AddressStyle::BareAddress, AddressStyle::EvaluateReport}) {
    pellucor::fuzz::check_mapping(text, style);
  }
  const std::string joined = pellucor::mail::join_encoded_words(text);
  if (!pellucor::mail::may_hold_encoded_words(text) && joined != text) std::abort();
  return 0;
}
