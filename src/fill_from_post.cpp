/*
 * Fills a hole in a timeline by fetching older items and inserting them next to an anchor, the
 * item under the cursor when the run began. Each pass notes its position under the locks, fetches
 * without them, then finds the anchor again and inserts what is new. A RunState per timeline
 * carries the run from pass to pass, and the timeline's _loading flag admits one pass at a time.
 * load_here makes one pass and load_all_here repeats them; both end by moving the cursor to the
 * oldest item shown and dropping the state.
 */
#include "fill_from_post.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "application.h"
#include "mastodon_api.h"
#include "speak.h"
#include "timeline.h"
#include "window_port.h"

namespace vantry {

namespace {

// What a run keeps between passes. Positions are found again from ids at every
// pass, so items that another load puts above them never shift the run.
struct RunState {
    std::string anchor_id;
    // Counts only items that went into the visible list, because insertion positions are computed
    // from it.
    int items_inserted = 0;
    std::string oldest_id;          // the oldest item the run has shown
    std::string unfiltered_ref_id;  // the last new item placed in the unfiltered list
    // Reported positions, kept in step with the ids.
    int anchor_index = 0;
    std::optional<int> oldest_index;
};

// Guards the map of runs. Where both locks are needed, the timeline's _status_lock is taken first;
// the opposite order could deadlock.
std::mutex g_states_lock;
std::unordered_map<const timeline*, RunState>& states() {
    static std::unordered_map<const timeline*, RunState> map;
    return map;
}

std::atomic<int> g_pause_ms{500};

// Outcome of one pass. The flags let load_all_here tell a closed hole from a busy timeline, which
// it retries, and from a failed fetch, which ends the loop.
struct PassResult {
    int added = 0;
    // The hole is closed: the page reached an item already in the timeline, or came back empty.
    bool known = false;
    bool refused = false;  // another fetch of the timeline runs
    bool failed = false;
    std::string failure;
};

bool is_number(const std::string& s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// a <= b for ids made of digits only, of any length.
bool numeric_less_equal(std::string a, std::string b) {
    // With leading zeros gone, the longer number is the larger, and equal lengths compare as text.
    // So "99" <= "100" holds, which a plain string comparison would deny; no conversion means no
    // overflow.
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size();
    return a <= b;
}

int position_of(const std::deque<TimelineItem>& items, const std::string& id) {
    // An empty id means none recorded yet, as oldest_id is before the first item is shown.
    if (id.empty()) return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (item_id(items[i]) == id) return static_cast<int>(i);
    return -1;
}

bool reversed_order(const timeline& tl) {
    return tl.app && tl.app->prefs && tl.app->prefs->get_bool("reversed", false);
}

int fetch_page_count(const timeline& tl) {
    if (!tl.app || !tl.app->prefs) return 1;
    // A setting of zero or less still fetches one page.
    return static_cast<int>(std::max<long long>(1, tl.app->prefs->get_int("fetch_pages", 1)));
}

bool is_current(const timeline& tl) {
    if (!tl.app || !tl.account) return false;
    return tl.account->currentTimeline.load().get() == &tl &&
           tl.app->currentAccount.get() == tl.account;
}

void post_to_gui(const timeline& tl, std::function<void()> fn) {
    // Without an application or UI port the call is dropped.
    if (tl.app && tl.app->ui) tl.app->ui->call_after(std::move(fn));
}

// Under the lock: the item at a position of the unfiltered list, keeping the
// run's new items in display order next to the anchor.
void place_unfiltered(timeline& tl, RunState& run, const TimelineItem& item, bool rev) {
    if (!tl._unfiltered_statuses) return;
    auto& list = *tl._unfiltered_statuses;
    // The last item placed is the reference, so a run builds outwards from the anchor A: X then Y
    // give A X Y, or Y X A in reversed order. If that item has gone, the anchor serves, and
    // failing both, the end of the list (its start when reversed).
    int ref = position_of(list, run.unfiltered_ref_id);
    if (ref < 0) ref = position_of(list, run.anchor_id);
    std::size_t at =
        ref < 0 ? (rev ? 0 : list.size()) : static_cast<std::size_t>(rev ? ref : ref + 1);
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(std::min(at, list.size())), item);
    run.unfiltered_ref_id = item_id(item);
}

// An item refused by the server filter enters neither list; one refused only by the user's filter
// stays in the unfiltered list and false is returned. one_pass calls this while already holding
// _status_lock, so that mutex must be recursive.
bool add_at(timeline& tl, RunState* run, const TimelineItem& item, int position, bool rev) {
    std::lock_guard g(tl._status_lock);
    if (!tl._status_passes_server_filter(item)) return false;
    if (run)
        place_unfiltered(tl, *run, item, rev);
    else if (tl._unfiltered_statuses)
        tl._unfiltered_statuses->push_back(item);
    if (tl._filter_settings && !should_show_status(item, &*tl._filter_settings, tl.app, tl.account))
        return false;
    // Clamped to the list, so a negative or too large position inserts at the start or the end.
    const std::size_t at =
        std::min(static_cast<std::size_t>(std::max(0, position)), tl.statuses.size());
    tl.statuses.insert(tl.statuses.begin() + static_cast<std::ptrdiff_t>(at), item);
    tl.invalidate_display_cache();
    return true;
}

PassResult one_pass(timeline& tl, bool speech) {
    PassResult result;
    const bool rev = reversed_order(tl);
    std::string paging_id;
    std::optional<std::string> next_known_id;
    std::unordered_set<std::string> snapshot;
    PagingOptions opts;
    {
        std::lock_guard g(tl._status_lock);
        if (tl.statuses.empty() || tl.index < 0 ||
            tl.index >= static_cast<int>(tl.statuses.size())) {
            if (speech) speak("No current post");
            return result;
        }
        std::lock_guard s(g_states_lock);
        RunState& run = states()[&tl];
        int anchor = position_of(tl.statuses, run.anchor_id);
        // A new run starts when none is recorded or its anchor has left the list; old counts would
        // then refer to positions that no longer exist.
        if (run.anchor_id.empty() || anchor < 0) {
            run = RunState{};
            run.anchor_id = item_id(tl.statuses[static_cast<std::size_t>(tl.index)]);
            run.unfiltered_ref_id = run.anchor_id;
            anchor = tl.index;
        }
        // With reversed order the new items stand above the anchor: the insertion
        // point stays where the anchor was when the run began.
        const int point = rev ? anchor - run.items_inserted : anchor;
        run.anchor_index = point;
        // The last row before the next insertion in normal order: with the anchor at 5 and two
        // items inserted at 6 and 7, base is 7 and the next item goes to 8.
        const int base = point + run.items_inserted;
        paging_id = run.oldest_id.empty() ? run.anchor_id : run.oldest_id;
        snapshot = tl._status_ids;
        const int n = static_cast<int>(tl.statuses.size());
        // The item on the far side of the hole. Reaching its id or an older one means the hole is
        // closed, even if that very item is not in the page.
        if (!rev && base + 1 < n)
            next_known_id = item_id(tl.statuses[static_cast<std::size_t>(base + 1)]);
        if (rev && point - 1 >= 0 && point - 1 < n)
            next_known_id = item_id(tl.statuses[static_cast<std::size_t>(point - 1)]);
        // A copy, so setting max_id below leaves the timeline's own options unchanged.
        opts = tl.prev_kwargs;
    }
    opts.max_id = paging_id;

    // No lock is held during the fetch, so other threads can use the timeline meanwhile;
    // everything read above may be out of date afterwards.
    std::vector<TimelineItem> page;
    try {
        const int pages = fetch_page_count(tl);
        page = pages > 1 ? tl._fetch_multiple_pages(opts, pages) : tl.func(opts);
    } catch (const std::exception& e) {
        if (tl.app) tl.app->handle_error(e, tl.account->me_acct() + "'s " + tl.name);
        result.failed = true;
        result.failure = e.what();
        return result;
    }
    // Nothing older exists, so there is no hole left to fill.
    if (page.empty()) {
        result.known = true;
        return result;
    }

    // Ids can be ordered only when they are plain numbers; otherwise the snapshot alone decides
    // where the hole ends.
    const bool numeric = next_known_id && is_number(*next_known_id) && is_number(paging_id);
    std::vector<TimelineItem> fresh;
    auto cache = tl.account->user_cache();
    for (const auto& item : page) {
        if (item_is_null(item)) continue;
        const std::string id = item_id(item);
        // The paging item is normally in the snapshot, so without this skip a page that repeats it
        // would end the pass at once as known.
        if (id == paging_id) continue;
        if (snapshot.count(item_key(item)) || snapshot.count(id)) {
            result.known = true;
            break;
        }
        if (numeric && is_number(id) && numeric_less_equal(id, *next_known_id)) {
            result.known = true;
            break;
        }
        if (cache) {
            if (auto s = item_status(item))
                cache->add_users_from_status(*s);
            else if (auto nn = std::get_if<NotificationPtr>(&item); nn && *nn)
                cache->add_users_from_notification(**nn);
        }
        if (tl.try_add_status_id(item_key(item))) fresh.push_back(item);
    }
    if (fresh.empty()) {
        if (speech) speak(result.known ? "Gap filled, no new posts" : "No new posts");
        return result;
    }

    std::vector<TimelineItem> shown;
    {
        // Held until the state is written back, so that the list and the run change together;
        // move_to_oldest_and_clear needs the same lock and cannot erase the run in between.
        std::lock_guard g(tl._status_lock);
        RunState run;
        {
            std::lock_guard s(g_states_lock);
            run = states()[&tl];
        }
        // Found again: a refresh may have put items above the anchor meanwhile.
        int anchor = position_of(tl.statuses, run.anchor_id);
        if (anchor < 0) anchor = run.anchor_index;
        const int point = rev ? anchor - run.items_inserted : anchor;
        const int base = point + run.items_inserted;
        int k = 0;
        for (const auto& item : fresh) {
            // In reversed order the point stays put and each older item pushes the previous one
            // down, leaving the oldest on top. Otherwise k steps past the items already shown:
            // with base 7 they go to 8, 9 and so on.
            const int position = rev ? point : base + 1 + k;
            if (add_at(tl, &run, item, position, rev)) {
                shown.push_back(item);
                if (!rev) {
                    run.oldest_index = position;
                } else {
                    run.oldest_index = point;
                }
                // The next pass pages from this id.
                run.oldest_id = item_id(item);
                ++k;
            }
        }
        run.items_inserted += static_cast<int>(shown.size());
        run.anchor_index = point;
        std::lock_guard s(g_states_lock);
        states()[&tl] = run;
    }
    // Includes items hidden by the filters, unlike items_inserted, so the spoken count can exceed
    // the rows added.
    result.added = static_cast<int>(fresh.size());

    // The window is looked up when the call runs on the GUI thread, as it may be gone by then.
    if (is_current(tl))
        post_to_gui(tl, [] {
            if (auto w = window_port()) w->refreshList();
        });
    if (!tl.mute.load() && !tl.hide.load() && !shown.empty()) tl.play(shown);
    if (speech) {
        const std::string count = std::to_string(result.added);
        speak(result.known ? "Gap filled, " + count + " posts loaded" : count + " posts loaded");
    }
    return result;
}

// Ends the run. If it showed nothing, oldest_id is empty, no row is found, and the cursor stays
// where it was without any speech.
void move_to_oldest_and_clear(timeline& tl) {
    std::optional<int> row;
    {
        std::lock_guard g(tl._status_lock);
        std::lock_guard s(g_states_lock);
        auto it = states().find(&tl);
        if (it != states().end()) {
            RunState& run = it->second;
            int oldest = position_of(tl.statuses, run.oldest_id);
            if (oldest >= 0 && oldest < static_cast<int>(tl.statuses.size())) {
                tl.index = oldest;
                row = oldest;
            }
            states().erase(it);
        }
    }
    // Speech and the selection wait until both locks are released.
    if (!row) return;
    speak("Nothing more to load");
    tl.post_cursor_selection(false, true);
}

// Clears the flag on every way out, exceptions included; a flag left set would refuse all later
// passes.
struct BusyGuard {
    std::atomic<bool>& flag;
    ~BusyGuard() { flag = false; }
};

PassResult guarded_pass(timeline& tl, bool speech) {
    // hide is tested first, so a hidden timeline never sets the flag. exchange returns the old
    // value: true means another fetch owns the flag, and it must not be cleared here.
    if (tl.hide.load() || tl._loading.exchange(true)) {
        PassResult refused;
        refused.refused = true;
        return refused;
    }
    BusyGuard busy{tl._loading};
    return one_pass(tl, speech);
}

}  // namespace

void set_load_here_pause_for_tests(int ms) { g_pause_ms = ms; }

LoadHereState load_here_state(const timeline& tl) {
    LoadHereState out;
    std::lock_guard s(g_states_lock);
    auto it = states().find(&tl);
    if (it == states().end()) return out;
    out._load_here_anchor_id = it->second.anchor_id;
    out._load_here_anchor_index = it->second.anchor_index;
    out._load_here_items_inserted = it->second.items_inserted;
    out._load_here_oldest_index = it->second.oldest_index;
    return out;
}

bool _add_status_at_position(timeline& tl, const TimelineItem& item, int position) {
    // Without a run the position is used as given, and the unfiltered list simply gets the item at
    // its end.
    return add_at(tl, nullptr, item, position, false);
}

std::pair<int, bool> load_here(timeline& tl, bool speech) {
    PassResult r = guarded_pass(tl, speech);
    // Returns before the clean-up, since the state may belong to the pass that is running.
    if (r.refused) return {0, false};
    if (!tl._loading_all_active.load()) move_to_oldest_and_clear(tl);
    return {r.added, r.known};
}

void load_all_here(timeline& tl) {
    tl._stop_loading_all = false;
    tl._loading_all_active = true;
    speak("Loading posts from here...");
    int total = 0;
    bool stopped = false;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms.load())); };
    while (true) {
        // Checked between passes only, so a fetch under way finishes first.
        if (tl._stop_loading_all.load()) {
            stopped = true;
            break;
        }
        // guarded_pass refuses hidden timelines; without this check the loop would pause and retry
        // for as long as the timeline stayed hidden.
        if (tl.hide.load()) break;
        PassResult r;
        try {
            // Fetch errors come back as r.failed; the catch is for exceptions from the rest of the
            // pass.
            r = guarded_pass(tl, false);
        } catch (const std::exception& e) {
            speak(std::string("Stopped loading: ") + e.what());
            break;
        }
        if (r.refused) {
            pause();  // another fetch of this timeline runs: try again after it
            continue;
        }
        if (r.failed) {
            // Already reported; a failed fetch is not the end of the hole.
            speak("Stopped loading: " + r.failure);
            break;
        }
        total += r.added;
        // A pass that brings nothing new also ends the loop, which would otherwise ask for the
        // same page again.
        if (r.known || r.added == 0) {
            speak("Gap filled. " + std::to_string(total) + " posts loaded in total.");
            break;
        }
        pause();
    }
    if (stopped) speak("Loading stopped. " + std::to_string(total) + " posts loaded.");
    // Every way out of the loop arrives here, so the run is dropped after a stop or a failure too.
    move_to_oldest_and_clear(tl);
    tl._loading_all_active = false;
}

}  // namespace vantry
