// Feeds arbitrary bytes to the strict JSON reader as every record kind it reads from outside.
// Whatever the input, a read must end in a value or a JsonError, never a crash or a hang; a
// value that was read must survive being written and read again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/records_json.h"

namespace {

template <typename T>
void round_trip(std::string_view text) {
  const auto first = pellucor::read_json<T>(text);
  if (!first) return;
  const auto second = pellucor::read_json<T>(pellucor::write_json(*first));
  if (!second || !(*second == *first)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  round_trip<pellucor::RawEmail>(text);
  round_trip<pellucor::ScrubbedEmail>(text);
  round_trip<std::vector<pellucor::PiiReplacement>>(text);
  (void)pellucor::parse_config(text);
  const auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!tree.is_discarded()) (void)pellucor::read_json_value<pellucor::ScrubbedEmail>(tree);
  return 0;
}
