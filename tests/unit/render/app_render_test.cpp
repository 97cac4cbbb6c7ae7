// The calls that read the global preferences and the account's aliases themselves.
#include <gtest/gtest.h>

#include "application.h"
#include "mastodon_api.h"
#include "render_builders.h"
#include "support/test_env.h"

namespace vantry {
namespace {

using namespace render_test;

// Tests that swap the preferences held by the global application object. `home_` is a member, so
// it is built before `SetUp` opens the store and destroyed only after `TearDown` has put the old
// one back.
class RenderApp : public ::testing::Test {
  protected:
    void SetUp() override {
        // The old pointer is kept because the application object outlives this test and later
        // tests would otherwise see the changed settings.
        saved_ = get_app().prefs;
        get_app().prefs = Config::open("Vantry", false, false);
    }
    void TearDown() override { get_app().prefs = saved_; }

    test::ScopedConfigHome home_;
    ScopedTimeZone tz_{"UTC0"};
    std::shared_ptr<Config> saved_;
};

TEST_F(RenderApp, ReadsPreferencesAndAliases) {
    auto& prefs = *get_app().prefs;
    prefs.set("postTemplate", "$account.display_name$: $text$ $created_at$");
    prefs.set("notificationTemplate", "$account.display_name$ $type$: $text$");
    prefs.set("cw_mode", "show");
    prefs.set("use24HourTime", true);
    prefs.set("max_usernames_display", 1);
    mastodon account(get_app(), 0);
    // Aliases are keyed by user id and belong to the account's own preferences, not the global
    // ones.
    account.prefs->set("aliases", ojson{{"1", "Ally"}});

    auto s = post("<p>@b @c words</p>");
    s->spoiler_text = "cw";
    // The warning comes first, so the text no longer begins with the handles.
    EXPECT_EQ(process_status(*s, &account), "Ally: CW: cw. @b @c words 01/02/2024, 13:15:00");
    // Without an account there are no aliases to look up, so the display name stands.
    EXPECT_EQ(process_status(*s), "Alice: CW: cw. @b @c words 01/02/2024, 13:15:00");
    s->spoiler_text.reset();
    // With the warning gone the text starts with two handles, one over the limit of 1, so the
    // second is counted instead of shown.
    EXPECT_EQ(process_status(*s, &account), "Ally: @b and 1 more words 01/02/2024, 13:15:00");

    UniversalNotification n;
    n.type = "favourite";
    n.account = s->account;
    n.status = s;
    EXPECT_EQ(process_notification(n, &account), "Ally favourited your post: @b and 1 more words");

    json conv = {{"accounts", {{{"id", "1"}, {"acct", "alice"}, {"display_name", "Alice"}}}}};
    EXPECT_EQ(process_conversation(conv, &account), "Conversation with Ally");
    EXPECT_EQ(template_to_string(*s->account, "$display_name$", &account), "Ally");
    // Called without a clock argument, `parse_date` takes the 24-hour setting from the global
    // preferences.
    EXPECT_EQ(parse_date(std::optional<Timestamp>(at("2024-01-02T13:15:00Z"))),
              "01/02/2024, 13:15:00");
}

TEST_F(RenderApp, MissingStoreGivesDefaults) {
    // With no store at all, the default template and the 12-hour clock must apply instead of a
    // null pointer being read.
    get_app().prefs.reset();
    EXPECT_EQ(process_status(*post("<p>hi</p>")), "Alice (@alice): hi 01/02/2024, 01:15:00 PM");
}

}  // namespace
}  // namespace vantry
