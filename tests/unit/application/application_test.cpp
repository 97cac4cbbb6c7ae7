/*
 * Tests Application against a secret store in memory, recorded speech, a scripted UI and a
 * temporary configuration home. The loading tests write configuration files, call load and then
 * compare the accounts, preferences, files and questions that result; the others call error
 * handling, timeline settings, links or dialogs directly. The secret store and speech output are
 * process-wide, so SetUp installs them before a test body runs and TearDown takes them out again.
 * The thread that runs SetUp counts as the GUI thread.
 */
#include "application.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <thread>

#include "config.h"
#include "core/errors.h"
#include "os/secret_store.h"
#include "speak.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"

namespace fs = std::filesystem;
using namespace vantry;
using vantry::test::ScopedConfigHome;
using vantry::test::ScriptedUi;

namespace {

class ApplicationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        secrets = std::make_shared<MemorySecretStore>();
        set_secret_store(secrets);
        speech = std::make_shared<RecordingSpeech>();
        set_speech_output(speech);
        ui = std::make_shared<ScriptedUi>();
        app.ui = ui;
        // Builds real sessions but notes the thread each folder was built on. Tests that need a
        // session to fail replace this factory.
        app.session_factory = [this](Application& a, int index) {
            {
                // load may call the factory from several worker threads at once, and a map does
                // not allow unguarded writes.
                std::lock_guard g(lock);
                built_on[index] = std::this_thread::get_id();
            }
            return std::make_shared<mastodon>(a, index);
        };
    }
    void TearDown() override {
        set_speech_output(nullptr);
        set_secret_store(nullptr);
    }

    // Writes an account folder's config.json (secrets go in the fake store too).
    void write_account(int folder, const ojson& values) {
        auto store = Config::open("Vantry/account" + std::to_string(folder), false, false);
        for (auto it = values.begin(); it != values.end(); ++it) store->set(it.key(), it.value());
        store->save();
    }
    void set_accounts(int n) {
        auto g = Config::open("Vantry", false, false);
        g->set("accounts", n);
        g->save();
    }
    // Folder numbers in the order of the account list, unsorted, so comparing them checks the
    // order as well.
    std::vector<int> folders() const {
        std::vector<int> out;
        for (auto& s : app.accounts) out.push_back(s->index);
        return out;
    }

    // Declared first, so it is built before app and destroyed after it: the temporary home is in
    // place for the whole life of the application object.
    ScopedConfigHome home;
    std::shared_ptr<MemorySecretStore> secrets;
    std::shared_ptr<RecordingSpeech> speech;
    std::shared_ptr<ScriptedUi> ui;
    Application app;
    std::mutex lock;
    std::map<int, std::thread::id> built_on;
};

// A complete account, with address and token, which load accepts without asking anything.
ojson mastodon_account(const std::string& url = "https://example.social") {
    return {{"platform_type", "mastodon"}, {"instance_url", url}, {"access_token", "tok-secret"}};
}

TEST_F(ApplicationTest, FirstStartWritesEveryDefaultAndNoSecret) {
    app.load();
    // read_file waits for queued configuration writes, so this is the file as load leaves it.
    std::string text = test::read_file(home.folder() + "/config.json");
    ojson file = ojson::parse(text);
    EXPECT_EQ(app.prefs->size(), 80u);
    EXPECT_EQ(file.size(), 78u);  // every default but the two secret keys
    EXPECT_EQ(file["timelinecache_version"], 2);
    // The order of keys counts too: the version has to come first.
    EXPECT_EQ(file.begin().key(), "timelinecache_version");
    EXPECT_EQ(file["media_volume"], 1.0);
    // The comparison above would also pass for an integer 1, so the stored type is checked by
    // itself.
    EXPECT_TRUE(file["media_volume"].is_number_float());
    EXPECT_EQ(file["postTemplate"],
              "$account.display_name$ (@$account.acct$): $text$ $created_at$");
    // The two AI keys are secrets: they never reach the file.
    EXPECT_FALSE(file.contains("openai_api_key"));
    EXPECT_FALSE(file.contains("gemini_api_key"));
    EXPECT_TRUE(app.prefs->contains("openai_api_key"));
    EXPECT_EQ(folders(), std::vector<int>{0});
    EXPECT_EQ(app.currentAccount, app.accounts[0]);
    EXPECT_EQ(app.confpath, home.folder());
}

