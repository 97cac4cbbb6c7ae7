// Account sessions against servers on 127.0.0.1: the Mastodon OAuth sign-in and
// first load end to end with scripted prompts, a second start that fills from the
// cache at the last position before the server answers, the sign-in failure
// table, the home read marker, and a follower list whose page fails.
#include "session/session_signin.h"

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <thread>

#include "application.h"
#include "config.h"
#include "core/window_port.h"
#include "mastodon_api.h"
#include "os/secret_store.h"
#include "platforms/mastodon/account.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

// The captured answer as JSON, from which the tests take ids, so that routes and expectations
// follow the capture and need no copied values.
json cap_json(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}
FixtureResponse cap(const std::string& name, int delay_ms = 0) {
    FixtureResponse r = test::captured_response("mastodon_http", name);
    r.delay_ms = delay_ms;
    return r;
}

// Answers the prompts from a script; every prompt asked is recorded.
class ScriptedPrompts : public SignInPrompts {
  public:
    std::optional<std::string> platform;
    std::optional<BlueskyCredentials> bluesky;
    // An entry of nullopt stands for a cancelled prompt, while an empty string is an answer that
    // was given. The failure table relies on the difference.
    std::deque<std::optional<std::string>> answers;  // ask(), in order
    std::vector<std::string> asked;

    std::optional<std::string> select_platform() override {
        asked.push_back("platform");
        return platform;
    }
    std::optional<BlueskyCredentials> get_bluesky_credentials() override {
        asked.push_back("bluesky");
        return bluesky;
    }
    std::optional<std::string> ask(const std::string&, const std::string& caption,
                                   const std::string&) override {
        asked.push_back(caption);
        // A prompt beyond the script counts as cancelled. This also keeps front() from being
        // called on an empty deque, which is undefined.
        if (answers.empty()) return std::nullopt;
        auto a = answers.front();
        answers.pop_front();
        return a;
    }
};

// Takes the window's calls without doing anything and keeps only the last title, which the first
// test checks.
class NullWindow : public WindowPort {
  public:
    void refreshList() override {}
    void refreshTimelines() override {}
    void on_list_change() override {}
    void select_timeline_row(int) override {}
    void select_item_row(int) override {}
    void set_title(const std::string& t) override { title = t; }
    std::string title;
};

// One program start: an Application over the shared configuration home.
struct Start {
    explicit Start(const std::string& confpath) {
        app.confpath = confpath;
        app.prefs = Config::open("Vantry", true, false);
        // The member ui is declared after app but is already built when the constructor body runs,
        // so the Application and the test share one scripted UI.
        app.ui = ui;
    }
    Application app;
    std::shared_ptr<test::ScriptedUi> ui = std::make_shared<test::ScriptedUi>();
};

