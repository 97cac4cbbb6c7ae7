// The audio player window: a small modeless window that controls the current
// media stream from the keyboard (volume, seeking, pause, times spoken on
// request). There is never more than one; it closes when the stream ends.
#pragma once

#include <wx/dialog.h>
#include <wx/timer.h>

#include "media/audio_player_model.h"

class wxPanel;
class wxStaticText;
class wxButton;
class wxKeyEvent;
class wxCloseEvent;

namespace vantry {

class MainGui;

class AudioPlayerDialog : public wxDialog {
  public:
    explicit AudioPlayerDialog(wxWindow* parent);
    ~AudioPlayerDialog() override;

    // Closes the window. `by_user_or_timer`: the window's own closes, after
    // which `stop_audio_on_close` stops the stream; a close asked by `stop` does not.
    void _close_dialog(bool by_user_or_timer = true);

    wxPanel* panel = nullptr;
    wxStaticText* status_label = nullptr;
    wxStaticText* position_label = nullptr;
    wxStaticText* volume_label = nullptr;
    wxStaticText* instructions = nullptr;
    wxButton* close_button = nullptr;
    wxTimer timer;
    // This window's place among all built (1 for the first).
    const unsigned number;

  private:
    void OnCharHook(wxKeyEvent& event);
    void OnTimer(wxTimerEvent& event);
    void OnClose(wxCloseEvent& event);
    void show_texts();

    AudioPlayerModel model_;
    bool closing_ = false;
};

// The open window, or nothing (GUI thread).
AudioPlayerDialog* audio_player_dialog();

// Shows the window for the current stream and returns it; with nothing to
// control says "No audio playing" (unless `silent`) and returns nothing. An
// open window is raised instead of a second one being built. GUI thread.
AudioPlayerDialog* show_audio_player(wxWindow* parent = nullptr, bool silent = false);
// Asks the open window, if any, to close without stopping playback. Any thread.
void close_audio_player();
// With `auto_open_audio_player` on, shows the window silently 0.3 seconds later. Any thread.
void auto_show_audio_player(wxWindow* parent = nullptr);

// The main window's play media, stop audio and audio player commands, and its
// "media" cue for playable links.
void install_audio_player_commands(MainGui& window);

}  // namespace vantry
