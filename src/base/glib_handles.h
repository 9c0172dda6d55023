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

#include "base/c_handle.h"

namespace pellucor {

template <typename T>
using GObjectPtr = CHandle<T, g_object_unref>;

template <typename T>
GObjectPtr<T> adopt_ref(T* borrowed) {
  return GObjectPtr<T>(borrowed ? static_cast<T*>(g_object_ref(borrowed)) : nullptr);
}

template <typename T>
GObjectPtr<T> adopt_sink(T* floating) {
  return GObjectPtr<T>(floating ? static_cast<T*>(g_object_ref_sink(floating)) : nullptr);
}

using GErrorPtr = CHandle<GError, g_error_free>;
using SecretPasswordPtr = CHandle<gchar, secret_password_free>;
using GCharPtr = CHandle<gchar, g_free>;
using GBytesPtr = CHandle<GBytes, g_bytes_unref>;
using GUriPtr = CHandle<GUri, g_uri_unref>;

}  // namespace pellucor