// Swaps the process-wide services for recording or in-memory ones and puts them back afterwards.
// Session threads are dropped, while timeline work runs on real threads that the fixture collects.
// A test must call join() before it reads loaded timelines, and before its Start goes out of
// scope.
class SessionSignIn : public ::testing::Test {
  protected:
    void SetUp() override {
        old_secrets = secret_store();
        set_secret_store(secrets);
        set_speech_output(speech);
        set_window_port(window);
        set_signin_prompts(prompts);
        set_session_thread_runner([](std::function<void()>) {});  // no refresh thread here
        set_timeline_worker_runner([this](std::function<void()> work) {
            // The thread starts inside emplace_back while the lock is held, so join() cannot look
            // at the list between the start of a worker and its entry there.
            std::lock_guard g(lock);
            workers.emplace_back(std::move(work));
        });
    }
    void TearDown() override {
        // The workers end first, because they may still use the sessions that are cleaned up next.
        // The runners are reset only after that, so cleanup still meets the test's services.
        join();
        for (auto& s : sessions) s->cleanup();
        sessions.clear();
        set_timeline_worker_runner(nullptr);
        set_session_thread_runner(nullptr);
        set_signin_prompts(nullptr);
        set_window_port(nullptr);
        set_speech_output(nullptr);
        set_bluesky_network({});
        set_secret_store(old_secrets);
    }
    // Waits until no worker is left, including those started by other workers. If A starts B, the
    // first round joins A, the second finds B in the list and joins it, and the third finds the
    // list empty and returns.
    void join() {
        for (;;) {
            std::vector<std::thread> batch;
            {
                // The lock covers only the swap. Joining while holding it would deadlock as soon
                // as a worker wanted to start another one, since the runner takes the same lock.
                std::lock_guard g(lock);
                batch.swap(workers);
            }
            if (batch.empty()) return;
            for (auto& t : batch) t.join();
        }
    }
    void serve_signin() {
        server.on("POST", "/api/v1/apps", cap("01-apps-alice"));
        server.on("POST", "/oauth/token", cap("02-token-alice"));
        server.on("GET", "/api/v1/accounts/verify_credentials", cap("09-verify-alice"));
        server.on("GET", "/api/v2/instance", cap("08-instance-v2"));
    }
    // The delay holds back the home, notification and status answers; the empty conversation list
    // is sent at once.
    void serve_timelines(int delay_ms = 0) {
        server.on("GET", "/api/v1/timelines/home", cap("37-home-all", delay_ms));
        server.on("GET", "/api/v1/notifications", cap("43-notifications-alice", delay_ms));
        server.on("GET", "/api/v1/conversations", FixtureResponse::json("[]"));
        // The route is built from the account that verify_credentials reports, so that the request
        // for the user's own posts finds it.
        const std::string me = cap_json("09-verify-alice")["id"];
        server.on("GET", "/api/v1/accounts/" + me + "/statuses",
                  cap("40-account-statuses", delay_ms));
    }
    std::shared_ptr<mastodon> start(Start& s, int index = 0) {
        // If the sign-in is cancelled, make_session throws and nothing is added to the list, so
        // TearDown cleans up only sessions that came into being.
        auto session = make_session(s.app, index);
        sessions.push_back(session);
        return session;
    }
    std::vector<std::string> spoken() const { return speech->spoken(); }

    test::ScopedConfigHome home;
    FixtureServer server;
    std::shared_ptr<SecretStore> old_secrets;
    std::shared_ptr<MemorySecretStore> secrets = std::make_shared<MemorySecretStore>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<NullWindow> window = std::make_shared<NullWindow>();
    std::shared_ptr<ScriptedPrompts> prompts = std::make_shared<ScriptedPrompts>();
    std::mutex lock;
    std::vector<std::thread> workers;
    std::vector<std::shared_ptr<mastodon>> sessions;
};

TEST_F(SessionSignIn, OAuthSignInFirstLoadAndASecondStartFromTheCache) {
    serve_signin();
    serve_timelines();
    prompts->platform = "mastodon";
    // These answer the two ask() prompts in order: the server address, then the authorization
    // code. The platform comes from its own field.
    prompts->answers = {server.base_url(), std::string("the-code")};
    const std::string confpath = home.folder();
    std::filesystem::create_directories(confpath);
    // Despite its name this holds the id of the item at index 2, the position where the first run
    // leaves the home timeline.
    std::string home_first;
    {
        Start first(confpath);
        auto s = start(first);
        EXPECT_EQ(prompts->asked, (std::vector<std::string>{"platform", "Mastodon Instance",
                                                            "Authorization Code"}));
        // The browser got the server's own authorization page.
        ASSERT_EQ(first.ui->opened.size(), 1u);
        // rfind with position 0 can match only at the start of the text, so a result of 0 means
        // that the address begins with this prefix.
        EXPECT_EQ(first.ui->opened[0].rfind(server.base_url() + "/oauth/authorize?", 0), 0u);
        auto token = server.requests_to("POST", "/oauth/token");
        ASSERT_EQ(token.size(), 1u);
        EXPECT_EQ(token[0].param("code"), "the-code");
        EXPECT_EQ(token[0].param("grant_type"), "authorization_code");
        EXPECT_EQ(server.requests_to("POST", "/api/v1/apps")[0].param("scopes"),
                  "read write follow push");
        // The follow offer was made (and declined) on this new sign-in.
        ASSERT_EQ(first.ui->questions.size(), 1u);
        EXPECT_EQ(first.ui->questions[0].title, "Follow ZorpaProjects");

        EXPECT_EQ(s->prefs->get_string("instance_url"), server.base_url());
        EXPECT_EQ(s->prefs->get_string("access_token"),
                  "REDACTED_ACCESS_TOKEN_00000000000000000000000001");
        EXPECT_TRUE(s->prefs->get_bool("user_cache_migrated", false));
        EXPECT_EQ(first.app.currentAccount, s);
        // The token lives in the credential store, never in the file.
        EXPECT_EQ(test::read_file(s->prefs->file_path()).find("REDACTED_ACCESS_TOKEN"),
                  std::string::npos);

        join();  // first loads and their cache writes
        auto home = s->get_timeline_by_type("home");
        ASSERT_TRUE(home);
        ASSERT_GT(home->size(), 2u);
        // A position other than the top, so that a second start which merely began at index 0
        // would be noticed.
        home->set_index(2);
        home_first = item_id(*home->item_at(2));
        home->_cache_timeline();  // as the exit sequence writes it
        EXPECT_GT(s->get_timeline_by_type("notifications")->size(), 0u);
        first.ui->pump();
        EXPECT_EQ(window->title, "alice - Vantry 0.5.0");
    }
    // The first run's sessions are cleaned up and dropped before the second start, which therefore
    // has only the stored configuration and cache to work from.
    for (auto& s : sessions) s->cleanup();
    sessions.clear();

    // Second start: stored credentials, no prompt, slow server.
    server.clear_requests();
    prompts->asked.clear();
    // Every timeline answer except the conversations now takes 1500 ms, which gives the checks
    // below time to look before the server has answered.
    serve_timelines(1500);
    Start second(confpath);
    auto t0 = std::chrono::steady_clock::now();
    auto s = start(second);
    auto home = s->get_timeline_by_type("home");
    ASSERT_TRUE(home);
    EXPECT_TRUE(prompts->asked.empty());
    EXPECT_TRUE(second.ui->questions.empty());
    // Coming back in less than the server's delay shows that the start did not wait for the
    // timelines. The rows and the position checked next must then come from the cache.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1500));
    ASSERT_GT(home->size(), 2u);
    EXPECT_EQ(home->index(), 2);
    EXPECT_EQ(item_id(*home->item_at(2)), home_first);
    // From here on the server's answers have been merged in.
    join();
    EXPECT_EQ(server.count("GET", "/api/v1/timelines/home"), 1u);
    for (auto& x : sessions) x->cleanup();
    sessions.clear();
    // Compares the item and not the index: new rows may shift the numbers, but the reader has to
    // stay on the same post.
    EXPECT_EQ(item_id(*home->item_at(home->index())), home_first);
}

