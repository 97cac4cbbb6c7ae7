// BlueskyAccount's rules that a real network seldom shows (batching, cursors kept
// across a last page, retries, fall-backs, failures in the middle of a call), on a
// scripted XRPC service on 127.0.0.1 that records every request.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "application.h"
#include "config.h"
#include "platforms/bluesky/account.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using nlohmann::json;

// One request as the service received it. Parameters sit in a multimap because a name can repeat,
// as "uris" does in a batch fetch; a request without a body leaves `body` null.
struct Call {
    std::string nsid;
    std::multimap<std::string, std::string> params;
    json body;
    // Equal keys of a multimap keep the order they were inserted in, so the values come out as the
    // client sent them; the saved-feeds test relies on this when it expects g24 at index 24.
    std::vector<std::string> all(const std::string& name) const {
        std::vector<std::string> out;
        auto [a, b] = params.equal_range(name);
        for (auto it = a; it != b; ++it) out.push_back(it->second);
        return out;
    }
    bool has(const std::string& name) const { return params.count(name) > 0; }
    // A missing parameter and an empty one both read as "", so a test that must tell them apart
    // uses has().
    std::string get(const std::string& name) const {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    }
};

// Answers: status and body for a call.
using Handler = std::function<std::pair<int, json>(const Call&)>;

// The cid is built from the last path segment, so a test can foretell it:
// ".../app.bsky.feed.post/a" gives "cid-a". For a uri without a slash, npos + 1 wraps to 0 and the
// whole uri is used.
json post_view(const std::string& uri, const std::string& text = "t") {
    return {{"uri", uri},
            {"cid", "cid-" + uri.substr(uri.rfind('/') + 1)},
            {"author", {{"did", "did:plc:other"}, {"handle", "other.test"}}},
            {"record", {{"text", text}, {"createdAt", "2024-01-01T00:00:00Z"}}},
            {"indexedAt", "2024-01-01T00:00:00Z"}};
}

// Tests compare error texts that end in "InternalServerError: broken", which is made of these two
// fields; changing either breaks those comparisons.
std::pair<int, json> fail_answer() {
    return {500, {{"error", "InternalServerError"}, {"message", "broken"}}};
}

// Gives each test its own service, configuration and logged-in account. A test registers answers
// with on(), calls the account, then checks the result against calls_of() and new_errors(). The
// application object comes from get_app() and not from the fixture, so its errors are counted from
// a remembered position.
class BlueskyAccountRules : public ::testing::Test {
  protected:
    void SetUp() override {
        // Has to be in place before the login below, since a call without a handler is answered
        // with a 500.
        on("com.atproto.server.createSession", [](const Call&) {
            return std::pair<int, json>{200,
                                        {{"did", "did:plc:me"},
                                         {"handle", "me.test"},
                                         {"accessJwt", "acc-token-xxxx"},
                                         {"refreshJwt", "ref-token-xxxx"}}};
        });
        on("app.bsky.actor.getProfile", [](const Call& c) {
            return std::pair<int, json>{200, {{"did", c.get("actor")}, {"handle", "me.test"}}};
        });
        // Runs on the server's threads while the test body waits in an account call, so it reaches
        // the shared members under the mutex.
        auto route = [this](const httplib::Request& req, httplib::Response& res) {
            Call call;
            // The route patterns match only paths that begin with "/xrpc/", so the prefix is there
            // to cut off and the rest is the method's nsid.
            call.nsid = req.path.substr(std::string("/xrpc/").size());
            for (const auto& [k, v] : req.params) call.params.emplace(k, v);
            // With exceptions turned off, a malformed body becomes a discarded json value instead
            // of throwing inside the server's thread.
            if (!req.body.empty()) call.body = json::parse(req.body, nullptr, false);
            Handler h;
            {
                // The call is recorded before it is answered, so a client that has its reply can
                // count on finding the request in `calls`. The handler is copied here and run
                // after the lock is released, so the mutex is not held while it works.
                std::lock_guard<std::mutex> lock(mutex);
                calls.push_back(call);
                auto it = handlers.find(call.nsid);
                if (it != handlers.end()) h = it->second;
            }
            // A method nobody registered fails with a 500. Tests use this on purpose, for instance
            // to make the read-back of a new post fail.
            auto [status, body] = h ? h(call) : fail_answer();
            res.status = status;
            res.set_content(body.dump(), "application/json");
        };
        server.Get(R"(/xrpc/.*)", route);
        server.Post(R"(/xrpc/.*)", route);
        // The system picks a free port. Binding comes before the thread starts because the
        // client's address needs the number.
        port = server.bind_to_any_port("127.0.0.1");
        // listen_after_bind() blocks until the server is stopped, so it gets a thread of its own;
        // the loop below holds the login back until the server runs.
        thread = std::thread([&] { server.listen_after_bind(); });
        while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(5));

