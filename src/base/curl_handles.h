// Owning handles for libcurl: CurlEasyPtr holds one easy handle (curl_easy_cleanup), CurlSlistPtr
// one header list (curl_slist_free_all), CurlUrlPtr one URL handle (curl_url_cleanup). They move but never copy; a null handle is allowed and
// frees nothing. curl_global_init stays with the caller.
#pragma once

#include <curl/curl.h>

#include <memory>

namespace pellucor {

struct CurlEasyCleanup {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlEasyPtr = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using CurlSlistPtr = std::unique_ptr<curl_slist, CurlSlistFree>;

struct CurlUrlCleanup {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using CurlUrlPtr = std::unique_ptr<CURLU, CurlUrlCleanup>;

}  // namespace pellucor
