// The post viewer's actions without a window, over a scripted backend: the like
// keys and the toggles with their questions, counters, cues and labels, a refused
// change, the new state on every copy of the post, the refetch, and the buttons
// that open other windows.
#include "viewers/post_viewer.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "support/recording_view_port.h"
#include "unit/session/session_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

// A backend whose post actions answer as scripted and record their ids.
class ScriptedActions : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    // What an action returns when it does not throw. False plays a server that answered but
    // refused the change, which the viewer has to treat as an error too.
    bool answer = true;
    // While this is set, the four post actions and get_favourited_by throw it, whatever the answer
    // says. It stays set until a test clears it; get_reblogged_by does not look at it.
    std::exception_ptr failure;
    std::vector<std::string> sent;  // "favourite 7", ...
    std::vector<UserPtr> likers, boosters;
    bool favourite(const std::string& id) override { return act("favourite", id); }
    bool unfavourite(const std::string& id) override { return act("unfavourite", id); }
    bool boost(const std::string& id) override { return act("boost", id); }
    bool unboost(const std::string& id) override { return act("unboost", id); }
    std::vector<UserPtr> get_favourited_by(const std::string& id) override {
        sent.push_back("favourited_by " + id);
        if (failure) std::rethrow_exception(failure);
        return likers;
    }
    std::vector<UserPtr> get_reblogged_by(const std::string& id) override {
        sent.push_back("reblogged_by " + id);
        return boosters;
    }

  private:
    // The call is recorded before it can throw, so a test can tell a request that failed from one
    // that was never sent.
    bool act(const std::string& what, const std::string& id) {
        sent.push_back(what + " " + id);
        if (failure) std::rethrow_exception(failure);
        return answer;
    }
};

class PostViewerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Runs each job at once on the calling thread, so a request has already been made when the
        // viewer's method returns. What the job hands back to the UI still waits for
        // env.ui->pump().
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        // Gives each cue a file named after it in the default sound folder. cues() later takes the
        // name back from the path that was played, so "like.ogg" is read as "like".
        for (const char* cue : {"like", "unlike", "send_repost", "delete", "error"}) {
            auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
            std::filesystem::create_directories(dir);
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        }
        session = std::make_shared<mastodon>(env.app, 0);
        session->apply_default_prefs();
        session->prefs->set("platform_type", "mastodon");
        backend = std::make_shared<ScriptedActions>(env.app, "mastodon");
        me = make_user("1", "me");
        backend->set_me(me);
        session->me = me;
        // Puts the scripted backend into the session before any viewer is made, so the viewer's
        // requests are answered and recorded by it.
        session->_platform = backend;
        env.sessions.push_back(session);
        env.app.currentAccount = session;
        bob = make_user("5", "bob", "Bob");
    }
    // The runner is set through a free function and outlives the fixture. Without this, a later
    // test would inherit a lambda, possibly one that refers to another test's local queue.
    void TearDown() override { set_viewer_worker_runner(nullptr); }

    // Without a second post, the passed post is also the one shown, as when no refetch came back.
    // The viewer is given the address of the fixture's port, so it must not use it after the
    // fixture is gone.
    std::shared_ptr<PostViewer> viewer(StatusPtr passed, StatusPtr status = nullptr,
                                       std::vector<UserPtr> others = {}) {
        auto v = std::make_shared<PostViewer>(
            PostViewData{session, passed, status ? status : passed, std::move(others)}, &port);
        return v;
    }
    // Lists the cues played since the fixture was set up. It is never cleared, so a test with
    // several rounds has to compare just the part added since its own start.
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        for (const auto& p : env.audio->played())
            out.push_back(std::filesystem::path(p.path).stem().string());
        return out;
    }
    long long counter(const char* key) { return env.app.prefs->get_int(key, 0); }
    // The feed has to be scripted before load(), which fills the timeline from it. The timeline is
    // added to the session so that a change of state can find the copies it holds.
    std::shared_ptr<timeline> open(const std::string& name, const std::string& type,
                                   std::vector<TimelineItem> items) {
        backend->set_feed(type, std::move(items));
        auto tl = timeline::create(*session, name, type, nullptr, nullptr, nullptr, true);
        session->append_timeline(tl);
        tl->load();
        return tl;
    }

    // Declared first, so it is built first and destroyed last: the session and the backend are
    // both made from its app.
    sessenv::SessionEnv env;
    std::shared_ptr<mastodon> session;
    std::shared_ptr<ScriptedActions> backend;
    RecordingViewPort port;
    UserPtr me, bob;
};