// A value of the wrong type is replaced by the default and not converted: 0 for "errors" reads as
// true, though as a number it would mean false. update_time has the right type and keeps its 5.
TEST_F(ApplicationTest, WrongTypedPreferencesReadAsDefaults) {
    test::write_file(
        home.folder() + "/config.json",
        R"({"count": "forty", "errors": 0, "cw_mode": 3, "update_time": 5, "volume": 0.5})");
    app.load();
    EXPECT_EQ(app.prefs->get("count"), 40);
    EXPECT_EQ(app.prefs->get("errors"), true);
    EXPECT_EQ(app.prefs->get("cw_mode"), "hide");
    EXPECT_EQ(app.prefs->get("update_time"), 5);
    EXPECT_EQ(app.prefs->get("media_volume"), 0.5);  // taken from the older key
}

// Zero and a negative count must still give one account, and a hundred million must not start that
// many builds.
TEST_F(ApplicationTest, AccountsPreferenceIsClampedBeforeItBoundsLoops) {
    for (long long stored : {0LL, -3LL, 100000000LL}) {
        Application fresh;
        fresh.ui = ui;
        // Counts factory calls, which may come from worker threads, so it also catches sessions
        // that were built and then thrown away.
        std::atomic<int> built{0};
        fresh.session_factory = [&](Application& a, int index) {
            ++built;
            return std::make_shared<mastodon>(a, index);
        };
        auto g = Config::open("Vantry", false, false);
        g->set("accounts", stored);
        g->save();
        fresh.load();
        EXPECT_GE(fresh.account_count(), 1);
        EXPECT_LE(fresh.account_count(), kMaxAccounts);
        EXPECT_LE(built.load(), kMaxAccounts) << stored;
        std::set<int> seen;
        // insert reports false for a number already in the set, which would mean two sessions on
        // one folder.
        for (auto& s : fresh.accounts) EXPECT_TRUE(seen.insert(s->index).second) << "folder shared";
    }
}

TEST_F(ApplicationTest, ConfiguredFoldersBuildOnWorkersSignInFoldersOnGuiThreadInFolderOrder) {
    set_accounts(3);
    write_account(0, mastodon_account());
    // With no platform chosen the account cannot be built without asking the user, and that has to
    // happen on the GUI thread.
    write_account(1, {{"platform_type", ""}});  // needs the network prompt
    write_account(
        2,
        {{"platform_type", "bluesky"}, {"bluesky_handle", "a.test"}, {"bluesky_password", "pw"}});
    app.load();
    EXPECT_EQ(folders(), (std::vector<int>{0, 1, 2}));
    // Folder 0 is built on the calling thread although it is complete. Folder 1 is there for its
    // prompt, and only folder 2 goes to a worker, yet the list above is in folder order.
    EXPECT_EQ(built_on[0], std::this_thread::get_id());
    EXPECT_EQ(built_on[1], std::this_thread::get_id());
    EXPECT_NE(built_on[2], std::this_thread::get_id());
}

TEST_F(ApplicationTest, CancelledSessionLeavesNoGapAndNewSessionTakesAFreeFolder) {
    set_accounts(3);
    for (int i : {0, 1, 2}) write_account(i, mastodon_account());
    app.session_factory = [](Application& a, int index) -> std::shared_ptr<mastodon> {
        // Cancelling folder 1 leaves folders 0 and 2, so from here on a position in the list and a
        // folder number differ: position 1 holds folder 2.
        if (index == 1) throw AccountSetupCancelled();
        return std::make_shared<mastodon>(a, index);
    };
    app.load();
    EXPECT_EQ(folders(), (std::vector<int>{0, 2}));
    app.session_factory = [](Application& a, int index) {
        return std::make_shared<mastodon>(a, index);
    };
    auto added = app.add_session();
    ASSERT_TRUE(added);
    // Two accounts are loaded, so taking the list's size as the new number would give folder 2,
    // which is in use.
    EXPECT_EQ(added->index, 3);  // never folder 2 again, never folder 1's data
    // Asking outright for a folder in use is refused with an error.
    EXPECT_THROW(app.add_session(2), Error);
}

