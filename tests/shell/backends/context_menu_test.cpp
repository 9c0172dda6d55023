// The context menu keeps what edits text and loses what navigates. Built from WebKit's own
// stock items, as WebKit builds the real menu; no window is needed.
#include <gtest/gtest.h>

#include <vector>

#include "shell/backends/context_menu.h"

namespace pellucor::shell {
namespace {

// Walks the menu's items in their current order and records each one's stock action; a separator
// reports WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION, which is how the expected list below stands for
// it.
std::vector<WebKitContextMenuAction> actions_of(WebKitContextMenu* menu) {
  std::vector<WebKitContextMenuAction> out;
  for (GList* item = webkit_context_menu_get_items(menu); item; item = item->next) {
    out.push_back(webkit_context_menu_item_get_stock_action(static_cast<WebKitContextMenuItem*>(item->data)));
  }
  return out;
}

TEST(ContextMenu, DropsNavigationAndKeepsEverythingElseInOrder) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  // Navigation items (back, forward, stop, reload) are mixed among editing items, with reload and
  // back each appearing twice, so both repeats and items between kept ones must go.
  for (const auto action :
       {WEBKIT_CONTEXT_MENU_ACTION_GO_BACK, WEBKIT_CONTEXT_MENU_ACTION_GO_FORWARD, WEBKIT_CONTEXT_MENU_ACTION_STOP,
        WEBKIT_CONTEXT_MENU_ACTION_RELOAD, WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_RELOAD,
        WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE, WEBKIT_CONTEXT_MENU_ACTION_GO_BACK,
        WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}) {
    webkit_context_menu_append(menu, webkit_context_menu_item_new_from_stock_action(action));
  }
  // Position 5 falls after CUT and before the second RELOAD: the separator sits among items that
  // are dropped and must survive as the NO_ACTION entry between CUT and COPY.
  webkit_context_menu_insert(menu, webkit_context_menu_item_new_separator(), 5);

  drop_navigation_items(menu);
  EXPECT_EQ(actions_of(menu), (std::vector<WebKitContextMenuAction>{
                                  WEBKIT_CONTEXT_MENU_ACTION_CUT, WEBKIT_CONTEXT_MENU_ACTION_NO_ACTION,
                                  WEBKIT_CONTEXT_MENU_ACTION_COPY, WEBKIT_CONTEXT_MENU_ACTION_PASTE,
                                  WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL, WEBKIT_CONTEXT_MENU_ACTION_INSPECT_ELEMENT}));

  // A menu of navigation only ends empty; an empty one stays empty.
  WebKitContextMenu* navigation = webkit_context_menu_new();
  webkit_context_menu_append(navigation,
                             webkit_context_menu_item_new_from_stock_action(WEBKIT_CONTEXT_MENU_ACTION_RELOAD));
  drop_navigation_items(navigation);
  EXPECT_EQ(webkit_context_menu_get_n_items(navigation), 0u);
  // A second pass over the now empty menu covers an input with no items at all.
  drop_navigation_items(navigation);
  EXPECT_EQ(webkit_context_menu_get_n_items(navigation), 0u);

  // Both menus were made by webkit_context_menu_new and are released here.
  g_object_unref(navigation);
  g_object_unref(menu);
}

}  // namespace
}  // namespace pellucor::shell