TEST_F(PostViewerTest, LikeKeysNeverAskAndSayWhenThereIsNothingToDo) {
    // Both questions are switched on to show that the like keys pass them by; the buttons, in the
    // next test, do ask.
    env.app.prefs->set("confirm_favorite", true);
    env.app.prefs->set("confirm_unfavorite", true);
    auto post = make_post("7", bob);
    auto v = viewer(post);
    v->OnLike();
    env.ui->pump();
    EXPECT_TRUE(port.questions.empty());
    EXPECT_EQ(backend->sent, std::vector<std::string>{"favourite 7"});
    EXPECT_EQ(cues(), std::vector<std::string>{"like"});
    EXPECT_EQ(counter("favourites_sent"), 1);
    EXPECT_EQ(port.labels[PostButton::favourite], "Un&favourite");
    EXPECT_TRUE(post->is_favourited());

    // The post is liked by now, so the key speaks and sends nothing. No pump is needed, because no
    // request was made that could bring an answer.
    v->OnLike();
    EXPECT_EQ(env.spoken().back(), "Already liked");
    v->OnUnlike();
    env.ui->pump();
    EXPECT_EQ(backend->sent, (std::vector<std::string>{"favourite 7", "unfavourite 7"}));
    EXPECT_EQ(cues(), (std::vector<std::string>{"like", "unlike"}));
    EXPECT_EQ(counter("favourites_sent"), 1);  // unliking counts nothing
    EXPECT_EQ(port.labels[PostButton::favourite], "&Favourite");
    v->OnUnlike();
    EXPECT_EQ(env.spoken().back(), "Not liked");
    EXPECT_EQ(backend->sent.size(), 2u);
}

