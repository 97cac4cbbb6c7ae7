// The viewer windows under Xvfb as a screen reader meets them: each window's
// controls in tab order with their accessible names, its title and dialog role;
// keys typed into the post viewer (Ctrl+K, Escape), the registry of open
// dialogs, and the main window's commands that open them.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/poll_dialog.h"
#include "GUI/tweet.h"
#include "GUI/view.h"
#include "GUI/view_edit_history.h"
#include "GUI/view_notification.h"
#include "GUI/view_text.h"
#include "GUI/view_user.h"
#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "platforms/mastodon/client.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/fixture_server.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

// Builds each viewer window on a session with a fake backend and compares its controls, titles and
// effects with fixed expectations. The fixture makes timeline and viewer work run inline and
// routes UI calls through a scripted port, so a test acts, pumps and then checks. Real key presses
// need the window to be active first, while other actions call handlers or send events directly.
// Windows are found again through the toolkit's own list of top-level windows, and TearDown
// empties both that list and the shared Application.
AtkRole atk_role(wxTopLevelWindow* w) {
    return atk_object_get_role(gtk_widget_get_accessible(w->GetHandle()));
}

// The accessible names of a panel's controls in tab order, disabled ones marked.
std::vector<std::string> controls_of(wxWindow* panel) {
    std::vector<std::string> out;
    // wxWidgets keeps children in creation order, which is also the default tab order. Static
    // labels are children too, so a label and its field can give the same name twice in a row, and
    // a disabled button reads like "View Boosters (off)".
    for (wxWindow* child : panel->GetChildren())
        out.push_back(atk_name(child) + (child->IsEnabled() ? "" : " (off)"));
    return out;
}

template <typename T>
std::vector<T*> windows_of_type() {
    std::vector<T*> out;
    // A destroyed top-level window stays in this list until idle time, so windows already being
    // deleted are left out. The cast also accepts classes derived from T.
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<T*>(w); t && !w->IsBeingDeleted()) out.push_back(t);
    return out;
}

// Records the id of each favourite and reports success without calling the base class, so a test
// can tell both which post was sent and how often.
class CountingBackend : public FakeBackend {
  public:
    using FakeBackend::FakeBackend;
    std::vector<std::string> liked;
    bool favourite(const std::string& id) override {
        liked.push_back(id);
        return true;
    }
};

class ViewerWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        // Both runners call the work on the spot, so it is finished when the call that started it
        // returns and no test has to wait for a thread. They are set outside the fixture, which is
        // why TearDown resets them.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        set_viewer_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        session->prefs->set("platform_type", "mastodon");
        backend = std::make_shared<CountingBackend>(app, "mastodon");
        me = make_user("1", "me");
        backend->set_me(me);
        session->me = me;
        session->_platform = backend;
        // The main window's commands work on the Application's accounts, so the session is both
        // listed there and made the current one.
        app.accounts.push_back(session);
        app.currentAccount = session;
        bob = make_user("5", "bob", "Bob");
    }
    void TearDown() override {
        // Destroy() on a top-level window only schedules its deletion, so walking the list here
        // does not remove entries from it. The pump that follows gives the loop time to delete
        // them before the main window goes.
        for (wxWindow* w : wxTopLevelWindows)
            if (dynamic_cast<wxDialog*>(w)) w->Destroy();
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        // Tests such as TextWindow never ask for the main window themselves, so its existence is
        // checked before it is deleted.
        if (window_exists()) delete &window();
        app.accounts.clear();
        app.currentAccount = nullptr;
        app.ui = nullptr;
        app.prefs = nullptr;
        set_viewer_worker_runner(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }
    // Returns the last open post viewer, or null if none opened, so callers assert on the result
    // before using it. The pump comes before the lookup because the viewer is expected only after
    // the UI port has handled its pending work.
    ViewGui* open_viewer(StatusPtr post) {
        open_post_viewer(session, post);
        ui->pump();
        auto open = open_post_viewers();
        return open.empty() ? nullptr : open.back();
    }
    // The window manager grants focus some time after Raise(), hence the wait. A failed ASSERT
    // leaves only this helper; the calling test records the failure and carries on.
    void activate(wxTopLevelWindow* w) {
        w->Raise();
        ASSERT_TRUE(pump_until([w] { return w->IsActive(); })) << "the window never got the focus";
    }
    // The simulator sends the key to whichever window has the focus, so activate() must come
    // first. The 150 ms of pumping let the key travel through the display server and its handlers
    // before the test looks at the result.
    void type(int key, int modifiers = wxMOD_NONE) {
        wxUIActionSimulator sim;
        sim.Char(key, modifiers);
        pump_until([] { return false; }, std::chrono::milliseconds(150));
    }

    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<CountingBackend> backend;
    UserPtr me, bob;
};

