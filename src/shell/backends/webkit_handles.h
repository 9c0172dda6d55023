// Owners for the WebKitGTK boxed types the backend keeps (base/glib_handles.h has the GLib ones
// and GObjectPtr for every GObject): each holds one reference and drops it with the type's own
// unref. Main thread only, like every WebKit object.
#pragma once

#include <webkit2/webkit2.h>

#include "base/c_handle.h"

namespace pellucor::shell {

using WebKitUserScriptPtr = CHandle<WebKitUserScript, webkit_user_script_unref>;
using WebKitScriptMessageReplyPtr = CHandle<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using WebKitApplicationInfoPtr = CHandle<WebKitApplicationInfo, webkit_application_info_unref>;

}  // namespace pellucor::shell