// One row of the sign-in failure table: what to arrange, and what must be thrown, spoken and
// stored as a result.
struct FailureRow {
    const char* name;
    // With nullptr the platform prompt is left without an answer, which counts as cancelling it.
    const char* platform;
    // Set-up of the server and the prompts.
    std::function<void(FixtureServer&, ScriptedPrompts&)> arrange;
    // True if the start must end in AccountSetupCancelled; false if a session must come out in
    // spite of the trouble.
    bool cancelled;
    const char* spoken;  // the first words spoken, or "" for silence
    // Checks of what is stored afterwards.
    std::function<void(Config&, const FixtureServer&)> stored;
};

// The row's name in test names.
void PrintTo(const FailureRow& row, std::ostream* os) { *os << row.name; }

class SessionSignInFailures : public SessionSignIn,
                              public ::testing::WithParamInterface<FailureRow> {};

TEST_P(SessionSignInFailures, EachFailureEndsAsTheTableSays) {
    const FailureRow& row = GetParam();
    // The test is needed because building a std::string from a null pointer is undefined.
    if (row.platform) prompts->platform = std::string(row.platform);
    // Set before arrange runs, so that a row can replace the whole script. AddressCancelled, for
    // example, leaves a single nullopt in it.
    prompts->answers = {server.base_url(), std::string("code")};
    // The row's answers come first; the ordinary ones follow them on each route.
    row.arrange(server, *prompts);
    serve_signin();
    serve_timelines();
    std::filesystem::create_directories(home.folder());
    Start s(home.folder());
    std::shared_ptr<mastodon> session;
    bool cancelled = false;
    try {
        // Only AccountSetupCancelled is expected. Any other exception, such as an HttpError that
        // escapes the sign-in, fails the row.
        session = start(s);
    } catch (const AccountSetupCancelled&) {
        cancelled = true;
    }
    // Needed before the spoken words are read, as the workers may still be speaking, and before s
    // goes out of scope.
    join();
    EXPECT_EQ(cancelled, row.cancelled);
    auto words = spoken();
    // An empty entry demands silence; otherwise the first words spoken must begin with the entry.
    // The message may use words.front() because it is evaluated only when the check fails, and
    // then the list is not empty.
    if (std::string(row.spoken).empty())
        EXPECT_TRUE(words.empty()) << words.front();
    else {
        ASSERT_FALSE(words.empty());
        EXPECT_EQ(words.front().rfind(row.spoken, 0), 0u) << words.front();
    }
    // Opened by name, because a cancelled sign-in leaves no session whose prefs could be read.
    auto prefs = Config::open(account_store_name(0), false, false);
    if (row.stored) row.stored(*prefs, server);
}

