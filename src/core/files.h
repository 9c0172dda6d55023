// Whole-file reads for the few places that take a file in one piece (configuration files, the
// mbox and ground-truth files of `evaluate`, model descriptions), and a line-by-line read of a
// text file for the mbox import. Errors are the operating system's (IoError::from_errno) or, for
// a text file that is not valid UTF-8, the custom InvalidData error "stream did not contain valid
// UTF-8"; a file above `max_bytes` gives the custom InvalidData error "file too large"; a path
// holding a NUL byte is refused with the custom InvalidInput error "file name contained an unexpected NUL byte". Only
// regular files are read (symlinks to them included): a directory fails with the OS error "Is a directory (os error
// 21)", anything else at once with the custom InvalidInput error "Is a named pipe, not a regular file" (likewise "a
// socket", "a character device", "a block device"); nothing of the kind is opened in a way that could block.
// Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <utility>

#include "core/error.h"
#include "core/result.h"

namespace pellucor {

// Owns an open file descriptor; closes it when it goes away.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileDescriptor& operator=(FileDescriptor&&) = delete;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Hands the descriptor over (to fdopen, say); this object no longer closes it.
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The regular file at `path`, opened for blocking reads, with the refusals above.
[[nodiscard]] Result<FileDescriptor, IoError> open_regular_file(const std::filesystem::path& path);

inline constexpr std::size_t kNoFileSizeLimit = std::numeric_limits<std::size_t>::max();

[[nodiscard]] Result<std::string, IoError> read_file_bytes(const std::filesystem::path& path,
                                                           std::size_t max_bytes = kNoFileSizeLimit);
[[nodiscard]] Result<std::string, IoError> read_text_file(const std::filesystem::path& path,
                                                          std::size_t max_bytes = kNoFileSizeLimit);

// The lines of the text file at `path` as split_lines gives them for its whole text, handed to
// `on_line` in order while the file is read a piece at a time (each view lives for the call
// only), so the text is never held whole. Errors are read_text_file's; when one comes after some
// lines were handed over, the caller discards what it made of them.
[[nodiscard]] Result<void, IoError> read_text_file_lines(const std::filesystem::path& path, std::size_t max_bytes,
                                                         const std::function<void(std::string_view line)>& on_line);

}  // namespace pellucor
