// The composer's windows under Xvfb: opened by the main window's commands, announced
// as a dialog, in the main window's registry while open, its text field and
// schedule panel bound to the logic; the Create Poll and Spell Check dialogs with
// their names, defaults and buttons.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/listbox.h>
#include <wx/panel.h>
#include <wx/spinctrl.h>
#include <wx/textctrl.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "GUI/main.h"
#include "GUI/misc.h"
#include "GUI/poll.h"
#include "GUI/spell_check_dialog.h"
#include "GUI/tweet.h"
#include "GUI/view_user.h"
#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/speech_output.h"
#include "sound.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/scripted_ui.h"
#include "support/test_env.h"
#include "timeline.h"

namespace vantry::test {
namespace {

// Finds the composer by its type among wx's top-level windows. A closed window stays in that list
// until wx really deletes it, so one being deleted is passed over; null therefore means that no
// composer is open for the user.
TweetGui* open_composer_window() {
    for (wxWindow* w : wxTopLevelWindows)
        if (auto* t = dynamic_cast<TweetGui*>(w); t && !t->IsBeingDeleted()) return t;
    return nullptr;
}

class ComposerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_speech_output(speech);
        set_audio_output(audio);
        // Both kinds of worker run inline: loading and sending are finished when the call that
        // started them returns, and the tests need not wait for a thread.
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        set_composer_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        session->prefs->set("platform_type", "mastodon");
        backend = std::make_shared<FakeBackend>(app, "mastodon");
        // The signed-in user is id 100, while the posts below belong to id 7; the refused edit in
        // the first test depends on the two being different.
        auto me = make_user("100", "me");
        backend->set_me(me);
        session->me = me;
        session->_platform = backend;
        backend->set_feed("home", make_posts(50, 3, make_user("7", "alice", "Alice")));
        app.accounts.push_back(session);
        app.currentAccount = session;
        auto home_tl = timeline::create(*session, "Home", "home");
        session->append_timeline(home_tl);
        win = &window();
        win->Show();
        win->refreshTimelines();
        // Selecting a row from code sends no event in wx, so the handler is called by hand to make
        // the first post the current one.
        win->list->SetSelection(0);
        win->on_list_change();
    }
    void TearDown() override {
        // Closes whatever composer a test left open, also after a failed ASSERT. The condition
        // given to pump_until never holds, so it handles events for the whole 50 ms before the
        // next look.
        while (auto* t = open_composer_window()) {
            t->OnClose();
            pump_until([] { return false; }, std::chrono::milliseconds(50));
        }
        // The windows go before the accounts, ui and prefs they were working with.
        if (window_exists()) delete win;
        app.accounts.clear();
        app.currentAccount = nullptr;
        app.ui = nullptr;
        app.prefs = nullptr;
        set_composer_worker_runner(nullptr);
        set_timeline_worker_runner(nullptr);
        set_speech_output(nullptr);
        set_audio_output(nullptr);
    }

    Application& app = get_app();
    ScopedConfigHome home;
    std::shared_ptr<ScriptedUi> ui = std::make_shared<ScriptedUi>();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    std::shared_ptr<RecordingAudio> audio = std::make_shared<RecordingAudio>();
    std::shared_ptr<mastodon> session;
    std::shared_ptr<FakeBackend> backend;
    // Not owned by a smart pointer: TearDown deletes it, after asking window_exists() whether it
    // is still there.
    MainGui* win = nullptr;
};