FixtureResponse status(int code, const std::string& body = R"({"error":"failed"})") {
    return FixtureResponse::json(body, code);
}

void bluesky_login_answers(FixtureServer& server, FixtureResponse answer) {
    server.on("POST", "/xrpc/com.atproto.server.createSession", std::move(answer));
}

void bluesky_prompt(FixtureServer& server, ScriptedPrompts& p) {
    p.bluesky = BlueskyCredentials{"me.test", "app-pass", server.base_url()};
}

// The rows follow the order of the sign-in, first for Mastodon and then for Bluesky, and show what
// each step leaves stored when the next one fails. Lambdas without a capture suffice, since the
// server and the prompts are passed in.
const FailureRow kRows[] = {
    {"PlatformCancelled", nullptr, [](FixtureServer&, ScriptedPrompts&) {}, true, "",
     [](Config& c, const FixtureServer&) { EXPECT_EQ(c.get_string("platform_type"), ""); }},
    {"AddressCancelled", "mastodon",
     [](FixtureServer&, ScriptedPrompts& p) { p.answers = {std::nullopt}; }, true, "",
     [](Config& c, const FixtureServer&) {
         // Nothing may be stored for a cancelled address. A blank one, in the next row, is kept as
         // typed although the sign-in ends as well.
         EXPECT_TRUE(c.get("instance_url").is_null());
         EXPECT_EQ(c.get_string("client_id"), "");
     }},
    {"AddressBlank", "mastodon",
     [](FixtureServer&, ScriptedPrompts& p) { p.answers = {std::string("   ")}; }, true, "",
     [](Config& c, const FixtureServer&) { EXPECT_EQ(c.get_string("instance_url"), "   "); }},
    {"PlainHttpToAnotherHost", "mastodon",
     [](FixtureServer&, ScriptedPrompts& p) {
         p.answers = {std::string("http://mastodon.example"), std::nullopt};
     },
     true, "The server address must start with https://",
     [](Config& c, const FixtureServer& s) {
         EXPECT_TRUE(c.get("instance_url").is_null());
         EXPECT_EQ(s.count("POST", "/api/v1/apps"), 0u);
     }},
    {"RegistrationFails", "mastodon",
     [](FixtureServer& s, ScriptedPrompts&) { s.on("POST", "/api/v1/apps", status(500)); }, true,
     "Error registering app: ",
     [](Config& c, const FixtureServer& s) {
         // The address is kept although registering the application failed; only the client id is
         // missing.
         EXPECT_EQ(c.get_string("instance_url"), s.base_url());
         EXPECT_EQ(c.get_string("client_id"), "");
     }},
    {"CodeCancelled", "mastodon",
     [](FixtureServer& s, ScriptedPrompts& p) {
         // The address is accepted and the code prompt is cancelled, so the application is
         // registered by then and its client id stays stored without a token.
         p.answers = {s.base_url(), std::nullopt};
     },
     true, "",
     [](Config& c, const FixtureServer&) {
         EXPECT_NE(c.get_string("client_id"), "");
         EXPECT_EQ(c.get_string("access_token"), "");
     }},
    {"EmptyCodeRefused", "mastodon",
     [](FixtureServer& s, ScriptedPrompts& p) {
         // An empty code is an answer and not a cancellation. It goes on to the token request, and
         // the server's refusal is spoken, where the cancelled prompt above ends in silence.
         p.answers = {s.base_url(), std::string("")};
         s.on("POST", "/oauth/token", cap("06-token-bad-code"));
     },
     true, "Error during authentication: ",
     [](Config& c, const FixtureServer&) {
         EXPECT_NE(c.get_string("client_secret"), "");
         EXPECT_EQ(c.get_string("access_token"), "");
     }},
    {"VerifyFails", "mastodon",
     [](FixtureServer& s, ScriptedPrompts&) {
         // The code has already been exchanged at this point, so the access token stays stored
         // even though the server rejects it here.
         s.on("GET", "/api/v1/accounts/verify_credentials", cap("11-verify-bad-token"));
     },
     true, "Error connecting to server: ",
     [](Config& c, const FixtureServer&) { EXPECT_NE(c.get_string("access_token"), ""); }},
    {"InstanceInfoFailsUsesTheDefault", "mastodon",
     [](FixtureServer& s, ScriptedPrompts&) {
         // Both versions of the instance route fail, so there is no limit to read. The sign-in
         // must still succeed in silence, and it must not store a limit as if the server had given
         // one.
         s.on("GET", "/api/v2/instance", status(503));
         s.on("GET", "/api/v1/instance", status(503));
     },
     false, "",
     [](Config& c, const FixtureServer&) { EXPECT_FALSE(c.contains("cached_max_chars")); }},
    {"BlueskyDialogCancelled", "bluesky", [](FixtureServer&, ScriptedPrompts&) {}, true, "",
     [](Config& c, const FixtureServer&) { EXPECT_EQ(c.get_string("bluesky_handle"), ""); }},
    {"BlueskyRefused", "bluesky",
     [](FixtureServer& s, ScriptedPrompts& p) {
         bluesky_prompt(s, p);
         bluesky_login_answers(
             s,
             status(
                 401,
                 R"({"error":"AuthenticationRequired","message":"Invalid identifier or password"})"));
     },
     true, "Error logging into Bluesky: ",
     [](Config& c, const FixtureServer& s) {
         // A refusal of the login removes the handle and the password, while the service address
         // stays. In the two rows after this one the server gives no verdict on the password, and
         // there it is kept.
         EXPECT_EQ(c.get_string("bluesky_handle"), "");
         EXPECT_EQ(c.get_string("bluesky_password"), "");
         EXPECT_EQ(c.get_string("bluesky_service"), s.base_url());
     }},
    {"BlueskyServerTroubleKeepsThePassword", "bluesky",
     [](FixtureServer& s, ScriptedPrompts& p) {
         bluesky_prompt(s, p);
         // A 503 says nothing about whether the password is right, so this is reported as a
         // connection problem and not as a login error.
         bluesky_login_answers(s, status(503, R"({"error":"InternalServerError"})"));
     },
     true, "Error connecting to Bluesky: ",
     [](Config& c, const FixtureServer&) {
         EXPECT_EQ(c.get_string("bluesky_handle"), "me.test");
         EXPECT_EQ(c.get_string("bluesky_password"), "app-pass");
     }},
    {"BlueskyNoAnswerKeepsThePassword", "bluesky",
     [](FixtureServer&, ScriptedPrompts& p) {
         // The address bypasses the fixture server, so the login gets no HTTP answer at all. It
         // must be treated like the 503 above.
         p.bluesky = BlueskyCredentials{"me.test", "app-pass", "http://127.0.0.1:9"};
     },
     true, "Error connecting to Bluesky: ",
     [](Config& c, const FixtureServer&) {
         EXPECT_EQ(c.get_string("bluesky_password"), "app-pass");
     }},
};

