// The timelines an account keeps in its preferences (the user, list, search, custom,
// instance and remote-user lists): opening them when the session starts
// (mastodon::restore_saved_timelines), removing the entry of one that is closed or
// gone for good, and closing a timeline.
#pragma once

#include <memory>
#include <string>

namespace vantry {

class mastodon;
class timeline;

// The label a user timeline's filter gives its name ("Posts Only", "Media",
// "Threads", "Videos", "No Boosts"); null for any other value.
const char* user_filter_label(const std::string& filter);

// Which stored entries a removal takes: the first that names the timeline (a
// timeline closed by the user; a second entry opened a second timeline), or every
// one (the timeline's subject is gone).
enum class SavedEntries { first, all };

// Removes the stored definition that would open this timeline at the next start.
void remove_saved_timeline_definition(mastodon& account, const timeline& tl,
                                      SavedEntries which = SavedEntries::first);

// Closes a timeline: its definition, its own stream, its cached items (a failure
// there is written to the standard output), and its place in the session.
void close_timeline(mastodon& account, const std::shared_ptr<timeline>& tl);

}  // namespace vantry
