/*
 * Gives errors their text forms. Variant names and display prefixes come from two arrays indexed
 * by the ErrorKind value, errno values map to kind names, and debug_quote escapes messages for the
 * debug forms. from_io and from_json store both the cause and its display text.
 */
#include "core/error.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "core/json_writer.h"

namespace pellucor {
namespace {

// Both arrays are indexed by static_cast of ErrorKind, so their twelve entries must follow the
// enum's declaration order; a new kind needs an entry in each.
constexpr std::array<std::string_view, 12> kVariantNames = {"Io",    "Parse",         "Scrub",         "Dedup",
                                                            "Embed", "Cluster",       "Classify",      "Imap",
                                                            "OAuth", "ModelDownload", "Serialization", "Config"};

constexpr std::array<std::string_view, 12> kDisplayPrefixes = {
    "IO error: ",    "Parse error: ",          "Scrub error: ",         "Dedup error: ",
    "Embed error: ", "Cluster error: ",        "Classify error: ",      "IMAP error: ",
    "OAuth error: ", "Model download error: ", "Serialization error: ", "Config error: "};

// The kind names follow the usual std::io::ErrorKind spelling so reports read like the
// reference tool's.
std::string_view kind_of_errno(int err) {
  // Errno values not listed here fall to "Uncategorized".
  switch (err) {
    case ENOENT: return "NotFound";
    case EACCES:
    case EPERM: return "PermissionDenied";
    case ECONNREFUSED: return "ConnectionRefused";
    case ECONNRESET: return "ConnectionReset";
    case ECONNABORTED: return "ConnectionAborted";
    case ENOTCONN: return "NotConnected";
    case EADDRINUSE: return "AddrInUse";
    case EADDRNOTAVAIL: return "AddrNotAvailable";
    case EPIPE: return "BrokenPipe";
    case EEXIST: return "AlreadyExists";
    case EAGAIN: return "WouldBlock";
    case EINVAL: return "InvalidInput";
    case ETIMEDOUT: return "TimedOut";
    case EINTR: return "Interrupted";
    case ENOTDIR: return "NotADirectory";
    case EISDIR: return "IsADirectory";
    case ENOSPC: return "StorageFull";
    case ENOMEM: return "OutOfMemory";
    default: return "Uncategorized";
  }
}

}  // namespace

// The errno becomes os_code and strerror's text the message; ENOENT gives kind "NotFound", with
// display ending in " (os error 2)".
IoError IoError::from_errno(int err) { return IoError{err, std::string(kind_of_errno(err)), std::strerror(err)}; }

IoError IoError::custom(std::string kind, std::string message) {
  return IoError{std::nullopt, std::move(kind), std::move(message)};
}

std::string IoError::display() const {
  // Custom errors have no os_code, so their display is the bare message.
  if (os_code) return message + " (os error " + std::to_string(*os_code) + ")";
  return message;
}

std::string IoError::debug() const {
  if (os_code) {
    return "Os { code: " + std::to_string(*os_code) + ", kind: " + kind + ", message: " + debug_quote(message) + " }";
  }
  return "Custom { kind: " + kind + ", error: " + debug_quote(message) + " }";
}

std::string JsonError::display() const {
  if (line == 0) return message;
  return message + " at line " + std::to_string(line) + " column " + std::to_string(column);
}

std::string JsonError::debug() const {
  return "Error(" + debug_quote(message) + ", line: " + std::to_string(line) + ", column: " + std::to_string(column) +
         ")";
}

AppError AppError::make(ErrorKind kind, std::string message) {
  AppError e;
  e.kind = kind;
  e.message = std::move(message);
  return e;
}

// message caches the display text for display(); the IoError itself is kept so that debug() can
// show its structure.
AppError AppError::from_io(IoError err) {
  AppError e;
  e.kind = ErrorKind::Io;
  e.message = err.display();
  e.io = std::move(err);
  return e;
}

AppError AppError::from_json(JsonError err) {
  AppError e;
  e.kind = ErrorKind::Serialization;
  e.message = err.display();
  e.json = std::move(err);
  return e;
}

std::string AppError::display() const {
  // Kind Scrub with message "abc" gives "Scrub error: abc".
  return std::string(kDisplayPrefixes[static_cast<std::size_t>(kind)]) + message;
}

std::string AppError::debug() const {
  std::string payload;
  // The payload is structured only when the kind and the stored cause agree; make(ErrorKind::Io,
  // "x") without io prints Io("x").
  if (kind == ErrorKind::Io && io) {
    payload = io->debug();
  } else if (kind == ErrorKind::Serialization && json) {
    payload = json->debug();
  } else {
    payload = debug_quote(message);
  }
  return std::string(variant_name(kind)) + "(" + payload + ")";
}

std::string AppError::to_ipc_rejection() const {
  // The writer replaces invalid UTF-8, which a server's reply may have brought into the text.
  std::string out;
  // The result is the display text as one quoted JSON string.
  append_json_string(out, display());
  return out;
}

std::string_view variant_name(ErrorKind kind) { return kVariantNames[static_cast<std::size_t>(kind)]; }

std::string debug_quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // C1 controls (U+0080..U+009F, UTF-8 C2 80..C2 9F) are control characters too.
    if (c == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9F) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", static_cast<unsigned char>(text[++i]));
      out += buf;
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[16];
          std::snprintf(buf, sizeof buf, "\\u{%x}", c);
          out += buf;
        } else {
          // All other bytes, including the rest of multi-byte UTF-8, are copied unchanged.
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace pellucor
