#include "mail/mbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/text_lines.h"
#include "core/utf8.h"

namespace pellucor::mail {
namespace {

bool is_separator(const std::vector<std::string_view>& lines, std::size_t index) {
  const std::string_view line = lines[index];
  if (!line.starts_with("From ")) return false;
  return index == 0 || is_blank(lines[index - 1]);
}

AppError os_error(int err) { return AppError::from_io(IoError::from_errno(err)); }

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

std::vector<std::string> split_mbox(std::string_view content) {
  const std::vector<std::string_view> lines = split_lines(content);
  std::vector<std::string> messages;
  std::string buffer;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (is_separator(lines, i)) {
      if (!is_blank(buffer)) messages.push_back(buffer);
      buffer.clear();
      continue;
    }
    buffer.append(lines[i]);
    buffer += '\n';
  }
  if (!is_blank(buffer)) messages.push_back(std::move(buffer));
  return messages;
}

AppResult<std::string> read_mbox_text(const std::string& path) {
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return fail(os_error(errno));
  std::string content;
  struct stat info {};
  if (::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
    content.reserve(static_cast<std::size_t>(info.st_size));
  }
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(file.get(), chunk, sizeof chunk);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    content.append(chunk, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(content)) {
    return fail(AppError::from_io(IoError::custom("InvalidData", "stream did not contain valid UTF-8")));
  }
  return content;
}

std::vector<RawEmail> map_mbox_messages(std::string_view content, AddressStyle style) {
  std::vector<RawEmail> emails;
  for (const std::string& text : split_mbox(content)) {
    if (auto email = map_message(text, style)) emails.push_back(std::move(*email));
  }
  return emails;
}

AppResult<std::vector<RawEmail>> read_mbox(const std::string& path) {
  auto content = read_mbox_text(path);
  if (!content) return fail(std::move(content).error());
  return map_mbox_messages(*content, AddressStyle::BareAddress);
}

}  // namespace pellucor::mail