TEST_F(ApplicationTest, FirstAccountCancelledEndsTheEventLoop) {
    // The return type is written out because a lambda that only throws would be deduced to return
    // void.
    app.session_factory = [](Application&, int) -> std::shared_ptr<mastodon> {
        throw AccountSetupCancelled();
    };
    app.load();
    EXPECT_TRUE(app.accounts.empty());
    EXPECT_TRUE(ui->exit_requested);
}

// Accounts 1 and 2 are incomplete, one without a password and the other without an address. Both
// are removed, so account 3 has to end up in folder 1 with its token.
TEST_F(ApplicationTest, UnfinishedAccountsRemovedInDescendingOrderWithTheirSecrets) {
    set_accounts(4);
    write_account(0, mastodon_account());
    write_account(1, {{"platform_type", "bluesky"}, {"bluesky_handle", "half.test"}});
    write_account(2, {{"platform_type", "mastodon"}});
    write_account(3, mastodon_account("https://three.example"));
    ui->answer = [](const std::string&, const std::string&) { return 2; };  // No: remove
    app.load();

    // One question for each incomplete account, in ascending order. The texts count from 1, so
    // folder 1 is called "Account 2".
    ASSERT_EQ(ui->questions.size(), 2u);
    EXPECT_EQ(ui->questions[0].title, "Incomplete Account Found");
    EXPECT_EQ(
        ui->questions[0].text,
        "Account 2 (bluesky) has incomplete setup: half.test\n\nWould you like to continue setup "
        "for this account?\n\nYes = Continue setup\nNo = Remove this account");
    // Folder 2 has neither handle nor address stored, so no detail follows "setup". rfind from
    // position 0 tests only the start of the text.
    EXPECT_EQ(ui->questions[1].text.rfind("Account 3 (mastodon) has incomplete setup\n\nWould", 0),
              0u);
    // The stored count has to shrink as well, from 4 to 2, or the next start would look for
    // folders that are gone.
    EXPECT_EQ(app.prefs->get("accounts"), 2);
    auto moved = Config::open("Vantry/account1", false, false);
    EXPECT_EQ(moved->get("instance_url"), "https://three.example");
    EXPECT_EQ(moved->get("access_token"), "tok-secret");  // the secret moved with its folder
    EXPECT_FALSE(fs::exists(home.folder() + "/account2"));
    EXPECT_EQ(folders(), (std::vector<int>{0, 1}));
}

// Every error is listed; the cases differ in the text and in whether it is spoken. A rate limit
// stays silent even with the preference on, and an ordinary error is silent when the preference is
// off.
TEST_F(ApplicationTest, HandleErrorRules) {
    struct Case {
        // Throws the error, so that each case passes through a real catch.
        std::function<void()> raise;
        bool errors_pref;
        std::string listed;
        bool spoken;
    };
    const std::vector<Case> cases = {
        {[] { throw HttpError("Too many requests", 429); }, true, "Error in Ctx: Rate limited",
         false},
        // A status decides: a 500 whose text happens to hold "429" is a real error.
        {[] { throw HttpError("Record 4290 failed", 500); }, true,
         "Error in Ctx: Record 4290 failed", true},
        // Without a status the text rule holds.
        {[] { throw std::runtime_error("HTTP 429"); }, true, "Error in Ctx: Rate limited", false},
        {[] { throw HttpError("", 422, "Validation failed: Text can't be blank"); }, true,
         "Error in Ctx: Validation failed: Text can't be blank", true},
        {[] { throw std::runtime_error("boom"); }, false, "Error in Ctx: boom", false},
    };
    // load is not called in this test, so the preferences are opened by hand.
    app.prefs = Config::open("Vantry", false, false);
    for (const auto& c : cases) {
        app.prefs->set("errors", c.errors_pref);
        // Cleared for each case, so the count below covers this error alone.
        speech->clear();
        try {
            c.raise();
        } catch (const std::exception& e) {
            // Caught by reference to the base class, so handle_error still receives the HttpError
            // with its status and body.
            app.handle_error(e, "Ctx");
        }
        EXPECT_EQ(app.errors().back(), c.listed);
        EXPECT_EQ(speech->spoken().size(), c.spoken ? 1u : 0u) << c.listed;
        if (c.spoken) {
            EXPECT_EQ(speech->spoken()[0], c.listed);
        }
    }
}

