/*
 * Loads and merges the configuration files. The JsonRecord specializations give each record's JSON
 * keys and fields, and parse_config reads through them. load_config reads the machine file, then
 * the user's, and folds each one that parses into the result with merge_config, so later files win
 * key by key. read_config_file caps the size, and logs the too-large case and parse failures.
 */
#include "core/config.h"

#include "core/files.h"
#include "core/json_reader.h"
#include "core/log.h"
#include "base/utf8.h"

namespace pellucor {

// Each table is built once as a function-local static; C++ makes that first initialization
// thread-safe. The strings are the JSON key spellings.
template <>
struct JsonRecord<BackendConfig> {
  static const FieldTable<BackendConfig>& fields() {
    static const auto table = FieldTable<BackendConfig>("BackendConfig")
                                  .optional("mode", &BackendConfig::mode)
                                  .optional("api_url", &BackendConfig::api_url)
                                  .optional("runpod_endpoint_id", &BackendConfig::runpod_endpoint_id)
                                  .optional("runpod_api_key", &BackendConfig::runpod_api_key)
                                  .optional("api_key", &BackendConfig::api_key);
    return table;
  }
};

template <>
struct JsonRecord<OAuthClientsConfig> {
  static const FieldTable<OAuthClientsConfig>& fields() {
    static const auto table = FieldTable<OAuthClientsConfig>("OAuthClientsConfig")
                                  .optional("microsoft_client_id", &OAuthClientsConfig::microsoft_client_id)
                                  .optional("gmail_client_id", &OAuthClientsConfig::gmail_client_id)
                                  .optional("gmail_client_secret", &OAuthClientsConfig::gmail_client_secret);
    return table;
  }
};

template <>
struct JsonRecord<OrgConfig> {
  static const FieldTable<OrgConfig>& fields() {
    static const auto table = FieldTable<OrgConfig>("OrgConfig")
                                  .optional("name", &OrgConfig::name)
                                  .optional("subtitle", &OrgConfig::subtitle);
    return table;
  }
};

template <>
struct JsonRecord<FeaturesConfig> {
  static const FieldTable<FeaturesConfig>& fields() {
    static const auto table =
        FieldTable<FeaturesConfig>("FeaturesConfig").optional("ner_enabled", &FeaturesConfig::ner_enabled);
    return table;
  }
};

template <>
struct JsonRecord<AppConfig> {
  static const FieldTable<AppConfig>& fields() {
    // The four sections are nested records, read through their own tables above.
    static const auto table = FieldTable<AppConfig>("AppConfig")
                                  .optional("backend", &AppConfig::backend)
                                  .optional("oauth", &AppConfig::oauth)
                                  .optional("organization", &AppConfig::organization)
                                  .optional("features", &AppConfig::features);
    return table;
  }
};

namespace {

// Far above any real configuration; keeps a mistaken path (a device, a huge file) from
// exhausting memory at start.
constexpr std::size_t kMaxConfigBytes = 16 << 20;

// A present newer value replaces the older one, even an empty string or false; an absent one
// leaves the older value.
template <typename T>
void overlay(std::optional<T>& older, const std::optional<T>& newer) {
  if (newer) older = newer;
}

// Paths need not be UTF-8, so invalid bytes become U+FFFD before the path goes into a log line.
std::string path_text(const std::filesystem::path& path) { return to_valid_utf8_lossy(path.native()); }

void load_into(AppConfig& config, const std::optional<std::filesystem::path>& path, std::string_view which) {
  // The folder is unknown, so this file contributes nothing and logs nothing.
  if (!path) return;
  if (auto file = read_config_file(*path)) {
    log::info(kConfigLogTarget, "Loaded " + std::string(which) + " config from " + path_text(*path));
    // Merging after each file keeps the order that matters: the user file, loaded second,
    // overrides the machine file.
    config = merge_config(config, *file);
  }
}

}  // namespace

ConfigPaths config_paths(const Environment& env) {
  ConfigPaths paths;
  // PROGRAMDATA=/srv gives /srv/Pellucor/config.json.
  if (auto dir = program_data_dir(env)) paths.system_file = *dir / "Pellucor" / "config.json";
  // With XDG_CONFIG_HOME unset and HOME=/home/a, this gives
  // /home/a/.config/com.pellucor/config.json.
  if (auto dir = user_config_dir(env)) paths.user_file = *dir / "com.pellucor" / "config.json";
  return paths;
}

AppConfig load_config(const Environment& env) {
  const ConfigPaths paths = config_paths(env);
  // Starts with every key absent, so a run with no files yields an all-nullopt config.
  AppConfig config;
  load_into(config, paths.system_file, "system");
  load_into(config, paths.user_file, "user");
  return config;
}

AppConfig load_config() { return load_config(Environment::process()); }

Result<AppConfig, JsonError> parse_config(std::string_view text) { return read_json<AppConfig>(text); }

std::optional<AppConfig> read_config_file(const std::filesystem::path& path) {
  // The byte cap guards against reading a device or a huge file by mistake.
  auto text = read_text_file(path, kMaxConfigBytes);
  if (!text) {
    // Past the limit is a file that exists but is not read: the administrator is told, as for a
    // file that does not parse.
    if (text.error().message == "file too large") {
      log::warn(kConfigLogTarget, "Failed to parse config at " + path_text(path) + ": " + text.error().message);
    }
    return std::nullopt;
  }
  auto config = parse_config(*text);
  if (!config) {
    // The display text adds " at line L column C" when the reader gave a position.
    log::warn(kConfigLogTarget, "Failed to parse config at " + path_text(path) + ": " + config.error().display());
    return std::nullopt;
  }
  return std::move(*config);
}

AppConfig merge_config(const AppConfig& older, const AppConfig& newer) {
  // Starts from a copy of older, then overlays each of the eleven leaf keys one by one. A key
  // added to the structs needs its own line here too.
  AppConfig merged = older;
  overlay(merged.backend.mode, newer.backend.mode);
  overlay(merged.backend.api_url, newer.backend.api_url);
  overlay(merged.backend.runpod_endpoint_id, newer.backend.runpod_endpoint_id);
  overlay(merged.backend.runpod_api_key, newer.backend.runpod_api_key);
  overlay(merged.backend.api_key, newer.backend.api_key);
  overlay(merged.oauth.microsoft_client_id, newer.oauth.microsoft_client_id);
  overlay(merged.oauth.gmail_client_id, newer.oauth.gmail_client_id);
  overlay(merged.oauth.gmail_client_secret, newer.oauth.gmail_client_secret);
  overlay(merged.organization.name, newer.organization.name);
  overlay(merged.organization.subtitle, newer.organization.subtitle);
  // An explicit false in newer overrides an older true, because the optional holds a value.
  overlay(merged.features.ner_enabled, newer.features.ner_enabled);
  return merged;
}

}  // namespace pellucor
