// Owning handles for GObject-based C libraries (GMime, GLib, libsecret): GObjectPtr<T> holds
// one reference and drops it with g_object_unref; it moves but never copies. Adopt a
// reference the caller owns (a *_new or "transfer full" result); use `adopt_ref` for borrowed
// objects that must outlive their owner, and `adopt_sink` for floating references.
// GErrorPtr owns a GError set by a call (g_error_free); SecretPasswordPtr owns a password that
// libsecret returned, and wipes it before freeing it (secret_password_free). GCharPtr owns a
// string or buffer to give back with g_free; GBytesPtr and GUriPtr hold one reference of a
// GBytes or GUri (g_bytes_unref, g_uri_unref).
#pragma once

#include <glib-object.h>
#include <libsecret/secret.h>

#include <memory>

namespace pellucor {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

template <typename T>
GObjectPtr<T> adopt_ref(T* borrowed) {
  return GObjectPtr<T>(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
}

template <typename T>
GObjectPtr<T> adopt_sink(T* floating) {
  return GObjectPtr<T>(floating ? static_cast<T*>(g_object_ref_sink(floating)) : nullptr);
}

struct GErrorFree {
  void operator()(GError* error) const { g_error_free(error); }
};
using GErrorPtr = std::unique_ptr<GError, GErrorFree>;

struct SecretPasswordFree {
  void operator()(gchar* password) const { secret_password_free(password); }
};
using SecretPasswordPtr = std::unique_ptr<gchar, SecretPasswordFree>;

struct GFree {
  void operator()(gpointer memory) const { g_free(memory); }
};
using GCharPtr = std::unique_ptr<gchar, GFree>;

struct GBytesUnref {
  void operator()(GBytes* bytes) const { g_bytes_unref(bytes); }
};
using GBytesPtr = std::unique_ptr<GBytes, GBytesUnref>;

struct GUriUnref {
  void operator()(GUri* uri) const { g_uri_unref(uri); }
};
using GUriPtr = std::unique_ptr<GUri, GUriUnref>;

}  // namespace pellucor
