/*
 * Resolves the program's folders from an injected Environment. user_dir tries the XDG variable,
 * then $HOME plus a fixed suffix, then the passwd home plus the same suffix, and every candidate
 * passes through absolute() first. Environment::process() binds the lookups to getenv and
 * getpwuid_r, so tests can swap either.
 */
#include "core/app_dirs.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/utf8.h"

namespace pellucor {
namespace {

// Only a value starting with '/' counts: unset, empty or relative values such as "config" or "~/x"
// give nullopt, so nothing resolves against the current directory.
std::optional<std::filesystem::path> absolute(std::optional<std::string> value) {
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return std::filesystem::path(*value);
}

std::optional<std::string> process_passwd_home() {
  // sysconf returns -1 when the system names no size, and 4096 is used then.
  long hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 4096;
  // Entries with very long fields need a larger buffer; stop at 1 MiB.
  while (size <= (std::size_t{1} << 20)) {
    std::vector<char> buffer(size);
    passwd entry{};
    passwd* found = nullptr;
    // ERANGE means the buffer is too small, so it is doubled: 4096, 8192, and so on up to 1 MiB,
    // the last size tried before giving up with nullopt.
    const int rc = ::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found);
    if (rc == ERANGE) {
      size *= 2;
      continue;
    }
    // Any other failure, or no entry for this uid, means no home is known.
    if (rc != 0 || found == nullptr || found->pw_dir == nullptr) return std::nullopt;
    return std::string(found->pw_dir);
  }
  return std::nullopt;
}

// $XDG_..., else $HOME/<fallback>, else passwd home/<fallback>.
std::optional<std::filesystem::path> user_dir(const Environment& env, const char* xdg_variable,
                                              const char* home_relative) {
  if (auto dir = absolute(env.variable(xdg_variable))) return dir;
  // $HOME must be absolute as well; HOME=/home/a with ".config" gives /home/a/.config.
  if (auto home = absolute(env.variable("HOME"))) return *home / home_relative;
  // passwd_home may be an empty std::function, which is checked before it is called.
  if (env.passwd_home) {
    if (auto home = absolute(env.passwd_home())) return *home / home_relative;
  }
  return std::nullopt;
}

}  // namespace

Environment Environment::process() {
  return Environment{[](const char* name) -> std::optional<std::string> {
                       const char* value = std::getenv(name);
                       if (value == nullptr) return std::nullopt;
                       return std::string(value);
                     },
                     &process_passwd_home};
}

std::optional<std::filesystem::path> user_config_dir(const Environment& env) {
  return user_dir(env, "XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_dir(const Environment& env) {
  return user_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_cache_dir(const Environment& env) {
  return user_dir(env, "XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> program_data_dir(const Environment& env) {
  auto value = env.variable("PROGRAMDATA");
  // Only PROGRAMDATA is checked for UTF-8; the XDG and HOME values are not.
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  return absolute(std::move(value));
}

}  // namespace pellucor
