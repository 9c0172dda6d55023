#include "mail/mime_message.h"

#include <gmime/gmime.h>

#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/glib_handles.h"
#include "base/utf8.h"
#include "base/uuid.h"
#include "mail/encoded_words.h"
#include "mail/html_text.h"

namespace pellucor::mail {
namespace {

// Every GObject type whose objects a mapping makes or checks. GObject builds a type's class when
// the first object of the type is made, on whichever thread makes it, under locks inside GLib;
// the type checks here (GMIME_IS_PART and the like) then read that class without a lock of ours.
// Building each class once, before any mapping, keeps two mappings from building one at once and
// orders every later read after it through the once flag.
constexpr GType (*kMappedTypes[])() = {
    // What the parser makes for a message and its parts (the object types g_mime_init registers
    // for MIME types), and the streams, filters and wrappers that decode a part.
    g_mime_parser_get_type, g_mime_message_get_type, g_mime_part_get_type, g_mime_text_part_get_type,
    g_mime_multipart_get_type, g_mime_multipart_encrypted_get_type, g_mime_multipart_signed_get_type,
    g_mime_message_part_get_type, g_mime_message_partial_get_type, g_mime_application_pkcs7_mime_get_type,
    g_mime_stream_mem_get_type, g_mime_stream_filter_get_type, g_mime_filter_basic_get_type,
    g_mime_filter_charset_get_type, g_mime_data_wrapper_get_type,
    // Headers, their parameters and the address lists read from them.
    g_mime_header_list_get_type, g_mime_header_get_type, g_mime_content_type_get_type,
    g_mime_content_disposition_get_type, g_mime_param_list_get_type, g_mime_param_get_type,
    internet_address_list_get_type, internet_address_mailbox_get_type, internet_address_group_get_type};

void ensure_gmime() {
  static std::once_flag once;
  std::call_once(once, [] {
    g_mime_init();
    // The references are kept for the life of the process, as the classes would be anyway.
    for (GType (*type)() : kMappedTypes) g_type_class_ref(type());
  });
}

std::string utf8_text(const char* text) {
  if (text == nullptr) return {};
  std::string_view view(text);
  return is_valid_utf8(view) ? std::string(view) : to_valid_utf8_lossy(view);
}

bool is_present(const char* text) { return text != nullptr && *text != '\0'; }

// ---- addresses -------------------------------------------------------------------------

std::string address_text(const char* name, const char* addr, AddressStyle style) {
  const bool has_name = is_present(name);
  const bool has_addr = is_present(addr);
  switch (style) {
    case AddressStyle::BareAddress: return has_addr ? utf8_text(addr) : std::string();
    case AddressStyle::EvaluateReport:
      if (has_name) return utf8_text(name) + " <" + utf8_text(addr) + ">";
      return utf8_text(addr);
    case AddressStyle::NameAndAddress: break;
  }
  if (has_name && has_addr) return utf8_text(name) + " <" + utf8_text(addr) + ">";
  return has_name ? utf8_text(name) : utf8_text(addr);
}

// Every mailbox of `list` in header order, group members in place of their group. The bare
// style leaves out mailboxes without an address unless `keep_empty` (for `from`, whose first
// mailbox decides even when it has no address).
void collect_addresses(InternetAddressList* list, AddressStyle style, bool keep_empty, std::vector<std::string>& out,
                       int depth = 0) {
  if (list == nullptr || depth > 8) return;
  const int count = internet_address_list_length(list);
  for (int i = 0; i < count; ++i) {
    InternetAddress* address = internet_address_list_get_address(list, i);
    if (INTERNET_ADDRESS_IS_GROUP(address)) {
      collect_addresses(internet_address_group_get_members(INTERNET_ADDRESS_GROUP(address)), style, keep_empty, out,
                        depth + 1);
      continue;
    }
    if (!INTERNET_ADDRESS_IS_MAILBOX(address)) continue;
    const char* addr = internet_address_mailbox_get_addr(INTERNET_ADDRESS_MAILBOX(address));
    if (style == AddressStyle::BareAddress && !keep_empty && !is_present(addr)) continue;
    out.push_back(address_text(internet_address_get_name(address), addr, style));
  }
}

std::vector<std::string> address_list(InternetAddressList* list, AddressStyle style) {
  std::vector<std::string> out;
  collect_addresses(list, style, false, out);
  return out;
}

std::string first_address(InternetAddressList* list, AddressStyle style) {
  std::vector<std::string> all;
  collect_addresses(list, style, true, all);
  return all.empty() ? std::string() : std::move(all.front());
}

// ---- raw headers ------------------------------------------------------------------------

// The raw (undecoded, folded) values of every header named `name`, in header order.
std::vector<const char*> raw_headers(GMimeMessage* message, const char* name) {
  std::vector<const char*> values;
  GMimeHeaderList* headers = g_mime_object_get_header_list(GMIME_OBJECT(message));
  const int count = headers ? g_mime_header_list_get_count(headers) : 0;
  for (int i = 0; i < count; ++i) {
    GMimeHeader* header = g_mime_header_list_get_header_at(headers, i);
    const char* header_name = g_mime_header_get_name(header);
    const char* raw = g_mime_header_get_raw_value(header);
    if (header_name && raw && g_ascii_strcasecmp(header_name, name) == 0) values.push_back(raw);
  }
  return values;
}

// GMime's decoder loses the words after a padded base64 word of the same charset; these headers
// are decoded again from their raw text with such runs joined first (encoded_words.h).
std::string subject_text(GMimeMessage* message) {
  const std::vector<const char*> raw = raw_headers(message, "Subject");
  if (raw.empty() || !may_hold_encoded_words(raw.back())) { return utf8_text(g_mime_message_get_subject(message)); }
  GCharPtr unfolded(g_mime_utils_header_unfold(raw.back()));
  const std::string joined = join_encoded_words(unfolded.get());
  GCharPtr decoded(g_mime_utils_header_decode_text(nullptr, joined.c_str()));
  return utf8_text(decoded.get());
}

// The addresses of every `name` header, as GMime would list them for the message.
GObjectPtr<InternetAddressList> address_headers(GMimeMessage* message, const char* name, InternetAddressList* parsed) {
  const std::vector<const char*> raw = raw_headers(message, name);
  bool encoded = false;
  for (const char* value : raw) encoded = encoded || may_hold_encoded_words(value);
  if (!encoded) return adopt_ref(parsed);
  GObjectPtr<InternetAddressList> list(internet_address_list_new());
  for (const char* value : raw) {
    const std::string joined = join_encoded_words(value);
    GObjectPtr<InternetAddressList> one(internet_address_list_parse(nullptr, joined.c_str()));
    if (one) internet_address_list_append(list.get(), one.get());
  }
  return list;
}

// The last id of the last Message-ID header: a header may list several ("<a@x> <b@y>").
std::string message_id_text(GMimeMessage* message) {
  const std::vector<const char*> raw = raw_headers(message, "Message-ID");
  if (!raw.empty()) {
    const std::string_view value = raw.back();
    const std::size_t first = value.find('<');
    const std::size_t last = value.rfind('<');
    if (first != std::string_view::npos && last != first) {
      GCharPtr id(g_mime_utils_decode_message_id(raw.back() + last));
      if (id && *id) return utf8_text(id.get());
    }
  }
  return utf8_text(g_mime_message_get_message_id(message));
}

// ---- date ------------------------------------------------------------------------------

// The header's own local time; "Z" for a zero offset (also -0000), else the signed offset.
std::string rfc3339_date(GDateTime* date) {
  if (date == nullptr) return {};
  char text[40];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", g_date_time_get_year(date),
                g_date_time_get_month(date), g_date_time_get_day_of_month(date), g_date_time_get_hour(date),
                g_date_time_get_minute(date), g_date_time_get_second(date));
  std::string result(text);
  const long long offset_minutes = g_date_time_get_utc_offset(date) / G_TIME_SPAN_MINUTE;
  if (offset_minutes == 0) return result + "Z";
  const long long magnitude = offset_minutes < 0 ? -offset_minutes : offset_minutes;
  std::snprintf(text, sizeof text, "%c%02lld:%02lld", offset_minutes < 0 ? '-' : '+', magnitude / 60, magnitude % 60);
  return result + text;
}

// ---- body ------------------------------------------------------------------------------

bool has_type(GMimeObject* object, const char* type, const char* subtype) {
  GMimeContentType* content_type = g_mime_object_get_content_type(object);
  return content_type != nullptr && g_mime_content_type_is_type(content_type, type, subtype);
}

bool is_plain(GMimeObject* object) { return has_type(object, "text", "plain"); }
bool is_html(GMimeObject* object) { return has_type(object, "text", "html"); }
bool is_inline_media(GMimeObject* object) {
  return has_type(object, "image", "*") || has_type(object, "audio", "*") || has_type(object, "video", "*");
}

using PartList = std::vector<GMimeObject*>;

// Deeper nesting is treated like an attachment: no real mail comes near it, and it keeps the
// walk's stack bounded.
constexpr int kMaxDepth = 64;

// The textBody/htmlBody walk of RFC 8621 section 4.1.4. A null list has been switched off for
// the rest of an alternative branch, as in the RFC's pseudo-code.
void parse_structure(const PartList& parts, std::string_view multipart_type, bool in_alternative, PartList* html_body,
                     PartList* text_body, int depth) {
  const std::size_t text_length = text_body ? text_body->size() : 0;
  const std::size_t html_length = html_body ? html_body->size() : 0;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    GMimeObject* part = parts[i];
    if (GMIME_IS_MULTIPART(part)) {
      if (depth >= kMaxDepth) continue;
      GMimeMultipart* multipart = GMIME_MULTIPART(part);
      PartList sub_parts;
      const int count = g_mime_multipart_get_count(multipart);
      for (int k = 0; k < count; ++k) sub_parts.push_back(g_mime_multipart_get_part(multipart, k));
      const char* subtype = g_mime_content_type_get_media_subtype(g_mime_object_get_content_type(part));
      std::string sub_type = subtype ? subtype : "";
      for (char& c : sub_type) c = static_cast<char>(g_ascii_tolower(c));
      parse_structure(sub_parts, sub_type, in_alternative || sub_type == "alternative", html_body, text_body,
                      depth + 1);
      continue;
    }
    if (!GMIME_IS_PART(part)) continue;  // message/rfc822 and the like are attachments
    const char* disposition = g_mime_object_get_disposition(part);
    const bool attachment = disposition != nullptr && g_ascii_strcasecmp(disposition, "attachment") == 0;
    const bool media = is_inline_media(part);
    const bool has_name = is_present(g_mime_part_get_filename(GMIME_PART(part)));
    const bool is_inline = !attachment && (is_plain(part) || is_html(part) || media) &&
                           (i == 0 || (multipart_type != "related" && (media || !has_name)));
    if (!is_inline) continue;
    if (multipart_type == "alternative") {
      if (is_plain(part) && text_body) text_body->push_back(part);
      if (is_html(part) && html_body) html_body->push_back(part);
      continue;
    }
    if (in_alternative) {
      if (is_plain(part)) html_body = nullptr;
      if (is_html(part)) text_body = nullptr;
    }
    if (text_body) text_body->push_back(part);
    if (html_body) html_body->push_back(part);
  }
  if (multipart_type == "alternative" && text_body && html_body) {
    // Only HTML found: it stands in for the text. Only plain text found: the reverse.
    if (text_length == text_body->size() && html_length != html_body->size()) {
      text_body->insert(text_body->end(), html_body->begin() + static_cast<long>(html_length), html_body->end());
    }
    if (html_length == html_body->size() && text_length != text_body->size()) {
      html_body->insert(html_body->end(), text_body->begin() + static_cast<long>(text_length), text_body->end());
    }
  }
}

