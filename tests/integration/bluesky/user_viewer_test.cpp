// The user viewer's model on a Bluesky account of the local reference
// network: a user's relation read from the viewer state the service gives,
// follow and unfollow read back from the service, and a follower list.
#include "application.h"
#include "integration/bluesky/bsky_network.h"
#include "mastodon_api.h"
#include "viewers/user_view_model.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

// Stands in for the window: it keeps the latest state of each button, the latest info text and a
// log of the opened lists, which the test reads after each action. The remaining callbacks do
// nothing.
class Port : public UserViewPort {
  public:
    // Starts all false, so a button that was never set reads as disabled.
    std::array<bool, kUserButtonCount> on{};
    std::string info;
    std::vector<std::string> opened;
    void set_button_enabled(UserButton b, bool enabled) override {
        on[static_cast<std::size_t>(b)] = enabled;
    }
    void set_info_text(const std::string& text) override { info = text; }
    void open_user_list(const std::string& title, SharedUserList users) override {
        // Title and size in one string, such as "Followers:3", let a single comparison check both.
        opened.push_back(title + ":" + std::to_string(users->size()));
    }
    void open_profile_image(const UserPtr&) override {}
    void message_user(const std::string&) override {}
    void open_user_timeline(const std::string&) override {}
    void report_user(const UserPtr&) override {}
    bool is(UserButton b) const { return on[static_cast<std::size_t>(b)]; }
};

TEST_F(BlueskyNetworkTest, UserViewerRelationsAndFollowReadBack) {
    // Runs the work on the calling thread before returning, so its results are in place for the
    // checks that follow each call.
    set_viewer_worker_runner([](std::function<void()> work) { work(); });
    std::shared_ptr<BlueskyAccount> backend(account("alice").release());
    auto session = std::make_shared<mastodon>(get_app(), 0);
    session->prefs->set("platform_type", "bluesky");
    session->_platform = backend;
    session->me = backend->me();
    const std::string dave = seed["dave"]["did"].get<std::string>();
    const std::string alice = seed["alice"]["did"].get<std::string>();
    // Fetches dave anew each time, so it reports the service's state and not the model's. value()
    // turns a missing key into null, so a missing and a null "following" both count as not
    // following.
    auto following = [&] {
        UserPtr fresh = session->get_user(dave);
        return fresh && fresh->platform_attr("viewer").is_object() &&
               !fresh->platform_attr("viewer").value("following", json()).is_null();
    };

    // Dave follows alice; she does not follow him.
    auto users = std::make_shared<std::vector<UserPtr>>(
        std::vector<UserPtr>{session->get_user(dave), session->get_user(alice)});
    // Dave is index 0 and alice index 1. The model starts on dave, and the later select(1) moves
    // it to alice.
    ASSERT_TRUE((*users)[0] && (*users)[1]);
    Port port;
    auto m = std::make_shared<UserViewModel>(session, users);
    m->attach(&port);
    m->start();
    EXPECT_FALSE(m->has_toggles());
    EXPECT_TRUE(port.is(UserButton::follow));
    EXPECT_FALSE(port.is(UserButton::unfollow));
    EXPECT_NE(port.info.find("Follows you"), std::string::npos) << port.info;

    m->follow();
    EXPECT_TRUE(eventually(following)) << "the follow never reached the service";
    // The refresh waits until the service shows the follow; an earlier one could still read the
    // old relation.
    m->refresh();
    EXPECT_TRUE(port.is(UserButton::unfollow));
    EXPECT_NE(port.info.find("You follow each other"), std::string::npos) << port.info;

    m->unfollow();
    EXPECT_TRUE(eventually([&] { return !following(); }))
        << "the unfollow never reached the service";

    // Alice's followers: bob, carol and dave.
    m->select(1);
    m->followers();
    EXPECT_EQ(port.opened, std::vector<std::string>{"Followers:3"});
    EXPECT_TRUE(new_errors().empty()) << new_errors().front();
    // The model was given the address of a local, so it is detached before that local goes out of
    // scope.
    m->detach();
    // The runner is global and would otherwise stay set for the tests that run later.
    set_viewer_worker_runner(nullptr);
    session->cleanup();
}

}  // namespace
}  // namespace vantry::test
