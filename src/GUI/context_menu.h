// The item context menu of the main window: the relation its labels follow is
// learnt on a worker, then the menu pops up over the window and the chosen
// entry runs its window command. Its entries are main_window/context_menu's.
#pragma once

#include <functional>

#include "main_window/context_menu.h"

namespace vantry {

class MainGui;

// Opens the menu for the item under the cursor of the current timeline; nothing
// when no row of the item list is selected. The menu is dropped when, by the time
// the relation is known, the window has closed, the cursor has moved or another
// menu was asked for.
void show_item_context_menu(MainGui& window);

// The hashtags the menu offers to follow (the action layer's; the post's own
// `tags` until set).
void set_context_menu_hashtags(HashtagsOf hashtags_of);

}  // namespace vantry
