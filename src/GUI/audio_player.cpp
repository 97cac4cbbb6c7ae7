/*
 * Shows the state of the current media stream in a small window and turns key presses into
 * playback commands. Keys and a half-second timer go to the model, whose answer decides whether
 * the labels are refreshed, the key is passed on or the window closes. A global pointer holds the
 * open window and is touched on the GUI thread; requests from other threads are queued there with
 * CallAfter. Installing the commands also registers the hooks through which playback opens and
 * closes the window.
 */
#include "GUI/audio_player.h"

#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/theme.h"
#include "application.h"
#include "config.h"
#include "media/media_playback.h"
#include "speak.h"

namespace vantry {

namespace {

// Set by the constructor and cleared as soon as a close begins, before the deferred destruction. A
// window on its way out is thus never raised or closed again through it.
AudioPlayerDialog* g_dialog = nullptr;
// Counts the windows built, so that a close asked for one never reaches a later one.
std::atomic<unsigned> g_windows_built{0};

constexpr const char* kInstructions =
    "Up/Down: Volume | Left/Right: Seek 5s | Space: Play/Pause | E/R/T: "
    "Elapsed/Remaining/Total | Escape: Close";

// A missing preference store reads as off.
bool pref_on(const char* key) {
    auto& app = get_app();
    return app.prefs && app.prefs->get_bool(key, false);
}

// Folds keypad arrows into the plain ones and both letter cases into one command; unlisted codes
// become `other`, and the model decides what happens to them.
PlayerKey player_key(int code) {
    switch (code) {
        case WXK_UP:
        case WXK_NUMPAD_UP:
            return PlayerKey::up;
        case WXK_DOWN:
        case WXK_NUMPAD_DOWN:
            return PlayerKey::down;
        case WXK_LEFT:
        case WXK_NUMPAD_LEFT:
            return PlayerKey::left;
        case WXK_RIGHT:
        case WXK_NUMPAD_RIGHT:
            return PlayerKey::right;
        case WXK_SPACE:
            return PlayerKey::space;
        case WXK_ESCAPE:
            return PlayerKey::escape;
        case 'E':
        case 'e':
            return PlayerKey::elapsed;
        case 'R':
        case 'r':
            return PlayerKey::remaining;
        case 'T':
        case 't':
            return PlayerKey::total;
        default:
            return PlayerKey::other;
    }
}

// A static text whose accessible name follows its text.
void set_text(wxStaticText* label, const std::string& text) {
    const wxString value = wxString::FromUTF8(text);
    // The timer comes here twice a second, so an unchanged text is left alone and its accessible
    // name is not set again.
    if (label->GetLabel() == value) return;
    label->SetLabel(value);
    set_accessible_name(label, text);
}

// Screen readers announce the window as a dialog, not as a frame.
void announce_as_dialog(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

}  // namespace

// Labels are filled once before the timer starts, so the window does not open with blank texts for
// the first half second. The focus goes to the panel, while the character hook on the dialog sees
// keys before the focused child does.
AudioPlayerDialog::AudioPlayerDialog(wxWindow* parent)
    : wxDialog(parent, wxID_ANY, wxString(), wxDefaultPosition, wxSize(400, 200),
               wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
      timer(this),
      number(++g_windows_built) {
    g_dialog = this;
    SetTitle(wxString::FromUTF8(model_.title()));
    announce_as_dialog(this);

    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    status_label = new wxStaticText(panel, wxID_ANY, wxString());
    box->Add(status_label, 0, wxALL, 10);
    position_label = new wxStaticText(panel, wxID_ANY, wxString());
    box->Add(position_label, 0, wxLEFT | wxRIGHT, 10);
    volume_label = new wxStaticText(panel, wxID_ANY, wxString());
    box->Add(volume_label, 0, wxALL, 10);
    instructions = new wxStaticText(panel, wxID_ANY, wxString());
    box->Add(instructions, 0, wxALL, 10);
    close_button = new wxButton(panel, wxID_CANCEL, "&Close");
    box->Add(close_button, 0, wxALL, 10);
    panel->SetSizer(box);
    set_accessible_name(panel, model_.title());
    set_accessible_name(close_button, "Close");
    set_text(instructions, kInstructions);
    show_texts();

    Bind(wxEVT_CHAR_HOOK, &AudioPlayerDialog::OnCharHook, this);
    Bind(wxEVT_TIMER, &AudioPlayerDialog::OnTimer, this);
    Bind(wxEVT_CLOSE_WINDOW, &AudioPlayerDialog::OnClose, this);
    close_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { _close_dialog(true); });

    apply_theme(this);
    timer.Start(500);
    panel->SetFocus();
}

AudioPlayerDialog::~AudioPlayerDialog() {
    timer.Stop();
    // Covers a window destroyed without passing through _close_dialog, for instance along with its
    // parent. The comparison keeps an old window from clearing the pointer to a newer one.
    if (g_dialog == this) g_dialog = nullptr;
}

void AudioPlayerDialog::show_texts() {
    set_text(status_label, model_.status_text());
    set_text(position_label, model_.position_text());
    set_text(volume_label, model_.volume_text());
}

void AudioPlayerDialog::OnCharHook(wxKeyEvent& event) {
    switch (model_.on_key(player_key(event.GetKeyCode()))) {
        case AudioPlayerModel::KeyResult::pass:
            // Skipping lets the toolkit go on with the key, so ordinary dialog navigation keeps
            // working.
            event.Skip();
            return;
        case AudioPlayerModel::KeyResult::close:
            _close_dialog(true);
            return;
        case AudioPlayerModel::KeyResult::handled:
            show_texts();
            return;
    }
}

void AudioPlayerDialog::OnTimer(wxTimerEvent&) {
    if (closing_) return;
    // A false result from the model ends the window just as a close by the user does, including
    // the stop_audio_on_close preference.
    if (!model_.on_tick()) {
        _close_dialog(true);
        return;
    }
    show_texts();
}

void AudioPlayerDialog::OnClose(wxCloseEvent&) { _close_dialog(true); }

// Button, Escape, timer, window manager and a queued request all end here, and Destroy is
// deferred, so closing_ lets just the first one through. The pointer is cleared before stop() so
// that a close requested by stop() finds no window.
void AudioPlayerDialog::_close_dialog(bool by_user_or_timer) {
    if (closing_) return;
    closing_ = true;
    timer.Stop();
    if (g_dialog == this) g_dialog = nullptr;
    if (by_user_or_timer && pref_on("stop_audio_on_close")) stop();
    Destroy();
}

AudioPlayerDialog* audio_player_dialog() { return g_dialog; }

AudioPlayerDialog* show_audio_player(wxWindow* parent, bool silent) {
    if (!player()) {
        if (!silent) speak("No audio playing");
        return nullptr;
    }
    // A silent call passes this test: the window opens if a player exists, even one that is not
    // active. A call that may speak needs an active player.
    if (!player_is_active() && !silent) {
        speak("No audio playing");
        return nullptr;
    }
    if (g_dialog) {
        // If the old window cannot be raised, it is forgotten and a new one is built below.
        if (safe_raise_window(g_dialog)) {
            g_dialog->panel->SetFocus();
            return g_dialog;
        }
        g_dialog = nullptr;
    }
    auto* dialog = new AudioPlayerDialog(parent);
    dialog->Show();
    return dialog;
}

void close_audio_player() {
    if (!wxTheApp) {
        // Nothing can run on the GUI thread any more: only forget the window.
        g_dialog = nullptr;
        return;
    }
    // The close that follows `stop`: playback has been stopped already, and a
    // stream started right after it keeps playing, in a window of its own.
    const unsigned built = g_windows_built.load();
    // The number is read now and compared when the call runs. If window 3 is open at the request
    // and window 4 replaces it before the queue is reached, 4 <= 3 fails and the new window stays.
    wxTheApp->CallAfter([built] {
        if (g_dialog && g_dialog->number <= built) g_dialog->_close_dialog(false);
    });
}

void auto_show_audio_player(wxWindow* parent) {
    if (!pref_on("auto_open_audio_player")) return;
    // The pause runs on a detached thread so the GUI thread is not held up. Whether there is a
    // player to show is checked after the pause, by show_audio_player.
    std::thread([parent] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        if (wxTheApp) wxTheApp->CallAfter([parent] { show_audio_player(parent, true); });
    }).detach();
}

void install_audio_player_commands(MainGui& window) {
    // The order matters: the closing hook comes first, the opening hook second.
    set_audio_player_hooks({close_audio_player, [] { auto_show_audio_player(); }});
    window.set_handler("OnPlayExternal", [&window] {
        auto post = window.get_current_status();
        if (!post) return;
        // Read on the GUI thread, which owns the records; the worker only plays.
        auto url = media_url_of(*post);
        // The address is captured by value, so the worker does not depend on the post or on the
        // selection staying the same.
        start_media_worker([url] { play_media_url(url); });
    });
    window.set_handler("OnStopAudio", [] {
        stop();
        speak("Stopped");
    });
    window.set_handler("OnAudioPlayer", [&window] { show_audio_player(&window); });
    // A post's links count as playable when at least one of them yields a media address.
    window.has_playable_media_link = [](const std::vector<std::string>& urls) {
        return !get_media_urls(urls).empty();
    };
}

}  // namespace vantry