        prefs = Config::open("bsky_rules", false, false);
        auto client = std::make_shared<AtProtoClient>("http://127.0.0.1:" + std::to_string(port));
        json profile = client->login("me.test", "pw");
        account =
            std::make_unique<BlueskyAccount>(get_app(), 0, client, profile, home.folder(), prefs);
        // Errors already in the application's list, from earlier tests or from this set-up, are
        // not this test's; new_errors() skips that many.
        errors_before = get_app().errors().size();
        // Forgets the requests made by the login and the account's construction, so that index 0
        // of calls_of() is the first request the test itself caused.
        std::lock_guard<std::mutex> lock(mutex);
        calls.clear();
    }
    // Stopping comes first because join() waits for the listening call to return, and destroying a
    // thread that is still joinable would end the program.
    void TearDown() override {
        server.stop();
        thread.join();
    }

    // Replaces an earlier handler for the same method, which is how a test changes an answer
    // halfway. Handlers often capture the test's locals by reference, so those must outlive the
    // requests that use them.
    void on(const std::string& nsid, Handler h) {
        std::lock_guard<std::mutex> lock(mutex);
        handlers[nsid] = std::move(h);
    }
    // Returns a copy taken at this moment; requests made later show up only in a new call.
    std::vector<Call> calls_of(const std::string& nsid) {
        std::lock_guard<std::mutex> lock(mutex);
        std::vector<Call> out;
        for (const auto& c : calls)
            if (c.nsid == nsid) out.push_back(c);
        return out;
    }
    // The min() keeps the start iterator in range if the application's list has become shorter
    // than it was at set-up; the result is then empty.
    std::vector<std::string> new_errors() const {
        auto all = get_app().errors();
        return std::vector<std::string>(all.begin() + std::min(errors_before, all.size()),
                                        all.end());
    }

    // Members are destroyed in reverse order, so the account goes before the server, the
    // preferences and this folder, which it was built with.
    test::ScopedConfigHome home;
    std::shared_ptr<Config> prefs;
    httplib::Server server;
    std::thread thread;
    int port = 0;
    // Guards `handlers` and `calls`, which the server's threads and the test's thread both use.
    std::mutex mutex;
    std::map<std::string, Handler> handlers;
    std::vector<Call> calls;
    std::unique_ptr<BlueskyAccount> account;
    size_t errors_before = 0;
};