TEST_F(ComposerWindowTest, OpenedByTheCommandsAndKeptInTheRegistry) {
    win->run_command("OnTweet");
    TweetGui* gui = open_composer_window();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->GetTitle(), "post - 0 of 500 characters (0 Percent)");
    EXPECT_EQ(atk_object_get_role(gtk_widget_get_accessible(gui->GetHandle())), ATK_ROLE_DIALOG);
    // The registry is read while the window is open, and again after sending, when it must be
    // empty: a pointer left behind would outlast its window.
    EXPECT_NE(std::find(win->_open_dialogs.begin(), win->_open_dialogs.end(), gui),
              win->_open_dialogs.end());
    EXPECT_EQ(atk_name(gui->text), "Post text");
    EXPECT_EQ(atk_name(gui->visibility), "Visibility");
    EXPECT_EQ(atk_name(gui->schedule_date), "Schedule date");
    EXPECT_EQ(gui->close_btn->GetId(), wxID_CANCEL);

    // Typing runs the counter; the schedule box shows its panel with the preset.
    gui->text->SetValue("Hello");
    // A text control's SetValue sends a text event, unlike a checkbox's, so the title has already
    // followed: 5 of 500 is 1 percent.
    EXPECT_EQ(gui->GetTitle(), "post - 5 of 500 characters (1 Percent)");
    EXPECT_FALSE(gui->schedule_panel->IsShown());
    gui->schedule_checkbox->SetValue(true);
    // SetValue on a checkbox sends no event. The click is built by hand, and its int of 1 is what
    // a handler reads as checked.
    wxCommandEvent tick(wxEVT_CHECKBOX, gui->schedule_checkbox->GetId());
    tick.SetEventObject(gui->schedule_checkbox);
    tick.SetInt(1);
    gui->schedule_checkbox->GetEventHandler()->ProcessEvent(tick);
    EXPECT_TRUE(gui->schedule_panel->IsShown());
    // Worked out anew from the clock, so only hour and day are compared and not the minute, which
    // may have moved on.
    const LocalDateTime preset = schedule_preset(composer_now());
    EXPECT_EQ(gui->schedule_value().hour, preset.hour);
    EXPECT_EQ(gui->schedule_value().day, preset.day);

    // Enter in the text field sends; the window closes and leaves the registry.
    gui->schedule_checkbox->SetValue(false);
    // The key goes straight to the field's handler, so this part needs no keyboard focus.
    wxKeyEvent enter(wxEVT_KEY_DOWN);
    enter.m_keyCode = WXK_RETURN;
    enter.SetEventObject(gui->text);
    gui->text->GetEventHandler()->ProcessEvent(enter);
    // Runs what was handed to the ScriptedUi; the pump_until after it handles the wx events that
    // remove the window.
    ui->pump();
    ASSERT_TRUE(pump_until([] { return open_composer_window() == nullptr; }));
    EXPECT_TRUE(win->_open_dialogs.empty());

    // Reply on the current post: the answered post is shown.
    win->run_command("OnReply");
    gui = open_composer_window();
    ASSERT_NE(gui, nullptr);
    EXPECT_EQ(gui->text->GetValue(), "@alice ");
    EXPECT_EQ(atk_name(gui->text2), "Original post");
    EXPECT_EQ(gui->text2->GetValue(), "Alice: post 50");
    EXPECT_EQ(gui->poll, nullptr);
    gui->OnClose();
    // Waiting matters before each new command: open_composer_window() returns the first composer
    // it finds, which could still be the old one.
    ASSERT_TRUE(pump_until([] { return open_composer_window() == nullptr; }));
    // A post of someone else is not the user's to edit.
    speech->clear();
    win->run_command("OnEdit");
    EXPECT_EQ(open_composer_window(), nullptr);
    EXPECT_EQ(speech->spoken(), std::vector<std::string>{"You can only edit your own posts"});
    win->run_command("OnMessage");
    gui = open_composer_window();
    ASSERT_NE(gui, nullptr);
    // In a message text2 holds the recipient, where a reply has the original post. The recipient
    // does not count towards the title's 0 of 10000.
    EXPECT_EQ(gui->text2->GetValue(), "alice");
    EXPECT_EQ(gui->GetTitle(), "message - 0 of 10000 characters (0 Percent)");
    gui->OnClose();
    ASSERT_TRUE(pump_until([] { return open_composer_window() == nullptr; }));

    // The user viewer's Message button opens it too.
    auto users = std::make_shared<std::vector<UserPtr>>(
        std::vector<UserPtr>{make_user("8", "bob@far.example", "Bob")});
    UserViewGui* viewer = open_user_viewer(session, users);
    ASSERT_NE(viewer, nullptr);
    viewer->message_user("bob@far.example");
    gui = open_composer_window();
    ASSERT_NE(gui, nullptr);
    // The name keeps its server part, since bob is a user of another server.
    EXPECT_EQ(gui->text2->GetValue(), "bob@far.example");
    // Only the viewer is closed here; the composer it opened is left to TearDown.
    viewer->OnClose();
}

