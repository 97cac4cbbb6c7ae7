// Shared set-up of the action-layer and item-command tests: a session over a
// backend that records its actions, the session as the program's current account,
// workers run inline (their results wait for pump()), and openers that record
// what would open instead of opening windows.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "main_window/item_commands.h"
#include "main_window/openers.h"
#include "unit/session/session_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {

// A backend whose actions answer `answer` (or throw `failure`) and record "op id".
class ActingBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    // The answer given when failure is not set. False plays a server that refuses an action
    // without an exception.
    bool answer = true;
    // Takes precedence over answer, as act() looks at it first: with both set, the caller sees the
    // exception and never a plain false.
    std::exception_ptr failure;
    // Set: a refused action reports its own error first, as the Bluesky backend does.
    std::optional<std::string> reports_refusal;
    // Holds attempts, not successes: an action is noted before it throws or is refused, and
    // lookups are listed among the actions, so a test can check their order.
    std::vector<std::string> sent;
    // An id that is not listed and an id listed without a value both give nothing; only an id with
    // a value is translated.
    std::map<std::string, std::optional<std::string>> home_ids;  // lookup_home_status_id
    // Kept apart from failure, so that the lookup can fail while the actions themselves would
    // still work.
    std::exception_ptr lookup_failure;

    bool favourite(const std::string& id) override { return act("favourite", id); }
    bool unfavourite(const std::string& id) override { return act("unfavourite", id); }
    bool boost(const std::string& id) override { return act("boost", id); }
    bool unboost(const std::string& id) override { return act("unboost", id); }
    bool delete_status(const std::string& id) override { return act("delete", id); }
    bool pin_status(const std::string& id) override { return act("pin", id); }
    bool unpin_status(const std::string& id) override { return act("unpin", id); }
    bool follow(const std::string& id) override { return act("follow", id); }
    bool unfollow(const std::string& id) override { return act("unfollow", id); }
    bool block(const std::string& id) override { return act("block", id); }
    bool unblock(const std::string& id) override { return act("unblock", id); }
    bool mute(const std::string& id) override { return act("mute", id); }
    bool unmute(const std::string& id) override { return act("unmute", id); }
    bool mute_conversation(const std::string& id) override { return act("mute_conversation", id); }
    bool unmute_conversation(const std::string& id) override {
        return act("unmute_conversation", id);
    }
    bool accept_follow_request(const std::string& id) override { return act("accept", id); }
    bool reject_follow_request(const std::string& id) override { return act("reject", id); }
    bool follow_hashtag(const std::string& name) override { return act("follow_hashtag", name); }
    bool unfollow_hashtag(const std::string& name) override {
        return act("unfollow_hashtag", name);
    }
    // Adds "lookup <id>" to the same list as the actions, and does so before any failure. A test
    // can thus see that the lookup came ahead of the action, and which of the two ids was then
    // used.
    std::optional<std::string> lookup_home_status_id(const UniversalStatus& status) override {
        sent.push_back("lookup " + status.id);
        if (lookup_failure) std::rethrow_exception(lookup_failure);
        auto it = home_ids.find(status.id);
        return it == home_ids.end() ? std::nullopt : it->second;
    }

  private:
    // The order matters: record, throw, report, answer. With answer false and reports_refusal set,
    // the error has already reached the app when the caller gets false, so a caller that reported
    // it again would show up as a second error.
    bool act(const std::string& what, const std::string& id) {
        sent.push_back(what + " " + id);
        if (failure) std::rethrow_exception(failure);
        if (!answer && reports_refusal) app.handle_error(Error(*reports_refusal), what);
        return answer;
    }
};

// One shape for all the openers. Each fills the fields it has a use for and leaves the rest empty,
// so a test can compare them without knowing the opener's signature.
struct Opened {
    std::string what;  // "chooser", "composer", "user_viewer", ...
    std::string title;
    // The choices of a chooser, the names of followed hashtags, or the id of the post for the
    // composer and the poll and post viewers.
    std::vector<std::string> entries;
    std::string kind;
    std::vector<std::string> users;  // handles of the users given
};

