/*
 * Finds the source and build trees, each from an environment variable or else a compile-time
 * default. Also provides whole-file reading and writing, plus a temporary folder that is removed
 * with its owner.
 */
#include "support/paths.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace pellucor::testing {

std::filesystem::path source_dir() {
  if (const char* env = std::getenv("PELLUCOR_SOURCE_DIR")) return env;
  return PELLUCOR_SOURCE_DIR;
}

std::filesystem::path build_dir() {
  if (const char* env = std::getenv("PELLUCOR_BUILD_DIR")) return env;
  return PELLUCOR_BUILD_DIR;
}

std::filesystem::path fixture(const std::string& relative) { return source_dir() / "tests" / "fixtures" / relative; }

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

void write_file(const std::filesystem::path& path, const std::string& content) {
  // Missing parent folders are created first, so tests can write into nested paths of a fresh
  // TempDir.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "pellucor-test-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form keeps the destructor from throwing; a folder that cannot be removed is
  // left behind.
  std::filesystem::remove_all(path_, ec);
}

}  // namespace pellucor::testing
