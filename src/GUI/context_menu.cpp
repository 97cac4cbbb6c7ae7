/*
 * Opens the item menu in two stages, because its labels depend on a relation that is learnt off
 * the GUI thread. show_item_context_menu() notes the account, timeline, row and item key, and a
 * worker learns the relation. The answer is posted back to the GUI thread, where pop_up() shows
 * the menu only if the request is still the newest and the cursor has not moved.
 */
#include "GUI/context_menu.h"

#include <wx/menu.h>

#include <atomic>
#include <mutex>

#include "GUI/main.h"
#include "GUI/misc.h"
#include "application.h"
#include "mastodon_api.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {

std::mutex g_hashtags_lock;
HashtagsOf g_hashtags_of;
// Each request's number; an answer for an older one is dropped.
std::atomic<unsigned> g_request{0};

// Returns a copy, so the function is called without the lock held.
HashtagsOf hashtags_of() {
    std::lock_guard g(g_hashtags_lock);
    return g_hashtags_of;
}

// Whether the cursor still stands where the menu was asked for.
bool same_place(MainGui& window, const std::shared_ptr<mastodon>& account,
                const std::shared_ptr<timeline>& tl, int row, const std::string& key) {
    if (get_app().currentAccount.load() != account) return false;
    if (account->currentTimeline.load() != tl) return false;
    if (window.list2->GetSelection() != row || tl->index() != row) return false;
    auto item = tl->current_item();
    // The row alone is not enough: newly loaded posts can put another item at the same index.
    return item && item_key(*item) == key;
}

void pop_up(MainGui& window, const std::vector<MenuEntry>& entries) {
    wxMenu menu;
    std::vector<std::pair<int, std::string>> ids;
    bool separator_pending = false;
    for (const auto& e : entries) {
        if (e.is_separator()) {
            // A separator is held back until another entry follows it, so none lands at the top,
            // at the end or doubled: separator, A, separator, separator, B gives A, one separator,
            // B.
            separator_pending = menu.GetMenuItemCount() > 0;
            continue;
        }
        if (separator_pending) menu.AppendSeparator();
        separator_pending = false;
        const int id = wxWindow::NewControlId();
        menu.Append(id, wxString::FromUTF8(e.label));
        ids.emplace_back(id, e.handler);
    }
    if (ids.empty()) return;
    // Modal: the cursor cannot move while it is open; the command runs after it closed.
    const int chosen = window.GetPopupMenuSelectionFromUser(menu);
    std::string handler;
    // A dismissed menu returns an id that matches no entry, which leaves handler empty.
    for (const auto& [id, h] : ids)
        if (id == chosen) handler = h;
    for (const auto& [id, h] : ids) wxWindow::UnreserveControlId(id);
    if (!handler.empty()) window.run_command(handler);
}

}  // namespace

void set_context_menu_hashtags(HashtagsOf fn) {
    std::lock_guard g(g_hashtags_lock);
    g_hashtags_of = std::move(fn);
}

void show_item_context_menu(MainGui& window) {
    const int row = window.list2->GetSelection();
    if (row == wxNOT_FOUND) return;
    auto account = get_app().currentAccount.load();
    auto tl = account ? account->currentTimeline.load() : nullptr;
    if (!account || !tl) return;
    auto item = tl->current_item();
    if (!item || tl->index() != row) return;
    const std::string key = item_key(*item);
    const MenuSubject subject = context_menu_subject(tl->kind, *item, account->me_id());
    const unsigned request = ++g_request;
    TimelineItem copy = *item;
    run_viewer_worker([account, tl, subject, request, row, key, copy] {
        const Relation relation = learn_menu_relation(*account, subject);
        post_to_gui([account, tl, relation, request, row, key, copy] {
            // The window is looked up afresh, since the one passed in may have closed while the
            // worker ran.
            if (!window_exists() || request != g_request.load()) return;
            MainGui& w = vantry::window();
            if (w.IsBeingDeleted() || !same_place(w, account, tl, row, key)) return;
            const MenuFacts facts = context_menu_facts(*account, tl->kind, copy, hashtags_of());
            pop_up(w, build_context_menu(tl->kind, copy, relation, facts));
        });
    });
}

}  // namespace vantry
