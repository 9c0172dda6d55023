#include "pipeline/model_download.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <utility>

#include <curl/curl.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include "base/curl_handles.h"
#include "base/own_thread.h"
#include "base/text_lines.h"
#include "base/utf8.h"
#include "core/log.h"
#include "pipeline/onnx/session.h"
#include "pipeline/text/tokenizer.h"

namespace pellucor::pipeline {

struct DownloadClient::Handle {
  CurlEasyPtr easy;
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kMaxRedirects = 10;
constexpr long kBufferSize = 256 * 1024;

std::string request_failed(std::string_view url, std::string_view why) {
  return "HTTP request failed for " + std::string(url) + ": " + std::string(why);
}
std::string http_error(std::string_view url, long status) {
  return "HTTP error for " + std::string(url) + ": HTTP status " + std::to_string(status);
}
std::string stream_error(std::string_view why) { return "Download stream error: " + std::string(why); }
std::string body_too_large(std::uint64_t max_body) { return "body exceeds " + std::to_string(max_body) + " bytes"; }
constexpr std::string_view kUnusableLength = "unusable Content-Length";
constexpr std::string_view kConflictingLengths = "conflicting Content-Length values";
std::string length_mismatch(std::uint64_t received, std::uint64_t announced) {
  return "received " + std::to_string(received) + " bytes, announced " + std::to_string(announced);
}
std::string write_failed(const std::filesystem::path& destination, int err) {
  return "Failed to write " + to_valid_utf8_lossy(destination.string()) + ": " + IoError::from_errno(err).display();
}

bool is_success(long status) { return status >= 200 && status <= 299; }

// Whether the header line is a field of this name (any case).
bool is_field(std::string_view line, std::string_view name) {
  return line.size() > name.size() && line[name.size()] == ':' &&
         ::strncasecmp(line.data(), name.data(), name.size()) == 0;
}

// 1*DIGIT that fits 64 bits, else nothing.
std::optional<std::uint64_t> parse_length(std::string_view digits) {
  std::uint64_t value = 0;
  const char* end = digits.data() + digits.size();
  const auto [stop, error] = std::from_chars(digits.data(), end, value);
  if (error != std::errc() || stop != end) return std::nullopt;
  return value;
}

// The body length the Content-Length fields of one answer announce (RFC 9112 section 6.3):
// nothing without a field; otherwise every field, each possibly a comma-separated list, must
// hold one and the same number, else the body's end cannot be known and the answer is refused.
Result<std::optional<std::uint64_t>, std::string_view> announced_length(const std::vector<std::string>& fields) {
  std::optional<std::uint64_t> length;
  for (const std::string& field : fields) {
    std::string_view rest = field;
    bool any = false;
    while (true) {
      const std::size_t comma = rest.find(',');
      const std::string_view element = trim_white_space(rest.substr(0, comma));
      if (!element.empty()) {
        const std::optional<std::uint64_t> value = parse_length(element);
        if (!value) return Unexpected(kUnusableLength);
        if (length && *length != *value) return Unexpected(kConflictingLengths);
        length = value;
        any = true;
      }
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
    if (!any) return Unexpected(kUnusableLength);
  }
  return length;
}

// Everything one transfer owns. The curl callbacks run on the transfer thread only; none of
// them may throw into curl.
struct Transfer {
  CURL* easy = nullptr;
  const DownloadOptions* options = nullptr;
  // The largest body this file may have.
  std::uint64_t max_body = 0;
  const std::string* url = nullptr;
  const ProgressFn* on_progress = nullptr;

  std::string body;
  std::uint64_t announced = 0;
  // The length the final answer announced, which the body must match.
  std::optional<std::uint64_t> length;
  // The framing fields of the answer whose header block is arriving.
  std::vector<std::string> length_fields;
  bool has_transfer_coding = false;
  // Set when the status line of a 2xx answer has arrived: failures from then on are the body's.
  bool is_answering = false;
  // Set when the header block of the final answer (not 1xx, not a redirect) has ended.
  bool is_final_answer = false;
  Clock::time_point last_received = Clock::now();
  bool is_stalled = false;
  // The error a callback decided on; it wins over curl's own text.
  std::optional<std::string> failure;
};

long response_status(CURL* easy) {
  long status = 0;
  curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

// One header line of an answer, or the empty line that ends its header block. Curl frames the
// body by its own reading of the length fields, which takes the last of several and skips
// what it cannot parse; the fields are therefore read here as well, and an answer whose fields
// do not give one usable length is refused before any of its body is kept.
size_t on_header(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t->last_received = Clock::now();
  if (t->is_final_answer) return bytes;  // the trailer fields of a chunked body
  const std::string_view line(data, bytes);
  try {
    if (line.starts_with("HTTP/")) {
      t->length_fields.clear();
      t->has_transfer_coding = false;
      t->is_answering = is_success(response_status(t->easy));
      return bytes;
    }
    if (is_field(line, "content-length")) {
      t->length_fields.emplace_back(line.substr(line.find(':') + 1));
      return bytes;
    }
    if (is_field(line, "transfer-encoding")) t->has_transfer_coding = true;
  } catch (...) {
    t->failure = stream_error("out of memory");
    return 0;
  }
  const bool is_block_end = bytes <= 2 && (bytes == 0 || data[0] == '\r' || data[0] == '\n');
  if (!is_block_end) return bytes;
  const long status = response_status(t->easy);
  if (status < 200 || (status >= 300 && status <= 399)) return bytes;  // interim answer or redirect
  t->is_final_answer = true;
  if (!is_success(status)) {
    t->failure = http_error(*t->url, status);
    return 0;
  }
  // With a transfer coding the length fields do not frame the body.
  if (!t->has_transfer_coding) {
    auto length = announced_length(t->length_fields);
    if (!length) {
      t->failure = stream_error(length.error());
      return 0;
    }
    t->length = *length;
  }
  if (t->length && *t->length > 0) {
    if (*t->length > t->max_body) {
      t->failure = stream_error(body_too_large(t->max_body));
      return 0;
    }
    t->announced = *t->length;
    try {
      t->body.reserve(static_cast<std::size_t>(*t->length));
    } catch (...) {
      t->failure = stream_error("out of memory");
      return 0;
    }
  }
  return bytes;
}

size_t on_body(char* data, size_t size, size_t count, void* user) noexcept {
  auto* t = static_cast<Transfer*>(user);
  const size_t bytes = size * count;
  t->last_received = Clock::now();
  if (t->body.size() + bytes > t->max_body) {
    t->failure = stream_error(body_too_large(t->max_body));
    return 0;
  }
  try {
    t->body.append(data, bytes);
  } catch (...) {
    t->failure = stream_error("out of memory");
    return 0;
  }
  const std::uint64_t downloaded = t->body.size();
  try {
    if (*t->on_progress) (*t->on_progress)(downloaded, t->announced != 0 ? t->announced : downloaded);
  } catch (...) {
    // A progress report that cannot be delivered does not stop the transfer.
  }
  return bytes;
}

int on_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) noexcept {
  auto* t = static_cast<Transfer*>(user);
  if (Clock::now() - t->last_received < t->options->stall_limit) return 0;
  t->is_stalled = true;
  return 1;
}

AppError download_error(std::string text) { return AppError::model_download(std::move(text)); }

std::uint64_t max_body_for(const DownloadOptions& options, ContentCheck::Kind kind) {
  if (kind == ContentCheck::Kind::Tokenizer) return std::min(options.max_body, options.max_tokenizer_body);
  return options.max_body;
}

// The whole transfer into memory, at most `max_body` bytes of it.
AppResult<std::string> fetch(CURL* easy, const DownloadOptions& options, std::uint64_t max_body, const std::string& url,
                             const ProgressFn& on_progress) {
  Transfer t;
  t.easy = easy;
  t.options = &options;
  t.max_body = max_body;
  t.url = &url;
  t.on_progress = &on_progress;

  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_reset(easy);
  const char* protocols = options.allow_http ? "http,https" : "https";
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, protocols);
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, kBufferSize);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_limit.count()));
  if (!options.ca_file.empty()) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file.c_str());
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, on_tick);
  curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &t);

  const CURLcode code = curl_easy_perform(easy);
  // Leave no pointer into this frame behind in the shared handle.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
  if (t.failure) return fail(download_error(std::move(*t.failure)));
  if (code == CURLE_OK) {
    const long status = response_status(easy);
    // A redirect without a location, or an answer without any header block end seen.
    if (!is_success(status)) return fail(download_error(http_error(url, status)));
    if (t.length && t.body.size() != *t.length) {
      return fail(download_error(stream_error(length_mismatch(t.body.size(), *t.length))));
    }
    return std::move(t.body);
  }
  if (code == CURLE_TOO_MANY_REDIRECTS) return fail(download_error(http_error(url, response_status(easy))));
  const std::string why = t.is_stalled ? "timed out" : describe_curl(code, error_buffer);
  if (t.is_answering || t.is_final_answer) return fail(download_error(stream_error(why)));
  return fail(download_error(request_failed(url, why)));
}

