#include "shell/plugins/fs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

struct WriteRequest {
  std::string path;
  std::string bytes;
};

std::string invalid_base64() { return app::invalid_argument("data", kWriteFileName, "invalid base64"); }

// The end of the JSON string starting at text[at] (a quote): the index after its closing quote.
std::optional<std::size_t> string_end(std::string_view text, std::size_t at) {
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::nullopt;
}

bool is_json_white_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::size_t skip_white_space(std::string_view text, std::size_t at) {
  while (at < text.size() && is_json_white_space(text[at])) ++at;
  return at;
}

// The end of the JSON value starting at text[at], judged only by its brackets and strings (the
// parse decides whether it is valid).
std::optional<std::size_t> value_end(std::string_view text, std::size_t at) {
  std::size_t depth = 0;
  for (std::size_t i = at; i < text.size();) {
    const char c = text[i];
    if (c == '"') {
      const auto end = string_end(text, i);
      if (!end) return std::nullopt;
      i = *end;
    } else if (c == '{' || c == '[') {
      ++depth, ++i;
      continue;
    } else if (c == '}' || c == ']') {
      if (depth == 0) return i;  // a scalar ended at its object's end
      --depth, ++i;
    } else if (depth == 0 && (c == ',' || is_json_white_space(c))) {
      return i;
    } else {
      ++i;
      continue;
    }
    if (depth == 0) return i;
  }
  return std::nullopt;
}

struct Span {
  std::size_t offset, length;
};

// Where the characters of the object's "data" string lie, when the page sent it as it does: the
// last top-level "data" key, no key with an escape, and a value of printable ASCII without
// escapes. Anything else gives nullopt and is read the ordinary way.
std::optional<Span> plain_data_span(std::string_view text) {
  std::size_t i = skip_white_space(text, 0);
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  std::optional<Span> data;
  bool data_is_plain = false;
  for (i = skip_white_space(text, i + 1); i < text.size() && text[i] == '"';) {
    const auto key_end = string_end(text, i);
    if (!key_end) return std::nullopt;
    const std::string_view key = text.substr(i + 1, *key_end - i - 2);
    if (key.find('\\') != std::string_view::npos) return std::nullopt;
    i = skip_white_space(text, *key_end);
    if (i >= text.size() || text[i] != ':') return std::nullopt;
    const std::size_t value = skip_white_space(text, i + 1);
    const auto end = value_end(text, value);
    if (!end) return std::nullopt;
    if (key == "data") {
      data_is_plain = value < text.size() && text[value] == '"';
      if (data_is_plain) {
        data = Span{value + 1, *end - value - 2};
        const std::string_view chars = text.substr(data->offset, data->length);
        data_is_plain =
            std::all_of(chars.begin(), chars.end(), [](char c) { return c >= 0x20 && c < 0x7f && c != '\\'; });
      }
    }
    i = skip_white_space(text, *end);
    if (i < text.size() && text[i] == ',') i = skip_white_space(text, i + 1);
  }
  if (!data_is_plain) return std::nullopt;
  return data;
}

// The request from the argument text, which it consumes: the data is decoded in the text's own
// buffer when it is a plain string, so the page's hundreds of megabytes are held once.
Result<WriteRequest, std::string> read_request(std::string args_json) {
  if (const auto data = plain_data_span(args_json)) {
    // The keys are read from the text without the data: the same object with "data":"". A read
    // that fails, or sees other data, goes the ordinary way below.
    const std::string rest = args_json.substr(0, data->offset) + args_json.substr(data->offset + data->length);
    auto keys = app::decode_facility_arguments<std::string, std::string>(kWriteFileName, rest, kWriteKeys);
    if (keys && std::get<1>(*keys).empty()) {
      if (!base64_decode_in_place(args_json, data->offset, data->length)) return Unexpected(invalid_base64());
      return WriteRequest{std::move(std::get<0>(*keys)), std::move(args_json)};
    }
  }
  auto keys = app::decode_facility_arguments<std::string, std::string>(kWriteFileName, args_json, kWriteKeys);
  if (!keys) return Unexpected(std::move(keys).error());
  auto bytes = base64_decode(std::get<1>(*keys));
  if (!bytes) return Unexpected(invalid_base64());
  return WriteRequest{std::move(std::get<0>(*keys)), std::move(*bytes)};
}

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
  return [&allowed, run_blocking = std::move(run_blocking)](std::string args_json, app::ReplyFn reply) {
    auto request = read_request(std::move(args_json));
    if (!request) return reply({false, request.error()});
    if (!allowed.contains(request.value().path)) return reply({false, not_allowed(request.value().path)});
    run_blocking([request = std::move(request.value()), reply = std::move(reply)] {
      auto written = replace_file(request.path, request.bytes);
      reply(written ? app::Reply{true, "null"} : app::Reply{false, write_failed(request.path, written.error())});
    });
  };
}

}  // namespace pellucor::shell