TEST_F(PostViewerTest, TogglesAskWhenTheirPreferenceSaysSo) {
    // One row is one press of a button. "state" is the flag the post starts with, and so decides
    // between doing and undoing; "yes" is the answer to the question; "counter" is null when
    // neither counter may move.
    struct Case {
        const char* pref;
        bool favourite_button, state, yes;
        std::vector<std::string> sent, cues;
        const char* counter;
        std::string question;
    } cases[] = {
        {"confirm_favorite",
         true,
         false,
         false,
         {},
         {},
         nullptr,
         "Confirm Favorite: Are you sure you want to favorite this post?"},
        {"confirm_favorite",
         true,
         false,
         true,
         {"favourite 7"},
         {"like"},
         "favourites_sent",
         "Confirm Favorite: Are you sure you want to favorite this post?"},
        {"confirm_unfavorite",
         true,
         true,
         true,
         {"unfavourite 7"},
         {"unlike"},
         nullptr,
         "Confirm Unfavorite: Are you sure you want to unfavorite this post?"},
        {"confirm_boost",
         false,
         false,
         false,
         {},
         {},
         nullptr,
         "Confirm Boost: Are you sure you want to boost this post?"},
        {"confirm_boost",
         false,
         false,
         true,
         {"boost 7"},
         {"send_repost"},
         "boosts_sent",
         "Confirm Boost: Are you sure you want to boost this post?"},
        {"confirm_unboost",
         false,
         true,
         true,
         {"unboost 7"},
         {"delete"},
         nullptr,
         "Confirm Unboost: Are you sure you want to unboost this post?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.pref) + (c.yes ? " yes" : " no"));
        // Switched on for this row and off again at its end, so each question comes from the row's
        // own preference and not from one left on earlier.
        env.app.prefs->set(c.pref, true);
        backend->sent.clear();
        port.questions.clear();
        port.answer_yes = c.yes;
        // Cues and counters add up over the rows, so both are noted first and the checks look at
        // the difference. The confirmed boost row, for example, expects one more in boosts_sent
        // and no change in favourites_sent.
        const auto cues_before = cues().size();
        const long long favs = counter("favourites_sent"), boosts = counter("boosts_sent");
        // A new post for each row, so the flag set by a confirmed action cannot decide the
        // direction of the next one.
        auto post = make_post("7", bob);
        (c.favourite_button ? post->favourited : post->reblogged) = c.state;
        auto v = viewer(post);
        c.favourite_button ? v->OnFavourite() : v->OnBoost();
        env.ui->pump();
        // One question is expected in each row, whether the answer is yes or no. With no, the
        // row's empty lists then show that nothing was sent or heard.
        EXPECT_EQ(port.questions, std::vector<std::string>{c.question});
        EXPECT_EQ(backend->sent, c.sent);
        auto heard = cues();
        EXPECT_EQ(std::vector<std::string>(heard.begin() + cues_before, heard.end()), c.cues);
        const bool favs_up = c.counter && std::string(c.counter) == "favourites_sent";
        const bool boosts_up = c.counter && std::string(c.counter) == "boosts_sent";
        EXPECT_EQ(counter("favourites_sent"), favs + (favs_up ? 1 : 0));
        EXPECT_EQ(counter("boosts_sent"), boosts + (boosts_up ? 1 : 0));
        env.app.prefs->set(c.pref, false);
    }
}

TEST_F(PostViewerTest, ARefusedOrFailedChangeIsReportedAndChangesNothing) {
    auto post = make_post("7", bob);
    auto v = viewer(post);
    backend->answer = false;
    v->OnFavourite();
    env.ui->pump();
    // The answer is still false, but the exception is thrown before it is looked at. The second
    // error therefore carries the exception's own text instead of the message for a refusal.
    backend->failure = std::make_exception_ptr(Error("connection reset"));
    v->OnBoost();
    env.ui->pump();
    EXPECT_EQ(backend->sent, (std::vector<std::string>{"favourite 7", "boost 7"}));
    auto errors = env.app.errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Error in toggle favourite: The server did not accept the change");
    EXPECT_EQ(errors[1], "Error in toggle boost: connection reset");
    EXPECT_EQ(counter("favourites_sent"), 0);
    EXPECT_EQ(counter("boosts_sent"), 0);
    // The flags must still be unset, not false: a false would override what the server's raw data
    // says about the post.
    EXPECT_FALSE(post->favourited.has_value());
    EXPECT_FALSE(post->reblogged.has_value());
    EXPECT_TRUE(port.labels.empty());
    for (const auto& cue : cues()) EXPECT_EQ(cue, "error");
}

TEST_F(PostViewerTest, TheNewStateReachesEveryCopyOfThePost) {
    // The same post in several shapes, each a separate object: on its own, inside a boost, as a
    // mention with another id, and inside a notification. Post "8" is there to show that other
    // posts are left alone.
    auto original = make_post("7", bob);
    auto boost = make_post("70", me);
    boost->reblog = make_post("7", bob);
    auto mention = make_post("notif-3", bob);
    mention->_original_status_id = "7";
    auto about = make_notification("n1", "reblog", bob, make_post("7", bob));
    auto other = make_post("8", bob);
    auto home = open("Home", "home", {boost, original, other});
    auto notes = open("Notifications", "notifications", {about});
    auto mentions = open("Mentions", "mentions", {mention});
    (void)home->get();  // lines kept, to be dropped

    // Opened on the boost; the refetch gave a copy of the boosted post.
    auto refetched = make_post("7", bob);
    auto v = viewer(boost, refetched);
    v->OnFavourite();
    env.ui->pump();
    // However many copies there are, the server is asked once, and with the id of the post itself
    // rather than the boost's "70".
    EXPECT_EQ(backend->sent, std::vector<std::string>{"favourite 7"});
    // Each copy has to be found by its id, since changing one object does not touch the others.
    // The mention matches through its original id "7", not through "notif-3".
    for (const auto& copy : {original, boost->reblog, mention, about->status, refetched})
        EXPECT_EQ(copy->favourited, std::optional<bool>(true));
    EXPECT_FALSE(other->favourited.has_value());
    // The cached line was written before the like. If it were kept, the list would go on showing
    // the old state, so it is dropped and the window is asked to refresh its list.
    EXPECT_FALSE(original->_display_cache.has_value());
    EXPECT_EQ(port.labels[PostButton::favourite], "Un&favourite");
    const auto calls = env.window->calls();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "refreshList"), calls.end());
}

