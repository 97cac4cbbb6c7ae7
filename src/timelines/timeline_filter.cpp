/*
 * Decides whether an item passes a set of kind flags and a search text, and keeps a timeline's
 * visible list in step with that choice. An item of whatever form is first reduced to one Examined
 * record, which passes() then tests flag by flag and last against the text. The timeline methods
 * work under _status_lock on two lists: the full one in _unfiltered_statuses and the shown one in
 * statuses_, which is rebuilt from the full one. The free functions at the end pair such a change
 * with the account's saved_filters; applying has to come before saving, because the save reads the
 * settings back from the timeline.
 */
#include "timelines/timeline_filter.h"

#include <algorithm>
#include <cctype>
#include <memory>

#include "application.h"
#include "core/url_text.h"
#include "mastodon_api.h"
#include "render/text_utils.h"
#include "timeline.h"

namespace vantry {

namespace {

// Must stay in the same order as the slots in flag_slot, since one index reads both. The names are
// also the keys of the stored map, so a renamed one no longer finds the value stored under its old
// name.
const char* const kFlagNames[] = {"original", "replies", "replies_to_me", "threads",  "boosts",
                                  "quotes",   "media",   "no_media",      "my_posts", "my_replies"};

// Takes i from 0 to 9, the indexes of kFlagNames. The pointer leads into s itself, so from_json
// can write through it.
bool* flag_slot(TimelineFilterSettings& s, int i) {
    bool* slots[] = {&s.original, &s.replies, &s.replies_to_me, &s.threads,  &s.boosts,
                     &s.quotes,   &s.media,   &s.no_media,      &s.my_posts, &s.my_replies};
    return slots[i];
}

// The filter text as a literal PCRE2 pattern: ASCII punctuation escaped, letters and
// every non-ASCII character as they are (NUL cannot be part of a pattern).
std::string literal_pattern(const std::string& text) {
    std::string out;
    // Room for the longest result, in which every byte gets a backslash.
    out.reserve(text.size() * 2);
    for (unsigned char c : text) {
        if (c == 0) continue;
        if (c < 0x80 && !std::isalnum(c)) out += '\\';
        out += static_cast<char>(c);
    }
    return out;
}

// Whether `wanted` occurs in `searched` regardless of case, in letters of any script
// (Unicode case folding: "ÄRGER" finds "ärger"). The pattern of the last text is kept
// per thread, since one filter tests many items in a row.
bool contains_caseless(const std::string& searched, const std::string& wanted) {
    // The cheap test settles most plain matches without a regex, and it still works when the
    // wanted text cannot be compiled as a pattern.
    if (ascii_lower(searched).find(ascii_lower(wanted)) != std::string::npos) return true;
    thread_local struct {
        std::string text;
        std::unique_ptr<Pcre2Regex> pattern;
        bool made = false;
    } last;
    // `made` tells the first call on a thread from one whose text equals the initial empty string.
    // It is set before compiling, so a text that fails to compile is not tried again for each
    // further item.
    if (!last.made || last.text != wanted) {
        last.text = wanted;
        last.made = true;
        try {
            last.pattern = std::make_unique<Pcre2Regex>(literal_pattern(wanted).c_str(), true);
        } catch (const std::exception&) {
            last.pattern.reset();  // not valid UTF-8: the ASCII test above is all there is
        }
    }
    Pcre2Regex::Match m;
    return last.pattern && last.pattern->search(searched, 0, m);
}

// What the tests look at, taken from any kind of item.
struct Examined {
    bool boost = false, quote = false, media = false, reply = false;
    std::optional<std::string> reply_account;  // in_reply_to_account_id
    std::string author_id;
    bool has_author = false;
    std::string text, display_name, acct;
};

bool absent(const std::optional<std::string>& v) { return !v.has_value(); }

// A boost is judged by the post inside it: media, quote, reply, author and text all come from
// there. So a boost of the signed-in user's post counts as theirs, and the booster's name is not
// searched.
Examined examine_status(const UniversalStatus& item, Application* app) {
    Examined x;
    x.boost = item.reblog != nullptr;
    const UniversalStatus& post = item.reblog ? *item.reblog : item;
    x.quote = post.quote != nullptr;
    x.media = !post.media_attachments.empty();
    x.reply = !absent(post.in_reply_to_id);
    x.reply_account = post.in_reply_to_account_id;
    if (post.account) {
        x.has_author = true;
        x.author_id = post.account->id;
        x.display_name = post.account->display_name;
        x.acct = post.account->acct;
    }
    // The plain text wins when there is one; otherwise the content goes through the renderer's
    // stripper, or is searched with its markup when no stripper is set.
    if (!post.text.empty()) {
        x.text = post.text;
    } else if (!post.content.empty()) {
        auto strip = timeline_renderer().strip_html;
        (void)app;
        x.text = strip ? strip(post.content) : post.content;
    }
    return x;
}

// Tries the forms in turn: a status, a notification, then a raw server object. An item that gives
// nothing keeps the default record, which passes() takes for an original post without media or
// author.
Examined examine(const TimelineItem& item, Application* app) {
    if (auto s = item_status(item)) return examine_status(*s, app);
    Examined x;
    // The text stays empty here, so a wanted text can match only the account's display name or
    // acct.
    if (auto n = std::get_if<NotificationPtr>(&item); n && *n) {
        // A notification counts as an original post without media.
        if ((*n)->account) {
            x.has_author = true;
            x.author_id = (*n)->account->id;
            x.display_name = (*n)->account->display_name;
            x.acct = (*n)->account->acct;
        }
        return x;
    }
    // Only text and account are read from the raw object; the boost, quote, media and reply marks
    // stay false.
    if (auto o = std::get_if<ObjectPtr>(&item); o && *o && (*o)->raw.is_object()) {
        const json& raw = (*o)->raw;
        auto text = [](const json& j, const char* k) {
            auto it = j.find(k);
            return (it != j.end() && it->is_string()) ? it->get<std::string>() : std::string();
        };
        x.text = text(raw, "text");
        auto acc = raw.find("account");
        if (acc != raw.end() && acc->is_object()) {
            x.has_author = true;
            x.author_id = text(*acc, "id");
            x.display_name = text(*acc, "display_name");
            x.acct = text(*acc, "acct");
        }
    }
    return x;
}

// An item can belong to several kinds at once, and a single switched-off kind hides it. The
// signed-in user's reply to their own post, with a picture, needs threads, replies_to_me, media,
// my_posts and my_replies, but not replies.
bool passes(const Examined& x, const TimelineFilterSettings& s, const mastodon* account) {
    // Without an account, or with an empty id, the tests on "me" are all false, so their flags
    // hide nothing.
    const std::string me = account ? account->me_id() : std::string();
    // A reply whose target account or author is unknown is no thread, and so falls under
    // `replies`.
    const bool thread =
        x.reply && x.has_author && x.reply_account && *x.reply_account == x.author_id;
    const bool reply_to_others = x.reply && !thread;
    const bool reply_to_me = x.reply && !me.empty() && x.reply_account && *x.reply_account == me;
    const bool original = !x.boost && !x.reply;
    const bool my_post = !me.empty() && x.has_author && x.author_id == me;
    const bool my_reply = x.reply && my_post;

    if (x.boost && !s.boosts) return false;
    if (x.quote && !s.quotes) return false;
    if (thread && !s.threads) return false;
    if (reply_to_others && !s.replies) return false;
    if (reply_to_me && !s.replies_to_me) return false;
    if (original && !s.original) return false;
    if (x.media && !s.media) return false;
    if (!x.media && !s.no_media) return false;
    if (my_post && !s.my_posts) return false;
    if (my_reply && !s.my_replies) return false;

    const std::string wanted = trim(s.text);
    if (wanted.empty()) return true;
    // The spaces keep the end of one field and the start of the next from joining into a word that
    // neither holds.
    return contains_caseless(x.text + " " + x.display_name + " " + x.acct, wanted);
}

}  // namespace

TimelineFilterSettings TimelineFilterSettings::from_json(const ojson& map) {
    TimelineFilterSettings s;
    if (!map.is_object()) return s;
    for (int i = 0; i < 10; ++i) {
        auto it = map.find(kFlagNames[i]);
        if (it != map.end() && it->is_boolean()) *flag_slot(s, i) = it->get<bool>();
    }
    auto t = map.find("text");
    if (t != map.end() && t->is_string()) s.text = t->get<std::string>();
    return s;
}

ojson TimelineFilterSettings::to_json() const {
    ojson out = ojson::object();
    // flag_slot needs a changeable object, and this method is const.
    TimelineFilterSettings copy = *this;
    for (int i = 0; i < 10; ++i) out[kFlagNames[i]] = *flag_slot(copy, i);
    out["text"] = text;
    return out;
}

bool should_show_status(const TimelineItem& item, const TimelineFilterSettings* settings,
                        Application* app, const mastodon* account) {
    if (!settings) return true;
    if (!app) app = &get_app();
    return passes(examine(item, app), *settings, account);
}

bool should_show_status(const UniversalStatus& post, const TimelineFilterSettings* settings,
                        Application* app, const mastodon* account) {
    if (!settings) return true;
    if (!app) app = &get_app();
    return passes(examine_status(post, app), *settings, account);
}

// Builds the type alone, or the type, a colon and the data: "home", "list:42", or
// "instance:{'url': 'a', 'name': 'b'}" for a map. Stored filters are found only by this exact
// text, so a change in its format, down to quotes and spaces, loses them.
std::string _get_timeline_filter_key(const timeline& tl) {
    const ojson& data = tl.data;
    if (data.is_null() || (data.is_string() && data.get<std::string>().empty())) return tl.type;
    std::string key = tl.type + ":";
    if (data.is_string()) return key + data.get<std::string>();
    if (data.is_number_integer()) return key + std::to_string(data.get<long long>());
    if (data.is_object()) {
        key += "{";
        bool first = true;
        for (auto it = data.begin(); it != data.end(); ++it) {
            if (!first) key += ", ";
            first = false;
            // Strings go in without JSON quotes and other values as their JSON text, so 5 and "5"
            // give the same key.
            const std::string value =
                it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
            key += "'" + it.key() + "': '" + value + "'";
        }
        return key + "}";
    }
    return key + data.dump();
}

std::optional<TimelineFilterSettings> get_saved_filter(const mastodon& account,
                                                       const timeline& tl) {
    if (!account.prefs) return std::nullopt;
    ojson saved = account.prefs->get("saved_filters");
    if (!saved.is_object()) return std::nullopt;
    auto it = saved.find(_get_timeline_filter_key(tl));
    if (it == saved.end()) return std::nullopt;
    return TimelineFilterSettings::from_json(*it);
}

void _save_filter_settings(mastodon& account, const timeline& tl) {
    if (!account.prefs) return;
    // A timeline without a filter writes nothing; removing a stored entry is left to
    // _clear_filter_settings.
    const std::optional<TimelineFilterSettings> settings = tl.filter_settings();
    if (!settings) return;
    if (!account.prefs->get("saved_filters").is_object())
        account.prefs->set("saved_filters", ojson::object());
    account.prefs->child("saved_filters")->set(_get_timeline_filter_key(tl), settings->to_json());
}

void _clear_filter_settings(mastodon& account, const timeline& tl) {
    if (!account.prefs || !account.prefs->get("saved_filters").is_object()) return;
    auto saved = account.prefs->child("saved_filters");
    const std::string key = _get_timeline_filter_key(tl);
    if (saved->contains(key)) saved->remove(key);
}

void timeline::prepare_filter_lists() {
    std::lock_guard g(_status_lock);
    if (!_unfiltered_statuses) {
        _unfiltered_statuses = statuses_;
        return;
    }
    // Compared by id. With 1 and 2 held and 2 and 3 visible, only 3 is appended; an id that is
    // visible twice is appended once.
    std::unordered_set<std::string> held;
    for (const auto& item : *_unfiltered_statuses) held.insert(item_id(item));
    for (const auto& item : statuses_)
        if (held.insert(item_id(item)).second) _unfiltered_statuses->push_back(item);
}

void timeline::set_filter(const TimelineFilterSettings& settings) {
    std::lock_guard g(_status_lock);
    const TimelineItem* focused_item = cursor_item();
    // The id is copied now because the list under the cursor is replaced below.
    const std::string focused = focused_item ? item_id(*focused_item) : std::string();
    if (!_unfiltered_statuses) _unfiltered_statuses = statuses_;
    _filter_settings = settings;
    std::deque<TimelineItem> shown;
    // Runs over the full list and not the visible one, so looser settings bring back items that an
    // earlier filter hid.
    for (const auto& item : *_unfiltered_statuses)
        if (should_show_status(item, &settings, app, account)) shown.push_back(item);
    statuses_ = std::move(shown);
    invalidate_display_cache();
    // Looked up after the new list is in place, since the index has to count in that list.
    const int at = focused.empty() ? -1 : position_of(focused);
    index_ = at >= 0 ? at : 0;
}

void timeline::remove_filter() {
    std::lock_guard g(_status_lock);
    const TimelineItem* focused_item = cursor_item();
    const std::string focused = focused_item ? item_id(*focused_item) : std::string();
    // Without a full list no filter was applied, and the visible items stay as they are.
    if (_unfiltered_statuses) statuses_ = *_unfiltered_statuses;
    _unfiltered_statuses.reset();
    _filter_settings.reset();
    invalidate_display_cache();
    const int at = focused.empty() ? -1 : position_of(focused);
    index_ = at >= 0 ? at : 0;
}

void prepare_filter_lists(timeline& tl) { tl.prepare_filter_lists(); }

void apply_timeline_filter(timeline& tl, const TimelineFilterSettings& settings) {
    TimelineFilterSettings trimmed = settings;
    // Trimmed before use, so the settings applied and those stored are the same.
    trimmed.text = trim(trimmed.text);
    tl.set_filter(trimmed);
    // Has to follow set_filter: the settings saved are those the timeline now holds. tl.account
    // must not be null.
    _save_filter_settings(*tl.account, tl);
}

void clear_timeline_filter(timeline& tl) {
    tl.remove_filter();
    _clear_filter_settings(*tl.account, tl);
}

}  // namespace vantry
