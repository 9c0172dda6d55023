// The check the mail fuzz targets share: a text that maps gives valid UTF-8 in every field.
#pragma once

#include <cstdlib>
#include <string_view>

#include "base/utf8.h"
#include "mail/mime_message.h"

namespace pellucor::fuzz {

inline void check_mapping(std::string_view text, mail::AddressStyle style) {
  const auto email = mail::map_message(text, style);
  if (!email) return;
  bool valid = is_valid_utf8(email->from) && is_valid_utf8(email->subject) && is_valid_utf8(email->date) &&
               is_valid_utf8(email->body) && is_valid_utf8(email->message_id);
  for (const auto& list : {email->to, email->cc}) {
    for (const auto& address : list) valid = valid && is_valid_utf8(address);
  }
  if (!valid) std::abort();
}

}  // namespace pellucor::fuzz
