// Whole-file reads for the few places that take a file in one piece (configuration files, the
// mbox and ground-truth files of `evaluate`, model descriptions), and a line-by-line read of a
// text file for the mbox import. Errors are the operating system's (IoError::from_errno) or, for a text file that is not valid UTF-8, the custom
// InvalidData error "stream did not contain valid UTF-8"; a file above `max_bytes` gives the
// custom InvalidData error "file too large"; a path holding a NUL byte is refused with the
// custom InvalidInput error "file name contained an unexpected NUL byte". Opening never blocks on a FIFO without writer.
// Thread-safe.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/result.h"

namespace pellucor {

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
