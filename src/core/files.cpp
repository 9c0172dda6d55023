#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/utf8.h"

namespace pellucor {
namespace {

// Refuses what is not a regular file with a text of the same family as the directory's.
Result<void, IoError> require_regular(mode_t mode) {
  if (S_ISREG(mode)) return {};
  if (S_ISDIR(mode)) return Unexpected(IoError::from_errno(EISDIR));
  const char* what = S_ISFIFO(mode)   ? "a named pipe"
                     : S_ISSOCK(mode) ? "a socket"
                     : S_ISCHR(mode)  ? "a character device"
                     : S_ISBLK(mode)  ? "a block device"
                                      : "a special file";
  return Unexpected(IoError::custom("InvalidInput", "Is " + std::string(what) + ", not a regular file"));
}

// Opens `path` as open_regular_file does and hands its bytes to `on_piece` (a string_view; false
// stops the reading) in order, after `on_size` got the file's size; the errors of read_file_bytes.
template <typename OnSize, typename OnPiece>
Result<void, IoError> read_in_pieces(const std::filesystem::path& path, std::size_t max_bytes, OnSize on_size,
                                     OnPiece on_piece) {
  auto opened = open_regular_file(path);
  if (!opened) return Unexpected(std::move(opened).error());
  const FileDescriptor& fd = *opened;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    // A regular file's size is known: one that is too large is refused before any reading.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
      return Unexpected(IoError::custom("InvalidData", "file too large"));
    }
    on_size(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (std::size_t done = 0;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - done) {
      return Unexpected(IoError::custom("InvalidData", "file too large"));
    }
    done += static_cast<std::size_t>(n);
    if (!on_piece(std::string_view(buffer, static_cast<std::size_t>(n)))) break;
  }
  return {};
}

IoError invalid_utf8() { return IoError::custom("InvalidData", "stream did not contain valid UTF-8"); }

}  // namespace

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Result<FileDescriptor, IoError> open_regular_file(const std::filesystem::path& path) {
  // open() would stop at the NUL and read a different, shorter path.
  if (path.native().find('\0') != std::string::npos) {
    return Unexpected(IoError::custom("InvalidInput", "file name contained an unexpected NUL byte"));
  }
  // Checked before opening: opening a socket fails with an unrelated text, a device may act on
  // being opened.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return Unexpected(IoError::from_errno(errno));
  if (auto regular = require_regular(st.st_mode); !regular) return Unexpected(std::move(regular).error());
  // The path may have been replaced since: O_NONBLOCK keeps open() from waiting for a FIFO's
  // writer, and the opened file is checked again before the flag is cleared.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Unexpected(IoError::from_errno(errno));
  if (::fstat(fd.get(), &st) != 0) return Unexpected(IoError::from_errno(errno));
  if (auto regular = require_regular(st.st_mode); !regular) return Unexpected(std::move(regular).error());
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Unexpected(IoError::from_errno(errno));
  }
  return fd;
}

Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  std::string data;
  auto read = read_in_pieces(
      path, max_bytes, [&data](std::size_t size) { data.reserve(size); },
      [&data](std::string_view piece) {
        data.append(piece);
        return true;
      });
  if (!read) return Unexpected(std::move(read).error());
  return data;
}

Result<std::string, IoError> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto data = read_file_bytes(path, max_bytes);
  if (data && !is_valid_utf8(*data)) return Unexpected(invalid_utf8());
  return data;
}

Result<void, IoError> read_text_file_lines(const std::filesystem::path& path, std::size_t max_bytes,
                                           const std::function<void(std::string_view line)>& on_line) {
  // LF and CR are ASCII, so the text is UTF-8 exactly when each of its lines is.
  bool valid = true;
  auto hand_over = [&](std::string_view line, bool ended) {
    if (ended && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    valid = is_valid_utf8(line);
    if (valid) on_line(line);
    return valid;
  };
  std::string carry;  // the start of a line that began in an earlier piece
  auto read = read_in_pieces(
      path, max_bytes, [](std::size_t) {},
      [&](std::string_view piece) {
        for (std::size_t start = 0;;) {
          const std::size_t lf = piece.find('\n', start);
          if (lf == std::string_view::npos) {
            carry.append(piece.substr(start));
            return true;
          }
          bool taken = true;
          if (carry.empty()) {
            taken = hand_over(piece.substr(start, lf - start), true);
          } else {
            carry.append(piece.substr(start, lf - start));
            taken = hand_over(carry, true);
            carry.clear();
          }
          if (!taken) return false;
          start = lf + 1;
        }
      });
  if (!read) return Unexpected(std::move(read).error());
  if (valid && !carry.empty()) hand_over(carry, false);
  if (!valid) return Unexpected(invalid_utf8());
  return {};
}

}  // namespace pellucor
