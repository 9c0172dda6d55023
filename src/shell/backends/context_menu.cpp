/*
 * Walks a WebKit context menu and removes the items whose stock action is back, forward, stop or
 * reload, collecting them in a first pass and removing them in a second.
 */
#include "shell/backends/context_menu.h"

#include <vector>

namespace pellucor::shell {

void drop_navigation_items(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuItem*> drop;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    auto* entry = static_cast<WebKitContextMenuItem*>(item->data);
    // Items whose stock action is not one of these four fall to default and stay in the menu.
    switch (webkit_context_menu_item_get_stock_action(entry)) {
      case WEBKIT_CONTEXT_MENU_ACTION_GO_BACK:
      case WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD:
      case WEBKIT_CONTEXT_MENU_ACTION_STOP:
      case WEBKIT_CONTEXT_MENU_ACTION_RELOAD: drop.push_back(entry); break;
      default: break;
    }
  }
  // Removed after the walk: removing unlinks the entry from the list being walked.
  for (WebKitContextMenuItem* entry : drop) webkit_context_menu_remove(menu, entry);
}

}  // namespace pellucor::shell
