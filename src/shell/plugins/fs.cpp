#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <memory>
#include <optional>
#include <random>
#include <system_error>

#include "app/command_table.h"
#include "base/base64.h"

namespace pellucor::shell {
namespace {

constexpr std::array<app::FacilityKey, 2> kWriteKeys = {
    {{"path", app::kExpectedString}, {"data", app::kExpectedString}}};

std::string not_allowed(std::string_view path) { return "Writing to " + std::string(path) + " is not allowed"; }
std::string write_failed(std::string_view path, const IoError& error) {
  return "Failed to write " + std::string(path) + ": " + error.display();
}

std::string invalid_base64() { return app::invalid_argument("data", kWriteFileName, "invalid base64"); }

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint64_t bits = rng(), i = 0; i < 12; ++i, bits >>= 4) out += kDigits[bits & 0xf];
  return out;
}

// The file a chosen name stands for: a chain of symlinks is followed to its end, which need not
// exist yet (a dangling link is written through), so that the rename replaces the file and the
// link stays a link.
Result<std::filesystem::path, IoError> resolve_links(const std::filesystem::path& chosen) {
  constexpr int kMaxLinks = 40;  // the kernel's own limit for one path lookup
  std::filesystem::path path = chosen;
  for (int hops = 0; hops <= kMaxLinks; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
    std::error_code ec;
    const std::filesystem::path target = std::filesystem::read_symlink(path, ec);
    if (ec) return Unexpected(IoError::from_errno(ec.value()));
    path = path.parent_path() / target;  // an absolute target replaces the whole path
  }
  return Unexpected(IoError::from_errno(ELOOP));
}

// The permission bits of the file being replaced: an export the user restricted stays restricted.
std::optional<mode_t> existing_mode(const std::filesystem::path& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return std::nullopt;
  return st.st_mode & 0777;
}

}  // namespace

void SavedPaths::add(std::string path) {
  std::lock_guard lock(mutex_);
  paths_.insert(std::move(path));
}

bool SavedPaths::contains(std::string_view path) const {
  std::lock_guard lock(mutex_);
  return paths_.find(path) != paths_.end();
}

Result<void, IoError> replace_file(const std::filesystem::path& chosen, std::string_view bytes) {
  auto resolved = resolve_links(chosen);
  if (!resolved) return Unexpected(std::move(resolved).error());
  const std::filesystem::path& target = *resolved;
  const std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + random_suffix() + ".part");
  const std::optional<mode_t> mode = existing_mode(target);
  // A new file is private to the user (narrowed further by a stricter umask); an existing file's
  // bits are copied with fchmod, which the umask does not narrow.
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return Unexpected(IoError::from_errno(errno));
  int error = 0;
  if (mode && ::fchmod(fd, *mode) != 0) error = errno;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (error == 0 && ::fsync(fd) != 0) error = errno;
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && ::rename(temp.c_str(), target.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return Unexpected(IoError::from_errno(error));
  }
  return {};
}

Facility make_write_file_facility(const SavedPaths& allowed, RunBlocking run_blocking) {
  // The data is decoded inside the argument text, which it takes over, so the page's hundreds of
  // megabytes are held once.
  return app::facility<std::string, app::StringInPlace>(
      kWriteFileName, kWriteKeys,
      [&allowed, run_blocking = std::move(run_blocking)](app::ReplyFn reply, std::string path,
                                                         app::StringInPlace data) {
        if (!base64_decode_in_place(data.text, data.offset, data.length)) return reply({false, invalid_base64()});
        if (!allowed.contains(path)) return reply({false, not_allowed(path)});
        run_blocking([path = std::move(path), bytes = std::move(data.text), reply = std::move(reply)] {
          auto written = replace_file(path, bytes);
          reply(written ? app::Reply{true, "null"} : app::Reply{false, write_failed(path, written.error())});
        });
      });
}

}  // namespace pellucor::shell