std::string random_suffix() {
  unsigned char bytes[6];
  if (RAND_bytes(bytes, sizeof bytes) != 1) {
    // The name only has to differ from a concurrent writer's; O_EXCL catches the rest.
    const auto now = Clock::now().time_since_epoch().count();
    for (std::size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<unsigned char>(now >> (8 * i));
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char b : bytes) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text;
}

// A temporary file beside the destination holding a complete body; removed when dropped unless
// it was renamed into place.
class PartFile {
 public:
  // Creates the file exclusively and writes and syncs `body`; the errno of a failed step.
  static Result<PartFile, int> write(const std::filesystem::path& destination, std::string_view body) {
    PartFile part(destination.parent_path() /
                  ("." + destination.filename().string() + "." + random_suffix() + ".part"));
    const int fd = ::open(part.path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) {
      const int err = errno;
      part.path_.clear();  // someone else's file
      return Unexpected(err);
    }
    while (!body.empty()) {
      const ssize_t n = ::write(fd, body.data(), body.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        return Unexpected(err);
      }
      body.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::fsync(fd) != 0) {
      const int err = errno;
      ::close(fd);
      return Unexpected(err);
    }
    if (::close(fd) != 0) return Unexpected(errno);
    return part;
  }

  PartFile(PartFile&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  PartFile& operator=(PartFile&&) = delete;
  ~PartFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }

  const std::filesystem::path& path() const { return path_; }

  // Renames the file over `destination`; the errno when that fails.
  std::optional<int> commit(const std::filesystem::path& destination) {
    if (::rename(path_.c_str(), destination.c_str()) != 0) return errno;
    path_.clear();
    // Make the rename itself durable; the file is in place either way.
    const std::filesystem::path folder = destination.parent_path();
    const int dir_fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      ::fsync(dir_fd);
      ::close(dir_fd);
    }
    return std::nullopt;
  }

 private:
  explicit PartFile(std::filesystem::path path) : path_(std::move(path)) {}
  std::filesystem::path path_;
};

