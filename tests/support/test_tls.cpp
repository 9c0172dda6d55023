#include "support/test_tls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/paths.h"
#include "support/process.h"

namespace pellucor::testing {
namespace {

// Made once per build folder and shared by the test programs (ctest runs each test case as a
// process of its own); renewed when older than a day, well within the certificates' two days.
std::filesystem::path make_or_reuse() {
  const auto dir = build_dir() / "test-tls";
  const auto lock_path = build_dir() / "test-tls.lock";
  const int lock = open(lock_path.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (lock < 0 || flock(lock, LOCK_EX) != 0) {
    std::fprintf(stderr, "cannot lock %s\n", lock_path.c_str());
    std::abort();
  }
  std::error_code ec;
  const auto made = std::filesystem::last_write_time(dir / "rogue.key", ec);
  const bool is_fresh = !ec && std::filesystem::file_time_type::clock::now() - made < std::chrono::hours(24);
  if (!is_fresh) {
    const auto fresh = build_dir() / "test-tls.new";
    std::filesystem::remove_all(fresh, ec);
    const auto r =
        run_process({(source_dir() / "scripts" / "test-ca").string(), fresh.string()}, std::chrono::seconds(60));
    std::filesystem::remove_all(dir, ec);
    if (r.exit_code != 0 || (std::filesystem::rename(fresh, dir, ec), ec)) {
      std::fprintf(stderr, "scripts/test-ca failed\n");
      std::abort();
    }
  }
  flock(lock, LOCK_UN);
  close(lock);
  return dir;
}

}  // namespace

const std::filesystem::path& test_tls_dir() {
  static const std::filesystem::path path = [] {
    auto dir = make_or_reuse();
    setenv("SSL_CERT_FILE", (dir / "ca.pem").c_str(), 1);
    return dir;
  }();
  return path;
}

}  // namespace pellucor::testing
