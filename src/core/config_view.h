// The configuration as the user interface sees it (`get_app_config`): a flat record built afresh
// from the loaded AppConfig on every call. The backend mode defaults to "pod" (an empty mode
// stays empty), the API base URL to kDefaultApiUrl when absent or empty; the other values pass
// through unchanged, absent ones written as null. The OAuth client values are never part of it.
// Written as one compact JSON object with all seven keys in declared order. Never fails;
// thread-safe.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/config.h"
#include "core/json_fields.h"

namespace pellucor {

inline constexpr std::string_view kDefaultApiUrl = "http://localhost:8000/api/v1";

struct AppConfigView {
  std::string backend_mode;
  std::string api_url;
  std::optional<std::string> runpod_endpoint_id;
  std::optional<std::string> runpod_api_key;
  std::optional<std::string> api_key;
  std::optional<std::string> org_name;
  std::optional<std::string> org_subtitle;
  bool operator==(const AppConfigView&) const = default;
};

template <>
struct JsonRecord<AppConfigView> {
  static const FieldTable<AppConfigView>& fields();
};

AppConfigView app_config_view(const AppConfig& config);

}  // namespace pellucor
