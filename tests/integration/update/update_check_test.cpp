// The update check against a release list served on 127.0.0.1: every outcome
// the user can meet, silent and not, and one check at a time.
#include "update_check.h"

#include <gtest/gtest.h>

#include <future>

#include "application.h"
#include "os/speech_output.h"
#include "speak.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "version.h"

namespace vantry::test {
namespace {

// A test serves a release list at `kPath`, runs `cfu` and compares the questions and alerts the
// scripted UI collected, or the lines spoken, with exact texts. `cfu` takes its source, running
// version, time-out and local commit from `settings`, which SetUp fills and a test may change
// between runs. `check` runs it on a second thread and pumps the UI on the test's own. The
// application object comes from get_app() and outlives each test, so TearDown detaches the UI and
// speech objects from it.
constexpr const char* kPath = "/repos/owner/vantry/releases";
// Expected after a Yes to a release whose only asset is the portable zip that `release` lists.
constexpr const char* kNoDownload =
    "A download for this version could not be found for your platform. Check back soon.";

class UpdateCheckTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.ui = ui;
        set_speech_output(speech);
        // The owner and name given here are the ones spelled out in `kPath`; change both together,
        // or the server has no answer for the request.
        settings.source = UpdateSource{server.base_url(), "owner", "vantry"};
        settings.running_version = "0.5.0";
        settings.timeout_ms = 2000;
    }
    void TearDown() override {
        app.ui = nullptr;
        set_speech_output(nullptr);
    }

    // Runs the check on a worker, as the program does, answering its boxes here.
    void check(bool silent) {
        // A question raised by the worker is answered by `pump` on this thread, so a plain wait
        // for the result could block both sides. The 5 ms only pace the loop.
        auto done = std::async(std::launch::async, [this, silent] { cfu(settings, silent); });
        while (done.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) ui->pump();
        // Handles what the worker queued between the last round of the loop and its end.
        ui->pump();
        // Passes on an exception thrown inside `cfu`, so that it fails the test.
        done.get();
    }
    void releases(const std::string& json, int status = 200) {
        server.on("GET", kPath, FixtureResponse::json(json, status));
    }
    // Dumping `body` as a JSON string escapes its quotes and line breaks. The second release,
    // 9.9.9, is a decoy: if it were read instead of the first, the expected texts would not match.
    static std::string release(const std::string& body) {
        return R"([{"body": )" + nlohmann::json(body).dump() +
               R"(, "assets": [{"name": "Vantry-portable.zip", "browser_download_url": "x"}]},
                  {"body": "**Version:** 9.9.9"}])";
    }

    Application& app = get_app();
    FixtureServer server;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    UpdateCheckSettings settings;
};

TEST_F(UpdateCheckTest, NewerVersionIsOfferedAndEndsWithoutADownloadHere) {
    // The parts must be compared as numbers: 10 is above 5, while as text "0.10.0" sorts before
    // "0.5.0". The commit is shown by its first eight characters, fedcba98.
    releases(release("**Version:** 0.10.0\nAutomated build from commit fedcba9876543210"));
    // 1 is the answer Yes, which leads on to the search for a download; the 2 further down is No.
    ui->answer = [](const std::string&, const std::string&) { return 1; };
    check(true);  // the question comes even from the silent check
    ASSERT_EQ(ui->questions.size(), 1u);
    EXPECT_EQ(ui->questions[0].title, "Update available: 0.10.0");
    EXPECT_EQ(ui->questions[0].text,
              "There is an update available.\n\nYour version: 0.5.0\nLatest version: 0.10.0 "
              "(commit fedcba98)\n\nDo you want to download and install the update?");
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0].title, "Error");
    EXPECT_EQ(ui->alerts[0].text, kNoDownload);

    auto req = server.requests_to("GET", kPath).at(0);
    EXPECT_EQ(req.header("accept"), "application/vnd.github.v3+json");
    EXPECT_EQ(req.header("User-Agent"), USER_AGENT);

    // No ends the check.
    ui->answer = [](const std::string&, const std::string&) { return 2; };
    check(false);
    // The lists were not cleared, so they count both checks: a second question, but still only the
    // alert of the first.
    EXPECT_EQ(ui->questions.size(), 2u);
    EXPECT_EQ(ui->alerts.size(), 1u);
}

