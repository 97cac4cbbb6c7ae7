// The client-side filter of a timeline: which kinds of post and which text it
// shows, the test of one item, and the filters an account keeps by timeline.
#pragma once

#include <optional>
#include <string>

#include "config.h"
#include "models/timeline_item.h"

namespace vantry {

class Application;
class mastodon;
class timeline;

// A flag that is false hides its kind of post; missing entries read as true.
struct TimelineFilterSettings {
    bool original = true;       // neither a boost nor a reply
    bool replies = true;        // replies to someone other than the author
    bool replies_to_me = true;  // replies to the signed-in user
    bool threads = true;        // self-replies
    bool boosts = true;
    bool quotes = true;
    bool media = true;     // posts with attachments
    bool no_media = true;  // posts without
    bool my_posts = true;
    bool my_replies = true;
    std::string text;  // when not blank, shown items must contain it

    // From a stored map; missing or mistyped entries keep their defaults.
    static TimelineFilterSettings from_json(const ojson& map);
    // All eleven entries, in the order above.
    ojson to_json() const;
    bool operator==(const TimelineFilterSettings&) const = default;
};

// Whether the item passes the settings (no settings: it does). `account` supplies
// the signed-in user for the tests on "me"; `app` the markup stripper (get_app()
// when not given). Any thread.
bool should_show_status(const TimelineItem& item, const TimelineFilterSettings* settings,
                        Application* app = nullptr, const mastodon* account = nullptr);
bool should_show_status(const UniversalStatus& post, const TimelineFilterSettings* settings,
                        Application* app = nullptr, const mastodon* account = nullptr);

// The key a timeline's filter is stored under in the account's `saved_filters`.
std::string _get_timeline_filter_key(const timeline& tl);
std::optional<TimelineFilterSettings> get_saved_filter(const mastodon& account, const timeline& tl);
// Stores the timeline's current settings under its key (creating the map first).
void _save_filter_settings(mastodon& account, const timeline& tl);
void _clear_filter_settings(mastodon& account, const timeline& tl);

// The filter dialog's operations, kept here so they run without a window.
// Opening: gives the timeline its unfiltered list (a copy of the visible items, or
// the visible items it lacks appended).
void prepare_filter_lists(timeline& tl);
// Apply: sets, stores and applies the settings; the cursor stays on the focused
// item, or goes to the first when that one is now hidden.
void apply_timeline_filter(timeline& tl, const TimelineFilterSettings& settings);
// Clear Filter: shows every held item again and forgets the stored settings.
void clear_timeline_filter(timeline& tl);

}  // namespace vantry
