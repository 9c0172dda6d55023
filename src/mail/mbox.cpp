#include "mail/mbox.h"

#include "core/files.h"
#include "base/text_lines.h"

namespace pellucor::mail {
namespace {

// Cuts message texts out of an mbox's lines one message at a time, so only the message being
// read is held besides the file: each line is followed by one LF, a "From " line at the start or
// after a blank line ends the message before it and is dropped, blank messages are left out.
template <typename OnMessage>
class MessageCutter {
 public:
  explicit MessageCutter(OnMessage on_message) : on_message_(std::move(on_message)) {}

  void line(std::string_view line) {
    if (after_blank_ && line.starts_with("From ")) {
      flush();
    } else {
      // Room for the LF as well, so a long line is not copied again to add it.
      text_.reserve(text_.size() + line.size() + 1);
      text_.append(line);
      text_ += '\n';
    }
    after_blank_ = is_blank(line);
  }

  void finish() { flush(); }

 private:
  void flush() {
    if (!is_blank(text_)) on_message_(text_);
    text_.clear();
  }

  OnMessage on_message_;
  std::string text_;
  bool after_blank_ = true;  // the first line counts as following a blank one
};

template <typename OnMessage>
void cut_messages(std::string_view content, OnMessage on_message) {
  MessageCutter cutter(std::move(on_message));
  for_each_line(content, [&cutter](std::string_view line) { cutter.line(line); });
  cutter.finish();
}

// Maps each message text into `emails`; texts the parser rejects are skipped.
auto map_into(std::vector<RawEmail>& emails, AddressStyle style) {
  return [&emails, style](const std::string& text) {
    if (auto email = map_message(text, style)) emails.push_back(std::move(*email));
  };
}

}  // namespace

std::vector<std::string> split_mbox(std::string_view content) {
  std::vector<std::string> messages;
  cut_messages(content, [&messages](const std::string& text) { messages.push_back(text); });
  return messages;
}

AppResult<std::string> read_mbox_text(const std::string& path) {
  auto content = read_text_file(path, kMaxMboxBytes);
  if (!content) return fail(AppError::from_io(std::move(content).error()));
  return std::move(*content);
}

std::vector<RawEmail> map_mbox_messages(std::string_view content, AddressStyle style) {
  std::vector<RawEmail> emails;
  cut_messages(content, map_into(emails, style));
  return emails;
}

AppResult<std::vector<RawEmail>> read_mbox(const std::string& path) {
  // The file is read a piece at a time: besides the records only the message being mapped is
  // held. A fault found late (a line that is not UTF-8) still fails the whole import.
  std::vector<RawEmail> emails;
  MessageCutter cutter(map_into(emails, AddressStyle::BareAddress));
  auto read = read_text_file_lines(path, kMaxMboxBytes, [&cutter](std::string_view line) { cutter.line(line); });
  if (!read) return fail(AppError::from_io(std::move(read).error()));
  cutter.finish();
  return emails;
}

}  // namespace pellucor::mail
