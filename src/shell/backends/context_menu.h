// The web view's context menu: the page is one application, so the browser's navigation items
// (Back, Forward, Stop, Reload) would only leave its flow (Reload at a route path has no page to
// load). Every other item (copy, paste, spelling, input methods) stays as WebKit built it.
#pragma once

#include <webkit2/webkit2.h>

namespace pellucor::shell {

// Removes the navigation items from `menu`, in place.
void drop_navigation_items(WebKitContextMenu* menu);

}  // namespace pellucor::shell