TEST_F(ViewerWindowsTest, PostViewerControlsKeysAndEscape) {
    MainGui& main = window();
    auto post = make_post("7", bob, "Hello there");
    // One favourite is enough to enable "View Favoriters", while "View Boosters" stays off because
    // no boost count is set. The image attachment below accounts for "View Image".
    post->favourites_count = 1;
    UniversalMedia image;
    image.type = "image";
    post->media_attachments = {image};
    ViewGui* v = open_viewer(post);
    ASSERT_NE(v, nullptr);
    v->Show();
    EXPECT_EQ(v->GetTitle(), "View Post from Bob (@bob)");
    EXPECT_EQ(atk_role(v), ATK_ROLE_DIALOG);
    EXPECT_EQ(controls_of(v->panel),
              (std::vector<std::string>{
                  "Text", "Post text", "Post Details", "Post Details", "Original post (off)",
                  "View Boosters (off)", "View Favoriters", "View Edit History (off)",
                  "View Quotes (off)", "View Image", "Reply", "Boost", "Favourite",
                  "View Profile of Bob", "Message Bob", "Report Post", "Close"}));
    EXPECT_EQ(v->text->GetValue(), "Hello there");
    EXPECT_TRUE(v->text->HasFlag(wxTE_DONTWRAP));
    EXPECT_TRUE(v->details->HasFlag(wxTE_DONTWRAP));
    // A wxDialog answers Escape by pressing the button whose id is wxID_CANCEL, so this id is what
    // lets the key close the window.
    EXPECT_EQ(v->button(PostButton::close)->GetId(), wxID_CANCEL);
    // In the column Message stands above View Profile.
    pump_until([] { return false; }, std::chrono::milliseconds(100));
    // Position and tab order differ on purpose of this check: View Profile comes before Message in
    // the list of controls above, yet Message has the smaller y. The positions are valid only
    // after the layout that the pump allows.
    EXPECT_LT(v->button(PostButton::message)->GetPosition().y,
              v->button(PostButton::profile)->GetPosition().y);
    EXPECT_NE(std::find(main._open_dialogs.begin(), main._open_dialogs.end(), v),
              main._open_dialogs.end());

    activate(v);
    type('k', wxMOD_CONTROL);
    ui->pump();
    // Comparing the whole vector proves that the shortcut sent exactly one favourite, for post 7.
    EXPECT_EQ(backend->liked, std::vector<std::string>{"7"});
    // The ampersand marks the mnemonic in the label; the accessible name must come without it.
    EXPECT_EQ(v->button(PostButton::favourite)->GetLabel(), "Un&favourite");
    EXPECT_EQ(atk_name(v->button(PostButton::favourite)), "Unfavourite");

    // Reply opens the composer over the post.
    wxCommandEvent reply(wxEVT_BUTTON, v->button(PostButton::reply)->GetId());
    // ProcessWindowEvent() runs the handlers before it returns, so the composer can be looked up
    // straight afterwards. The event names its button as the source, as a real click would.
    reply.SetEventObject(v->button(PostButton::reply));
    v->button(PostButton::reply)->ProcessWindowEvent(reply);
    auto composers = windows_of_type<TweetGui>();
    ASSERT_EQ(composers.size(), 1u);
    EXPECT_TRUE(composers[0]->GetTitle().StartsWith("reply")) << composers[0]->GetTitle();
    // The composer is removed so that the viewer can become active again for the Escape key below.
    composers[0]->Destroy();

    activate(v);
    type(WXK_ESCAPE);
    EXPECT_TRUE(open_post_viewers().empty());
    // The pointer is only compared here, not followed. The viewer leaves both registers as soon as
    // Escape is handled, while the window itself may live until idle time, which the last check
    // waits for.
    EXPECT_EQ(std::find(main._open_dialogs.begin(), main._open_dialogs.end(), v),
              main._open_dialogs.end());
    EXPECT_TRUE(pump_until([] { return windows_of_type<ViewGui>().empty(); }));
}

