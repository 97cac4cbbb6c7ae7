// The Mastodon client's request forms that the windows rely on: PATCH with a form,
// and with files as multipart, each field sent only when it has a value.
#include <gtest/gtest.h>

#include "platforms/mastodon/client.h"
#include "support/fixture_server.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using test::FixtureResponse;
using test::FixtureServer;

// The same client call is made twice, and the presence of a file decides the encoding: without one
// the fields go out urlencoded, with one as multipart.
TEST(MastodonClientForms, PatchSendsAFormOrMultipartWithFiles) {
    FixtureServer server;
    server.on("PATCH", "/api/v1/accounts/update_credentials",
              test::captured_response("mastodon_http", "14-update-credentials"));
    MastodonClient client(server.base_url(), "REDACTED_ACCESS_TOKEN_1");

    // A null value means the field is left out, not sent empty, so display_name arrives and note
    // does not.
    client.account_update_credentials({{"display_name", "Alice A."}, {"note", nullptr}});
    auto r = server.requests().back();
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_EQ(r.param("display_name"), "Alice A.");
    EXPECT_FALSE(r.has_param("note"));
    EXPECT_NE(r.header("Content-Type").find("application/x-www-form-urlencoded"),
              std::string::npos);

    test::TempDir dir;
    // The \x89 escape ends at P, which is no hex digit, and gives a byte that is not valid UTF-8
    // here, so the content check also covers binary data.
    test::write_file(dir.path() / "me.png", "\x89PNG avatar");
    client.account_update_credentials(
        {{"locked", false}, {"fields_attributes", nlohmann::json::array({{{"name", "web"}}})}},
        {{"avatar", {}, (dir.path() / "me.png").string(), "me.png", "image/png"}});
    r = server.requests().back();
    EXPECT_EQ(r.method, "PATCH");
    EXPECT_NE(r.header("Content-Type").find("multipart/form-data"), std::string::npos);
    EXPECT_EQ(r.files.at("avatar").filename, "me.png");
    EXPECT_EQ(r.files.at("avatar").content, "\x89PNG avatar");
    // In a multipart body plain fields are parts too, so they are looked up in files. The array of
    // objects is flattened to the name fields_attributes[][name].
    EXPECT_EQ(r.files.at("locked").content, "false");
    EXPECT_EQ(r.files.at("fields_attributes[][name]").content, "web");
}

}  // namespace
}  // namespace vantry
