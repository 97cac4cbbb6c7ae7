/*
 * Holds a fixed list of menu commands and answers questions about it by lookup. build_table() lays
 * out the rows on the first call of command_table(), and later callers share that constant vector.
 * Menu text is put together from a row and a platform, with the key chosen by
 * command_accelerator(). Handler names given by a caller are first mapped to their canonical form,
 * then searched for in the table and in the list of extra names.
 */
#include "GUI/commands.h"

#include <wx/defs.h>

namespace vantry {

namespace {

// The ampersand marks the letter that opens the menu from the keyboard, so "A&ctions" answers to
// C. Rows and menu_names() both use these constants, which keeps the two spellings identical.
constexpr const char* kApp = "&Application";
constexpr const char* kActions = "A&ctions";
constexpr const char* kUsers = "U&sers";
constexpr const char* kTimeline = "Time&line";
constexpr const char* kAudio = "A&udio";
constexpr const char* kNav = "Navigation";
constexpr const char* kHelp = "&Help";

// Row order is the order within each menu, and the rows of one menu stand together. Handler names
// are matched exactly, including case: a few begin with a small "on", such as "onCopy" and
// "onRefresh", so "OnCopy" would not be found.
std::vector<Command> build_table() {
    // Fields are given by position, and trailing ones fall back to the defaults in Command. In the
    // fourth place nullptr and "" differ: Reply keeps Ctrl+R on macOS, while Delete Post has no
    // key there. Exit ends in wxID_EXIT, false, true: a standard id, no separator, absent on
    // macOS. RawCtrl in Hide Timeline is the physical Control key on a Mac, where wxWidgets takes
    // Ctrl to mean Command.
    std::vector<Command> t = {
        {kApp, "Accounts", "Ctrl+A", "", "Accounts (Ctrl+A)", "OnAccounts"},
        {kApp, "Update profile", "", nullptr, nullptr, "OnUpdateProfile"},
        {kApp, "Lists", "Ctrl+Shift+L", nullptr, nullptr, "OnLists"},
        {kApp, "Add Custom Timeline", "Ctrl+Shift+T", nullptr, nullptr, "OnCustomTimelines"},
        {kApp, "Client Filters", "Ctrl+Shift+F", nullptr, nullptr, "OnFilterTimeline"},
        {kApp, "Server Filters", "", nullptr, nullptr, "OnServerFilters"},
        {kApp, "List Followers", "Ctrl+[", nullptr, nullptr, "OnFollowers"},
        {kApp, "List Following", "Ctrl+]", nullptr, nullptr, "OnFollowing"},
        {kApp, "List Blocked Users", "", nullptr, nullptr, "OnBlockedUsers"},
        {kApp, "List Muted Users", "", nullptr, nullptr, "OnMutedUsers"},
        {kApp, "Followed Hashtags", "", nullptr, nullptr, "OnFollowedHashtags"},
        {kApp, "Global Options", "Ctrl+,", nullptr, nullptr, "OnOptions", wxID_PREFERENCES},
        {kApp, "Account options", "Ctrl+Shift+,", nullptr, nullptr, "OnAccountOptions"},
        {kApp, "Hide Window", "Ctrl+Shift+W", nullptr, nullptr, "OnHideWindow"},
        {kApp, "Exit", "Alt+X", nullptr, nullptr, "OnClose", wxID_EXIT, false, true},

        {kActions, "New post", "Ctrl+N", nullptr, nullptr, "OnTweet"},
        {kActions, "Reply", "Ctrl+R", nullptr, nullptr, "OnReply"},
        {kActions, "Edit", "Ctrl+E", nullptr, nullptr, "OnEdit"},
        {kActions, "Boost/Unboost", "Ctrl+Shift+R", nullptr, nullptr, "OnBoostToggle"},
        {kActions, "Quote", "Ctrl+Q", "Alt+Q", nullptr, "OnQuote"},
        {kActions, "Like/Unlike", "Ctrl+K", nullptr, nullptr, "OnLikeToggle"},
        {kActions, "Open URL", "Ctrl+O", nullptr, nullptr, "OnUrl"},
        {kActions, "Open URL of Post", "Ctrl+Shift+O", nullptr, nullptr, "OnTweetUrl"},
        {kActions, "Delete Post", "Delete", "", nullptr, "OnDelete"},
        {kActions, "Copy post to clipboard", "Ctrl+C", "", "Copy post to clipboard (Ctrl+C)",
         "onCopy"},
        {kActions, "Send message", "Ctrl+D", nullptr, nullptr, "OnMessage"},
        {kActions, "Follow/Unfollow", "Ctrl+L", nullptr, nullptr, "OnFollowToggle"},
        {kActions, "Add to list", "Ctrl+I", nullptr, nullptr, "OnAddToList"},
        {kActions, "Remove from list", "Ctrl+Shift+I", nullptr, nullptr, "OnRemoveFromList"},
        {kActions, "Bookmark/Unbookmark", "Ctrl+B", nullptr, nullptr, "OnBookmarkToggle"},
        {kActions, "Block/Unblock", "Ctrl+Shift+B", nullptr, nullptr, "OnBlockToggle"},
        {kActions, "Mute/Unmute user", "", nullptr, nullptr, "OnMuteToggle"},
        {kActions, "Report post", "", nullptr, nullptr, "OnReportPost"},
        {kActions, "Report user", "", nullptr, nullptr, "OnReportUser"},
        {kActions, "View post", "Return", "", nullptr, "OnView"},
        {kActions, "User Profile", "Ctrl+Shift+U", nullptr, nullptr, "OnUserProfile"},
        {kActions, "Add Alias", "Ctrl+Shift+N", nullptr, nullptr, "OnAddAlias"},
        {kActions, "Speak user", "Ctrl+;", "", "Speak user (Ctrl+;)", "OnSpeakUser"},
        {kActions, "Speak reference post of this reply", "Ctrl+Shift+;", "",
         "Speak reference post of this reply (Ctrl+Shift+;)", "OnSpeakReply"},
        {kActions, "Load conversation/related posts", "Ctrl+G", nullptr, nullptr, "OnConversation"},

        {kUsers, "View mutual follows (users who I follow that also follow me)", "", nullptr,
         nullptr, "OnMutualFollowing"},
        {kUsers, "View users who follow me that I do not follow", "", nullptr, nullptr,
         "OnNotFollowing"},
        {kUsers, "View users who I follow that do not follow me", "", nullptr, nullptr,
         "OnNotFollowingMe"},
        {kUsers, "View users who I follow that haven't posted in a year", "", nullptr, nullptr,
         "OnHaventPosted"},

        {kTimeline, "Refresh timeline", "F5", nullptr, nullptr, "onRefresh"},
        {kTimeline, "Load older posts", "Alt+PgUp", nullptr, nullptr, "onPrev"},
        {kTimeline, "Load posts here", "Alt+PgDn", nullptr, nullptr, "onLoadHere"},
        {kTimeline, "Hide Timeline", "Ctrl+H", "RawCtrl+H", nullptr, "OnHide"},
        {kTimeline, "Manage hidden Timelines", "Ctrl+Shift+H", nullptr, nullptr, "OnManageHide"},
        {kTimeline, "Toggle autoread", "Ctrl+Shift+E", nullptr, nullptr, "OnRead"},
        {kTimeline, "Toggle mute", "Ctrl+M", "Ctrl+Shift+M", nullptr, "OnMute"},
        {kTimeline, "User timeline", "Ctrl+U", nullptr, nullptr, "OnUserTimeline"},
        {kTimeline, "Search", "Ctrl+/", nullptr, nullptr, "OnSearch"},
        {kTimeline, "User Search", "Ctrl+Shift+/", nullptr, nullptr, "OnUserSearch"},
        {kTimeline, "E&xplore", "Ctrl+Shift+X", nullptr, nullptr, "OnExplore"},
        {kTimeline, "View &Instance", "Alt+I", nullptr, nullptr, "OnViewInstance"},
        {kTimeline, "Find in timeline", "Ctrl+F", nullptr, nullptr, "OnFind"},
        {kTimeline, "Find next", "F3", nullptr, nullptr, "OnFindNext"},
        {kTimeline, "Find previous", "Shift+F3", nullptr, nullptr, "OnFindPrevious"},
        {kTimeline, "Close timeline", "Ctrl+W", nullptr, nullptr, "OnCloseTimeline"},

        {kAudio, "Play media", "Ctrl+Return", "", nullptr, "OnPlayExternal"},
        {kAudio, "Stop audio", "Ctrl+Shift+Return", "", nullptr, "OnStopAudio"},
        {kAudio, "Audio player", "Ctrl+Shift+A", nullptr, nullptr, "OnAudioPlayer"},
        {kAudio, "Volume up", "Alt+Up", "", "Volume up (Option+Up)", "OnVolup"},
        {kAudio, "Volume down", "Alt+Down", "", "Volume down (Option+Down)", "OnVoldown"},

        {kNav, "Previous post in thread", "Ctrl+Up", "", "Previous post in thread (Ctrl+Up)",
         "OnPreviousInThread"},
        {kNav, "Next post in thread", "Ctrl+Down", "", "Next post in thread (Ctrl+Down)",
         "OnNextInThread"},
        {kNav, "Previous post from user", "Ctrl+Left", "", "Previous post from user (Ctrl+Left)",
         "OnPreviousFromUser"},
        {kNav, "Next post from user", "Ctrl+Right", "", "Next post from user (Ctrl+Right)",
         "OnNextFromUser"},
        {kNav, "Next timeline", "Alt+Right", "", "Next timeline (Option+Right)", "OnNextTimeline"},
        {kNav, "Previous timeline", "Alt+Left", "", "Previous timeline (Option+Left)",
         "OnPrevTimeline"},
        {kNav, "Next account", "Ctrl+Shift+Right", "", "Next account (Ctrl+Shift+Right)",
         "OnNextAccount"},
        {kNav, "Previous account", "Ctrl+Shift+Left", "", "Previous account (Ctrl+Shift+Left)",
         "OnPrevAccount"},
    };
    // Ten go-to items after a separator; Ctrl+0 is the tenth.
    static const char* const kGotoLabels[] = {
        "Go to timeline 1", "Go to timeline 2", "Go to timeline 3", "Go to timeline 4",
        "Go to timeline 5", "Go to timeline 6", "Go to timeline 7", "Go to timeline 8",
        "Go to timeline 9", "Go to timeline 10"};
    // The four arrays are read with the same index, so each needs ten entries in the same order.
    // Index 9 pairs "Go to timeline 10" with Ctrl+0 and OnGotoTimeline0.
    static const char* const kGotoKeys[] = {"Ctrl+1", "Ctrl+2", "Ctrl+3", "Ctrl+4", "Ctrl+5",
                                            "Ctrl+6", "Ctrl+7", "Ctrl+8", "Ctrl+9", "Ctrl+0"};
    static const char* const kGotoMac[] = {"Go to timeline 1 (Cmd+1)", "Go to timeline 2 (Cmd+2)",
                                           "Go to timeline 3 (Cmd+3)", "Go to timeline 4 (Cmd+4)",
                                           "Go to timeline 5 (Cmd+5)", "Go to timeline 6 (Cmd+6)",
                                           "Go to timeline 7 (Cmd+7)", "Go to timeline 8 (Cmd+8)",
                                           "Go to timeline 9 (Cmd+9)", "Go to timeline 10 (Cmd+0)"};
    static const char* const kGotoHandlers[] = {
        "OnGotoTimeline1", "OnGotoTimeline2", "OnGotoTimeline3", "OnGotoTimeline4",
        "OnGotoTimeline5", "OnGotoTimeline6", "OnGotoTimeline7", "OnGotoTimeline8",
        "OnGotoTimeline9", "OnGotoTimeline0"};
    // Only the first row, i == 0, asks for a separator, which sets the ten apart from the items
    // above them. The 0 before it is the standard id, meaning none.
    for (int i = 0; i < 10; ++i)
        t.push_back(
            {kNav, kGotoLabels[i], kGotoKeys[i], "", kGotoMac[i], kGotoHandlers[i], 0, i == 0});

    // Kept apart because these rows must follow the go-to items; in the first list they would
    // split the Navigation rows.
    const std::vector<Command> help = {
        {kHelp, "Readme", "F1", nullptr, nullptr, "OnReadme"},
        {kHelp, "Check for updates", "", nullptr, nullptr, "OnCfu"},
        {kHelp, "Stats for nerds", "", nullptr, nullptr, "OnStats"},
        {kHelp, "View API errors", "", nullptr, nullptr, "OnErrors"},
        {kHelp, "View user database", "", nullptr, nullptr, "OnViewUserDb"},
        {kHelp, "Refresh user database", "", nullptr, nullptr, "OnCleanUserDb"},
    };
    t.insert(t.end(), help.begin(), help.end());
    return t;
}

}  // namespace

// The local static is filled on the first call, and the language guarantees that this happens once
// even when threads race for it. The vector is constant afterwards, so callers may keep the
// reference.
const std::vector<Command>& command_table() {
    static const std::vector<Command> table = build_table();
    return table;
}

const std::vector<std::string>& menu_names() {
    static const std::vector<std::string> names = {kApp,   kActions, kUsers, kTimeline,
                                                   kAudio, kNav,     kHelp};
    return names;
}

// Quote gives Ctrl+Q on Linux and Alt+Q on macOS; Reply, whose mac_accel is null, gives Ctrl+R on
// both; View post gives Return on Linux and nothing on macOS.
std::optional<std::string> command_accelerator(const Command& command, CommandPlatform platform) {
    const char* key = command.accel;
    // Tests the pointer and not the text: an empty mac_accel has to replace accel, or items meant
    // to have no key on macOS would get the common one.
    if (platform == CommandPlatform::macos && command.mac_accel) key = command.mac_accel;
    if (!key || !*key) return std::nullopt;
    return std::string(key);
}

// Accounts becomes "Accounts\tCtrl+A" on Linux but plain "Accounts (Ctrl+A)" on macOS, where the
// key is only part of the label. mac_absent is not looked at, so Exit yields text for macOS too
// and leaving such rows out is up to the caller.
std::string menu_item_text(const Command& command, CommandPlatform platform) {
    std::string text = (platform == CommandPlatform::macos && command.mac_label) ? command.mac_label
                                                                                 : command.label;
    // wxWidgets takes what follows the tab as the accelerator, so the tab is added only when there
    // is a key.
    if (auto key = command_accelerator(command, platform)) text += "\t" + *key;
    return text;
}

// is_known_handler() searches this list after the table; a handler without a menu row has to be
// named here to be accepted.
const std::vector<std::string>& extra_handler_names() {
    static const std::vector<std::string> names = {
        "OnViewImage",        "OnAcceptFollowRequest",    "OnRejectFollowRequest",
        "OnHideBoostsToggle", "OnMuteConversationToggle", "OnVotePoll",
        "OnViewPollResults",  "OnFollowHashtag",          "OnUnfollowHashtag",
        "OnPostContextMenu"};
    return names;
}

// Matches exactly and goes one step deep. A name that is not an alias comes back unchanged, so
// getting a result says nothing about whether the handler exists.
std::string canonical_handler_name(std::string_view name) {
    if (name == "OnPost") return "OnTweet";
    if (name == "OnPostUrl") return "OnTweetUrl";
    if (name == "AddAlias") return "OnAddAlias";
    return std::string(name);
}

// Aliases are resolved first because the lists hold only canonical names: "AddAlias" becomes
// "OnAddAlias", which is found among the Actions rows. An empty name is not known.
bool is_known_handler(std::string_view name) {
    const std::string canonical = canonical_handler_name(name);
    for (const auto& c : command_table())
        if (canonical == c.handler) return true;
    for (const auto& n : extra_handler_names())
        if (canonical == n) return true;
    return false;
}

}  // namespace vantry
