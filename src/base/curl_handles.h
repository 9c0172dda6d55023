// Owning handles for libcurl: CurlEasyPtr holds one easy handle (curl_easy_cleanup), CurlSlistPtr
// one header list (curl_slist_free_all), CurlUrlPtr one URL handle (curl_url_cleanup). They move but never copy; a null
// handle is allowed and frees nothing. Also the two things every transfer needs: curl_global_init once per process
// (call before the first easy handle; thread-safe), and the text of a failed transfer.
#pragma once

#include <curl/curl.h>

#include <mutex>
#include <string>

#include "base/c_handle.h"

namespace pellucor {

using CurlEasyPtr = CHandle<CURL, curl_easy_cleanup>;
using CurlSlistPtr = CHandle<curl_slist, curl_slist_free_all>;
using CurlUrlPtr = CHandle<CURLU, curl_url_cleanup>;

inline void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "timed out" for a time limit, else curl's detailed message (CURLOPT_ERRORBUFFER) when it wrote
// one, else the code's generic text.
inline std::string describe_curl(CURLcode code, const char* error_buffer) {
  if (code == CURLE_OPERATION_TIMEDOUT) return "timed out";
  if (error_buffer[0] != '\0') return error_buffer;
  return curl_easy_strerror(code);
}

}  // namespace pellucor