// Whether the written file loads as the model loaders load it: a model as an inference session
// (one thread: only the loading matters), a tokenizer file with the tokenizer. Nullopt when it
// does, else the error text.
std::optional<std::string> check_loads(const std::filesystem::path& file, const ContentCheck& check,
                                       std::string_view url) {
  const std::string prefix = "Unexpected content for " + std::string(url) + ": ";
  switch (check.kind) {
    case ContentCheck::Kind::Any: return std::nullopt;
    case ContentCheck::Kind::OnnxModel: {
      auto options = onnx::SessionOptions::create(1);
      // Without the runtime nothing can vouch for the file, and the old one stays.
      if (!options) return "Cannot check " + std::string(url) + ": " + options.error();
      if (!onnx::Session::create(*options, file)) return prefix + "not an ONNX model";
      return std::nullopt;
    }
    case ContentCheck::Kind::Tokenizer:
      if (!text::Tokenizer::from_file(file)) return prefix + "not a tokenizer file";
      return std::nullopt;
  }
  return std::nullopt;
}

AppResult<void> download_blocking(CURL* easy, const DownloadOptions& options, const std::string& url,
                                  const std::filesystem::path& destination, const ProgressFn& on_progress,
                                  const ContentCheck& check) {
  if (easy == nullptr) return fail(download_error(request_failed(url, "cannot create HTTP client")));
  AppResult<std::string> body = fetch(easy, options, max_body_for(options, check.kind), url, on_progress);
  if (!body) return fail(std::move(body).error());
  if (std::optional<std::string> refused = check_content(*body, check, url)) {
    return fail(download_error(std::move(*refused)));
  }
  Result<PartFile, int> part = PartFile::write(destination, *body);
  if (!part) return fail(download_error(write_failed(destination, part.error())));
  // The loaders read the file; the body need not stay in memory beside what they build.
  std::string().swap(*body);
  if (std::optional<std::string> refused = check_loads(part->path(), check, url)) {
    return fail(download_error(std::move(*refused)));
  }
  if (std::optional<int> err = part->commit(destination)) {
    return fail(download_error(write_failed(destination, *err)));
  }
  return {};
}

}  // namespace

