// Feeds arbitrary bytes to the strict JSON reader as every record kind it reads from outside.
// Whatever the input, a read must end in a value or a JsonError, never a crash or a hang; a
// value that was read must survive being written and read again unchanged; each member of an
// object, set alone in an object of its own, read as a JSON value's text alone or in a list, must
// come back as the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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
  std::vector<std::pair<std::string, std::string_view>> members;
  const auto read = pellucor::read_json_members<AnyObject>(
      text, [&members](std::string_view key, std::string_view value) { members.emplace_back(key, value); });
  if (!read) return;
  for (const auto& [key, value] : members) {
    if (value.data() < text.data() || value.data() + value.size() > text.data() + text.size()) std::abort();
    const std::string alone = "{\"v\":" + std::string(value) + "}";
    std::vector<std::string_view> again;
    const auto reread = pellucor::read_json_members<AnyObject>(
        alone, [&again](std::string_view, std::string_view v) { again.push_back(v); });
    if (!reread || again.size() != 1 || again.front() != value) std::abort();
    // The same value read as its text, alone and in a list, is the same text.
    const auto as_text = pellucor::read_json<pellucor::JsonValueText>(value);
    if (!as_text || as_text->text != value) std::abort();
    const auto in_list = pellucor::read_json<std::vector<pellucor::JsonValueText>>("[ " + std::string(value) + " ,0]");
    if (!in_list || in_list->size() != 2 || in_list->front().text != value) std::abort();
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
