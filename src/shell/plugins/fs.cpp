#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>

#include "base/base64.h"

namespace pellucor::shell {
namespace {

std::string args_error(std::string_view detail) {
  return "Invalid arguments for command " + std::string(kWriteFileName) + ": " + std::string(detail);
}
std::string missing_key(std::string_view key) {
  return "Missing argument " + std::string(key) + " for command " + std::string(kWriteFileName);
}
std::string invalid_key(std::string_view key, std::string_view detail) {
  return "Invalid argument " + std::string(key) + " for command " + std::string(kWriteFileName) + ": " +
         std::string(detail);
}
std::string not_allowed(std::string_view path) { return "Writing to " + std::string(path) + " is not allowed"; }
std::string write_failed(std::string_view path, const IoError& error) {
  return "Failed to write " + std::string(path) + ": " + error.display();
}

struct WriteRequest {
  std::string path;
  std::string bytes;
};

Result<WriteRequest, std::string> read_request(const std::string& args_json) {
  const auto args = nlohmann::json::parse(args_json, nullptr, /*allow_exceptions=*/false);
  if (!args.is_object()) return Unexpected(args_error("expected a JSON object"));
  WriteRequest request;
  for (const char* key : {"path", "data"}) {
    const auto found = args.find(key);
    if (found == args.end() || found->is_null()) return Unexpected(missing_key(key));
    if (!found->is_string()) return Unexpected(invalid_key(key, "expected a string"));
  }
  request.path = args["path"].get<std::string>();
  auto bytes = base64_decode(args["data"].get_ref<const std::string&>());
  if (!bytes) return Unexpected(invalid_key("data", "invalid base64"));
  request.bytes = std::move(*bytes);
  return request;
}

std::string random_suffix() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::uint64_t bits = rng(), i = 0; i < 12; ++i, bits >>= 4) out += kDigits[bits & 0xf];
  return out;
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

Result<void, IoError> replace_file(const std::filesystem::path& target, std::string_view bytes) {
  const std::filesystem::path temp =
      target.parent_path() / ("." + target.filename().string() + "." + random_suffix() + ".part");
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
  if (fd < 0) return Unexpected(IoError::from_errno(errno));
  int error = 0;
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
  return [&allowed, run_blocking = std::move(run_blocking)](std::string args_json, app::ReplyFn reply) {
    auto request = read_request(args_json);
    if (!request) return reply({false, request.error()});
    if (!allowed.contains(request.value().path)) return reply({false, not_allowed(request.value().path)});
    run_blocking([request = std::move(request.value()), reply = std::move(reply)] {
      auto written = replace_file(request.path, request.bytes);
      reply(written ? app::Reply{true, "null"} : app::Reply{false, write_failed(request.path, written.error())});
    });
  };
}

}  // namespace pellucor::shell
