// Model download: fetches one file over HTTPS into memory, reports progress after every received
// piece and, once the whole body has arrived and passed its content check, writes it next to
// the destination as a temporary file (`.{name}.{random}.part`, created exclusively), syncs it,
// checks that the temporary file loads as the program will load the destination, and renames
// it over the destination. A failure at any point leaves an existing destination file as it was
// and no temporary file behind; the destination folder is never created here.
//
// Transport (a `DownloadClient` owns one curl handle and may serve several files in turn, never
// two at once): https only, for the request and for every redirect (at most 10); a final answer
// outside 200-299 fails before any progress is reported; connecting may take 15 s; a transfer
// that receives nothing for `stall` (120 s) ends; a body above `max_body` (1 GiB), or above
// `max_tokenizer_body` (64 MiB) for a file checked as a tokenizer, announced or counted, ends the
// transfer before it is written. The answer must frame its body (RFC 9112
// section 6.3): Content-Length fields that disagree or do not hold a 64-bit decimal number end
// the transfer, and so does a body whose size differs from the announced length (a transfer
// coding takes the place of the length). The transfer runs on a thread of its own and
// the awaiting coroutine resumes on its own executor; `on_progress` is called on that transfer
// thread, in piece order, with `downloaded` = bytes so far and `total` = the announced length
// (or `downloaded` when none or 0 was announced). An empty body gives no call.
//
// Errors (all AppError::ModelDownload; {url} is the requested URL):
//   "HTTP request failed for {url}: {why}"        no answer ({why} "timed out" after `stall`)
//   "HTTP error for {url}: HTTP status {code}"     final status outside 200-299
//   "Download stream error: {why}"                body broke off ("timed out", "body exceeds
//                                                  {cap} bytes" with 1073741824 or, for a
//                                                  tokenizer, 67108864, "unusable Content-Length",
//                                                  "conflicting Content-Length values", "received
//                                                  {n} bytes, announced {m}", curl's text)
//   "Unexpected content for {url}: not an ONNX model" / "...: not a JSON object" /
//     "...: not a tokenizer file"
//   "Cannot check {url}: {why}"                    the inference runtime cannot be loaded
//   "Checksum mismatch for {url}: expected {hex}, got {hex}"
//   "Failed to write {destination}: {os error}"   e.g. "No such file or directory (os error 2)"
// Log: info "Downloading {url} -> {destination}", target pellucor_lib::pipeline::model_download.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <asio/awaitable.hpp>

#include "core/error.h"

namespace pellucor::pipeline {

inline constexpr std::string_view kModelDownloadLogTarget = "pellucor_lib::pipeline::model_download";

struct DownloadOptions {
  std::chrono::milliseconds connect_limit{15'000};
  // Longest time without a received byte (headers or body) before the transfer ends.
  std::chrono::milliseconds stall_limit{120'000};
  std::uint64_t max_body = std::uint64_t{1} << 30;
  // The cap for a file checked as a tokenizer (when below `max_body`). Real tokenizer files are
  // 0.5 to 2 MB, and the check builds structures many times the body's size (about 25 times for
  // a vocabulary), so a body near `max_body` would exhaust the memory before it was refused.
  std::uint64_t max_tokenizer_body = std::uint64_t{64} << 20;
  // Test seams, set only by C++ callers (never from configuration or the page):
  // allow plain http besides https (for a loopback fake hub) ...
  bool allow_http = false;
  // ... and trust this CA file instead of the system's (Debian's libcurl ignores SSL_CERT_FILE).
  std::filesystem::path ca_file;
};

// What a downloaded file must look like before it may replace the destination.
//   OnnxModel: begins with the byte 0x08 (a ModelProto's ir_version field), then the written
//     file opens as an inference session ("not an ONNX model").
//   Tokenizer: no larger than `max_tokenizer_body` (checked during the transfer), parses as a
//     JSON object ("not a JSON object"), then the written file loads as a tokenizer ("not a
//     tokenizer file").
struct ContentCheck {
  enum class Kind { Any, OnnxModel, Tokenizer };
  Kind kind = Kind::Any;
  // Lower-case hex SHA-256 the body must have; empty: not checked.
  std::string sha256_hex;
};

// (downloaded, total) in bytes.
using ProgressFn = std::function<void(std::uint64_t downloaded, std::uint64_t total)>;

class DownloadClient {
 public:
  explicit DownloadClient(DownloadOptions options = {});
  ~DownloadClient();
  DownloadClient(const DownloadClient&) = delete;
  DownloadClient& operator=(const DownloadClient&) = delete;

  const DownloadOptions& options() const { return options_; }

  struct Handle;

 private:
  friend asio::awaitable<AppResult<void>> download_file(DownloadClient&, std::string, std::filesystem::path, ProgressFn,
                                                        ContentCheck);
  DownloadOptions options_;
  std::unique_ptr<Handle> handle_;
};

// Fetches `url` into `destination` as described above. `client` must outlive the call and serve
// no other call meanwhile. Build the awaitable in a statement of its own and then co_await it:
// g++ 12 destroys some temporaries of a co_await expression twice.
asio::awaitable<AppResult<void>> download_file(DownloadClient& client, std::string url,
                                               std::filesystem::path destination, ProgressFn on_progress,
                                               ContentCheck check);

// The in-memory part of the check (first byte, JSON object, checksum; not the loading): nullopt
// when it passes, else the error text ("Unexpected content for {url}: ...", "Checksum mismatch
// for {url}: ...").
std::optional<std::string> check_content(std::string_view body, const ContentCheck& check, std::string_view url);

// Lower-case hex SHA-256 of `bytes`.
std::string sha256_hex(std::string_view bytes);

}  // namespace pellucor::pipeline