DownloadClient::DownloadClient(DownloadOptions options)
    : options_(std::move(options)), handle_(std::make_unique<Handle>()) {
  init_curl_once();
  handle_->easy.reset(curl_easy_init());
}

DownloadClient::~DownloadClient() = default;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += kHex[digest[i] >> 4];
    text += kHex[digest[i] & 15];
  }
  return text;
}

std::optional<std::string> check_content(std::string_view body, const ContentCheck& check, std::string_view url) {
  const std::string prefix = "Unexpected content for " + std::string(url) + ": ";
  switch (check.kind) {
    case ContentCheck::Kind::Any: break;
    case ContentCheck::Kind::OnnxModel:
      // A serialized ModelProto starts with field 1 (ir_version) as a varint: tag byte 0x08.
      if (body.empty() || body[0] != '\x08') return prefix + "not an ONNX model";
      break;
    case ContentCheck::Kind::Tokenizer:
      // An unparsable text comes back as a discarded value, which is no object either.
      if (!nlohmann::json::parse(body, nullptr, false).is_object()) { return prefix + "not a JSON object"; }
      break;
  }
  if (!check.sha256_hex.empty()) {
    const std::string actual = sha256_hex(body);
    if (actual != check.sha256_hex) {
      return "Checksum mismatch for " + std::string(url) + ": expected " + check.sha256_hex + ", got " + actual;
    }
  }
  return std::nullopt;
}

asio::awaitable<AppResult<void>> download_file(DownloadClient& client, std::string url,
                                               std::filesystem::path destination, ProgressFn on_progress,
                                               ContentCheck check) {
  log::info(kModelDownloadLogTarget, "Downloading " + url + " -> " + to_valid_utf8_lossy(destination.string()));
  CURL* easy = client.handle_->easy.get();
  const DownloadOptions* options = &client.options_;
  auto transfer = [easy, options, url = std::move(url), destination = std::move(destination),
                   on_progress = std::move(on_progress), check = std::move(check)]() -> AppResult<void> {
    try {
      return download_blocking(easy, *options, url, destination, on_progress, check);
    } catch (const std::exception& e) { return fail(download_error(stream_error(e.what()))); }
  };
  return on_own_thread<AppResult<void>>(std::move(transfer));
}

}  // namespace pellucor::pipeline