// Needs no fixture: the dialog lives on the stack, is never shown, and is read through its
// controls and values().
TEST(PollWindow, NamesDefaultsAndValues) {
    PollGui dlg;
    EXPECT_EQ(dlg.GetTitle(), "Create Poll");
    EXPECT_EQ(dlg.GetSize(), wxSize(400, 350));
    EXPECT_EQ(dlg.duration->GetSelection(), 5);
    EXPECT_EQ(dlg.duration->GetStringSelection(), "1 day");
    std::vector<std::string> names;
    // The casts give the list one common element type, which pointers to different control classes
    // would not have.
    for (wxWindow* c : {static_cast<wxWindow*>(dlg.duration), static_cast<wxWindow*>(dlg.opt1),
                        static_cast<wxWindow*>(dlg.opt2), static_cast<wxWindow*>(dlg.opt3),
                        static_cast<wxWindow*>(dlg.opt4)})
        names.push_back(atk_name(c));
    EXPECT_EQ(names, (std::vector<std::string>{"Duration", "Option 1", "Option 2", "Option 3",
                                               "Option 4"}));
    auto* ok = dynamic_cast<wxButton*>(dlg.FindWindow(wxID_OK));
    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(dlg.GetDefaultItem(), ok);
    dlg.duration->SetSelection(0);
    dlg.multiple->SetValue(true);
    dlg.opt3->SetValue("third");
    PollValues v = dlg.values();
    // The first duration in the list gives 300; the preselected one was index 5, "1 day".
    EXPECT_EQ(v.expires_in, 300);
    EXPECT_TRUE(v.multiple);
    EXPECT_FALSE(v.hide_totals);
    // Empty options keep their place: with only the third field filled, "third" is at index 2 and
    // index 0 stays empty.
    EXPECT_EQ(v.options[0], "");
    EXPECT_EQ(v.options[2], "third");
}

// Calls every word wrong and derives its suggestions from the word, so that "teh" gives "teh1" and
// "teh2" whatever dictionaries are installed.
class Suggests : public SpellDictionary {
  public:
    bool check(const std::string&) override { return false; }
    std::vector<std::string> suggest(const std::string& w) override { return {w + "1", w + "2"}; }
};

TEST(SpellCheckWindow, ShowsTheWordAndReplaces) {
    auto speech = std::make_shared<RecordingSpeech>();
    set_speech_output(speech);
    // The list names each wrong word once, although "teh" stands twice in the text; Replace All
    // has to change both places.
    SpellCheckSession session(std::make_shared<Suggests>(), {"teh", "wrld"}, "teh wrld teh");
    {
        // The inner block destroys the dialog before the speech output is reset and before the
        // session it was given goes away.
        SpellCheckDialog dlg(nullptr, session);
        EXPECT_EQ(dlg.GetTitle(), "Spell Check");
        EXPECT_EQ(atk_name(dlg.word), "Misspelled word");
        EXPECT_EQ(atk_name(dlg.replacement), "Replace with");
        EXPECT_EQ(atk_name(dlg.suggestions), "Suggestions");
        EXPECT_EQ(dlg.word->GetValue(), "teh");
        EXPECT_EQ(dlg.replacement->GetValue(), "teh1");
        EXPECT_EQ(dlg.suggestions->GetSelection(), 0);
        // The count includes the word being shown: "teh" and "wrld" make 2.
        EXPECT_EQ(speech->spoken(), std::vector<std::string>{"teh, 2 remaining"});
        dlg.suggestions->SetSelection(1);
        // SetSelection sends no event here either, so the handler is called directly to copy
        // "teh2" into the replacement field.
        wxCommandEvent pick(wxEVT_LISTBOX, dlg.suggestions->GetId());
        dlg.OnSuggestionSelect(pick);
        EXPECT_EQ(dlg.replacement->GetValue(), "teh2");
        wxCommandEvent press(wxEVT_BUTTON);
        dlg.OnReplaceAll(press);
        EXPECT_EQ(dlg.corrected_text(), "teh2 wrld teh2");
        // Replacing also moves on to the next word, with no separate step.
        EXPECT_EQ(dlg.word->GetValue(), "wrld");
    }
    set_speech_output(nullptr);
}

}  // namespace
}  // namespace vantry::test
