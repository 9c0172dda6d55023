/*
 * Parses the browser's callback request in memory and builds the HTTP reply sent back on the same
 * connection. parse_callback_request cuts the query out of the request line and passes each wanted
 * value through url_decode, which uses hex_value for escapes and then repairs the bytes into
 * UTF-8. callback_reply wraps one of the two fixed pages in a complete response.
 */
#include "mail/oauth/callback.h"

#include <algorithm>
#include <vector>

#include "base/unicode.h"
#include "base/utf8.h"

namespace pellucor::mail::oauth {
namespace {

constexpr std::string_view kSuccessPage =
    "<html><body><h1>Authentication Successful</h1><p>You can close this window and return to "
    "Pellucor.</p></body></html>";
constexpr std::string_view kFailurePage =
    "<html><body><h1>Authentication Failed</h1><p>You can close this window.</p></body></html>";

AppError empty_request() { return AppError::oauth("Empty callback request"); }
AppError invalid_request() { return AppError::oauth("Invalid callback request"); }
AppError no_query() { return AppError::oauth("No query params in callback"); }

// Value of one hexadecimal digit in either case, e.g. 'B' gives 11; -1 marks a non-digit so the
// caller copies the escape unchanged.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Example: "a%2Fb+c" gives "a/b c", while a trailing "%4" or a "%zz" is copied as is, because both
// following characters must be hex digits.
std::string url_decode(std::string_view raw) {
  std::string bytes;
  bytes.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '+') {
      bytes += ' ';
    } else if (c == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 && hex_value(raw[i + 2]) >= 0) {
      bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
      i += 2;
    } else {
      bytes += c;
    }
  }
  return to_valid_utf8_lossy(bytes);
}

Result<CallbackParams> parse_callback_request(std::string_view request) {
  if (request.empty()) return fail(empty_request());
  std::string_view line = request.substr(0, request.find('\n'));
  if (line.size() < request.size() && !line.empty() && line.back() == '\r') line.remove_suffix(1);

  const std::vector<std::string_view> words = unicode::split_whitespace(line);
  if (words.size() < 2) return fail(invalid_request());
  const std::string_view target = words[1];
  const std::size_t question = target.find('?');
  if (question == std::string_view::npos) return fail(no_query());
  std::string_view query = target.substr(question + 1);
  // Anything after a second "?" is dropped: "/?a=1?b=2" keeps only "a=1".
  query = query.substr(0, query.find('?'));

  CallbackParams params;
  std::size_t start = 0;
  // The <= makes an empty query run once with an empty piece; a key without "=" gets an empty
  // value, so a bare "code" sets code to an empty string.
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string_view piece = query.substr(start, end - start);
    const std::size_t equals = piece.find('=');
    const std::string_view key = piece.substr(0, equals);
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1);
    if (key == "code")
      params.code = url_decode(value);
    else if (key == "state")
      params.state = url_decode(value);
    else if (key == "error")
      params.error = url_decode(value);
    start = end + 1;
  }
  return params;
}

std::string callback_reply(CallbackPage page) {
  const std::string_view body = page == CallbackPage::Success ? kSuccessPage : kFailurePage;
  std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: ";
  // Content-Length counts the bytes of whichever page was chosen.
  reply += std::to_string(body.size());
  reply += "\r\nConnection: close\r\n\r\n";
  reply += body;
  return reply;
}

}  // namespace pellucor::mail::oauth