// Thirty posts liked twice give 60 subjects in the order p0, p0, p1, p1 and so on. They are cut
// into runs of 25, 25 and 10 before duplicates are dropped, hence three fetches with 13, 13 and 5
// distinct uris. The second fetch fails, to show that a lost batch costs its notifications their
// status but does not remove them.
TEST_F(BlueskyAccountRules, NotificationSubjectsAreFetchedInBatchesOf25) {
    json notes = json::array();
    for (int i = 0; i < 30; ++i)
        for (int twice = 0; twice < 2; ++twice)
            notes.push_back(
                {{"uri", "at://did:plc:fan/app.bsky.feed.like/l" + std::to_string(i * 2 + twice)},
                 {"reason", "like"},
                 {"reasonSubject", "at://did:plc:me/app.bsky.feed.post/p" + std::to_string(i)},
                 {"author", {{"did", "did:plc:fan"}, {"handle", "fan.test"}}},
                 {"record", {{"$type", "app.bsky.feed.like"}}},
                 {"indexedAt", "2024-01-01T00:00:00Z"}});
    // Has no reasonSubject, so it adds nothing to the batches; it is there for the preference that
    // decides whether replies are listed.
    notes.push_back({{"uri", "at://did:plc:fan/app.bsky.feed.post/m"},
                     {"reason", "reply"},
                     {"author", {{"did", "did:plc:fan"}, {"handle", "fan.test"}}},
                     {"record", {{"text", "hi"}}},
                     {"indexedAt", "2024-01-01T00:00:00Z"}});
    on("app.bsky.notification.listNotifications", [&](const Call&) {
        return std::pair<int, json>{200, {{"notifications", notes}, {"cursor", "c1"}}};
    });
    int batch = 0;
    on("app.bsky.feed.getPosts", [&](const Call& c) {
        if (++batch == 2) return fail_answer();
        json posts = json::array();
        for (const auto& uri : c.all("uris")) posts.push_back(post_view(uri));
        return std::pair<int, json>{200, {{"posts", posts}}};
    });

    auto got = account->get_notifications(100);
    auto fetches = calls_of("app.bsky.feed.getPosts");
    ASSERT_EQ(fetches.size(), 3u);
    for (const auto& f : fetches) {
        auto uris = f.all("uris");
        EXPECT_EQ(std::set<std::string>(uris.begin(), uris.end()).size(), uris.size());
    }
    EXPECT_EQ(fetches[0].all("uris").size(), 13u);  // 25 subjects, 13 distinct
    ASSERT_EQ(got.size(), 60u);  // the reply is left out: mentions_in_notifications is off
    auto second = fetches[1].all("uris");
    // The cut falls inside the pair for p12: its first like is subject 24, in the first batch, and
    // its second is subject 25, in the failed one. The first batch already delivered the post, so
    // both likes have a status, while p13 to p24 have none.
    std::set<std::string> failed(second.begin(), second.end());
    for (const auto& n : got) {
        EXPECT_EQ(n->type, "favourite");
        std::string subject = n->_platform_data["reasonSubject"];
        EXPECT_EQ(n->status == nullptr,
                  failed.count(subject) > 0 && subject != "at://did:plc:me/app.bsky.feed.post/p12")
            << subject;
    }
    // A failed subject fetch is not reported as an error.
    EXPECT_TRUE(new_errors().empty());
    EXPECT_EQ(account->stored_cursor("notifications"), "c1");

    prefs->set("mentions_in_notifications", true);
    // Moves the counter past 2, so that no fetch fails in the second round.
    batch = 10;
    EXPECT_EQ(account->get_notifications(100).size(), 61u);
}

// Follows the stored "home" cursor through seven requests: when it is sent, when it is replaced
// and when it is kept.
TEST_F(BlueskyAccountRules, CursorsPageSizesAndLastPages) {
    // The handler reads this by reference, so assigning to it sets the cursor of the next answer;
    // an empty value leaves the field out altogether.
    std::string next = "c1";
    on("app.bsky.feed.getTimeline", [&](const Call&) {
        json answer = {
            {"feed", json::array({{{"post", post_view("at://did:plc:o/app.bsky.feed.post/a")}}})}};
        if (!next.empty()) answer["cursor"] = next;
        return std::pair<int, json>{200, answer};
    });
    // max_id marks a request for older posts. Its value is not sent; the stored cursor stands in
    // for it.
    FetchOptions older;
    older.max_id = "x";
    account->get_home_timeline(150, older);  // nothing stored yet: the newest page
    account->get_home_timeline(40);
    next = "c2";
    account->get_home_timeline(40, older);
    next = "";  // the last page carries no cursor: the stored one stays
    account->get_home_timeline(40, older);
    account->get_home_timeline(40, older);
    // since_id marks a refresh: it starts from the newest page without a cursor, and the cursor of
    // its answer replaces the stored one.
    FetchOptions refresh;
    refresh.since_id = "y";
    next = "c9";
    account->get_home_timeline(40, refresh);
    FetchOptions given;
    given.extra = {{"cursor", "mine"}};
    account->get_home_timeline(40, given);

    auto sent = calls_of("app.bsky.feed.getTimeline");
    ASSERT_EQ(sent.size(), 7u);
    // The 150 asked for is cut to 100, while 40 passes unchanged.
    EXPECT_EQ(sent[0].get("limit"), "100");
    EXPECT_EQ(sent[1].get("limit"), "40");
    std::vector<std::string> cursors;
    for (const auto& c : sent) {
        cursors.push_back(c.get("cursor"));
        EXPECT_FALSE(c.has("since_id"));
        EXPECT_FALSE(c.has("max_id"));
    }
    // In order: nothing stored yet, a plain load, older from c1, older from c2, c2 again because
    // the last page brought no cursor, the refresh, and the caller's own cursor, which wins over
    // the stored c9.
    EXPECT_EQ(cursors, (std::vector<std::string>{"", "", "c1", "c2", "c2", "", "mine"}));
    EXPECT_EQ(account->stored_cursor("home"), "c9");
}

