/*
 * Turns the state of a timeline, an account or the preferences into plain values the main window
 * can show, speak or copy, with no widget calls. Most functions read the timeline's cursor afresh,
 * so the answer follows whatever item is current at the call. Copying builds on the current-post
 * lookup, which hides how conversations and notifications wrap a post. An absent item, post or
 * preference store gives null, false, empty text or zeros.
 */
#include "main_window/main_presenter.h"

#include <algorithm>
#include <cmath>

#include "application.h"
#include "config.h"
#include "core/url_text.h"
#include "main_window/invisible_rules.h"
#include "mastodon_api.h"
#include "render/application_render.h"
#include "timeline.h"
#include "version.h"

namespace vantry {

namespace {

void apply_fields(UniversalStatus& s, const std::vector<std::pair<std::string, json>>& fields) {
    for (const auto& [name, value] : fields) {
        auto flag = [&](std::optional<bool>& target) {
            if (value.is_boolean()) target = value.get<bool>();
        };
        auto count = [&](std::int64_t& target) {
            if (value.is_number_integer()) target = value.get<std::int64_t>();
        };
        if (name == "favourited")
            flag(s.favourited);
        else if (name == "reblogged")
            flag(s.reblogged);
        else if (name == "bookmarked")
            flag(s.bookmarked);
        else if (name == "muted")
            flag(s.muted);
        else if (name == "favourites_count")
            count(s.favourites_count);
        else if (name == "boosts_count")
            count(s.boosts_count);
        else if (name == "replies_count")
            count(s.replies_count);
    }
}

std::string pref_text(Application& app, const char* key) {
    return app.prefs ? app.prefs->get_string(key, "") : std::string();
}

}  // namespace

std::string main_window_title(const std::string& handle) {
    std::string base = std::string(APP_NAME) + " " + APP_VERSION;
    return handle.empty() ? base : handle + " - " + base;
}

// The result can be null even with an item under the cursor, for instance a notification with no
// post. A boost comes back as the boost itself, so callers must look at `reblog` for the inner
// post.
StatusPtr get_current_status(const timeline& tl) {
    const std::optional<TimelineItem> item = tl.current_item();
    if (!item) return nullptr;
    switch (tl.kind.items) {
        case ItemForm::conversations: {
            auto o = std::get_if<ObjectPtr>(&*item);
            if (!o || !*o || !tl.account || !tl.account->_platform) return nullptr;
            return tl.account->_platform->conversation_last_status((*o)->raw);
        }
        case ItemForm::notifications: {
            auto n = std::get_if<NotificationPtr>(&*item);
            return (n && *n) ? (*n)->status : nullptr;
        }
        case ItemForm::posts:
        case ItemForm::scheduled_posts:
            break;
    }
    return item_status(*item);
}

// True when the cursor is away from the first row, or from the last row when reversed. With 5
// items reversed, index 4 gives false and index 3 gives true.
bool plays_new_cue(const timeline& tl, bool reversed) {
    const TimelineCursor c = tl.cursor();
    if (c.size == 0) return false;
    return reversed ? c.index < static_cast<int>(c.size) - 1 : c.index > 0;
}

void sync_status_fields(mastodon& account, const std::string& status_id,
                        const std::vector<std::pair<std::string, json>>& fields) {
    sync_status_state(account, status_id, [&](UniversalStatus& s) { apply_fields(s, fields); });
}

// Actions target the inner post of a boost, but a flag may be set on either object, so both are
// consulted. If only the wrapper says reblogged, the menu state still says reblogged.
MenuState status_state_for_menu(const StatusPtr& status) {
    MenuState state;
    if (!status) return state;
    state.status = status->reblog ? status->reblog : status;
    state.favourited = state.status->is_favourited() || status->is_favourited();
    state.reblogged = state.status->is_reblogged() || status->is_reblogged();
    state.bookmarked = state.status->is_bookmarked() || status->is_bookmarked();
    return state;
}

// Boosts are refused before the id comparison, which would otherwise look at the wrapper's account
// instead of the inner post's.
bool can_edit_status(const mastodon* account, const StatusPtr& status) {
    if (!status || status->reblog) return false;
    if (!account || !account->supports_feature("editing")) return false;
    if (!account->me || !status->account) return false;
    return status->account->id == account->me->id;
}

std::string copy_text(Application& app, const mastodon* account, const timeline& tl) {
    // These two forms have their own text builders and return before any template is read.
    if (tl.kind.items == ItemForm::conversations || tl.kind.items == ItemForm::scheduled_posts) {
        const std::optional<TimelineItem> item = tl.current_item();
        if (!item) return {};
        if (tl.kind.items == ItemForm::conversations) {
            auto o = std::get_if<ObjectPtr>(&*item);
            return (o && *o) ? process_conversation((*o)->raw, account) : std::string();
        }
        auto s = item_status(*item);
        return s ? _process_scheduled_status(*s) : std::string();
    }
    StatusPtr post = get_current_status(tl);
    if (!post) return {};
    std::string tmpl;
    if (post->reblog) {
        // The pieces are tried with a neighbouring space first, so the space goes with the time:
        // "a $created_at$ b" becomes "a b". Trying the bare token first would leave two spaces.
        tmpl = pref_text(app, "boostTemplate");
        // A copied boost carries no time.
        for (const std::string piece : {" $created_at$", "$created_at$ ", "$created_at$"})
            for (auto at = tmpl.find(piece); at != std::string::npos; at = tmpl.find(piece))
                tmpl.erase(at, piece.size());
    } else {
        tmpl = pref_text(app, "copyTemplate");
    }
    return template_to_string(*post, tmpl, account);
}

std::string stats_text(Application& app) {
    auto n = [&](const char* key) {
        return std::to_string(app.prefs ? app.prefs->get_int(key, 0) : 0);
    };
    return "You have sent a total of " + n("posts_sent") + " posts, of which " + n("replies_sent") +
           " are replies and " + n("quotes_sent") + " are quotes.\r\n" + "You have boosted " +
           n("boosts_sent") + " posts, and favourited " + n("favourites_sent") + " posts.\r\n" +
           "You have sent " + n("chars_sent") + " characters from Vantry!\r\n" +
           "You have received " + n("statuses_received") +
           " posts in total through all of your timelines.";
}

std::string errors_text(Application& app) {
    std::string text;
    for (const auto& e : app.errors()) text += e + "\r\n";
    return text;
}

// Steps by a tenth and returns nullopt at the limit, so the caller can tell that nothing changed.
// Rounding to one decimal stops floating-point error from building up, and the clamp covers values
// off the grid: 0.97 up rounds to 1.1 and is held at 1.0.
std::optional<double> volume_step(double volume, bool up) {
    if (up) {
        if (volume >= 1.0) return std::nullopt;
        return std::min(1.0, std::round((volume + 0.1) * 10.0) / 10.0);
    }
    if (volume <= 0.0) return std::nullopt;
    return std::max(0.0, std::round((volume - 0.1) * 10.0) / 10.0);
}

std::string timeline_focus_text(const timeline& tl, bool with_position) {
    // One cursor snapshot supplies both index and size, so the spoken position isn't put together
    // from two separate reads.
    const TimelineCursor c = tl.cursor();
    return focus_text(tl.name, with_position, c.index, static_cast<int>(c.size), tl.read.load(),
                      tl.mute.load());
}

std::string account_display_name(const mastodon& account) {
    std::string name = account.me_acct();
    if (name.empty()) name = "Unknown";
    // The client is built on the stored instance address.
    const std::string base = account.prefs ? account.prefs->get_string("instance_url", "") : "";
    return account_speech(name, account.platform_type() == "mastodon", base);
}

}  // namespace vantry