bool is_utf8_charset(const char* charset) {
  return g_ascii_strcasecmp(charset, "utf-8") == 0 || g_ascii_strcasecmp(charset, "utf8") == 0 ||
         g_ascii_strcasecmp(charset, "us-ascii") == 0;
}

// The part's content with its transfer encoding undone and its charset converted to UTF-8.
// Undeclared or broken charsets fall back to GMime's 8-bit guess, then to U+FFFD.
std::string decoded_text(GMimeObject* object) {
  GMimeDataWrapper* content = g_mime_part_get_content(GMIME_PART(object));
  if (content == nullptr) return {};
  GObjectPtr<GMimeStream> memory(g_mime_stream_mem_new());
  GObjectPtr<GMimeStream> filtered(g_mime_stream_filter_new(memory.get()));
  bool converted = false;
  const char* charset = g_mime_object_get_content_type_parameter(object, "charset");
  if (charset != nullptr && !is_utf8_charset(charset)) {
    if (GMimeFilter* filter = g_mime_filter_charset_new(charset, "utf-8")) {
      g_mime_stream_filter_add(GMIME_STREAM_FILTER(filtered.get()), filter);
      g_object_unref(filter);
      converted = true;
    }
  }
  if (g_mime_data_wrapper_write_to_stream(content, filtered.get()) < 0) return {};
  g_mime_stream_flush(filtered.get());
  GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(memory.get()));
  std::string text(reinterpret_cast<const char*>(bytes->data), bytes->len);
  if (is_valid_utf8(text)) return text;
  if (!converted) {
    char* guessed = g_mime_utils_decode_8bit(nullptr, text.data(), text.size());
    if (guessed != nullptr) {
      text = guessed;
      g_free(guessed);
      if (is_valid_utf8(text)) return text;
    }
  }
  return to_valid_utf8_lossy(text);
}