// Two ways of meeting a failure: the author feed tries again with a simpler request, while a list
// of users fetched over several pages is given up as a whole.
TEST_F(BlueskyAccountRules, AuthorFeedRetriesWithoutPinsAndUsersStopOnFailure) {
    on("app.bsky.feed.getAuthorFeed", [&](const Call& c) {
        // Fails whenever the parameter is present, so the call can succeed only by asking again
        // without it.
        if (c.has("includePins")) return fail_answer();
        return std::pair<int, json>{
            200,
            {{"feed", json::array({{{"post", post_view("at://did:plc:o/app.bsky.feed.post/a")}}})},
             {"cursor", "u1"}}};
    });
    FetchOptions media;
    media.filter = "posts_with_media";
    EXPECT_EQ(account->get_user_statuses("other.test", 40, media).size(), 1u);
    auto sent = calls_of("app.bsky.feed.getAuthorFeed");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].get("includePins"), "true");
    EXPECT_EQ(sent[0].get("filter"), "posts_with_media");
    EXPECT_FALSE(sent[1].has("includePins"));
    EXPECT_EQ(account->stored_cursor("user_other.test"), "u1");
    // The first failure was made good by the retry, so it is not reported.
    EXPECT_TRUE(new_errors().empty());

    int page = 0;
    on("app.bsky.graph.getFollowers", [&](const Call&) {
        // The third request fails. A limit of two pages stops short of it, and a limit of four
        // runs into it.
        if (++page == 3) return fail_answer();
        json users = json::array();
        for (int i = 0; i < 80; ++i)
            users.push_back(
                {{"did", "did:plc:u" + std::to_string(page * 100 + i)}, {"handle", "u.test"}});
        return std::pair<int, json>{200,
                                    {{"followers", users}, {"cursor", "p" + std::to_string(page)}}};
    });
    EXPECT_EQ(account->get_followers("did:plc:x", 80, 2).size(), 160u);
    page = 0;
    // The two pages that did arrive, 160 users, are dropped: the caller gets an empty list and one
    // error, not a partial result.
    EXPECT_TRUE(account->get_followers("did:plc:x", 80, 4).empty());
    auto errors = new_errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], "Error in followers: InternalServerError: broken");
    auto follower_calls = calls_of("app.bsky.graph.getFollowers");
    // Two requests from the first call and three from the second, which stops at the failure and
    // does not try its fourth page.
    ASSERT_EQ(follower_calls.size(), 5u);
    EXPECT_FALSE(follower_calls[0].has("cursor"));
    EXPECT_EQ(follower_calls[1].get("cursor"), "p1");
}