TEST_F(ApplicationTest, ErrorsFromManyThreadsAreAllListed) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 50; ++i) app.handle_error(std::runtime_error("x"), "T");
        });
    for (auto& t : threads) t.join();
    // Eight threads with 50 errors each make 400. A smaller number would mean entries lost between
    // threads or a list cut short.
    EXPECT_EQ(app.errors().size(), 400u);
}

// Follows one record from its creation through a change, a save and a load by a second object, and
// then damages the file.
TEST_F(ApplicationTest, TimelineSettingsRecordsPersistAndDamagedFileIsKeptAside) {
    app.confpath = home.folder();
    fs::create_directories(app.confpath);
    EXPECT_FALSE(app.get_timeline_settings("111", "Home").mute);  // made when missing
    EXPECT_TRUE(
        app.update_timeline_settings("111", "Home", [](TimelineSettings& s) { s.mute = true; })
            .mute);
    EXPECT_TRUE(app.get_timeline_settings("111", "Home").mute);
    // Still one record after two reads and an update, so they all found the same one by account
    // and timeline name.
    EXPECT_EQ(app.timeline_settings.size(), 1u);
    app.save_timeline_settings();

    // A new object has nothing in memory, so what it holds after loading came from the file.
    Application again;
    again.confpath = app.confpath;
    again.load_timeline_settings();
    ASSERT_EQ(again.timeline_settings.size(), 1u);
    EXPECT_TRUE(again.timeline_settings.front().mute);
    EXPECT_EQ(again.timeline_settings.front().tl, "Home");

    // JSON cut off in the middle of an entry. Loading has to carry on with no records and keep the
    // bad file under another name.
    test::write_file(app.confpath + "/timelinecache", "[{\"account_id\": \"1\", \"tl\"");
    Application damaged;
    damaged.confpath = app.confpath;
    damaged.load_timeline_settings();
    EXPECT_TRUE(damaged.timeline_settings.empty());
    EXPECT_TRUE(fs::exists(app.confpath + "/timelinecache.damaged"));
}

// The scheme decides, in upper or lower case. Paths, option-like text and an empty string have no
// accepted scheme and are refused.
TEST_F(ApplicationTest, OpenUrlOpensOnlyWebAndMailAddresses) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"https://example.social/@a", true},
        {"HTTP://example.com", true},
        {"mailto:a@b.c", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"/usr/bin/xterm", false},
        {"-Xrunjdwp", false},
        {"", false},
    };
    for (const auto& [url, ok] : cases) EXPECT_EQ(app.openURL(url), ok) << url;
    // Only the three accepted addresses reached the UI; the five refused ones were stopped before
    // it.
    EXPECT_EQ(ui->opened.size(), 3u);
}

TEST_F(ApplicationTest, QuestionFromThreadWaitsForTheGuiThreadsAnswer) {
    // Any title but "Q" would give 2, so a result of 1 also shows that the title was passed on
    // correctly.
    ui->answer = [](const std::string& title, const std::string&) { return title == "Q" ? 1 : 2; };
    std::atomic<int> result{0};
    std::thread worker([&] { result = app.question_from_thread("Q", "Sure?"); });
    // Neither answer is 0, so 0 means that the worker is still waiting. Pumping has to be
    // repeated, because the worker may post its question at any moment.
    while (result == 0) {
        ui->pump();
        std::this_thread::yield();
    }
    worker.join();
    EXPECT_EQ(result, 1);
    // On the GUI thread itself the box is asked inline: waiting there for a call
    // posted to the same thread would never end.
    EXPECT_EQ(app.question_from_thread("Q", "Here?"), 1);
    // No pump follows, so the alert counted below can only have been shown directly.
    app.alert_from_thread("Done.", "Note");
    EXPECT_EQ(ui->questions.size(), 2u);
    EXPECT_EQ(ui->alerts.size(), 1u);
}

}  // namespace
