#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "base/utf8.h"

namespace pellucor {
namespace {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path, std::size_t max_bytes) {
  // open() would stop at the NUL and read a different, shorter path.
  if (path.native().find('\0') != std::string::npos) {
    return Unexpected(IoError::custom("InvalidInput", "file name contained an unexpected NUL byte"));
  }
  // O_NONBLOCK only keeps open() from waiting for a FIFO's writer; it is cleared before reading.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return Unexpected(IoError::from_errno(errno));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) < 0) {
    return Unexpected(IoError::from_errno(errno));
  }
  std::string data;
  struct stat st {};
  if (::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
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