TEST_F(ViewerWindowsTest, EditHistoryWindow) {
    // The history runs from oldest to newest and the dialog lists it in reverse, so row 0 shows
    // "third" and row 2 shows "first". The middle entry has no date and reads "Unknown".
    std::vector<json> history = {
        {{"content", "<p>first</p>"}, {"created_at", "2024-01-01T01:00:00Z"}},
        {{"content", "<p>second</p>"}},
        {{"content", "<p>third</p>"}, {"sensitive", true}, {"created_at", "2024-01-01T03:00:00Z"}}};
    auto* d = new EditHistoryDialog(session, history);
    d->Show();
    EXPECT_EQ(d->GetTitle(), "Edit History");
    EXPECT_EQ(atk_role(d), ATK_ROLE_DIALOG);
    EXPECT_EQ(controls_of(d->panel),
              (std::vector<std::string>{"Version:", "Version", "Content:", "Content",
                                        "Details:", "Details", "Close"}));
    ASSERT_EQ(d->versions->GetCount(), 3u);
    // Searching backwards from position 0 tests for a prefix; the date after it is left unchecked.
    EXPECT_EQ(d->versions->GetString(0).rfind("Current version - ", 0), 0u);
    EXPECT_EQ(d->versions->GetString(1), "Version 2 - Unknown");
    EXPECT_EQ(d->versions->GetString(2).rfind("Original - ", 0), 0u);
    EXPECT_EQ(d->versions->GetSelection(), 0);
    EXPECT_EQ(d->content->GetValue(), "third");
    EXPECT_EQ(d->details->GetValue(), "Marked as sensitive");
    d->versions->SetSelection(2);
    // Changing the selection from code sends no event in wxWidgets, so the handler is called by
    // hand to refresh the content and details.
    d->OnVersionChange();
    EXPECT_EQ(d->content->GetValue(), "first");
    EXPECT_EQ(d->details->GetValue(), "No additional details");
    activate(d);
    type(WXK_ESCAPE);
    EXPECT_TRUE(pump_until([] { return windows_of_type<EditHistoryDialog>().empty(); }));
}

TEST_F(ViewerWindowsTest, NotificationWindows) {
    // The preference is set before the windows open because the text fields get their wrap style
    // when they are built.
    app.prefs->set("wrap", true);
    auto follow = make_notification("1", "follow", bob);
    auto* f = open_notification_viewer(session, follow);
    EXPECT_EQ(f->GetTitle(), "Notification: Follow");
    EXPECT_EQ(atk_role(f), ATK_ROLE_DIALOG);
    // A follow carries no post, so the window has no post field and no post buttons; the follow
    // request below adds only Accept and Reject.
    EXPECT_EQ(controls_of(f->panel),
              (std::vector<std::string>{"Notification Details", "Notification Details",
                                        "View Profile", "Close"}));
    EXPECT_TRUE(f->details->GetValue().EndsWith("\r\n\r\nThis user is now following you."));

    auto request = make_notification("2", "follow_request", bob);
    auto* r = open_notification_viewer(session, request);
    EXPECT_EQ(
        controls_of(r->panel),
        (std::vector<std::string>{"Notification Details", "Notification Details", "View Profile",
                                  "Accept Request", "Reject Request", "Close"}));

    // This type has no title of its own, so the title is formed from its name: the underscore
    // becomes a space and the words are capitalised, giving "Admin.Some Thing". The attached post
    // is what brings in the content field, View Full Post and Reply.
    auto mention = make_notification("3", "admin.some_thing", bob, make_post("9", bob, "hi"));
    auto* m = open_notification_viewer(session, mention);
    EXPECT_EQ(m->GetTitle(), "Notification: Admin.Some Thing");
    EXPECT_EQ(controls_of(m->panel),
              (std::vector<std::string>{"Notification Details", "Notification Details",
                                        "Post Content", "Post Content", "View Profile",
                                        "View Full Post", "Reply", "Close"}));
    EXPECT_EQ(m->post_text->GetValue(), "hi");
    EXPECT_FALSE(m->post_text->HasFlag(wxTE_DONTWRAP));  // wrap is on
    // The wrap preference reaches only the post text; the details keep their long lines even when
    // it is on.
    EXPECT_TRUE(m->details->HasFlag(wxTE_DONTWRAP));
    EXPECT_EQ(m->button(NotificationButton::close)->GetId(), wxID_CANCEL);

    // View Profile opens the user viewer on the notifying user.
    m->OnViewProfile();
    auto users = windows_of_type<UserViewGui>();
    ASSERT_EQ(users.size(), 1u);
    EXPECT_EQ(users[0]->GetTitle(), "User Profile");

    // View Full Post opens the post viewer on the notification's post.
    m->OnViewPost();
    ui->pump();
    ASSERT_EQ(open_post_viewers().size(), 1u);
    EXPECT_EQ(open_post_viewers()[0]->GetTitle(), "View Post from Bob (@bob)");
}