// A test calls start() for the session, show() for a timeline, and run() for a command, then looks
// at opened, backend->sent, cues() and the spoken text. show() needs start() first, because it
// uses the session and backend made there.
class CommandTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Work runs inside the command itself, but what it posts back still waits for pump(), so a
        // test can look at the state in between.
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        auto dir = std::filesystem::path(env.app.confpath) / "sounds" / "default";
        std::filesystem::create_directories(dir);
        for (const char* cue :
             {"like", "unlike", "send_repost", "delete", "error", "follow", "unfollow", "mute",
              "unmute", "block", "unblock", "boundary", "open"})
            write_file(dir / (std::string(cue) + ".ogg"), "x");
        clear_openers();
        Openers o;
        // A missing user is kept as "" rather than left out, so the handles stay in step with the
        // entries they belong to.
        auto handles = [](const std::vector<UserPtr>& users) {
            std::vector<std::string> out;
            for (const auto& u : users) out.push_back(u ? u->acct : "");
            return out;
        };
        o.chooser = [this, handles](SessionPtr, std::string title, std::vector<std::string> e,
                                    std::string kind, std::vector<UserPtr> users) {
            opened.push_back({"chooser", title, e, kind, handles(users)});
        };
        o.composer = [this](SessionPtr, std::string text, std::string mode, StatusPtr post) {
            // The composer's text goes into title and its mode into kind. Without a post the
            // entries hold one empty string, not an empty list.
            opened.push_back({"composer", text, {post ? post->id : ""}, mode, {}});
        };
        o.user_viewer = [this, handles](SessionPtr, std::vector<UserPtr> users, std::string t) {
            opened.push_back({"user_viewer", t, {}, {}, handles(users)});
        };
        o.poll_dialog = [this](SessionPtr, StatusPtr post) {
            // The post is read without a check here, so a command must not open the poll dialog
            // without one.
            opened.push_back({"poll_dialog", {}, {post->id}, {}, {}});
        };
        o.post_viewer = [this](SessionPtr, StatusPtr post) {
            opened.push_back({"post_viewer", {}, {post->id}, {}, {}});
        };
        o.followed_hashtags = [this](SessionPtr, std::vector<HashtagInfo> tags) {
            std::vector<std::string> names;
            for (const auto& t : tags) names.push_back(t.name);
            opened.push_back({"followed_hashtags", {}, names, {}, {}});
        };
        set_openers(o);
    }
    void TearDown() override {
        // The global app outlives the fixture and would otherwise keep this test's session as its
        // current account. The openers capture the fixture and have to go as well.
        get_app().currentAccount = nullptr;
        clear_openers();
        set_viewer_worker_runner(nullptr);
    }

    // A session on `platform` over an ActingBackend, made the current account.
    std::shared_ptr<mastodon> start(const std::string& platform = "mastodon") {
        session = env.session(0, platform);
        backend = std::make_shared<ActingBackend>(env.app, platform);
        me = session->me;
        // The new backend is given the session's own user before it is swapped in, so that both
        // agree on whose account it is.
        backend->set_me(me);
        session->_platform = backend;
        if (platform == "mastodon") session->prefs->set("instance_url", "https://home.test");
        // The account is set on the global app and on the environment's own, so the session is
        // found through either. TearDown resets only the global one, as the other goes with the
        // fixture.
        get_app().currentAccount = session;
        env.app.currentAccount = session;
        return session;
    }
    // A timeline of `type` holding `items`, made the current one.
    std::shared_ptr<timeline> show(const std::string& name, const std::string& type,
                                   std::vector<TimelineItem> items, bool current = true) {
        // The feed has to be filled before load(), which reads it. It is kept by type, so a second
        // timeline of the same type would share the setting.
        backend->set_feed(type, std::move(items));
        auto tl = timeline::create(*session, name, type, nullptr, nullptr, nullptr, true);
        session->append_timeline(tl);
        tl->load();
        // With current false the timeline is added in the background and the one shown before
        // stays current.
        if (current) session->currentTimeline = tl;
        cue_mark = env.audio->played().size();  // the loads' own cues are not the command's
        return tl;
    }
    void run(const std::string& handler) {
        // The handler is found by the name the menus use. A name that is not in the table fails
        // the test, so a misspelt one cannot pass as a command that did nothing.
        for (auto& [name, fn] : item_command_handlers())
            if (name == handler) {
                fn();
                pump();
                return;
            }
        FAIL() << "no handler " << handler;
    }
    // Runs posted results until none is left (a result may post the next step).
    void pump() {
        // Ends only when a round delivers nothing, so a result that always posts another would
        // never let it return.
        while (env.ui->pump() > 0) {
        }
    }
    // The cues played since the last timeline was shown.
    std::vector<std::string> cues() const {
        std::vector<std::string> out;
        const auto played = env.audio->played();
        // Starts at the mark set by show(). Before the first show() the mark is 0 and every cue
        // counts.
        for (std::size_t i = cue_mark; i < played.size(); ++i)
            out.push_back(std::filesystem::path(played[i].path).stem().string());
        return out;
    }
    std::vector<std::string> spoken() const { return env.spoken(); }
    std::vector<std::string> errors() const { return env.app.errors(); }
    long long counter(const char* key) { return env.app.prefs->get_int(key, 0); }
    // Gives the same answer to every question from here on, until it is called again.
    void answer(int yes_or_no) {
        env.ui->answer = [yes_or_no](const std::string&, const std::string&) { return yes_or_no; };
    }

    // Declared first and so destroyed last: the session and the backend, which was built on
    // env.app, are released by the fixture before the environment goes.
    sessenv::SessionEnv env;
    std::shared_ptr<mastodon> session;
    std::shared_ptr<ActingBackend> backend;
    UserPtr me;
    std::vector<Opened> opened;
    std::size_t cue_mark = 0;
};

}  // namespace vantry::test
