// AppError: the one error type of every fallible step. Its display text (a fixed prefix naming
// the variant, then the message) is what the page receives when a command fails; its debug form
// is what `evaluate` prints. Build messages with the exact texts the steps document.
// Plain value, moved not shared; thread-compatible.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/result.h"

namespace pellucor {

// An operating-system I/O error, or one the program made itself with a kind and a message
// (such as invalid UTF-8 in a file that must be text).
struct IoError {
  std::optional<int> os_code;  // errno, when the error came from the OS
  std::string kind;            // "NotFound", "PermissionDenied", "InvalidData", "Other", ...
  std::string message;         // the OS's description, or the program's own message

  static IoError from_errno(int err);
  static IoError custom(std::string kind, std::string message);
  // "No such file or directory (os error 2)" for OS errors, the message for custom ones.
  std::string display() const;
  // `Os { code: 2, kind: NotFound, message: "No such file or directory" }` or
  // `Custom { kind: InvalidData, error: "..." }`.
  std::string debug() const;
  bool operator==(const IoError&) const = default;
};

// A JSON reader or writer error. `line`/`column` are 1-based; 0 means no position.
struct JsonError {
  std::string message;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, then " at line L column C" when it has a position.
  std::string display() const;
  // `Error("msg", line: L, column: C)`.
  std::string debug() const;
  bool operator==(const JsonError&) const = default;
};

enum class ErrorKind : std::uint8_t {
  Io,
  Parse,
  Scrub,
  Dedup,
  Embed,
  Cluster,
  Classify,
  Imap,
  OAuth,
  ModelDownload,
  Serialization,
  Config,
};

struct AppError {
  ErrorKind kind = ErrorKind::Parse;
  std::string message;            // the payload text for the message variants
  std::optional<IoError> io;      // set for ErrorKind::Io
  std::optional<JsonError> json;  // set for ErrorKind::Serialization

  static AppError make(ErrorKind kind, std::string message);
  static AppError parse(std::string m) { return make(ErrorKind::Parse, std::move(m)); }
  static AppError scrub(std::string m) { return make(ErrorKind::Scrub, std::move(m)); }
  static AppError dedup(std::string m) { return make(ErrorKind::Dedup, std::move(m)); }
  static AppError embed(std::string m) { return make(ErrorKind::Embed, std::move(m)); }
  static AppError cluster(std::string m) { return make(ErrorKind::Cluster, std::move(m)); }
  static AppError classify(std::string m) { return make(ErrorKind::Classify, std::move(m)); }
  static AppError imap(std::string m) { return make(ErrorKind::Imap, std::move(m)); }
  static AppError oauth(std::string m) { return make(ErrorKind::OAuth, std::move(m)); }
  static AppError model_download(std::string m) { return make(ErrorKind::ModelDownload, std::move(m)); }
  static AppError config(std::string m) { return make(ErrorKind::Config, std::move(m)); }
  static AppError from_io(IoError e);
  static AppError from_json(JsonError e);

  // "Scrub error: {message}" etc.; nothing appended.
  std::string display() const;
  // `Scrub("abc")`, `Io(Os { ... })`, `Serialization(Error("...", line: 1, column: 5))`.
  std::string debug() const;
  // The IPC rejection value: a JSON string holding the display text.
  std::string to_ipc_rejection() const;

  bool operator==(const AppError&) const = default;
};

std::string_view variant_name(ErrorKind kind);

// Quotes a text the way debug forms do: double quotes, backslash escapes for '"' and '\\',
// \n \r \t, and \u{hex} for other control characters (C0, DEL and the C1 range U+0080..U+009F).
std::string debug_quote(std::string_view text);

template <typename T>
using AppResult = Result<T, AppError>;

inline Unexpected<AppError> fail(AppError e) { return Unexpected<AppError>(std::move(e)); }

}  // namespace pellucor
