#include "timelines/fill_from_post.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "application.h"
#include "mastodon_api.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

namespace {

// What a run keeps between passes. Positions are found again from ids at every
// pass, so items that another load puts above them never shift the run.
struct RunState {
    std::string anchor_id;
    int items_inserted = 0;
    std::string oldest_id;          // the oldest item the run has shown
    std::string unfiltered_ref_id;  // the last new item placed in the unfiltered list
    // Reported positions, kept in step with the ids.
    int anchor_index = 0;
    std::optional<int> oldest_index;
};

std::mutex g_states_lock;
std::unordered_map<const timeline*, RunState>& states() {
    static std::unordered_map<const timeline*, RunState> map;
    return map;
}

std::atomic<int> g_pause_ms{500};

struct PassResult {
    int added = 0;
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
    a.erase(0, std::min(a.find_first_not_of('0'), a.size()));
    b.erase(0, std::min(b.find_first_not_of('0'), b.size()));
    if (a.size() != b.size()) return a.size() < b.size();
    return a <= b;
}

int position_in(const std::deque<TimelineItem>& items, const std::string& id) {
    if (id.empty()) return -1;
    for (std::size_t i = 0; i < items.size(); ++i)
        if (item_id(items[i]) == id) return static_cast<int>(i);
    return -1;
}

// Where a run's new item goes in the unfiltered list: the run's new items keep
// their display order next to the anchor.
std::size_t unfiltered_place(const std::deque<TimelineItem>& list, const RunState& run, bool rev) {
    int ref = position_in(list, run.unfiltered_ref_id);
    if (ref < 0) ref = position_in(list, run.anchor_id);
    const std::size_t at =
        ref < 0 ? (rev ? 0 : list.size()) : static_cast<std::size_t>(rev ? ref : ref + 1);
    return std::min(at, list.size());
}

struct BusyGuard {
    std::atomic<bool>& flag;
    ~BusyGuard() { flag = false; }
};

}  // namespace

// One pass of load_here, step by step.
struct timeline::LoadHerePass {
    LoadHerePass(timeline& tl_, bool speech_, bool rev_) : tl(tl_), speech(speech_), rev(rev_) {}

    timeline& tl;
    const bool speech;
    const bool rev;
    // Read at the start, under the lock.
    std::string paging_id;
    std::optional<std::string> next_known_id;
    KeySet known_keys;
    PagingOptions options;

    PassResult run();
    // The anchor (the focused item when no run is going on), the paging id, the
    // known keys and the next known item; false when no item is focused.
    bool begin();
    // The page older than the paging id; false on an error (reported).
    bool fetch(std::vector<TimelineItem>& page, PassResult& result);
    // The page's items up to the first known one, their keys recorded.
    std::vector<TimelineItem> new_items(const std::vector<TimelineItem>& page, PassResult& result);
    // Puts the new items below the anchor and the run's earlier items (above, when
    // reversed); the ones shown.
    std::vector<TimelineItem> insert(const std::vector<TimelineItem>& fresh);
    // Under the lock: the item at a position of the visible list and, for a run, at
    // its place in the unfiltered list (at its end otherwise).
    bool add_at(RunState* run, const TimelineItem& item, int position);
};

PassResult timeline::LoadHerePass::run() {
    PassResult result;
    if (!begin()) {
        if (speech) speak("No current post");
        return result;
    }
    std::vector<TimelineItem> page;
    if (!fetch(page, result)) return result;
    if (page.empty()) {
        result.known = true;
        return result;
    }
    const std::vector<TimelineItem> fresh = new_items(page, result);
    if (fresh.empty()) {
        if (speech) speak(result.known ? "Gap filled, no new posts" : "No new posts");
        return result;
    }
    const std::vector<TimelineItem> shown = insert(fresh);
    result.added = static_cast<int>(fresh.size());

    if (tl.is_current()) tl.post_refresh_list();
    if (!tl.mute.load() && !tl.hide.load() && !shown.empty()) tl.play(shown);
    if (speech) {
        const std::string count = std::to_string(result.added);
        speak(result.known ? "Gap filled, " + count + " posts loaded" : count + " posts loaded");
    }
    return result;
}

bool timeline::LoadHerePass::begin() {
    std::lock_guard g(tl._status_lock);
    const TimelineItem* focused = tl.cursor_item();
    if (!focused) return false;
    std::lock_guard s(g_states_lock);
    RunState& run = states()[&tl];
    int anchor = position_in(tl.statuses_, run.anchor_id);
    if (run.anchor_id.empty() || anchor < 0) {
        run = RunState{};
        run.anchor_id = item_id(*focused);
        run.unfiltered_ref_id = run.anchor_id;
        anchor = tl.index_;
    }
    // With reversed order the new items stand above the anchor: the insertion
    // point stays where the anchor was when the run began.
    const int point = rev ? anchor - run.items_inserted : anchor;
    run.anchor_index = point;
    const int base = point + run.items_inserted;
    paging_id = run.oldest_id.empty() ? run.anchor_id : run.oldest_id;
    known_keys = tl._status_ids;
    const int n = static_cast<int>(tl.statuses_.size());
    if (!rev && base + 1 < n)
        next_known_id = item_id(tl.statuses_[static_cast<std::size_t>(base + 1)]);
    if (rev && point - 1 >= 0 && point - 1 < n)
        next_known_id = item_id(tl.statuses_[static_cast<std::size_t>(point - 1)]);
    options = tl.prev_kwargs;
    options.max_id = paging_id;
    return true;
}

