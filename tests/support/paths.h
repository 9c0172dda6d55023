// Where tests find the source tree (fixtures, scripts) and the build tree (generated models).
#pragma once

#include <filesystem>
#include <string>

namespace pellucor::testing {

std::filesystem::path source_dir();
std::filesystem::path build_dir();
// tests/fixtures/<relative>
std::filesystem::path fixture(const std::string& relative);
std::string read_file(const std::filesystem::path& path);

// A fresh empty folder under the system temp folder, removed when the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& content);

}  // namespace pellucor::testing
