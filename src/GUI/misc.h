// Pieces the main window is built from: the fast list control both lists use,
// the spoken answer of a command without a handler, and Find's search through
// the lines (case folded as the toolkit folds it).
#pragma once

#include <wx/nativewin.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

typedef struct _GtkTreeView GtkTreeView;
typedef struct _GtkListStore GtkListStore;
typedef struct _GdkEventKey GdkEventKey;
typedef struct _GtkCssProvider GtkCssProvider;

// Where "Readme" leads; a build may set its own address.
#ifndef VANTRY_README_URL
#define VANTRY_README_URL ""
#endif

namespace vantry {

// What a command without its window says ("Not available yet"), and nothing else.
void not_available_yet();

// Fills the action layer's opener seam (main_window/openers) with the program's
// windows: the composer, the post, user, notification, image and text viewers and
// the poll dialog. Called once when the main window is built.
void install_action_openers();

// A single-choice list of text lines on a GTK tree view. Unlike wxListBox it
// fills thousands of rows in one step (the model is detached meanwhile and rows
// have one fixed height), a selection made from code moves GTK's keyboard
// cursor as well, and every key press is offered to `on_key` before GTK's own
// bindings (which would take Return, Ctrl+F and Ctrl+arrows for themselves).
// Screen readers see a list whose items are the lines. Background and text
// colours set on it (the dark theme) paint the rows themselves.
class ItemList : public wxNativeWindow {
  public:
    ItemList(wxWindow* parent, const std::string& accessible_name, const wxSize& size);
    ~ItemList() override;

    // Replaces every row with `lines`. Rows that did not change stay (a few new
    // lines at the top cost a few inserts); a large change rebuilds the model.
    void Set(const std::vector<std::string>& lines);
    // Selects a row (wxNOT_FOUND: none) without raising on_select.
    void SetSelection(int row);
    int GetSelection() const;
    unsigned GetCount() const { return static_cast<unsigned>(lines_.size()); }
    std::string GetString(int row) const;
    const std::vector<std::string>& lines() const { return lines_; }
    void SetFocus() override;
    bool SetBackgroundColour(const wxColour& colour) override;
    bool SetForegroundColour(const wxColour& colour) override;
    bool HasKeyboardFocus() const;
    GtkTreeView* tree_view() const { return view_; }

    // The user moved the selection (never for SetSelection).
    std::function<void()> on_select;
    // A key press: (wx accelerator flags, wx key code); true when it was taken.
    std::function<bool(int flags, int keycode)> on_key;
    // The context-menu key, Shift+F10 or a right click.
    std::function<void()> on_context_menu;

    // Used by the GTK signal handlers.
    void gtk_selection_changed();
    bool gtk_key_press(GdkEventKey* event);
    void gtk_context_menu();

  private:
    void rebuild(const std::vector<std::string>& lines);
    void paint_colours();
    GtkTreeView* view_ = nullptr;
    GtkListStore* store_ = nullptr;
    GtkCssProvider* colours_ = nullptr;
    std::vector<std::string> lines_;
    int suppress_ = 0;
};

// (wx accelerator flags, wx key code) of a GTK key press, with the key taken
// without Shift so that Ctrl+Shift+; reads as ';' with Shift.
std::pair<int, int> translate_key_event(GdkEventKey* event);

// --- Find ---

// Find: the first row from `start` (inclusive) whose lower-cased line contains
// `needle` (already lower case), walking on with `wrap` past the end to row 0;
// `step` -1 walks upwards without wrapping. Nothing when none matches.
std::optional<int> find_row(const std::vector<std::string>& lines, const std::string& needle,
                            int start, int step, bool wrap);
std::string lower_text(const std::string& text);

}  // namespace vantry