// Thirty feeds are saved but 25 are described, and with none saved the popular feeds are returned
// instead.
TEST_F(BlueskyAccountRules, SavedFeedsDescribeTheFirst25OrFallBack) {
    json items = json::array();
    for (int i = 0; i < 30; ++i)
        items.push_back(
            {{"type", "feed"},
             {"value", "at://did:plc:f/app.bsky.feed.generator/g" + std::to_string(i)}});
    json prefs_answer = {
        {"preferences",
         json::array({{{"$type", "app.bsky.actor.defs#savedFeedsPrefV2"}, {"items", items}}})}};
    // Reads prefs_answer by reference, so the assignment further down changes the answer without
    // registering a new handler.
    on("app.bsky.actor.getPreferences", [&](const Call&) {
        return std::pair<int, json>{200, prefs_answer};
    });
    // Describes exactly the feeds it is asked for, in that order, so the size and order of the
    // result show what the account requested.
    on("app.bsky.feed.getFeedGenerators", [&](const Call& c) {
        json feeds = json::array();
        for (const auto& uri : c.all("feeds"))
            feeds.push_back({{"uri", uri},
                             {"displayName", "Feed"},
                             {"creator", {{"handle", "maker.test"}}},
                             {"likeCount", 7}});
        return std::pair<int, json>{200, {{"feeds", feeds}}};
    });
    on("app.bsky.unspecced.getPopularFeedGenerators", [&](const Call&) {
        return std::pair<int, json>{
            200, {{"feeds", json::array({{{"uri", "at://pop"}, {"displayName", "Popular"}}})}}};
    });
    auto feeds = account->get_saved_feeds();
    ASSERT_EQ(feeds.size(), 25u);
    EXPECT_EQ(feeds[0].creator, "maker.test");
    EXPECT_EQ(feeds[0].likes, 7);
    EXPECT_EQ(feeds[24].uri, "at://did:plc:f/app.bsky.feed.generator/g24");

    // An empty saved list in the other preference type leads to the fall-back.
    prefs_answer = {{"preferences", json::array({{{"$type", "app.bsky.actor.defs#savedFeedsPref"},
                                                  {"saved", json::array()}}})}};
    feeds = account->get_saved_feeds();
    ASSERT_EQ(feeds.size(), 1u);
    EXPECT_EQ(feeds[0].name, "Popular");
    auto popular = calls_of("app.bsky.unspecced.getPopularFeedGenerators");
    // A single request shows that the first call, which had saved feeds, did not ask for popular
    // ones.
    ASSERT_EQ(popular.size(), 1u);
    EXPECT_FALSE(popular[0].has("query"));
    // A search uses the same method as the fall-back but adds the query, and its limit of 500 is
    // cut to 100.
    account->search_feeds("news", 500);
    popular = calls_of("app.bsky.unspecced.getPopularFeedGenerators");
    EXPECT_EQ(popular.back().get("query"), "news");
    EXPECT_EQ(popular.back().get("limit"), "100");
}

// Once createRecord has succeeded the post exists, so a later failure must not cause a second
// creation or be raised as if posting had failed. The counter `created` checks this after each
// step.
TEST_F(BlueskyAccountRules, PostingFallsBackButNeverPublishesTwice) {
    int created = 0;
    on("com.atproto.repo.createRecord", [&](const Call&) {
        // The number goes into the uri, so a result's id tells which creation it came from: new1
        // for the post, new2 for the quote.
        ++created;
        return std::pair<int, json>{
            200,
            {{"uri", "at://did:plc:me/app.bsky.feed.post/new" + std::to_string(created)},
             {"cid", "c"}}};
    });
    // The read-back fails: the post is still made once, and a record is built for it.
    auto made = account->post("hi @a.b.c and @nodot. and @", std::nullopt, "private", "cw",
                              {{"media_ids", {"1"}}, {"scheduled_at", "later"}});
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(created, 1);
    EXPECT_EQ(made->url, "at://did:plc:me/app.bsky.feed.post/new1");
    // The "private" that was asked for is not kept: the record built locally says public.
    EXPECT_EQ(made->visibility, "public");
    EXPECT_EQ(made->account->acct, "me.test");
    // Mentions are taken from the text: "@a.b.c" and "@nodot." count, with the final dot kept in
    // acct, and the bare "@" gives none. The username is the part before the first dot.
    ASSERT_EQ(made->mentions.size(), 2u);
    EXPECT_EQ(made->mentions[0].acct, "a.b.c");
    EXPECT_EQ(made->mentions[0].username, "a");
    EXPECT_EQ(made->mentions[1].acct, "nodot.");
    EXPECT_EQ(made->mentions[1].username, "nodot");
    json record = calls_of("com.atproto.repo.createRecord")[0].body["record"];
    EXPECT_EQ(record["text"], "hi @a.b.c and @nodot. and @");
    EXPECT_FALSE(record.contains("langs"));
    EXPECT_TRUE(record.contains("createdAt"));
    // rfind with position 0 matches only at the start, so this tests for a prefix and leaves the
    // rest of the message open.
    EXPECT_EQ(new_errors().back().rfind("Error in get status: ", 0), 0u);

    // A quote whose read-back fails is still one post, and it is reported as made.
    UniversalStatus target;
    target.id = "at://did:plc:o/app.bsky.feed.post/q";
    // The embedded reference needs the target's cid as well as its uri, and it is taken from here.
    target._platform_data = {{"cid", "qcid"}};
    auto quoted = account->quote(target, "quoting");
    ASSERT_NE(quoted, nullptr);
    EXPECT_EQ(quoted->id, "at://did:plc:me/app.bsky.feed.post/new2");
    // With the read-back failed, the quoted post in the result comes from the target that was
    // passed in.
    ASSERT_NE(quoted->quote, nullptr);
    EXPECT_EQ(quoted->quote->id, target.id);
    EXPECT_EQ(created, 2);
    EXPECT_EQ(calls_of("com.atproto.repo.createRecord")[1].body["record"]["embed"]["record"],
              (json{{"uri", target.id}, {"cid", "qcid"}}));

    // A reply whose thread has no post is refused before anything is written.
    on("app.bsky.feed.getPostThread", [&](const Call&) {
        // The status is 200, so the failure shows only in the body; the account has to look at the
        // thread's content to notice it.
        return std::pair<int, json>{
            200, {{"thread", {{"$type", "app.bsky.feed.defs#notFoundPost"}, {"notFound", true}}}}};
    });
    EXPECT_THROW(account->post("answer", std::string("at://did:plc:o/app.bsky.feed.post/gone")),
                 Error);
    // Still two: the reply was refused without a creation request that succeeded.
    EXPECT_EQ(created, 2);
    EXPECT_EQ(new_errors().back(),
              "Error in post: Cannot reply: the post being replied to could not be read (the post "
              "is not available)");

    // A failed creation is reported and raised.
    on("com.atproto.repo.createRecord", [&](const Call&) { return fail_answer(); });
    EXPECT_THROW(account->post("x"), AtProtoError);
    EXPECT_EQ(new_errors().back(), "Error in post: InternalServerError: broken");
}

