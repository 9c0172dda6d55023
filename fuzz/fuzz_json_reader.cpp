// Feeds arbitrary bytes to the strict JSON reader as every record kind it reads from outside.
// Whatever the input, a read must end in a value or a JsonError, never a crash or a hang; a
// value that was read must survive being written and read again unchanged; each member of an
// object, set alone in an object of its own, must come back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/config.h"
#include "core/records_json.h"

// Any object, every key skipped, as the command arguments are read.
struct AnyObject {};

template <>
struct pellucor::JsonRecord<AnyObject> {
  static const FieldTable<AnyObject>& fields() {
    static const auto table = FieldTable<AnyObject>("AnyObject").objects_only();
    return table;
  }
};

namespace {

void members_stand_alone(std::string_view text) {
  const auto members = pellucor::read_json_members<AnyObject>(text);
  if (!members) return;
  for (const pellucor::JsonMember& member : *members) {
    if (member.value.data() < text.data() || member.value.data() + member.value.size() > text.data() + text.size()) {
      std::abort();
    }
    const std::string alone = "{\"v\":" + std::string(member.value) + "}";
    const auto again = pellucor::read_json_members<AnyObject>(alone);
    if (!again || again->size() != 1 || again->front().value != member.value) std::abort();
  }
}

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
  members_stand_alone(text);
  const auto tree = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (!tree.is_discarded()) (void)pellucor::read_json_value<pellucor::ScrubbedEmail>(tree);
  return 0;
}
