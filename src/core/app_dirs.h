// Where the program's folders are on Linux: the per-user configuration folder
// ($XDG_CONFIG_HOME, else $HOME/.config, else the passwd entry's home/.config), the per-user
// data folder ($XDG_DATA_HOME, else $HOME/.local/share, else passwd home/.local/share), the
// per-user cache folder ($XDG_CACHE_HOME, else $HOME/.cache, else passwd home/.cache) and the
// machine-wide folder named by PROGRAMDATA. Only absolute values are used: an empty or relative
// variable counts as unset, so no folder is ever taken relative to the current directory;
// PROGRAMDATA must also be valid UTF-8. nullopt means the folder is unknown.
// The environment is passed in (Environment::process() for the real one) so tests can give
// their own; the lookups are computed afresh on every call. Thread-safe as long as nothing
// changes the process environment concurrently.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace pellucor {

struct Environment {
  // The value of an environment variable; nullopt when unset.
  std::function<std::optional<std::string>(const char* name)> variable;
  // The home folder of the current user's passwd entry; nullopt when there is none.
  std::function<std::optional<std::string>()> passwd_home;

  static Environment process();
};

std::optional<std::filesystem::path> user_config_dir(const Environment& env);
std::optional<std::filesystem::path> user_data_dir(const Environment& env);
std::optional<std::filesystem::path> user_cache_dir(const Environment& env);
std::optional<std::filesystem::path> program_data_dir(const Environment& env);

}  // namespace pellucor
