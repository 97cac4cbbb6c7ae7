// The main window's item commands on a Bluesky account of the local AT Protocol
// network, run by handler name as the window runs them, read back from the
// AppView: like and boost toggles (a boost on a repost entry acts on the reposted
// post), the follow, mute and block toggles on the viewer state, a delete of an
// own post, and the context menu's labels for a Bluesky post. Jane writes; kai is
// written to by her alone.
#include "main_window/item_commands.h"

#include <chrono>
#include <filesystem>

#include "integration/bluesky/bsky_network.h"
#include "main_window/chooser_rules.h"
#include "main_window/context_menu.h"
#include "main_window/main_presenter.h"
#include "main_window/openers.h"
#include "unit/session/session_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

using nlohmann::json;

class Commands {
  public:
    Commands(std::unique_ptr<BlueskyAccount> account) {
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        clear_openers();
        auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        for (const char* cue : {"like", "unlike", "send_repost", "delete", "follow", "unfollow",
                                "mute", "unmute", "block", "unblock", "error"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        session = env.session(0, "bluesky");
        backend = std::move(account);
        session->_platform = backend;
        session->me = backend->me();
        session->bluesky_api = backend->client;
        for (const char* key : {"confirm_favorite", "confirm_unfavorite", "confirm_boost",
                                "confirm_unboost", "confirm_follow", "confirm_unfollow",
                                "confirm_block", "confirm_unblock", "confirm_delete"})
            env.app.prefs->set(key, false);
        env.app.prefs->set("favourites_sent", 0);
        env.app.prefs->set("boosts_sent", 0);
        get_app().currentAccount = session;
        env.app.currentAccount = session;
    }
    ~Commands() {
        get_app().currentAccount = nullptr;
        env.app.currentAccount = nullptr;
        clear_openers();
        set_viewer_worker_runner(nullptr);
    }

    // The user timeline of `handle`, loaded from the AppView and made current.
    std::shared_ptr<timeline> user_timeline(const std::string& did, const std::string& handle) {
        auto tl = timeline::create(*session, handle + " " + std::to_string(++made), "user",
                                   ojson(handle), backend->get_user(did), nullptr, true);
        session->append_timeline(tl);
        tl->load();
        session->currentTimeline = tl;
        cue_mark = env.audio->played().size();  // the load's own cues are not a command's
        return tl;
    }
    // Puts the cursor on the item of that id; false when the timeline has none.
    bool select(const std::shared_ptr<timeline>& tl, const std::string& id) {
        auto items = tl->statuses();
        for (std::size_t i = 0; i < items.size(); ++i) {
            StatusPtr p = item_status(items[i]);
            if (p && p->id == id) {
                session->currentTimeline = tl;
                tl->set_index(static_cast<int>(i));
                return true;
            }
        }
        return false;
    }
    void run(const std::string& handler) {
        for (auto& [name, fn] : item_command_handlers())
            if (name == handler) {
                fn();
                pump();
                return;
            }
        ADD_FAILURE() << "no handler " << handler;
    }
    // Runs posted results until none is left (a result may post the next step).
    void pump() {
        while (env.ui->pump() > 0) {
        }
    }
    // The cues played since the last call.
    std::vector<std::string> new_cues() {
        std::vector<std::string> out;
        const auto played = env.audio->played();
        for (; cue_mark < played.size(); ++cue_mark)
            out.push_back(std::filesystem::path(played[cue_mark].path).stem().string());
        return out;
    }
    long long counter(const char* key) { return env.app.prefs->get_int(key, 0); }

    sessenv::SessionEnv env;
    std::shared_ptr<mastodon> session;
    std::shared_ptr<BlueskyAccount> backend;
    std::size_t cue_mark = 0;
    int made = 0;
};

std::vector<std::string> labels(const std::vector<MenuEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries)
        if (!e.is_separator()) out.push_back(e.label);
    return out;
}

TEST_F(BlueskyNetworkTest, ItemCommandsActOnTheServiceAndReadBack) {
    Commands c(account("jane"));
    AtProtoClient& client = *c.backend->client;
    const std::string jane = seed["jane"]["did"], kai = seed["kai"]["did"];
    const std::string mine = seed["janePost"]["uri"], kais = seed["kaiPost"]["uri"];
    const std::string repost_entry = mine + ":repost:" + kai;
    auto post_viewer = [&](const std::string& uri) {
        json got = client.query("app.bsky.feed.getPosts", {{"uris", json::array({uri})}});
        return got["posts"].empty() ? json() : got["posts"][0];
    };
    auto viewer_of = [&](const std::string& who) {
        return client.query("app.bsky.actor.getProfile", {{"actor", who}})
            .value("viewer", json::object());
    };

    // Like, then unlike, her own post.
    auto own = c.user_timeline(jane, "jane.test");
    ASSERT_TRUE(c.select(own, mine));
    c.run("OnLikeToggle");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"like"});
    EXPECT_EQ(c.counter("favourites_sent"), 1);
    ASSERT_TRUE(eventually([&] {
        json p = post_viewer(mine);
        return p.value("likeCount", 0) == 1 && !p["viewer"].value("like", "").empty();
    })) << post_viewer(mine).dump();
    c.run("OnLikeToggle");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"unlike"});
    EXPECT_EQ(c.counter("favourites_sent"), 1);
    ASSERT_TRUE(eventually([&] {
        json p = post_viewer(mine);
        return p.value("likeCount", -1) == 0 && p["viewer"].value("like", "").empty();
    })) << post_viewer(mine).dump();

    // Kai's repost of her post: the boost is of the reposted post, and reaches every copy.
    auto kais_tl = c.user_timeline(kai, "kai.test");
    ASSERT_TRUE(c.select(kais_tl, repost_entry)) << "no repost entry in kai's timeline";
    c.run("OnBoostToggle");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"send_repost"});
    EXPECT_EQ(c.counter("boosts_sent"), 1);
    ASSERT_TRUE(eventually([&] {
        return !post_viewer(mine)["viewer"].value("repost", "").empty();
    })) << post_viewer(mine).dump();
    ASSERT_TRUE(c.select(own, mine));
    StatusPtr copy = get_current_status(*own);
    ASSERT_TRUE(copy);
    EXPECT_TRUE(copy->is_reblogged());
    c.run("OnBoostToggle");  // from the other copy: the state it was given says unboost
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"delete"});
    ASSERT_TRUE(eventually([&] { return post_viewer(mine)["viewer"].value("repost", "").empty(); }))
        << post_viewer(mine).dump();

    // Follow, then unfollow, kai from his post; the menu of a fresh read says Unfollow.
    ASSERT_TRUE(c.select(kais_tl, kais));
    c.run("OnFollowToggle");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"follow"});
    EXPECT_EQ(c.env.spoken().back(), "Followed kai.test");
    ASSERT_TRUE(eventually([&] { return viewer_of(kai).contains("following"); }));
    // The menu's relation: the record the command acted on, and a fresh read of it.
    auto menu_of = [&](const std::shared_ptr<timeline>& tl) {
        const TimelineItem item = *tl->current_item();
        const MenuSubject subject = context_menu_subject(tl->kind, item, jane);
        EXPECT_TRUE(subject.user && subject.user->id == kai);
        return labels(build_context_menu(tl->kind, item, learn_menu_relation(*c.session, subject),
                                         context_menu_facts(*c.session, tl->kind, item, nullptr)));
    };
    const std::vector<std::string> followed = {"View post",
                                               "Reply",
                                               "Boost",
                                               "Quote",
                                               "Favourite",
                                               "Copy to clipboard",
                                               "Open URL in post",
                                               "Open post URL",
                                               "User timeline",
                                               "User profile",
                                               "Load conversation",
                                               "Unfollow",
                                               "Mute user",
                                               "Block user",
                                               "Report user",
                                               "Delete",
                                               "Report post"};
    EXPECT_EQ(menu_of(kais_tl), followed);
    auto fresh = c.user_timeline(kai, "kai.test");
    ASSERT_TRUE(c.select(fresh, kais));
    EXPECT_EQ(menu_of(fresh), followed);
    ASSERT_TRUE(c.select(kais_tl, kais));
    c.run("OnFollowToggle");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"unfollow"});
    EXPECT_EQ(c.env.spoken().back(), "Unfollowed kai.test");
    ASSERT_TRUE(eventually([&] { return !viewer_of(kai).contains("following"); }));

    // Mute and block, each taken back; every toggle learns the relation afresh.
    const std::pair<const char*, std::function<bool(const json&)>> toggles[] = {
        {"OnMuteToggle", [](const json& v) { return v.value("muted", false); }},
        {"OnBlockToggle", [](const json& v) { return v.contains("blocking"); }},
    };
    for (const auto& [handler, set] : toggles) {
        SCOPED_TRACE(handler);
        const std::string name = std::string(handler) == "OnMuteToggle" ? "mute" : "block";
        c.run(handler);
        EXPECT_EQ(c.new_cues(), std::vector<std::string>{name});
        ASSERT_TRUE(eventually([&] { return set(viewer_of(kai)); })) << viewer_of(kai).dump();
        c.run(handler);
        EXPECT_EQ(c.new_cues(), std::vector<std::string>{"un" + name});
        ASSERT_TRUE(eventually([&] { return !set(viewer_of(kai)); })) << viewer_of(kai).dump();
    }

    // The picker's toggles on a typed handle: each set, then taken back.
    const std::pair<const char*, std::function<bool(const json&)>> picked[] = {
        {TYPE_FOLLOW_TOGGLE, [](const json& v) { return v.contains("following"); }},
        {TYPE_MUTE_TOGGLE, [](const json& v) { return v.value("muted", false); }},
        {TYPE_BLOCK_TOGGLE, [](const json& v) { return v.contains("blocking"); }},
    };
    for (const auto& [type, set] : picked) {
        SCOPED_TRACE(type);
        const ChooserChoice choice{c.session, type, "@kai.test", -1, {}};
        run_chooser_choice(choice);
        c.pump();
        ASSERT_TRUE(eventually([&] { return set(viewer_of(kai)); })) << viewer_of(kai).dump();
        run_chooser_choice(choice);
        c.pump();
        ASSERT_TRUE(eventually([&] { return !set(viewer_of(kai)); })) << viewer_of(kai).dump();
    }
    EXPECT_EQ(c.new_cues(), (std::vector<std::string>{"follow", "unfollow", "mute", "unmute",
                                                      "block", "unblock"}));

    // Delete a post of her own: gone from the AppView and from the timeline.
    const std::string text =
        "Jane deletes this " +
        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
    auto made = c.backend->post(text);
    ASSERT_TRUE(made);
    ASSERT_TRUE(eventually([&] { return !post_viewer(made->id).is_null(); }));
    auto with_it = c.user_timeline(jane, "jane.test");
    ASSERT_TRUE(c.select(with_it, made->id));
    c.run("OnDelete");
    EXPECT_EQ(c.new_cues(), std::vector<std::string>{"delete"});
    EXPECT_FALSE(c.select(with_it, made->id));
    EXPECT_TRUE(eventually([&] { return post_viewer(made->id).is_null(); }));

    EXPECT_TRUE(c.env.app.errors().empty()) << c.env.app.errors().front();
    EXPECT_TRUE(new_errors().empty()) << new_errors().front();
}

}  // namespace
}  // namespace vantry::test