bool timeline::LoadHerePass::fetch(std::vector<TimelineItem>& page, PassResult& result) {
    try {
        const int pages = tl.fetch_pages();
        page = pages > 1 ? tl._fetch_multiple_pages(options, pages) : tl.func(options);
        return true;
    } catch (const std::exception& e) {
        if (tl.app) tl.app->handle_error(e, tl.account->me_acct() + "'s " + tl.name);
        result.failed = true;
        result.failure = e.what();
        return false;
    }
}

std::vector<TimelineItem> timeline::LoadHerePass::new_items(const std::vector<TimelineItem>& page,
                                                            PassResult& result) {
    const bool numeric = next_known_id && is_number(*next_known_id) && is_number(paging_id);
    std::vector<TimelineItem> fresh;
    for (const auto& item : page) {
        if (item_is_null(item)) continue;
        const std::string id = item_id(item);
        if (id == paging_id) continue;
        if (known_keys.count(item_key(item)) || known_keys.count(id)) {
            result.known = true;
            break;
        }
        if (numeric && is_number(id) && numeric_less_equal(id, *next_known_id)) {
            result.known = true;
            break;
        }
        tl.record_users({item});
        if (tl.try_add_status_id(item_key(item))) fresh.push_back(item);
    }
    return fresh;
}

std::vector<TimelineItem> timeline::LoadHerePass::insert(const std::vector<TimelineItem>& fresh) {
    std::vector<TimelineItem> shown;
    std::lock_guard g(tl._status_lock);
    RunState run;
    {
        std::lock_guard s(g_states_lock);
        run = states()[&tl];
    }
    // Found again: a refresh may have put items above the anchor meanwhile.
    int anchor = position_in(tl.statuses_, run.anchor_id);
    if (anchor < 0) anchor = run.anchor_index;
    const int point = rev ? anchor - run.items_inserted : anchor;
    const int base = point + run.items_inserted;
    int k = 0;
    for (const auto& item : fresh) {
        const int position = rev ? point : base + 1 + k;
        if (!add_at(&run, item, position)) continue;
        shown.push_back(item);
        run.oldest_index = rev ? point : position;
        run.oldest_id = item_id(item);
        ++k;
    }
    run.items_inserted += static_cast<int>(shown.size());
    run.anchor_index = point;
    std::lock_guard s(g_states_lock);
    states()[&tl] = run;
    return shown;
}

bool timeline::LoadHerePass::add_at(RunState* run, const TimelineItem& item, int position) {
    std::lock_guard g(tl._status_lock);
    if (!tl._status_passes_server_filter(item)) return false;
    if (tl._unfiltered_statuses) {
        auto& list = *tl._unfiltered_statuses;
        if (run) {
            list.insert(
                list.begin() + static_cast<std::ptrdiff_t>(unfiltered_place(list, *run, rev)),
                item);
            run->unfiltered_ref_id = item_id(item);
        } else {
            list.push_back(item);
        }
    }
    if (tl._filter_settings && !should_show_status(item, &*tl._filter_settings, tl.app, tl.account))
        return false;
    const std::size_t at =
        std::min(static_cast<std::size_t>(std::max(0, position)), tl.statuses_.size());
    tl.statuses_.insert(tl.statuses_.begin() + static_cast<std::ptrdiff_t>(at), item);
    tl.invalidate_display_cache();
    return true;
}

namespace {

// Runs one pass unless the timeline is hidden or another fetch of it runs.
template <typename Pass>
PassResult guarded_pass(std::atomic<bool>& loading, bool hidden, Pass&& pass) {
    if (hidden || loading.exchange(true)) {
        PassResult refused;
        refused.refused = true;
        return refused;
    }
    BusyGuard busy{loading};
    return pass();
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

bool timeline::_add_status_at_position(const TimelineItem& item, int position) {
    LoadHerePass pass(*this, false, false);
    return pass.add_at(nullptr, item, position);
}

void timeline::move_to_oldest_and_clear() {
    std::optional<int> row;
    {
        std::lock_guard g(_status_lock);
        std::lock_guard s(g_states_lock);
        auto it = states().find(this);
        if (it != states().end()) {
            const int oldest = position_in(statuses_, it->second.oldest_id);
            if (oldest >= 0 && oldest < static_cast<int>(statuses_.size())) {
                index_ = oldest;
                row = oldest;
            }
            states().erase(it);
        }
    }
    if (!row) return;
    speak("Nothing more to load");
    post_cursor_selection(false, true);
}

std::pair<int, bool> timeline::load_here(bool speech) {
    PassResult r = guarded_pass(_loading, hide.load(),
                                [&] { return LoadHerePass(*this, speech, reversed()).run(); });
    if (r.refused) return {0, false};
    if (!_loading_all_active.load()) move_to_oldest_and_clear();
    return {r.added, r.known};
}

void timeline::load_all_here() {
    _stop_loading_all = false;
    _loading_all_active = true;
    speak("Loading posts from here...");
    int total = 0;
    bool stopped = false;
    auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(g_pause_ms.load())); };
    while (true) {
        if (_stop_loading_all.load()) {
            stopped = true;
            break;
        }
        if (hide.load()) break;
        PassResult r;
        try {
            r = guarded_pass(_loading, hide.load(),
                             [&] { return LoadHerePass(*this, false, reversed()).run(); });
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
        if (r.known || r.added == 0) {
            speak("Gap filled. " + std::to_string(total) + " posts loaded in total.");
            break;
        }
        pause();
    }
    if (stopped) speak("Loading stopped. " + std::to_string(total) + " posts loaded.");
    move_to_oldest_and_clear();
    _loading_all_active = false;
}

}  // namespace vantry
