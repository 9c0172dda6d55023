// mbox files: reading the whole file as UTF-8 text, cutting it into message texts at "From "
// separator lines (a "From " line counts only at the start or after a blank line; ">From "
// lines are left as they are), and mapping each message with mime_message.h.
// `read_mbox_text` and `read_mbox` block on file I/O: callers on the asynchronous workers run
// them on the blocking pool. Errors: AppError::Io with the OS error ("IO error: No such file or
// directory (os error 2)"); for a path that is not a regular file, at once, the refusal of
// core/files.h ("IO error: Is a named pipe, not a regular file"); for content that is not UTF-8,
// kind InvalidData with "stream did not contain valid UTF-8"; above kMaxMboxBytes "file too
// large". Everything else never fails. Thread-safe. Messages are cut and mapped one at a time;
// `read_mbox` also reads the file a piece at a time, so it holds the records and the message
// being mapped, never the file.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/records.h"
#include "mail/mime_message.h"

namespace pellucor::mail {

// The message texts of `content` in file order: each line followed by one LF (CR LF line ends
// become LF), separator lines dropped, blank messages left out.
std::vector<std::string> split_mbox(std::string_view content);

inline constexpr std::size_t kMaxMboxBytes = std::size_t{4} << 30;

// The whole file at `path` (used as given), required to be valid UTF-8.
[[nodiscard]] AppResult<std::string> read_mbox_text(const std::string& path);

// split_mbox, then map_message with `style` on each text; rejected texts are skipped.
std::vector<RawEmail> map_mbox_messages(std::string_view content, AddressStyle style);

// The import of the desktop program: the records map_mbox_messages with BareAddress gives for
// the text read_mbox_text gives, with its errors.
[[nodiscard]] AppResult<std::vector<RawEmail>> read_mbox(const std::string& path);

}  // namespace pellucor::mail
