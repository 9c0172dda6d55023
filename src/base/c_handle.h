// One owner type for a C library's handles: CHandle<T, Free> is a unique_ptr that gives its
// pointer back with `Free` (the library's own free or unref function). It moves, never copies,
// and never calls `Free` on null. The per-library headers (glib_handles.h, curl_handles.h,
// pcre2_handles.h) name their owners with it.
#pragma once

#include <memory>

namespace pellucor {

template <auto Free>
struct CallFree {
  template <typename T>
  void operator()(T* handle) const {
    Free(handle);
  }
};

template <typename T, auto Free>
using CHandle = std::unique_ptr<T, CallFree<Free>>;

}  // namespace pellucor
