/*
 * Turns the timeline entries stored in an account's preferences back into open timelines, and
 * takes entries out again when a timeline closes or its subject is gone. One table, saved_lists,
 * drives both directions: each row pairs a function that opens an entry with one that recognises
 * the entry behind a timeline. The two must agree, because the data handed over on opening is what
 * the removal later compares with the stored entry. Restoring edits a copy of each list and writes
 * it back only when an entry was dropped. Closing removes the definition first, then stops the
 * stream, clears the cache and detaches the timeline.
 */
#include "session/saved_timelines.h"

#include <algorithm>
#include <cctype>
#include <functional>
#include <iostream>
#include <optional>
#include <string>

#include "config.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "timeline.h"

namespace vantry {

namespace {

// Gives numbers and other values as their JSON text, so an id stored as 42 compares equal to one
// stored as "42". Null becomes the empty string.
std::string text_of(const ojson& v) {
    if (v.is_string()) return v.get<std::string>();
    if (v.is_null()) return {};
    return v.dump();
}

std::string member_text(const ojson& map, const char* key) {
    // The contains test has to come first: on a const object, operator[] must not be used with a
    // key that is absent.
    if (!map.is_object() || !map.contains(key)) return {};
    return text_of(map[key]);
}

// A member as text; nothing when absent or null (so "absent" and "" differ).
std::optional<std::string> member(const ojson& map, const char* key) {
    if (!map.is_object() || !map.contains(key) || map[key].is_null()) return std::nullopt;
    return text_of(map[key]);
}

}  // namespace

const char* user_filter_label(const std::string& filter) {
    if (filter == "posts_no_replies") return "Posts Only";
    if (filter == "posts_with_media") return "Media";
    if (filter == "posts_and_author_threads") return "Threads";
    if (filter == "posts_with_video") return "Videos";
    if (filter == "posts_no_boosts") return "No Boosts";
    return nullptr;
}

namespace {

// Knows fewer filters than user_filter_label: a remote entry with "posts_with_video" gets null
// here and keeps its plain name without a suffix.
const char* remote_filter_label(const std::string& filter) {
    if (filter == "posts_no_replies") return "Posts Only";
    if (filter == "posts_with_media") return "Media";
    if (filter == "posts_no_boosts") return "No Boosts";
    return nullptr;
}

// Only an answer about the subject itself (gone, never there) is final; no answer,
// a time-out, rate limiting and server trouble keep the saved entry.
bool is_final_answer(const std::exception& e) {
    // Any exception other than HttpError gives a null cast and so counts as not final. A 404 is
    // final unless the error is marked as timed out; a 503 never is.
    const auto* http = dynamic_cast<const HttpError*>(&e);
    return http && !http->timed_out && (http->status == 404 || http->status == 410);
}

// What one stored entry opens.
struct SavedTimeline {
    std::string name;
    std::string type;
    // What the row's names function later compares with the entry: a bare string, an id or an
    // object, depending on the list.
    ojson data;
};

// One stored list: how its entries open, and which entry names a timeline.
struct SavedList {
    // The preference key, which is also matched against the timeline kind's saved_key to find the
    // row when a timeline closes.
    const char* key;
    // On Bluesky the list is skipped as a whole, and its stored entries stay untouched.
    bool mastodon_only;
    // An entry of another shape is dropped from the list.
    bool objects_only;
    // Its entries may be bare names (a handle, a query), each opening a timeline.
    bool bare_names;
    // The timeline an entry opens; nothing keeps the entry unopened.
    std::function<std::optional<SavedTimeline>(const ojson& entry, bool bluesky)> open;
    // Whether the entry is the one that opens this timeline.
    std::function<bool(const ojson& entry, const timeline& tl)> names;
};

// The kinds the custom list opens on each network.
bool custom_kind_offered(const std::string& type, bool bluesky) {
    static const std::vector<std::string> on_mastodon = {"local", "federated", "favourites",
                                                         "bookmarks"};
    static const std::vector<std::string> on_bluesky = {"feed", "favourites", "bookmarks"};
    const auto& kinds = bluesky ? on_bluesky : on_mastodon;
    return std::find(kinds.begin(), kinds.end(), type) != kinds.end();
}

// Accepts a bare handle or an object with a username and an optional filter. "sam" opens "sam's
// Timeline"; the same username with "posts_with_media" opens "sam's Media". An unknown filter
// falls back to the plain name.
std::optional<SavedTimeline> open_user(const ojson& e, bool) {
    if (!e.is_object()) {
        const std::string user = text_of(e);
        return SavedTimeline{user + "'s Timeline", "user", user};
    }
    const std::string user = member_text(e, "username");
    std::string name = user + "'s Timeline";
    if (const char* label = user_filter_label(member_text(e, "filter")))
        name = user + "'s " + label;
    // The whole object travels as data, so the filter is still there when same_user_entry looks
    // for the entry.
    return SavedTimeline{name, "user", e};
}

std::optional<SavedTimeline> open_custom(const ojson& e, bool bluesky) {
    const std::string type = member_text(e, "type");
    // An entry that is not an object has an empty type and leaves here too, so the code below can
    // rely on an object and a non-empty type.
    if (!custom_kind_offered(type, bluesky)) return std::nullopt;
    std::string name = member_text(e, "name");
    // Only an absent or null name gets a default; a stored empty string is kept as it is.
    if (!e.is_object() || !e.contains("name") || e["name"].is_null()) {
        if (bluesky) {
            name = "Feed";
        } else {
            name = type;
            // The cast to unsigned char is needed because toupper is undefined for negative char
            // values. "local" becomes "Local".
            name[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
        }
    }
    // Kinds stored without an id carry null, which the row's names function treats as equal to an
    // absent id.
    return SavedTimeline{name, type, e.contains("id") ? e["id"] : ojson(nullptr)};
}

// Needs both url and username; without them the entry stays stored but opens nothing. A stored
// name wins over the one built from user, domain and filter.
std::optional<SavedTimeline> open_remote_user(const ojson& e, bool) {
    const std::string url = member_text(e, "url");
    const std::string user = member_text(e, "username");
    if (url.empty() || user.empty()) return std::nullopt;
    std::string name;
    if (e.contains("name") && !e["name"].is_null()) {
        name = text_of(e["name"]);
    } else {
        std::string domain = url.rfind("https://", 0) == 0 ? url.substr(8) : url;
        name = "@" + user + "@" + domain;
        if (const char* label = remote_filter_label(member_text(e, "filter")))
            name += std::string("'s ") + label;
    }
    // Rebuilt from the fields that identify the timeline, so a stored display name plays no part
    // in matching later.
    ojson data = {{"url", url}, {"username", user}};
    if (e.contains("filter") && !e["filter"].is_null()) data["filter"] = e["filter"];
    return SavedTimeline{name, "remote_user", data};
}

// Shapes must agree: a timeline opened from an object matches only objects, one opened from a bare
// handle only strings. Two absent filters are equal, but an absent filter differs from an empty
// one, so the same user's filtered and unfiltered timelines stay apart.
bool same_user_entry(const ojson& e, const timeline& tl) {
    if (tl.data.is_object())
        return e.is_object() && member(e, "username") == member(tl.data, "username") &&
               member(e, "filter") == member(tl.data, "filter");
    return e.is_string() && text_of(e) == text_of(tl.data);
}

// In the order the session opens them.
const std::vector<SavedList>& saved_lists() {
    // Built on the first call and never changed afterwards, which keeps the pointers returned by
    // saved_list_of valid. The three flags in each row are mastodon_only, objects_only and
    // bare_names, in that order.
    static const std::vector<SavedList> lists = {
        {"user_timelines", false, false, true, open_user, same_user_entry},
        {"list_timelines", true, true, false,
         [](const ojson& e, bool) -> std::optional<SavedTimeline> {
             std::string list_name = e.contains("name") ? text_of(e["name"]) : std::string("List");
             return SavedTimeline{list_name + " List", "list",
                                  e.contains("id") ? e["id"] : ojson(nullptr)};
         },
         [](const ojson& e, const timeline& tl) { return member(e, "id") == text_of(tl.data); }},
        {"search_timelines", false, false, true,
         [](const ojson& e, bool) -> std::optional<SavedTimeline> {
             const std::string q = text_of(e);
             return SavedTimeline{q + " Search", "search", q};
         },
         [](const ojson& e, const timeline& tl) {
             return e.is_string() && text_of(e) == text_of(tl.data);
         }},
        {"custom_timelines", false, false, false, open_custom,
         [](const ojson& e, const timeline& tl) {
             // The type must match as well: favourites and bookmarks without an id both compare as
             // the empty string, and only the type tells them apart.
             return member(e, "type") == tl.type &&
                    member(e, "id").value_or("") == text_of(tl.data);
         }},
        {"instance_timelines", true, false, false,
         [](const ojson& e, bool) -> std::optional<SavedTimeline> {
             const std::string url = member_text(e, "url");
             if (url.empty()) return std::nullopt;
             std::string name =
                 e.contains("name") && !e["name"].is_null() ? text_of(e["name"]) : url + " Local";
             return SavedTimeline{name, "instance", url};
         },
         [](const ojson& e, const timeline& tl) { return member(e, "url") == text_of(tl.data); }},
        {"remote_user_timelines", true, false, false, open_remote_user,
         [](const ojson& e, const timeline& tl) {
             return member(e, "url") == member(tl.data, "url") &&
                    member(e, "username") == member(tl.data, "username") &&
                    member(e, "filter") == member(tl.data, "filter");
         }},
    };
    return lists;
}

// Null means the timeline's kind has no stored list, so there is nothing to remove. Keys are
// compared by their characters, not by pointer.
const SavedList* saved_list_of(const timeline& tl) {
    if (!tl.kind.saved_key) return nullptr;
    for (const auto& list : saved_lists())
        if (std::string_view(list.key) == tl.kind.saved_key) return &list;
    return nullptr;
}

}  // namespace

void mastodon::restore_saved_timelines() {
    const bool bluesky = platform_type() == "bluesky";
    for (const auto& list : saved_lists()) {
        if (bluesky && list.mastodon_only) continue;
        // Walks a copy; an entry that cannot be made for good is dropped from the stored list.
        ojson stored = prefs->get(list.key, ojson::array());
        // A value that is not an array is left in the preferences as found.
        if (!stored.is_array()) continue;
        ojson kept = stored;
        bool changed = false;
        // Erases one equal entry per call. With the same name stored twice and both failing for
        // good, two calls remove both.
        auto drop = [&](const ojson& entry) {
            auto it = std::find(kept.begin(), kept.end(), entry);
            if (it == kept.end()) return;
            kept.erase(it);
            changed = true;
        };
        for (const auto& entry : stored) {
            if (list.objects_only && !entry.is_object()) {
                drop(entry);
                continue;
            }
            try {
                // An entry that opens nothing, such as a kind this network does not offer, is not
                // dropped and remains stored.
                if (auto saved = list.open(entry, bluesky))
                    add(*this, saved->name, saved->type, saved->data, nullptr, true);
            } catch (const std::exception& e) {
                std::cout << "Could not open a saved timeline of " << list.key << ": " << e.what()
                          << std::endl;
                // The loop goes on after a failure, so one bad entry does not keep the others
                // closed.
                if (is_final_answer(e)) drop(entry);
            }
        }
        if (changed) prefs->set(list.key, kept);
    }
}

void remove_saved_timeline_definition(mastodon& account, const timeline& tl, SavedEntries which) {
    auto prefs = account.prefs;
    const SavedList* list = saved_list_of(tl);
    if (!prefs || !list) return;
    ojson stored = prefs->get(list->key, ojson::array());
    if (!stored.is_array()) return;
    // A bare name may stand twice, each opening its own timeline: closing one takes one.
    const bool first_only = which == SavedEntries::first && list->bare_names && tl.data.is_string();
    ojson kept = ojson::array();
    bool removed = false;
    for (const auto& e : stored) {
        // Once one entry is gone, first_only makes this test false for the rest, which are kept in
        // their order.
        if ((!first_only || !removed) && list->names(e, tl))
            removed = true;
        else
            kept.push_back(e);
    }
    if (removed) prefs->set(list->key, kept);
}

// The definition goes first, so a later failure cannot bring the timeline back at the next start.
// A cache error is caught so that the timeline still leaves the account.
void close_timeline(mastodon& account, const std::shared_ptr<timeline>& tl) {
    if (!tl) return;
    remove_saved_timeline_definition(account, *tl);
    tl->stop_stream();
    try {
        tl->clear_cache();
    } catch (const std::exception& e) {
        std::cout << "Error clearing cache for " << tl->name << ": " << e.what() << std::endl;
    }
    account.remove_timeline(tl);
}

}  // namespace vantry
