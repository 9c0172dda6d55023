// Feeds arbitrary bytes to the mbox split and maps every message text in each address style,
// and the whole input as one IMAP message. Whatever the input, no crash or hang; every message
// text ends in LF, none is blank, and every mapped field is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "base/text_lines.h"
#include "check_mapping.h"
#include "mail/mbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellucor::fuzz::check_mapping;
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