// No name generator is passed, so gtest numbers the tests by row: PlatformCancelled ends in /0 and
// AddressCancelled in /1. Inserting a row shifts the numbers after it.
INSTANTIATE_TEST_SUITE_P(SessionSignIn, SessionSignInFailures, ::testing::ValuesIn(kRows));

TEST_F(SessionSignIn, HomeMarkerIsReadAfterLoadsAndWrittenOnceAfterAMove) {
    serve_signin();
    serve_timelines();
    json page = cap_json("37-home-all");
    // Guards the access to page[3] below, which needs at least four entries.
    ASSERT_GT(page.size(), 3u);
    // The fourth post, well away from the top, so that ending up on it can only be the work of the
    // marker.
    const std::string marked = page[3]["id"];
    server.on(
        "GET", "/api/v1/markers",
        FixtureResponse::json(json{{"home", {{"last_read_id", marked}, {"version", 1}}}}.dump()));
    server.on("POST", "/api/v1/markers", FixtureResponse::json(R"({"home":{"last_read_id":"x"}})"));
    prompts->platform = "mastodon";
    prompts->answers = {server.base_url(), std::string("code")};
    std::filesystem::create_directories(home.folder());
    Start st(home.folder());
    // The option has to be on before the session starts, because the marker is read as part of the
    // first load.
    st.app.prefs->set("sync_timeline_position", true);
    auto s = start(st);
    join();
    auto home = s->get_timeline_by_type("home");
    EXPECT_EQ(item_id(*home->item_at(home->index())), marked);
    // Being placed on the marker by the load does not count as a move, so there is nothing to send
    // yet.
    EXPECT_FALSE(home->sync_position_to_server());  // not moved
    // Index 1 differs from the marked row 3, so the id in the request below can be told from the
    // one that was read.
    home->set_index(1);
    home->mark_position_moved();
    EXPECT_TRUE(home->sync_position_to_server());
    // The position has been sent and has not moved since, so the second call sends nothing and the
    // server sees one request in all.
    EXPECT_FALSE(home->sync_position_to_server());
    auto posts = server.requests_to("POST", "/api/v1/markers");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].param("home[last_read_id]"), item_id(*home->item_at(1)));
    join();
}