GMimeObject* first_text_part(const PartList& parts) {
  for (GMimeObject* part : parts) {
    if (is_plain(part) || is_html(part)) return part;
  }
  return nullptr;
}

std::string body_text(GMimeMessage* message) {
  GMimeObject* root = g_mime_message_get_mime_part(message);
  if (root == nullptr) return {};
  PartList html_body;
  PartList text_body;
  parse_structure({root}, "mixed", false, &html_body, &text_body, 0);
  std::string body;
  if (GMimeObject* part = first_text_part(text_body)) {
    body = decoded_text(part);
    if (is_html(part)) body = html_to_text(body);
  }
  if (body.empty()) {
    if (GMimeObject* part = first_text_part(html_body)) body = decoded_text(part);
  }
  return body;
}

// ---- parsing ---------------------------------------------------------------------------

// A GMime memory stream reading `text` in place. GMimeStreamMem only reads `data` and `len`
// of the array it is given and frees it only as owner, so a non-owned array on the caller's
// stack avoids copying the message. The array and `text` must outlive the stream and every
// object parsed from it (the parser keeps sub-streams of it for part contents).
GObjectPtr<GMimeStream> borrowed_stream(GByteArray& array) {
  GObjectPtr<GMimeStream> stream(g_mime_stream_mem_new_with_byte_array(&array));
  g_mime_stream_mem_set_owner(GMIME_STREAM_MEM(stream.get()), FALSE);
  return stream;
}

}  // namespace

