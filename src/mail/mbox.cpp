#include "mail/mbox.h"

#include "core/files.h"
#include "base/text_lines.h"

namespace pellucor::mail {
namespace {

bool is_separator(const std::vector<std::string_view>& lines, std::size_t index) {
  const std::string_view line = lines[index];
  if (!line.starts_with("From ")) return false;
  return index == 0 || is_blank(lines[index - 1]);
}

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
  auto content = read_text_file(path, kMaxMboxBytes);
  if (!content) return fail(AppError::from_io(std::move(content).error()));
  return std::move(*content);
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
