// Owners for the WebKitGTK boxed types the backend keeps (base/glib_handles.h has the GLib ones
// and GObjectPtr for every GObject): each holds one reference and drops it with the type's own
// unref. Main thread only, like every WebKit object.
#pragma once

#include <webkit2/webkit2.h>

#include <memory>

namespace pellucor::shell {

struct WebKitUserScriptUnref {
  void operator()(WebKitUserScript* script) const { webkit_user_script_unref(script); }
};
using WebKitUserScriptPtr = std::unique_ptr<WebKitUserScript, WebKitUserScriptUnref>;

struct WebKitScriptMessageReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};
using WebKitScriptMessageReplyPtr = std::unique_ptr<WebKitScriptMessageReply, WebKitScriptMessageReplyUnref>;

struct WebKitApplicationInfoUnref {
  void operator()(WebKitApplicationInfo* info) const { webkit_application_info_unref(info); }
};
using WebKitApplicationInfoPtr = std::unique_ptr<WebKitApplicationInfo, WebKitApplicationInfoUnref>;

}  // namespace pellucor::shell