TEST_F(PostViewerTest, TheRefetchReplacesThePassedRecordOnlyWhenOneCame) {
    auto mention = make_post("notif-3", bob);
    mention->_original_status_id = "post-3";
    auto fresh = make_post("post-3", bob, "fresh text");
    // The mention exists on the fetched copy alone, so finding carol among the other users below
    // shows that they are gathered from the fresh post and not from the passed one.
    fresh->mentions.push_back({"9", "carol", "carol", std::nullopt, nullptr});
    backend->posts["post-3"] = fresh;
    auto carol = make_user("9", "carol");
    backend->users = {carol};
    session->user_cache()->add_user(carol);
    std::optional<PostViewData> got;
    // The callback writes into a local through a reference, so the queue has to be pumped while
    // that local is alive. An empty "got" would mean that the callback never ran.
    prepare_post_view(session, mention, [&](PostViewData d) { got = d; });
    env.ui->pump();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, fresh);
    EXPECT_EQ(got->passed, mention);
    ASSERT_EQ(got->others.size(), 1u);
    EXPECT_EQ(got->others[0]->acct, "carol");
    EXPECT_EQ(backend->calls_of("get_status").back().subject, "post-3");

    got.reset();
    // The backend holds no post with this id, so the refetch brings nothing and the passed record
    // has to be shown in its place.
    auto gone = make_post("404", bob);
    prepare_post_view(session, gone, [&](PostViewData d) { got = d; });
    env.ui->pump();
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, gone);

    // A scheduled post is shown as it is, at once.
    got.reset();
    auto scheduled = make_post("", nullptr);
    scheduled->_scheduled = true;
    // The fetches so far are counted so the check below can show that none was added. There is no
    // pump either: the callback must have run before prepare_post_view returned.
    const auto fetches = backend->calls_of("get_status").size();
    prepare_post_view(session, scheduled, [&](PostViewData d) { got = d; });
    ASSERT_TRUE(got);
    EXPECT_EQ(backend->calls_of("get_status").size(), fetches);
}

TEST_F(PostViewerTest, ListsAndTheWindowsItOpens) {
    // The post belongs to the user and quotes one by Bob, so a single viewer can reach the list,
    // profile, quote, pin and delete actions in turn.
    auto post = make_post("7", me);
    post->quote = make_post("6", bob);
    auto carol = make_user("9", "carol");
    backend->boosters = {bob, carol};
    auto v = viewer(post, nullptr, {bob});
    v->OnViewBoosters();
    env.ui->pump();
    EXPECT_EQ(port.calls.back(), "users Boosters");
    EXPECT_EQ(port.users, (std::vector<UserPtr>{bob, carol}));
    v->OnProfile();
    EXPECT_EQ(port.calls.back(), "users User Viewer");
    // The author comes first and the other users follow, in the order they were given to the
    // viewer.
    EXPECT_EQ(port.users, (std::vector<UserPtr>{me, bob}));
    v->OnViewOrig();
    EXPECT_EQ(port.calls.back(), "post 6");

    backend->failure = std::make_exception_ptr(Error("gone"));
    const auto opened = port.calls.size();
    v->OnViewFavoriters();
    env.ui->pump();
    EXPECT_EQ(port.calls.size(), opened);  // no window on a failure
    EXPECT_EQ(env.app.errors().back(), "Error in Unknown: gone");

    // Pin relabels from the post's flags once the action is done.
    port.on_pin = [](const StatusPtr& p) { p->_pinned = true; };
    // The port's pin action sets the flag on the post, and the label is worked out after it
    // returns. Done the other way round, the label would still offer to pin.
    v->OnPinToggle();
    EXPECT_EQ(port.labels[PostButton::pin], "Un&pin Post");

    env.app.prefs->set("confirm_delete", true);
    port.answer_yes = false;
    v->OnDelete();
    // The last recorded call is still the earlier pin, which shows that a refused question neither
    // deletes nor closes.
    EXPECT_EQ(port.calls.back(), "pin 7");
    port.answer_yes = true;
    v->OnDelete();
    // The order matters: the deletion is passed on first and the window is closed after it.
    EXPECT_EQ(std::vector<std::string>(port.calls.end() - 2, port.calls.end()),
              (std::vector<std::string>{"delete 7", "close"}));
}

TEST_F(PostViewerTest, AClosedWindowGetsNoResultButTheStateStillChanges) {
    auto post = make_post("7", bob);
    set_viewer_worker_runner(nullptr);
    // Declared before the runner that holds a reference to it. Jobs are now kept here instead of
    // being run, so the test can close the window between the request and its answer.
    std::vector<std::function<void()>> queued;
    set_viewer_worker_runner(
        [&](std::function<void()> work) { queued.push_back(std::move(work)); });
    auto v = viewer(post);
    v->OnFavourite();
    v->OnViewBoosters();
    v->detach();  // the window went while the requests ran
    // Both jobs run after detach(). The like has still reached the server, so the post must show
    // it, while the label change and the list of boosters have no window left to go to.
    for (auto& w : queued) w();
    env.ui->pump();
    EXPECT_EQ(post->favourited, std::optional<bool>(true));
    EXPECT_TRUE(port.labels.empty());
    EXPECT_TRUE(port.calls.empty());
}

}  // namespace
}  // namespace vantry::test