std::optional<RawEmail> map_message(std::string_view rfc822, AddressStyle style) {
  if (rfc822.size() > std::numeric_limits<guint>::max()) return std::nullopt;
  ensure_gmime();
  GByteArray array{reinterpret_cast<guint8*>(const_cast<char*>(rfc822.data())), static_cast<guint>(rfc822.size())};
  GObjectPtr<GMimeStream> stream = borrowed_stream(array);
  GObjectPtr<GMimeParser> parser(g_mime_parser_new_with_stream(stream.get()));
  GObjectPtr<GMimeMessage> message(g_mime_parser_construct_message(parser.get(), nullptr));
  if (!message) return std::nullopt;

  RawEmail email;
  email.id = new_uuid_v4();
  email.from =
      first_address(address_headers(message.get(), "From", g_mime_message_get_from(message.get())).get(), style);
  email.to = address_list(address_headers(message.get(), "To", g_mime_message_get_to(message.get())).get(), style);
  email.cc = address_list(address_headers(message.get(), "Cc", g_mime_message_get_cc(message.get())).get(), style);
  email.subject = subject_text(message.get());
  email.date = rfc3339_date(g_mime_message_get_date(message.get()));
  email.body = body_text(message.get());
  email.message_id = message_id_text(message.get());
  return email;
}

}  // namespace pellucor::mail