TEST_F(ViewerWindowsTest, TextWindow) {
    auto* t = show_text("one\r\ntwo\r\n");
    EXPECT_EQ(t->GetTitle(), "Text");
    EXPECT_EQ(t->GetSize(), wxSize(350, 200));
    EXPECT_EQ(atk_role(t), ATK_ROLE_DIALOG);
    std::vector<std::string> names;
    // The window's first child is the panel, and the controls are the panel's children.
    for (wxWindow* child : t->GetChildren()[0]->GetChildren()) names.push_back(atk_name(child));
    EXPECT_EQ(names, (std::vector<std::string>{"Text", "Text", "Close"}));
    EXPECT_EQ(std::string(t->text->GetValue().utf8_str()), "one\r\ntwo\r\n");  // as given
    EXPECT_TRUE(t->text->HasFlag(wxTE_DONTWRAP));
    EXPECT_EQ(t->close->GetId(), wxID_CANCEL);
    // Empty text still opens a window, with an empty field.
    EXPECT_TRUE(show_text("")->text->GetValue().empty());
}

TEST_F(ViewerWindowsTest, PollDialogVotingAndResults) {
    FixtureServer server;
    // Votes go through the session's API client and not through the fake backend, so the client is
    // pointed at the local server, where the request can be inspected.
    session->api = std::make_shared<MastodonClient>(server.base_url(), "token");
    server.on("POST", "/api/v1/polls/34873/votes", FixtureResponse::json("{}"));
    auto post = make_post("7", bob);
    post->content = "<p>Which colour?</p>";
    post->poll = {{"id", "34873"},
                  {"expires_at", "2099-01-01T00:00:00Z"},
                  {"expired", false},
                  {"voted", false},
                  {"multiple", false},
                  {"votes_count", 0},
                  {"options", json::array({{{"title", "Red"}}, {{"title", "Blue"}}})}};
    {
        // The dialog lives on the stack, and the enclosing block destroys it before the poll data
        // is changed for the results window.
        PollDialog d(nullptr, session, post);
        EXPECT_EQ(d.GetTitle(), "Vote in Poll");
        EXPECT_EQ(atk_role(&d), ATK_ROLE_DIALOG);
        std::vector<std::string> names = controls_of(d.panel);
        ASSERT_EQ(names.size(), 7u);
        EXPECT_EQ(names[0], "Which colour?");
        EXPECT_TRUE(names[1].rfind("Time remaining: ", 0) == 0) << names[1];
        // The first two names are checked separately because the remaining time depends on the
        // clock; the others are fixed.
        EXPECT_EQ(std::vector<std::string>(names.begin() + 2, names.end()),
                  (std::vector<std::string>{"Options:", "Red", "Blue", "Vote", "Close"}));
        ASSERT_EQ(d.option_controls.size(), 2u);
        // A single-choice poll starts with nothing chosen; checking one clears the other.
        for (auto& [box, index] : d.option_controls) EXPECT_FALSE(box->GetValue());
        // Voting with nothing chosen must stop at the spoken prompt, so the server has still seen
        // no request.
        d.on_vote();
        EXPECT_EQ(speech->spoken().back(), "Please select an option");
        EXPECT_EQ(server.requests().size(), 0u);
        // SetValue() changes the box without sending an event, so each click is completed with a
        // hand-made event whose integer 1 means checked. The handler for the second box is what
        // clears the first.
        d.option_controls[0].first->SetValue(true);
        wxCommandEvent first(wxEVT_CHECKBOX, d.option_controls[0].first->GetId());
        first.SetEventObject(d.option_controls[0].first);
        first.SetInt(1);
        d.option_controls[0].first->ProcessWindowEvent(first);
        d.option_controls[1].first->SetValue(true);
        wxCommandEvent second(wxEVT_CHECKBOX, d.option_controls[1].first->GetId());
        second.SetEventObject(d.option_controls[1].first);
        second.SetInt(1);
        d.option_controls[1].first->ProcessWindowEvent(second);
        EXPECT_FALSE(d.option_controls[0].first->GetValue());
        d.on_vote();
        ui->pump();
        auto votes = server.requests_to("POST", "/api/v1/polls/34873/votes");
        ASSERT_EQ(votes.size(), 1u);
        // Choices are sent as zero-based option positions: Blue is the second option, so the only
        // value is "1".
        EXPECT_EQ(votes[0].params_of("choices[]"), std::vector<std::string>{"1"});
        EXPECT_EQ(speech->spoken().back(), "Vote submitted");
    }
    // The same post is turned into a finished poll, which makes the dialog open on its results
    // with no options or Vote button.
    post->poll["expired"] = true;
    post->poll["votes_count"] = 3;
    post->poll["options"] = json::array(
        {{{"title", "Red"}, {"votes_count", 1}}, {{"title", "Blue"}, {"votes_count", 2}}});
    PollDialog r(nullptr, session, post);
    EXPECT_EQ(r.GetTitle(), "Poll Results (Expired)");
    EXPECT_EQ(controls_of(r.panel),
              (std::vector<std::string>{"Poll Results:", "Poll Results", "Close"}));
    // Shares are taken from the total of 3 votes and shown to one decimal: 1 of 3 gives 33.3% and
    // 2 of 3 gives 66.7%.
    EXPECT_EQ(std::string(r.results_text->GetValue().utf8_str()),
              "Question: Which colour?\n\nTotal votes: 3\nPoll ended\n\nResults:\n"
              "  Red: 33.3% (1 votes)\n  Blue: 66.7% (2 votes)");
    EXPECT_EQ(r.close_button->GetId(), wxID_CANCEL);
}

