// Filling a hole below a chosen post: fetch the page older than the post under
// the cursor and put it directly below it (above it in reversed order), once or
// until the hole is closed. Runs on a load worker; the window is reached
// through the window port on the GUI thread.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "timeline_item.h"

namespace vantry {

class timeline;

// The run's anchor and what it has inserted; empty outside a run.
struct LoadHereState {
    std::string _load_here_anchor_id;
    int _load_here_anchor_index = 0;
    int _load_here_items_inserted = 0;
    std::optional<int> _load_here_oldest_index;
};

// (number of new items, whether a known item was reached).
std::pair<int, bool> load_here(timeline& tl, bool speech = true);
void load_all_here(timeline& tl);
// Puts one item at a position of the item lists; true when it is shown.
bool _add_status_at_position(timeline& tl, const TimelineItem& item, int position);
// The state of a run on this timeline (a copy; for the tests and the window).
LoadHereState load_here_state(const timeline& tl);

// The pause between passes of load_all_here (half a second).
void set_load_here_pause_for_tests(int milliseconds);

}  // namespace vantry