TEST_F(UpdateCheckTest, NoUpdateOutcomes) {
    struct Case {
        std::string body;
        std::optional<std::string> local_commit;
        std::string shown;
    };
    const std::string latest = "No updates available!\n\nYou are running the latest version: 0.5.0";
    // Each expected text names the running version 0.5.0, not the one in the release. The
    // unreadable `0.x.0` counts as no update rather than as an error.
    const Case cases[] = {
        {"**Version:** 0.5.0", std::nullopt, latest},
        {"just notes", std::nullopt, latest},  // no version and no commit
        {"**Version:** 0.x.0", std::nullopt, latest},
        // Equal commits win over a higher version.
        {"**Version:** 2.0.0 Automated build from commit abcdef0123", "abcdef0123",
         latest + " (commit abcdef01)"},
    };
    for (const auto& c : cases) {
        releases(release(c.body));
        settings.local_commit = c.local_commit;
        // Empties the list for each case, so that the single alert below is that of the second,
        // audible check.
        ui->alerts.clear();
        check(true);
        EXPECT_TRUE(ui->alerts.empty()) << c.body;  // the silent check says nothing
        check(false);
        ASSERT_EQ(ui->alerts.size(), 1u) << c.body;
        EXPECT_EQ(ui->alerts[0].title, "No Update Available");
        EXPECT_EQ(ui->alerts[0].text, c.shown);
        EXPECT_TRUE(ui->questions.empty());
    }
}

TEST_F(UpdateCheckTest, EmptyListAndFailures) {
    releases("[]");
    check(true);
    EXPECT_TRUE(ui->alerts.empty());
    check(false);
    ASSERT_EQ(ui->alerts.size(), 1u);
    EXPECT_EQ(ui->alerts[0].title, "Update Check");
    EXPECT_EQ(ui->alerts[0].text, "No releases found.");

    struct Case {
        FixtureResponse answer;
        std::string shown;
    };
    FixtureResponse slow = FixtureResponse::json("[]");
    // The answer comes after 1500 ms against a limit of 500 ms, which leaves a full second of
    // margin for a slow machine.
    slow.delay_ms = 1500;
    settings.timeout_ms = 500;
    const Case cases[] = {
        {FixtureResponse::json(R"({"message": "Not Found"})", 404),
         "Error checking for updates: HTTP 404 Not Found from GET " + server.base_url() + kPath},
        {slow, "Error checking for updates: The request timed out (GET " + server.base_url() +
                   kPath + ")"},
        {FixtureResponse::json("<html>"),
         "Error checking for updates: The list of releases is not valid JSON"},
    };
    for (const auto& c : cases) {
        server.on("GET", kPath, c.answer);
        ui->alerts.clear();
        check(true);
        EXPECT_TRUE(ui->alerts.empty()) << c.shown;
        check(false);
        ASSERT_EQ(ui->alerts.size(), 1u) << c.shown;
        EXPECT_EQ(ui->alerts[0].title, "Update Check Error");
        EXPECT_EQ(ui->alerts[0].text, c.shown);
    }
}

TEST_F(UpdateCheckTest, OneCheckAtATime) {
    // `entered` reports that the first request has reached the server and `release_answer` holds
    // its answer back, so the overlap of the two checks does not depend on sleeping.
    std::promise<void> entered, release_answer;
    auto answer_released = release_answer.get_future().share();
    server.on("GET", kPath, [&](const RecordedRequest&) {
        entered.set_value();
        answer_released.wait();
        return FixtureResponse::json("[]");
    });
    auto first = std::async(std::launch::async, [this] { cfu(settings, true); });
    entered.get_future().wait();
    // Called directly, without pumping: a check that is turned away speaks and returns without a
    // box.
    cfu(settings, false);  // from the menu while the start-up check runs
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"Already checking for updates."});
    cfu(settings, true);  // a silent second one says nothing
    EXPECT_EQ(speech->spoken().size(), 1u);
    // Must come before `get()`: while the answer is held back, the first check can end only by its
    // 2000 ms time-out.
    release_answer.set_value();
    first.get();
    EXPECT_EQ(server.count("GET", kPath), 1u);

    // Afterwards the next check runs.
    check(false);
    EXPECT_EQ(server.count("GET", kPath), 2u);
}

TEST_F(UpdateCheckTest, ABuildWithoutAnAddressAsksNobody) {
    settings.source.reset();
    // Even a check that is not silent shows no box and sends nothing when it has no source.
    check(false);
    EXPECT_TRUE(ui->alerts.empty());
    EXPECT_EQ(server.requests().size(), 0u);
    // This build is configured without one: the menu says so.
    if (!build_update_source()) {
        check_for_updates_from_menu();
        EXPECT_EQ(speech->spoken(), std::vector<std::string>{"This build has no update address."});
    }
}

}  // namespace
}  // namespace vantry::test