TEST_F(ViewerWindowsTest, TheMainWindowsCommandsOpenTheViewers) {
    MainGui& main = window();
    main.Show();
    // The feeds must be in place before the timelines load, since load() asks the backend for them
    // at once through the inline runner.
    backend->set_feed("home", {make_post("20", bob)});
    backend->set_feed("notifications",
                      {make_notification("n1", "mention", bob, make_post("21", bob))});
    auto home_tl = timeline::create(*session, "Home", "home", nullptr, nullptr, nullptr, true);
    auto notes = timeline::create(*session, "Notifications", "notifications", nullptr, nullptr,
                                  nullptr, true);
    session->append_timeline(home_tl);
    session->append_timeline(notes);
    home_tl->load();
    notes->load();
    main.refreshTimelines();
    // Rows follow the order in which the timelines were appended, so 0 is Home and 1 is
    // Notifications. As selecting a row from code sends no event, on_list_change() is called to
    // make that timeline current.
    main.list->SetSelection(0);
    main.on_list_change();
    main.run_command("OnView");
    ui->pump();
    ASSERT_EQ(open_post_viewers().size(), 1u);
    // The last status request is for post 20, so the viewer asks the backend for the post as well
    // as using the copy in the timeline.
    EXPECT_EQ(backend->calls_of("get_status").back().subject, "20");

    main.list->SetSelection(1);
    main.on_list_change();
    // The same command opens a different window here because the current timeline holds
    // notifications. The post viewer from the first step is still open, so the lookup goes by
    // window type.
    main.run_command("OnView");
    auto shown = windows_of_type<NotificationViewGui>();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0]->GetTitle(), "Notification: Mentioned you");

    app.prefs->set("posts_sent", 4);
    main.run_command("OnStats");
    auto texts = windows_of_type<ViewTextGui>();
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(texts[0]->text->GetValue().Contains("4"));
    // Goes through everything spoken during the test, so a command that answered only with this
    // message would be noticed even if a later one spoke after it.
    for (const auto& s : speech->spoken()) EXPECT_NE(s, "Not available yet");
}

}  // namespace
}  // namespace vantry::test