// putRecord replaces the whole profile record, so writing without having read it would lose the
// name and avatar. The test first makes the read fail, then the write, then lets both succeed.
TEST_F(BlueskyAccountRules, ProfileRecordIsWrittenOnlyAfterARead) {
    on("app.bsky.feed.getPosts", [&](const Call& c) {
        return std::pair<int, json>{200, {{"posts", json::array({post_view(c.get("uris"))})}}};
    });
    on("com.atproto.repo.getRecord", [&](const Call&) { return fail_answer(); });
    // This write would succeed, so the empty list checked below means that no write was attempted.
    on("com.atproto.repo.putRecord", [&](const Call&) {
        return std::pair<int, json>{200, {{"uri", "u"}}};
    });
    EXPECT_FALSE(account->pin_status("at://did:plc:o/app.bsky.feed.post/a"));
    EXPECT_FALSE(account->unpin_status());
    EXPECT_TRUE(calls_of("com.atproto.repo.putRecord").empty());
    auto errors = new_errors();
    ASSERT_EQ(errors.size(), 2u);
    EXPECT_EQ(errors[0], "Error in pin post: InternalServerError: broken");
    EXPECT_EQ(errors[1].rfind("Error in unpin post: The profile could not be read", 0), 0u);

    on("com.atproto.repo.getRecord", [&](const Call&) {
        return std::pair<int, json>{200,
                                    {{"value",
                                      {{"displayName", "Me"},
                                       {"avatar", {{"ref", "x"}}},
                                       {"pinnedPost", {{"uri", "old"}, {"cid", "c"}}}}}}};
    });
    on("com.atproto.repo.putRecord", [&](const Call&) { return fail_answer(); });
    EXPECT_FALSE(account->unpin_status());  // the write failed: no success claimed
    on("com.atproto.repo.putRecord", [&](const Call&) {
        return std::pair<int, json>{200, {{"uri", "u"}}};
    });
    EXPECT_TRUE(account->unpin_status());
    EXPECT_TRUE(account->pin_status("at://did:plc:o/app.bsky.feed.post/a"));
    auto puts = calls_of("com.atproto.repo.putRecord");
    // The failed unpin, the successful unpin and the pin, in that order, so index 1 is the unpin
    // and index 2 the pin.
    ASSERT_EQ(puts.size(), 3u);
    // Compares the complete record: the pin is gone, the other fields survive, and $type is
    // present although the record that was read had none.
    EXPECT_EQ(puts[1].body["record"], (json{{"$type", "app.bsky.actor.profile"},
                                            {"displayName", "Me"},
                                            {"avatar", {{"ref", "x"}}}}));
    // The cid comes from reading the post through getPosts, where post_view() turns ".../a" into
    // "cid-a".
    EXPECT_EQ(puts[2].body["record"]["pinnedPost"],
              (json{{"uri", "at://did:plc:o/app.bsky.feed.post/a"}, {"cid", "cid-a"}}));
    EXPECT_EQ(puts[2].body["record"]["displayName"], "Me");
    EXPECT_EQ(puts[2].body["repo"], "did:plc:me");
    // The write goes to the logged-in account's own repository, under the fixed key that holds its
    // profile.
    EXPECT_EQ(puts[2].body["rkey"], "self");
}

