// MastodonAccount's quoting and remote-post resolving against a server on 127.0.0.1:
// a quote publishes one post whichever form the server understands, and a post of
// another instance is found on the own server by its addresses.
#include <gtest/gtest.h>

#include "application.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;
using test::RecordedRequest;

json cap(const std::string& name) {
    return json::parse(test::read_file(test::test_data("mastodon_http/" + name + ".json")));
}

class MastodonQuoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        api = std::make_shared<MastodonClient>(server.base_url(), "REDACTED_ACCESS_TOKEN_1");
        backend =
            std::make_shared<MastodonAccount>(app, 0, api, cap("09-verify-alice"), home.folder());
        // The url and author look remote, but _instance_url stays unset. Quoting therefore uses
        // the post's own id without searching for it, and the search test sets that field itself.
        quoted = mastodon_status_to_universal(cap("25-status-get"));
        quoted->url = "https://far.example/@bob/42";
        quoted->account->acct = "bob@far.example";
    }
    // Answers each post with a new status; `accepts` says which quote field it knows.
    void serve(const std::string& accepts) {
        // Both captures are needed after serve has returned: accepts is copied into the handler,
        // while made is reached through the fixture.
        server.on("POST", "/api/v1/statuses", [this, accepts](const RecordedRequest& r) {
            // A quote field other than the accepted one is refused with 422. "none" equals no
            // field name, so just a plain post gets through; "ignores" lets each form through.
            for (const char* field : {"quoted_status_id", "quote_id", "quote_url"})
                if (r.has_param(field) && accepts != "ignores" && field != accepts)
                    return FixtureResponse::json(R"({"error":"Unknown parameter"})", 422);
            json s = cap("19-post-alice");
            // A refused request has returned before this line, so made counts published posts
            // alone. The first gets the id "new-1", which the edit route below expects.
            s["id"] = "new-" + std::to_string(++made);
            s["content"] = "<p>" + r.param("status") + "</p>";
            // The answer names a quote only if the request used the accepted field. A missing
            // quote is how the backend can tell that the server published the text but dropped the
            // quote.
            if (!accepts.empty() && accepts != "ignores" && r.has_param(accepts))
                s["quote"] = {{"state", "accepted"}};
            return FixtureResponse::json(s.dump());
        });
        // Returns the edited text under the same id, so a test can tell from the content whether
        // it holds the edited post or the first answer.
        server.on("PUT", "/api/v1/statuses/new-1", [](const RecordedRequest& r) {
            json s = cap("19-post-alice");
            s["id"] = "new-1";
            s["content"] = "<p>" + r.param("status") + "</p>";
            return FixtureResponse::json(s.dump());
        });
    }
    std::vector<RecordedRequest> posts() const {
        return server.requests_to("POST", "/api/v1/statuses");
    }

    test::ScopedConfigHome home;
    FixtureServer server;
    Application app;
    std::shared_ptr<MastodonClient> api;
    std::shared_ptr<MastodonAccount> backend;
    StatusPtr quoted;
    int made = 0;
};

TEST_F(MastodonQuoteTest, EachFormTriedUntilOneIsUnderstood) {
    struct Row {
        const char* accepts;
        std::vector<std::string> fields;  // the quote field of each post sent
    };
    // Each row lists the forms in the order they are tried, up to the accepted one. With
    // "quote_id" the first is refused and the second taken, giving two requests but one post. The
    // empty string is a request without a quote field.
    const Row rows[] = {
        {"quoted_status_id", {"quoted_status_id"}},
        {"quote_id", {"quoted_status_id", "quote_id"}},
        {"quote_url", {"quoted_status_id", "quote_id", "quote_url"}},
        {"none", {"quoted_status_id", "quote_id", "quote_url", ""}},
    };
    for (const auto& row : rows) {
        // The rows share one server. Without clearing the requests and the counter, the posts of
        // earlier rows would be counted again.
        server.clear_requests();
        made = 0;
        serve(row.accepts);
        auto result = backend->quote(*quoted, "Look", "unlisted", "en");
        ASSERT_NE(result, nullptr) << row.accepts;
        std::vector<std::string> fields;
        for (const auto& p : posts()) {
            std::string f;
            for (const char* field : {"quoted_status_id", "quote_id", "quote_url"})
                if (p.has_param(field)) f = field;
            fields.push_back(f);
        }
        EXPECT_EQ(fields, row.fields) << row.accepts;
        // Only the refused forms came before: exactly one post was made.
        EXPECT_EQ(made, 1) << row.accepts;
        const auto last = posts().back();
        // The plain form carries the link after a blank line and sends no language, although "en"
        // was asked for. The two id forms do send it; for quote_url the language is not checked
        // here.
        if (std::string(row.accepts) == "none") {
            EXPECT_EQ(last.param("status"), "Look\n\nhttps://far.example/@bob/42");
            EXPECT_FALSE(last.has_param("language"));
        } else if (std::string(row.accepts) != "quote_url") {
            EXPECT_EQ(last.param("language"), "en");
        }
    }
}

