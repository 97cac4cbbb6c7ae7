/*
 * Decides which entries the context menu of a timeline item holds and how its toggles are worded.
 * The work is split so that asking and building stay apart: context_menu_subject picks the user
 * and how much of the relation is needed, learn_menu_relation fetches that much,
 * context_menu_facts gathers what depends on the network and the post, and build_context_menu
 * turns the results into a list of labels and handler names. The subject and the builder both
 * switch on kind.items and the notification type, so a change to one branch usually needs its
 * counterpart changed too.
 */
#include "main_window/context_menu.h"

#include "core/url_text.h"
#include "main_window/main_presenter.h"
#include "mastodon_api.h"
#include "models/notification.h"
#include "models/status.h"
#include "models/user.h"
#include "timelines/timeline_kinds.h"

namespace vantry {

namespace {

// Brings both forms of an id to text, so that 42 and "42" compare equal; null or any other type
// gives an empty string.
std::string id_text(const json& id) {
    if (id.is_string()) return id.get<std::string>();
    if (id.is_number_integer()) return std::to_string(id.get<long long>());
    return {};
}

std::string string_field(const json& object, const char* name) {
    if (object.contains(name) && object[name].is_string()) return object[name].get<std::string>();
    return {};
}

// A conversation's account as a user record: enough to ask about and to read
// the viewer state of.
UserPtr conversation_user(const json& account) {
    auto u = std::make_shared<UniversalUser>();
    u->id = id_text(account.value("id", json()));
    u->acct = string_field(account, "acct");
    // The handle field counts only when acct is missing, not a string or empty.
    if (u->acct.empty()) u->acct = string_field(account, "handle");
    u->username = string_field(account, "username");
    u->display_name = string_field(account, "display_name");
    u->_platform_data = account;
    return u;
}

// Reads a JSON value loosely: null, 0, "" and empty containers are false, everything else is true,
// even the string "false".
bool truth(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return !v.empty();
}

bool has_image(const StatusPtr& post) {
    if (!post) return false;
    for (const auto& m : post->media_attachments)
        if (ascii_lower(m.type) == "image") return true;
    return false;
}

class Builder {
  public:
    explicit Builder(const Relation& relation) : relation_(relation) {}
    void add(const char* label, const char* handler) { out_.push_back({label, handler}); }
    // A separator is an entry with nothing filled in, so whoever shows the list has to tell it by
    // that.
    void separator() { out_.push_back({}); }
    void follow() { add(relation_.following ? "Unfollow" : "Follow", "OnFollowToggle"); }
    void boosts(bool mastodon) {
        // Hiding boosts is a change of a follow: offered only for a followed user.
        if (mastodon && relation_.following)
            add(relation_.showing_reblogs ? "Hide boosts" : "Show boosts", "OnHideBoostsToggle");
    }
    void mute() { add(relation_.muting ? "Unmute user" : "Mute user", "OnMuteToggle"); }
    void block() { add(relation_.blocking ? "Unblock user" : "Block user", "OnBlockToggle"); }
    // Moves the list out, so it must be the last call on a builder.
    std::vector<MenuEntry> take() { return std::move(out_); }

