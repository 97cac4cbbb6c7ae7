// The item context menu's rules: whose relation its labels follow, how that
// relation is learnt, and its entries (label and the window command each runs)
// for the item under the cursor, the kind of timeline, the relation and the
// network. The pop-up itself is GUI/context_menu.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "main_window/relation.h"
#include "models/timeline_item.h"

namespace vantry {

class mastodon;
struct TimelineKind;

// One line of the menu; a separator has neither label nor handler.
struct MenuEntry {
    std::string label;
    std::string handler;  // the MainGui handler the entry runs
    bool is_separator() const { return handler.empty(); }
    bool operator==(const MenuEntry&) const = default;
};

// What of the relation the menu needs.
enum class RelationNeed {
    none,
    full,           // following, muting, blocking and showing boosts
    blocking_only,  // a follow request: blocking, and only through the Mastodon request
};

// The user the menu's relation labels are about, and what is learnt of them.
struct MenuSubject {
    UserPtr user;
    RelationNeed need = RelationNeed::none;
};
MenuSubject context_menu_subject(const TimelineKind& kind, const TimelineItem& item,
                                 const std::string& me_id);

// Learns the subject's relation (Mastodon: a request, so call it from a worker;
// Bluesky: the record's viewer state). Whatever cannot be learnt keeps the
// starting values (not following, not muting, not blocking, boosts shown); a user
// read on another instance is not asked about by that instance's id.
Relation learn_menu_relation(const mastodon& account, const MenuSubject& subject);

// What the entries depend on beyond the item and the relation.
struct MenuFacts {
    bool mastodon = true;       // the account's network
    bool can_edit = false;      // the edit test's post is the account's own, editable
    bool has_hashtags = false;  // the post acted on has hashtags
};

// The entries, top to bottom.
std::vector<MenuEntry> build_context_menu(const TimelineKind& kind, const TimelineItem& item,
                                          const Relation& relation, const MenuFacts& facts);

// The post whose hashtags the menu offers to follow and whose edit test counts.
using HashtagsOf = std::function<std::vector<std::string>(const UniversalStatus&)>;
// The hashtag names a post's server record lists (`tags`).
std::vector<std::string> post_tag_names(const UniversalStatus& post);
// The facts for the account and item; `hashtags_of` defaults to post_tag_names.
MenuFacts context_menu_facts(const mastodon& account, const TimelineKind& kind,
                             const TimelineItem& item, const HashtagsOf& hashtags_of = {});

}  // namespace vantry
