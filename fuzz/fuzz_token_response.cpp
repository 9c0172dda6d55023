// Feeds arbitrary bytes to the token endpoint's reply handling as the body of a reply. Whatever
// the body, the outcome is a session or an OAuth error, never a crash or a hang; a session
// always carries the access token the body held.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mail/oauth/token.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace pellucor::mail::oauth;
  TokenHttpReply reply;
  reply.status = 200;
  reply.body.assign(reinterpret_cast<const char*>(data), size);
  const auto response = read_token_response(reply.body);
  const auto session = parse_token_response(reply);
  if (session) {
    if (!response || response->error || !response->access_token) std::abort();
    if (session->access_token != *response->access_token) std::abort();
  } else if (session.error().kind != pellucor::ErrorKind::OAuth) {
    std::abort();
  }
  return 0;
}