  private:
    // Held by reference: the relation has to outlive the builder, as the caller's parameter does
    // in build_context_menu.
    const Relation& relation_;
    std::vector<MenuEntry> out_;
};

// The post item set about `post` (the cursor item, or a notification's post).
void post_entries(Builder& b, const StatusPtr& post, bool notification, const MenuFacts& facts) {
    // The reblogged, favourited and bookmarked flags below come from this state, and so does the
    // post tested outside notifications.
    const MenuState state = status_state_for_menu(post);
    // A notification's tests look at its post; elsewhere at the boosted post.
    const StatusPtr tested = notification ? post : state.status;
    const bool posts_only = !notification;
    if (has_image(tested)) {
        b.add("View image", "OnViewImage");
        b.separator();
    }
    // The null test has to come first, because value() throws on a JSON null.
    if (tested && !tested->poll.is_null()) {
        // Either flag is enough: a poll still open but already voted in offers its results, not
        // another vote.
        const bool ended = truth(tested->poll.value("expired", json())) ||
                           truth(tested->poll.value("voted", json()));
        b.add(ended ? "View poll results" : "Vote in poll", "OnVotePoll");
        b.separator();
    }
    b.add("View post", "OnView");
    b.add("Reply", "OnReply");
    if (facts.can_edit) b.add("Edit", "OnEdit");
    b.add(state.reblogged ? "Unboost" : "Boost", "OnBoostToggle");
    if (posts_only) b.add("Quote", "OnQuote");
    b.add(state.favourited ? "Unfavourite" : "Favourite", "OnLikeToggle");
    if (facts.mastodon)
        b.add(state.bookmarked ? "Remove bookmark" : "Bookmark", "OnBookmarkToggle");
    b.separator();
    b.add("Copy to clipboard", "onCopy");
    b.add("Open URL in post", "OnUrl");
    b.add("Open post URL", "OnTweetUrl");
    b.separator();
    b.add("User timeline", "OnUserTimeline");
    b.add("User profile", "OnUserProfile");
    b.add("Load conversation", "OnConversation");
    b.separator();
    b.follow();
    b.boosts(facts.mastodon);
    b.mute();
    b.block();
    b.add("Report user", "OnReportUser");
    // The hashtag test was made beforehand by context_menu_facts on the boosted post, so this code
    // need not read the tags again.
    if (facts.mastodon && post && facts.has_hashtags) {
        b.separator();
        b.add("Follow hashtag", "OnFollowHashtag");
        b.add("Unfollow hashtag", "OnUnfollowHashtag");
    }
    if (facts.mastodon && post) {
        b.separator();
        b.add(tested && tested->is_muted() ? "Unmute conversation" : "Mute conversation",
              "OnMuteConversationToggle");
    }
    if (posts_only) {
        b.separator();
        b.add("Delete", "OnDelete");
        b.add("Report post", "OnReportPost");
    }
}

NotificationPtr notification_of(const TimelineItem& item) {
    auto n = std::get_if<NotificationPtr>(&item);
    return n ? *n : nullptr;
}

}  // namespace

// Returns the user whose relation the menu's toggles will show, and how much of it to ask for. An
// empty subject means that nothing need be asked, as for scheduled posts, polls and items without
// a record.
MenuSubject context_menu_subject(const TimelineKind& kind, const TimelineItem& item,
                                 const std::string& me_id) {
    MenuSubject s;
    switch (kind.items) {
        case ItemForm::scheduled_posts:
            return s;
        case ItemForm::conversations: {
            auto o = std::get_if<ObjectPtr>(&item);
            if (!o || !*o) return s;
            const json& accounts = (*o)->raw.value("accounts", json::array());
            if (!accounts.is_array()) return s;
            for (const auto& a : accounts) {
                // The first account that is not one's own wins: with accounts 7, 8 and 9 and me_id
                // "7", the menu is about 8. If only one's own is listed, the subject stays empty.
                if (!a.is_object() || id_text(a.value("id", json())) == me_id) continue;
                s.user = conversation_user(a);
                s.need = RelationNeed::full;
                return s;
            }
            return s;
        }
        case ItemForm::notifications: {
            auto n = notification_of(item);
            if (!n) return s;
            // The poll menu has no follow, mute or block entry, so its relation would go unused.
            if (n->type == "poll") return s;
            s.user = n->account;
            // The post's author stands in for a missing account only where the post item set is
            // shown; for the two follow types the author would be the wrong person to act on.
            if (!s.user && n->type != "follow_request" && n->type != "follow" && n->status)
                s.user = n->status->account;
            // A follow request's menu has Block as its only toggle, so the rest of the relation is
            // not needed.
            s.need = n->type == "follow_request" ? RelationNeed::blocking_only : RelationNeed::full;
            break;
        }
        case ItemForm::posts: {
            StatusPtr post = item_status(item);
            if (!post) return s;
            // For a boost the toggles concern the author of the boosted post, not the one who
            // boosted it.
            s.user = post->reblog ? post->reblog->account : post->account;
            s.need = RelationNeed::full;
            break;
        }
    }
    // Keeps the rule that a need other than none comes with a user.
    if (!s.user) s.need = RelationNeed::none;
    return s;
}

// Each early return hands back a default Relation, so the menu can still be built when nothing was
// asked or the answer did not come.
Relation learn_menu_relation(const mastodon& account, const MenuSubject& subject) {
    Relation r;
    if (subject.need == RelationNeed::none || !subject.user) return r;
    const bool bluesky = account.platform_type() == "bluesky";
    // That instance's id names another user (or none) on the home server.
    if (!bluesky && subject.user->_instance_url) return r;
    if (subject.need == RelationNeed::blocking_only && bluesky) return r;
    auto learnt = learn_relation(account, *subject.user);
    if (!learnt) return r;
    if (subject.need == RelationNeed::blocking_only) {
        // Copies this one flag and leaves the others at their defaults, even though the whole
        // relation was learnt.
        r.blocking = learnt->blocking;
        return r;
    }
    return *learnt;
}

std::vector<MenuEntry> build_context_menu(const TimelineKind& kind, const TimelineItem& item,
                                          const Relation& relation, const MenuFacts& facts) {
    // The builder reads its toggle wording from this relation, so the labels are only as fresh as
    // the relation passed in.
    Builder b(relation);
    switch (kind.items) {
        case ItemForm::conversations:
            b.add("Open conversation", "OnConversation");
            b.add("Reply to message", "OnReply");
            b.add("Send new message", "OnMessage");
            b.separator();
            b.add("Copy to clipboard", "onCopy");
            b.separator();
            b.add("User profile", "OnUserProfile");
            b.add("User timeline", "OnUserTimeline");
            b.separator();
            b.follow();
            b.mute();
            b.block();
            break;
        case ItemForm::scheduled_posts:
            b.add("Delete scheduled post", "OnDelete");
            b.separator();
            b.add("Copy to clipboard", "onCopy");
            break;
        case ItemForm::notifications: {
            auto n = notification_of(item);
            // A missing notification gets an empty type and so falls to the last branch with a
            // null post, where the image, poll, hashtag and conversation entries drop out.
            const std::string type = n ? n->type : std::string();
            if (type == "follow_request") {
                b.add("Accept follow request", "OnAcceptFollowRequest");
                b.add("Reject follow request", "OnRejectFollowRequest");
                b.separator();
                b.add("User profile", "OnUserProfile");
                b.add("User timeline", "OnUserTimeline");
                b.separator();
                b.block();
            } else if (type == "follow") {
                b.add("User profile", "OnUserProfile");
                b.add("User timeline", "OnUserTimeline");
                b.separator();
                b.follow();
                b.boosts(facts.mastodon);
                b.mute();
                b.block();
            } else if (type == "poll") {
                b.add("View poll results", "OnViewPollResults");
                // No null test on n is needed here: the type can be "poll" only when it was read
                // from a notification.
                if (n->status) {
                    b.separator();
                    b.add("View post", "OnView");
                    b.add("User profile", "OnUserProfile");
                    b.add("User timeline", "OnUserTimeline");
                }
            } else {
                post_entries(b, n ? n->status : nullptr, true, facts);
            }
            break;
        }
        case ItemForm::posts:
            post_entries(b, item_status(item), false, facts);
            break;
    }
    return b.take();
}

// Collects the names in the order of the tags and keeps duplicates; tags that are not objects or
// have no name are passed over, and a tags value that is not an array gives an empty list.
std::vector<std::string> post_tag_names(const UniversalStatus& post) {
    std::vector<std::string> names;
    const json tags = post.platform_attr("tags");
    if (!tags.is_array()) return names;
    for (const auto& t : tags) {
        const std::string name = t.is_object() ? string_field(t, "name") : std::string();
        if (!name.empty()) names.push_back(name);
    }
    return names;
}

MenuFacts context_menu_facts(const mastodon& account, const TimelineKind& kind,
                             const TimelineItem& item, const HashtagsOf& hashtags_of) {
    MenuFacts f;
    f.mastodon = account.platform_type() != "bluesky";
    StatusPtr post;
    if (kind.items == ItemForm::notifications) {
        if (auto n = notification_of(item)) post = n->status;
    } else if (kind.items == ItemForm::posts) {
        post = item_status(item);
    }
    // Conversations, scheduled posts and notifications without a post end here with only the
    // network fact set.
    if (!post) return f;
    // Editing is asked about the item's own post, while the hashtags below are those of the
    // boosted one.
    f.can_edit = can_edit_status(&account, post);
    const StatusPtr acted_on = post->reblog ? post->reblog : post;
    // A hashtags_of given by the caller replaces post_tag_names altogether; its empty answer is
    // not followed by a second look at the post's tags.
    f.has_hashtags = !(hashtags_of ? hashtags_of(*acted_on) : post_tag_names(*acted_on)).empty();
    return f;
}

}  // namespace vantry