TEST_F(MastodonQuoteTest, AServerThatIgnoresTheQuotePublishesOnceAndGetsTheLink) {
    serve("ignores");
    quoted->_original_status_id = "real-7";  // a mentions entry: its post is quoted
    auto result = backend->quote(*quoted, "Look");
    ASSERT_NE(result, nullptr);
    // The post is already public when the missing quote shows, so the link is added by editing it.
    // A second POST would publish the text twice.
    ASSERT_EQ(posts().size(), 1u);
    EXPECT_EQ(posts()[0].param("quoted_status_id"), "real-7");
    auto edits = server.requests_to("PUT", "/api/v1/statuses/new-1");
    ASSERT_EQ(edits.size(), 1u);
    EXPECT_EQ(edits[0].param("status"), "Look\n\nhttps://far.example/@bob/42");
    EXPECT_EQ(result->content, "<p>Look\n\nhttps://far.example/@bob/42</p>");  // the edited post
}

TEST_F(MastodonQuoteTest, RemotePostsAreFoundByUrlThenUri) {
    quoted->_instance_url = "https://far.example";
    // The uri has no field of its own on the post and is read from _platform_data, unlike the url.
    quoted->_platform_data["uri"] = "https://far.example/users/bob/statuses/42";
    json found = cap("54-search-statuses");
    server.on("GET", "/api/v2/search", [found](const RecordedRequest& r) {
        // Just the uri is known to the server. The search by url succeeds with empty lists, so an
        // empty answer, not an error, is what leads to the second search here.
        if (r.param("q") == "https://far.example/users/bob/statuses/42")
            return FixtureResponse::json(found.dump());
        return FixtureResponse::json(R"({"accounts":[],"statuses":[],"hashtags":[]})");
    });
    const std::string id = backend->resolve_remote_status(*quoted);
    const auto searches = server.requests_to("GET", "/api/v2/search");
    ASSERT_EQ(searches.size(), 2u);
    EXPECT_EQ(searches[0].param("q"), "https://far.example/@bob/42");
    EXPECT_EQ(searches[0].param("resolve"), "true");
    EXPECT_EQ(searches[0].param("type"), "statuses");
    EXPECT_EQ(id, found["statuses"][0]["id"].get<std::string>());
    // Resolving also writes the local id into the post that was passed in, so callers should
    // expect that record to change.
    EXPECT_EQ(quoted->_resolved_id, id);

    // Nothing found: the post's own id, and no mark.
    auto other = mastodon_status_to_universal(cap("25-status-get"));
    // This post is marked as read elsewhere, but its addresses are not the one the route knows.
    // The caller still gets a usable id, and the unset mark keeps a failed search from passing for
    // a result.
    other->_instance_url = "https://far.example";
    other->url = "https://far.example/@bob/43";
    EXPECT_EQ(backend->resolve_remote_status(*other), other->id);
    EXPECT_FALSE(other->_resolved_id);
    // A post of the own server is not searched for.
    auto own = mastodon_status_to_universal(cap("25-status-get"));
    // Earlier searches are cleared so that the empty request list speaks for this call alone.
    // Without _instance_url the post counts as the own server's.
    server.clear_requests();
    EXPECT_EQ(backend->resolve_remote_status(*own), own->id);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace vantry
