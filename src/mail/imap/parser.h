// Incremental parser of IMAP4rev1 server responses (RFC 3501), free of I/O: the client feeds
// it whatever bytes arrived and takes out whole responses. It understands what the mail fetch
// needs (tagged and untagged status responses, continuation requests, SEARCH, LIST, FETCH with
// RFC822 as literal, quoted string or NIL) and reports every other untagged response as
// `OtherResponse`, skipping its data. Memory is bounded: a response line (without its
// literals) may hold at most `max_line_bytes`; a literal's announced size is checked before
// anything is allocated, and a literal above `max_literal_bytes` is read past and dropped
// (its value becomes `is_dropped`). Not thread-safe; one parser per connection.
// Errors (texts): "response line exceeds N bytes", "malformed response: ..." (see .cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/error.h"

namespace pellucor::mail::imap {

enum class Status { Ok, No, Bad, Bye, Preauth };

std::string_view status_name(Status status);

// A tagged reply (`tag` non-empty) or an untagged status response. `text` is everything after
// the status word, response code included, exactly as sent.
struct StatusResponse {
  std::string tag;
  Status status = Status::Ok;
  std::string text;
  bool operator==(const StatusResponse&) const = default;
};

// "+ text": the server waits for more of the command; for AUTHENTICATE the text is base64.
struct ContinuationRequest {
  std::string text;
  bool operator==(const ContinuationRequest&) const = default;
};

struct SearchResponse {
  std::vector<std::uint32_t> numbers;  // as sent: not sorted, may repeat
  bool operator==(const SearchResponse&) const = default;
};

struct ListResponse {
  std::vector<std::string> attributes;  // such as "\HasNoChildren", "\Sent"
  std::string name;                     // as on the wire after unquoting (modified UTF-7)
  bool is_name_dropped = false;         // the name was a literal above the size limit
  bool operator==(const ListResponse&) const = default;
};

// "* n FETCH (...)": only the RFC822 item is kept.
struct FetchResponse {
  std::uint32_t sequence = 0;
  std::optional<std::string> rfc822;  // absent: no RFC822 item, NIL, or a dropped literal
  bool is_rfc822_dropped = false;     // RFC822 was a literal above the size limit
  bool operator==(const FetchResponse&) const = default;
};

// Any other untagged response (EXISTS, EXPUNGE, FLAGS, CAPABILITY, ...).
struct OtherResponse {
  bool operator==(const OtherResponse&) const = default;
};

using Response =
    std::variant<StatusResponse, ContinuationRequest, SearchResponse, ListResponse, FetchResponse, OtherResponse>;

struct ParserLimits {
  std::size_t max_line_bytes = 16u << 20;
  std::size_t max_literal_bytes = 128u << 20;
};

class ResponseParser {
 public:
  explicit ResponseParser(ParserLimits limits = {});
  ResponseParser(const ResponseParser&) = delete;
  ResponseParser& operator=(const ResponseParser&) = delete;
  ResponseParser(ResponseParser&&) = default;
  ResponseParser& operator=(ResponseParser&&) = default;

  // Consumes bytes from the front of `input` until one response is complete and returns it;
  // returns nullopt once `input` is used up and the response is still incomplete. After an
  // error the parser is unusable (the stream has lost its framing).
  [[nodiscard]] Result<std::optional<Response>> next(std::string_view& input);

 private:
  [[nodiscard]] Result<bool> take_line_bytes(std::string_view& input);
  [[nodiscard]] Result<std::optional<Response>> finish_line();
  void reset_frame();

  ParserLimits limits_;
  std::string text_;                                  // the response's lines, CRLFs removed
  std::size_t segment_start_ = 0;                     // where the current line starts in text_
  std::vector<std::optional<std::string>> literals_;  // in order; nullopt when dropped
  std::vector<std::size_t> literal_positions_;        // offset in text_ right after each "{n}"
  std::size_t literal_bytes_ = 0;                     // kept literal bytes of this response
  bool is_literal_frame_ = false;                     // the response may carry literals
  std::size_t literal_remaining_ = 0;
  bool is_in_literal_ = false;
  bool is_literal_dropped_ = false;
  bool is_failed_ = false;
};

// Encodes a command argument as an IMAP quoted string: backslash and double quote escaped.
// nullopt when the value holds a byte a quoted string cannot carry (NUL, CR, LF or 8-bit).
std::optional<std::string> to_quoted(std::string_view value);

}  // namespace pellucor::mail::imap
