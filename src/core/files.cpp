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
  auto opened = open_regular_file(path);
  if (!opened) return Unexpected(std::move(opened).error());
  const FileDescriptor& fd = *opened;
  std::string data;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
    // A regular file's size is known: one that is too large is refused before any reading.
    if (static_cast<std::uintmax_t>(st.st_size) > max_bytes) {
      return Unexpected(IoError::custom("InvalidData", "file too large"));
    }
    data.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Unexpected(IoError::from_errno(errno));
    }
    if (n == 0) break;
    if (static_cast<std::size_t>(n) > max_bytes - data.size()) {
      return Unexpected(IoError::custom("InvalidData", "file too large"));
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

Result<std::string, IoError> read_text_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto data = read_file_bytes(path, max_bytes);
  if (data && !is_valid_utf8(*data)) {
    return Unexpected(IoError::custom("InvalidData", "stream did not contain valid UTF-8"));
  }
  return data;
}

}  // namespace pellucor
