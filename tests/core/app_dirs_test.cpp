/*
 * Checks how the user config, data and cache folders and the machine-wide program data folder are
 * chosen from a fake environment. Each user folder comes from its XDG variable when that is
 * absolute, then from HOME, then from the home in the user database. The last two get .config,
 * .local/share or .cache appended. A folder is unknown when no candidate is an absolute path.
 * PROGRAMDATA is used only when it is absolute and valid UTF-8.
 */
#include "core/app_dirs.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include "support/fake_environment.h"

namespace pellucor {
namespace {

// passwd_home is the home folder the fake environment reports from the user database. The three
// expected paths are null where the folder must be unknown.
struct DirCase {
  const char* name;
  std::map<std::string, std::string> variables;
  std::optional<std::string> passwd_home;
  const char* config_dir;  // nullptr: unknown
  const char* data_dir;
  const char* program_data;
};

class AppDirs : public ::testing::TestWithParam<DirCase> {};

// Turns an absent folder into "<unknown>", so present and absent results compare in one EXPECT_EQ.
std::string shown(const std::optional<std::filesystem::path>& dir) { return dir ? dir->string() : "<unknown>"; }

TEST_P(AppDirs, UsesOnlyAbsoluteFolders) {
  const auto& c = GetParam();
  const Environment env = testing::fake_environment(c.variables, c.passwd_home);
  EXPECT_EQ(shown(user_config_dir(env)), c.config_dir ? c.config_dir : "<unknown>");
  EXPECT_EQ(shown(user_data_dir(env)), c.data_dir ? c.data_dir : "<unknown>");
  EXPECT_EQ(shown(program_data_dir(env)), c.program_data ? c.program_data : "<unknown>");
}

// An empty XDG variable counts as unset, a relative HOME is skipped in favour of the passwd home,
// and none of the user variables ever supplies the program data folder.
INSTANTIATE_TEST_SUITE_P(
    Cases, AppDirs,
    ::testing::Values(
        DirCase{"xdg_folders_win",
                {{"XDG_CONFIG_HOME", "/x/cfg"}, {"XDG_DATA_HOME", "/x/data"}, {"HOME", "/h"}},
                "/pw",
                "/x/cfg",
                "/x/data",
                nullptr},
        DirCase{"home_fallback", {{"HOME", "/h"}}, "/pw", "/h/.config", "/h/.local/share", nullptr},
        DirCase{"relative_xdg_ignored",
                {{"XDG_CONFIG_HOME", "cfg"}, {"XDG_DATA_HOME", ""}, {"HOME", "/h"}},
                std::nullopt,
                "/h/.config",
                "/h/.local/share",
                nullptr},
        DirCase{"passwd_fallback", {{"HOME", "relative"}}, "/pw", "/pw/.config", "/pw/.local/share", nullptr},
        DirCase{"nothing_known", {{"HOME", ""}}, std::nullopt, nullptr, nullptr, nullptr},
        DirCase{"relative_passwd_home_ignored", {}, "pw", nullptr, nullptr, nullptr},
        DirCase{"program_data_absolute", {{"PROGRAMDATA", "/srv/pd"}}, std::nullopt, nullptr, nullptr, "/srv/pd"},
        DirCase{"program_data_empty", {{"PROGRAMDATA", ""}}, std::nullopt, nullptr, nullptr, nullptr},
        DirCase{"program_data_relative", {{"PROGRAMDATA", "pd"}}, std::nullopt, nullptr, nullptr, nullptr},
        DirCase{"program_data_not_utf8", {{"PROGRAMDATA", "/srv/\xFF"}}, std::nullopt, nullptr, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AppDirs, CacheFolderFollowsTheSameFallbacks) {
  using testing::fake_environment;
  EXPECT_EQ(shown(user_cache_dir(fake_environment({{"XDG_CACHE_HOME", "/x/cache"}, {"HOME", "/h"}}, "/pw"))),
            "/x/cache");
  // A relative XDG_CACHE_HOME falls back to HOME, just like the config and data folders.
  EXPECT_EQ(shown(user_cache_dir(fake_environment({{"XDG_CACHE_HOME", "rel"}, {"HOME", "/h"}}, "/pw"))), "/h/.cache");
  EXPECT_EQ(shown(user_cache_dir(fake_environment({}, "/pw"))), "/pw/.cache");
  // With no XDG variable, no HOME and no passwd home, the result is unknown.
  EXPECT_EQ(shown(user_cache_dir(fake_environment({}, std::nullopt))), "<unknown>");
}

}  // namespace
}  // namespace pellucor
