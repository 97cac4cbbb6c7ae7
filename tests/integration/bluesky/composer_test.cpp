// The composer on a Bluesky account against the local AT Protocol network: a
// post, a reply and a quote written in the composer, sent through the session,
// found in the account's "Sent" timeline and read back from the service.
#include "composer/composer.h"

#include <chrono>

#include "application.h"
#include "composer/composer_openers.h"
#include "config.h"
#include "integration/bluesky/bsky_network.h"
#include "mastodon_api.h"
#include "support/fake_composer_view.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {
namespace {

using nlohmann::json;

std::string unique(const std::string& text) {
    return text + " " +
           std::to_string(std::chrono::steady_clock::now().time_since_epoch().count() % 100000000);
}

// The user's own post records with that text, straight from the PDS.
std::vector<json> written(AtProtoClient& client, const std::string& text) {
    json got = client.query(
        "com.atproto.repo.listRecords",
        {{"repo", client.did()}, {"collection", "app.bsky.feed.post"}, {"limit", 100}});
    std::vector<json> out;
    for (const auto& r : got["records"])
        if (r["value"].value("text", "") == text) out.push_back(r);
    return out;
}

TEST_F(BlueskyNetworkTest, ComposerPostReplyAndQuote) {
    ScopedConfigHome home;
    Application app;
    app.confpath = home.folder();
    app.prefs = Config::open("Vantry", true, false);
    auto ui = std::make_shared<ScriptedUi>();
    app.ui = ui;
    set_composer_worker_runner([](std::function<void()> work) { work(); });
    set_timeline_worker_runner([](std::function<void()> work) { work(); });

    std::shared_ptr<BlueskyAccount> backend = account("carol");
    auto session = std::make_shared<mastodon>(app, 0);
    std::filesystem::create_directories(session->confpath);
    session->apply_default_prefs();
    session->prefs->set("platform_type", "bluesky");
    session->_platform = backend;
    session->bluesky_api = backend->client;
    session->me = backend->me();
    session->max_chars = 300;
    auto sent = timeline::create(*session, "Sent", "user", ojson(session->me->acct), session->me);
    session->append_timeline(sent);
    AtProtoClient& pds_client = *backend->client;
    auto compose = [&](ComposerMode mode, const std::string& init, StatusPtr status) {
        return std::make_unique<FakeComposerView>(
            std::make_shared<ComposerPresenter>(session, init, mode, std::move(status)));
    };
    auto first_in_sent = [&] {
        auto first = sent->item_at(0);
        return first ? item_id(*first) : std::string();
    };

    // A post: 300 characters, no visibility, and the language chosen.
    auto v = compose(ComposerMode::post, {}, nullptr);
    EXPECT_EQ(v->title, "post - 0 of 300 characters (0 Percent)");
    const std::string text = unique("From the composer");
    v->type(text);
    v->language = 3;  // French
    v->presenter->Tweet();
    ui->pump();
    EXPECT_TRUE(v->closed);
    auto records = written(pds_client, text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["value"]["langs"], json::array({"fr"}));
    EXPECT_EQ(first_in_sent(), records[0]["uri"]);

    // A reply to alice's image post (the shared network's other tests read post1's
    // thread), opened as the reply command opens it.
    auto post4 = backend->get_status(seed["post4"]["uri"]);
    ASSERT_NE(post4, nullptr);
    auto opening = reply_opening(*session, post4);
    ASSERT_TRUE(opening);
    EXPECT_EQ(opening->inittext, "@alice.test ");
    auto r = compose(ComposerMode::reply, opening->inittext, post4);
    const std::string answer = opening->inittext + unique("an answer");
    r->type(answer);
    r->presenter->Tweet();
    ui->pump();
    records = written(pds_client, answer);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["value"]["reply"]["parent"]["uri"], seed["post4"]["uri"]);
    EXPECT_EQ(first_in_sent(), records[0]["uri"]);
    const std::string reply_uri = records[0]["uri"];
    EXPECT_TRUE(eventually([&] {
        auto back = backend->get_status(reply_uri);
        return back && back->in_reply_to_id == seed["post4"]["uri"];
    }));

    // A quote of alice's second post: one post, embedding it.
    auto post2 = backend->get_status(seed["post2"]["uri"]);
    ASSERT_NE(post2, nullptr);
    ASSERT_TRUE(quote_opening(*session, post2));
    auto q = compose(ComposerMode::quote, {}, post2);
    const std::string quote_text = unique("Quoted from the composer");
    q->type(quote_text);
    q->presenter->Tweet();
    ui->pump();
    records = written(pds_client, quote_text);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0]["value"]["embed"]["record"]["uri"], seed["post2"]["uri"]);
    EXPECT_EQ(first_in_sent(), records[0]["uri"]);
    const std::string quote_uri = records[0]["uri"];
    EXPECT_TRUE(eventually([&] {
        auto back = backend->get_status(quote_uri);
        return back && back->quote && back->quote->id == seed["post2"]["uri"];
    }));
    EXPECT_EQ(app.prefs->get_int("posts_sent", 0), 3);
    EXPECT_EQ(app.prefs->get_int("replies_sent", 0), 1);
    EXPECT_EQ(app.prefs->get_int("quotes_sent", 0), 1);
    EXPECT_TRUE(new_errors().empty());

    session->cleanup();
    set_composer_worker_runner(nullptr);
    set_timeline_worker_runner(nullptr);
}

}  // namespace
}  // namespace vantry::test