// Checks how a report's category and subject are translated, then which notifications count as
// mentions and what happens when the post of one cannot be read.
TEST_F(BlueskyAccountRules, ReportsAndMentions) {
    on("com.atproto.moderation.createReport", [&](const Call&) {
        return std::pair<int, json>{200, {{"id", 1}}};
    });
    on("app.bsky.feed.getPosts", [&](const Call& c) {
        if (c.get("uris").find("broken") != std::string::npos) return fail_answer();
        return std::pair<int, json>{200, {{"posts", json::array({post_view(c.get("uris"))})}}};
    });
    // "legal" has no reason type of its own here and becomes reasonOther. Comparing the whole body
    // also shows that no "reason" field is sent when no comment is given.
    EXPECT_TRUE(account->report("did:plc:bad", std::nullopt, "legal"));
    EXPECT_TRUE(account->report("did:plc:bad", std::string("at://did:plc:bad/app.bsky.feed.post/p"),
                                "spam", "why"));
    // This uri names an account and no post, so the report falls back to the account as its
    // subject.
    EXPECT_TRUE(account->report("did:plc:bad", std::string("at://did:plc:bad"), "violation"));
    auto sent = calls_of("com.atproto.moderation.createReport");
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(
        sent[0].body,
        (json{{"reasonType", "com.atproto.moderation.defs#reasonOther"},
              {"subject", {{"$type", "com.atproto.admin.defs#repoRef"}, {"did", "did:plc:bad"}}}}));
    EXPECT_EQ(sent[1].body["reasonType"], "com.atproto.moderation.defs#reasonSpam");
    EXPECT_EQ(sent[1].body["reason"], "why");
    // A post is named by uri and cid together, so the account has to fetch it first; "cid-p" is
    // what post_view() makes for it.
    EXPECT_EQ(sent[1].body["subject"], (json{{"$type", "com.atproto.repo.strongRef"},
                                             {"uri", "at://did:plc:bad/app.bsky.feed.post/p"},
                                             {"cid", "cid-p"}}));
    EXPECT_EQ(sent[2].body["subject"]["$type"], "com.atproto.admin.defs#repoRef");
    EXPECT_EQ(sent[2].body["reasonType"], "com.atproto.moderation.defs#reasonViolation");

    json notes = json::array();
    for (const char* r : {"mention", "like", "reply", "quote", "follow"})
        notes.push_back(
            {{"uri", std::string("at://did:plc:o/app.bsky.feed.post/") + r}, {"reason", r}});
    // Its reason qualifies as a mention, but the getPosts handler above fails for this uri.
    notes.push_back({{"uri", "at://did:plc:o/app.bsky.feed.post/broken"}, {"reason", "mention"}});
    on("app.bsky.notification.listNotifications", [&](const Call&) {
        return std::pair<int, json>{200, {{"notifications", notes}}};
    });
    auto mentions = account->get_mentions(40);
    ASSERT_EQ(mentions.size(), 3u);  // mention, reply, quote; the broken one is left out
    EXPECT_EQ(mentions[0]->_notification_id, "at://did:plc:o/app.bsky.feed.post/mention");
    // One fetch for the reported post and four for the mention, the reply, the quote and the
    // broken one. Posts are fetched singly here, so one failure does not take the others with it.
    EXPECT_EQ(calls_of("app.bsky.feed.getPosts").size(), 5u);
    EXPECT_TRUE(new_errors().empty());
}

}  // namespace
}  // namespace vantry
