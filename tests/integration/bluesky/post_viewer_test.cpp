// The post viewer on a Bluesky account against the local AT Protocol network: a
// repost from the home timeline is fetched again and shown with the reposted
// post's details; the likers and reposters are listed; a like and a repost are
// made and taken back through the viewer and seen on the service.
#include <algorithm>

#include "application.h"
#include "config.h"
#include "integration/bluesky/bsky_network.h"
#include "mastodon_api.h"
#include "os/speech_output.h"
#include "speak.h"
#include "support/recording_view_port.h"
#include "support/test_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

std::vector<std::string> handles(const std::vector<UserPtr>& users) {
    std::vector<std::string> out;
    for (const auto& u : users) out.push_back(u->acct);
    std::sort(out.begin(), out.end());
    return out;
}

class BlueskySession {
  public:
    BlueskySession(std::unique_ptr<BlueskyAccount> backend) {
        std::shared_ptr<BlueskyAccount> shared = std::move(backend);
        session = std::make_shared<mastodon>(get_app(), 0);
        session->prefs->set("platform_type", "bluesky");
        session->_platform = shared;
        session->me = shared->me();
        session->bluesky_api = shared->client;
        this->backend = shared;
    }
    std::shared_ptr<mastodon> session;
    std::shared_ptr<BlueskyAccount> backend;
};

TEST_F(BlueskyNetworkTest, PostViewerOnARepostAndItsActions) {
    set_viewer_worker_runner([](std::function<void()> work) { work(); });
    auto speech = std::make_shared<RecordingSpeech>();
    set_speech_output(speech);
    ScopedConfigHome home;

    // Dave's home timeline holds the reposts of alice's first post.
    BlueskySession dave(account("dave"));
    const std::string post1 = seed["post1"]["uri"];
    StatusPtr entry;
    for (const auto& s : dave.backend->get_home_timeline(100))
        if (s->reblog && s->reblog->id == post1) entry = s;
    ASSERT_TRUE(entry) << "no repost of post1 in dave's timeline";
    ASSERT_NE(entry->id, post1);  // the entry's own id names the repost

    std::optional<PostViewData> got;
    prepare_post_view(dave.session, entry, [&](PostViewData d) { got = d; });
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status->id, post1);  // fetched again: the reposted post itself
    RecordingViewPort port;
    auto viewer = std::make_shared<PostViewer>(*got, &port);
    const PostViewLayout& v = viewer->layout();
    EXPECT_TRUE(v.title == "Boost by Bob of Alice's post" ||
                v.title == "Boost by Carol of Alice's post")
        << v.title;
    EXPECT_EQ(v.text, "Hello from alice (post 1)");
    EXPECT_NE(v.details.find("Visibility: public\r\n"), std::string::npos) << v.details;
    EXPECT_NE(v.details.find("From: Unknown\r\n"), std::string::npos);
    EXPECT_NE(
        v.details.find("Favourited " + std::to_string(got->status->favourites_count) + " times"),
        std::string::npos);
    EXPECT_GE(got->status->boosts_count, 2);
    EXPECT_TRUE(v[PostButton::boosters].enabled);
    EXPECT_TRUE(v[PostButton::favouriters].enabled);
    EXPECT_FALSE(v[PostButton::edit_history].enabled);
    EXPECT_FALSE(v[PostButton::quotes].enabled);
    EXPECT_EQ(v[PostButton::profile].label, "View &Profile of Alice");

    viewer->OnViewFavoriters();
    EXPECT_EQ(port.calls.back(), "users Favoriters");
    EXPECT_EQ(handles(port.users), std::vector<std::string>{"bob.test"});
    viewer->OnViewBoosters();
    EXPECT_EQ(port.calls.back(), "users Boosters");
    EXPECT_EQ(handles(port.users), (std::vector<std::string>{"bob.test", "carol.test"}));

    // Ines likes and reposts her own post from the viewer, then takes both back.
    BlueskySession ines(account("ines"));
    const std::string mine = seed["inesPost"]["uri"];
    StatusPtr post = ines.backend->get_status(mine);
    ASSERT_TRUE(post);
    RecordingViewPort port2;
    auto w = std::make_shared<PostViewer>(PostViewData{ines.session, post, post, {}}, &port2);
    auto seen = [&](bool liked, bool reposted) {
        return eventually([&] {
            auto now = ines.backend->get_status(mine);
            return now && now->is_favourited() == liked && now->is_reblogged() == reposted;
        });
    };
    w->OnLike();
    EXPECT_EQ(port2.labels[PostButton::favourite], "Un&favourite");
    ASSERT_TRUE(seen(true, false));
    w->OnBoost();
    EXPECT_EQ(port2.labels[PostButton::boost], "Un&boost");
    ASSERT_TRUE(seen(true, true));
    w->OnUnlike();
    w->OnBoost();
    EXPECT_EQ(port2.labels[PostButton::favourite], "&Favourite");
    EXPECT_EQ(port2.labels[PostButton::boost], "&Boost");
    EXPECT_TRUE(seen(false, false));
    EXPECT_TRUE(new_errors().empty()) << new_errors().front();

    set_speech_output(nullptr);
    set_viewer_worker_runner(nullptr);
}

}  // namespace
}  // namespace vantry::test