TEST_F(SessionSignIn, AFailedFollowerPageIsAnErrorNotAShorterList) {
    serve_signin();
    serve_timelines();
    const std::string me = cap_json("09-verify-alice")["id"];
    FixtureResponse first = cap("41-followers");
    // The Link header announces a further page, so the list is known to be incomplete after the
    // first answer.
    first.headers.emplace_back("Link", "<http://mastodon.test/api/v1/accounts/" + me +
                                           "/followers?max_id=1>; rel=\"next\"");
    server.on("GET", "/api/v1/accounts/" + me + "/followers", first);
    // Same route as the line above: answers are used in the order they were added, so the first
    // request gets the page and the second gets the 500.
    server.on("GET", "/api/v1/accounts/" + me + "/followers", status(500));
    server.on("GET", "/api/v1/accounts/" + me + "/following", cap("42-following"));
    prompts->platform = "mastodon";
    prompts->answers = {server.base_url(), std::string("code")};
    std::filesystem::create_directories(home.folder());
    Start st(home.folder());
    auto s = start(st);
    // The result compares followers with followed accounts. A list cut short without an error
    // would wrongly name people who do follow back.
    EXPECT_THROW(s->not_following_me(), HttpError);
    join();  // the workers end before this start's Application does
}

TEST_F(SessionSignIn, BlueskySignInAndAFailedFollowerPage) {
    server.on("POST", "/xrpc/com.atproto.server.createSession",
              FixtureResponse::json(
                  R"({"did":"did:plc:me","handle":"me.test","accessJwt":"a","refreshJwt":"r"})"));
    server.on(
        "GET", "/xrpc/app.bsky.actor.getProfile",
        FixtureResponse::json(R"({"did":"did:plc:me","handle":"me.test","displayName":"Me"})"));
    // The cursor says that more followers remain, and the second answer on this route fails.
    server.on("GET", "/xrpc/app.bsky.graph.getFollowers",
              FixtureResponse::json(
                  R"({"followers":[{"did":"did:plc:a","handle":"a.test"}],"cursor":"c1"})"));
    server.on("GET", "/xrpc/app.bsky.graph.getFollowers",
              status(502, R"({"error":"UpstreamFailure"})"));
    // Two accounts are followed but only a.test is on the first follower page. If that page passed
    // for the whole list, b.test would be reported as not following back, although the missing
    // page may well contain it.
    server.on(
        "GET", "/xrpc/app.bsky.graph.getFollows",
        FixtureResponse::json(
            R"({"follows":[{"did":"did:plc:a","handle":"a.test"},{"did":"did:plc:b","handle":"b.test"}]})"));
    prompts->platform = "bluesky";
    prompts->bluesky = BlueskyCredentials{"me.test", "app-pass", server.base_url()};
    std::filesystem::create_directories(home.folder());
    Start st(home.folder());
    auto s = start(st);
    EXPECT_EQ(s->me_acct(), "me.test");
    // Bluesky's limit for a post is 300 characters.
    EXPECT_EQ(s->max_chars, 300);
    EXPECT_EQ(s->prefs->get_string("bluesky_service"), server.base_url());
    EXPECT_THROW(s->not_following_me(), HttpError);
    auto follows = server.requests_to("GET", "/xrpc/app.bsky.graph.getFollowers");
    // Two requests, the second with the cursor of the first, show that the exception came from the
    // failed second page and not from an earlier step.
    ASSERT_EQ(follows.size(), 2u);
    EXPECT_EQ(follows[1].param("cursor"), "c1");
    join();
}

}  // namespace
}  // namespace vantry
