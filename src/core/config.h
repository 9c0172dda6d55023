// The deployment configuration: optional `config.json` files, one machine-wide
// ($PROGRAMDATA/Pellucor/config.json) and one per user (<user config folder>/com.pellucor/
// config.json, see app_dirs.h), read once at start; the user's file overrides the machine's key
// by key. Every key is optional: absent, or JSON null, leaves the value absent; an empty text is
// a present value. Loading never fails: unreadable or non-UTF-8 files are skipped silently, an
// invalid file is skipped with the warning "Failed to parse config at {path}: {reader message}"
// and contributes nothing. Log target "pellucor_lib::config". Secrets held here (API keys,
// client secret) are never logged. Plain values; thread-safe.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/app_dirs.h"
#include "core/error.h"
#include "core/result.h"

namespace pellucor {

struct BackendConfig {
  std::optional<std::string> mode;
  std::optional<std::string> api_url;
  std::optional<std::string> runpod_endpoint_id;
  std::optional<std::string> runpod_api_key;
  std::optional<std::string> api_key;
  bool operator==(const BackendConfig&) const = default;
};

struct OAuthClientsConfig {
  std::optional<std::string> microsoft_client_id;
  std::optional<std::string> gmail_client_id;
  std::optional<std::string> gmail_client_secret;
  bool operator==(const OAuthClientsConfig&) const = default;
};

struct OrgConfig {
  std::optional<std::string> name;
  std::optional<std::string> subtitle;
  bool operator==(const OrgConfig&) const = default;
};

struct FeaturesConfig {
  std::optional<bool> ner_enabled;
  bool operator==(const FeaturesConfig&) const = default;
};

struct AppConfig {
  BackendConfig backend;
  OAuthClientsConfig oauth;
  OrgConfig organization;
  FeaturesConfig features;
  bool operator==(const AppConfig&) const = default;
};

inline constexpr std::string_view kConfigLogTarget = "pellucor_lib::config";

// The two files load_config reads, in order; nullopt where the folder is unknown.
struct ConfigPaths {
  std::optional<std::filesystem::path> system_file;
  std::optional<std::filesystem::path> user_file;
};
ConfigPaths config_paths(const Environment& env);

// Reads the machine file, then the user's, merging each that parses over the result so far and
// logging "Loaded system config from {}" / "Loaded user config from {}" for each.
AppConfig load_config(const Environment& env);
AppConfig load_config();  // with Environment::process()

// A file's configuration, or nullopt (silently when unreadable or not UTF-8, with the warning
// when it does not parse).
std::optional<AppConfig> read_config_file(const std::filesystem::path& path);

// The strict reading of a configuration text: sections are objects (or arrays of their values),
// never null; leaf values are texts (ner_enabled: true/false) or null.
[[nodiscard]] Result<AppConfig, JsonError> parse_config(std::string_view text);

// Every key independently: `newer`'s value when present, else `older`'s.
AppConfig merge_config(const AppConfig& older, const AppConfig& newer);

}  // namespace pellucor
