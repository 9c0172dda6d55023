// Feeds arbitrary server bytes to the IMAP response parser, split at a point taken from the
// first input byte so that resumption across reads is exercised too. Small limits make the
// line and literal caps reachable.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mail/imap/parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t split = data[0] % size;
  std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  pellucor::mail::imap::ResponseParser parser({4096, 1024});
  std::string_view first = input.substr(0, split);
  std::string_view second = input.substr(std::min(split, input.size()));
  for (std::string_view* piece : {&first, &second}) {
    // Each call consumes at least one byte or returns, so this ends.
    while (!piece->empty()) {
      auto r = parser.next(*piece);
      if (!r) return 0;
      if (!r->has_value()) break;
    }
  }
  return 0;
}
