// Filling a hole below a chosen post (timeline::load_here, load_all_here): fetch
// the page older than the post under the cursor and put it directly below it (above
// it in reversed order), once or until the hole is closed. Runs on a load worker;
// the window is reached through the window port on the GUI thread.
#pragma once

#include <optional>
#include <string>

namespace vantry {

class timeline;

// The run's anchor and what it has inserted; empty outside a run.
struct LoadHereState {
    std::string _load_here_anchor_id;
    int _load_here_anchor_index = 0;
    int _load_here_items_inserted = 0;
    std::optional<int> _load_here_oldest_index;
};

// The state of a run on this timeline (a copy; for the tests and the window).
LoadHereState load_here_state(const timeline& tl);

// The pause between passes of load_all_here (half a second).
void set_load_here_pause_for_tests(int milliseconds);

}  // namespace vantry
