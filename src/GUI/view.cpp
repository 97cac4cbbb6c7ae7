/*
 * Builds the modeless post window from a presenter's layout, sends its buttons and shortcuts to
 * that presenter, and carries out what the presenter asks for in return: new labels, questions and
 * further windows. It starts in open_post_viewer, which has the post data prepared first and makes
 * the window in the callback. The presenter is given the window itself as its port, so closing
 * detaches it before the window is destroyed. Open windows also stand in a list kept here and in
 * the main window's registry, and both closing and destruction take them out.
 */
#include "GUI/view.h"

#include <wx/accel.h>
#include <wx/button.h>
#include <wx/msgdlg.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include <algorithm>

#include "GUI/accessibility.h"
#include "GUI/main.h"
#include "GUI/theme.h"
#include "GUI/view_edit_history.h"
#include "GUI/view_widgets.h"
#include "main_window/actions.h"

namespace vantry {

namespace {

// Holds plain pointers and owns none of them: a window adds itself in its constructor and takes
// itself out when it closes or is deleted.
std::vector<ViewGui*>& live_viewers() {
    static std::vector<ViewGui*> v;
    return v;
}

}  // namespace

ViewGui::ViewGui(PostViewData data)
    : wxDialog(nullptr, wxID_ANY, wxString(), wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT) {
    // The presenter comes first, because the title, the texts and the button states below are all
    // read from its layout.
    viewer_ = std::make_shared<PostViewer>(std::move(data), this);
    const PostViewLayout& v = viewer_->layout();
    SetTitle(wxString::FromUTF8(v.title));
    announce_viewer_dialog(this);
    live_viewers().push_back(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });
    // The viewer has no parent window, so this registry is its link to the main window, which is
    // tested for since it may not exist.
    if (window_exists()) window().register_dialog(this);

    panel = make_scrolling_panel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    add_view_label(panel, box, "Te&xt");
    text =
        add_view_text(panel, box, v.text, text_box_size, global_flag("wrap", false), "Post text");
    add_view_label(panel, box, "Post &Details");
    details = add_view_text(panel, box, v.details, text_box_size, false, "Post Details");

    // Created in the tab order; placed in the column with Message above View Profile.
    for (std::size_t i = 0; i < kPostButtonCount; ++i) {
        const auto b = static_cast<PostButton>(i);
        const PostButtonState& state = v[b];
        // An absent button leaves its slot null, so code that uses button() has to test the
        // result.
        if (!state.present) continue;
        auto* button =
            make_view_button(panel, b == PostButton::close ? wxID_CANCEL : wxID_ANY, state.label);
        button->Enable(state.enabled);
        buttons_[i] = button;
    }
    // The creation order above sets the tab order, and this second pass sets only the position in
    // the column. It visits the slots in the same order but trades Profile and Message for each
    // other, so neither order disturbs the other.
    for (std::size_t i = 0; i < kPostButtonCount; ++i) {
        auto b = static_cast<PostButton>(i);
        if (b == PostButton::profile)
            b = PostButton::message;
        else if (b == PostButton::message)
            b = PostButton::profile;
        if (wxButton* button = this->button(b)) box->Add(button, 0, wxALL, 10);
    }

    // Close is not in this table, because it ends the window itself and does not go through the
    // presenter.
    const std::pair<PostButton, void (PostViewer::*)()> handlers[] = {
        {PostButton::original, &PostViewer::OnViewOrig},
        {PostButton::boosters, &PostViewer::OnViewBoosters},
        {PostButton::favouriters, &PostViewer::OnViewFavoriters},
        {PostButton::edit_history, &PostViewer::OnViewEditHistory},
        {PostButton::quotes, &PostViewer::OnViewQuotes},
        {PostButton::image, &PostViewer::OnViewImage},
        {PostButton::reply, &PostViewer::OnReply},
        {PostButton::boost, &PostViewer::OnBoost},
        {PostButton::favourite, &PostViewer::OnFavourite},
        {PostButton::profile, &PostViewer::OnProfile},
        {PostButton::message, &PostViewer::OnMessage},
        {PostButton::report, &PostViewer::OnReport},
        {PostButton::pin, &PostViewer::OnPinToggle},
        {PostButton::delete_post, &PostViewer::OnDelete},
    };
    for (const auto& [b, fn] : handlers) {
        wxButton* button = this->button(b);
        if (!button) continue;
        // The presenter is held for the call: a handler may close the window.
        button->Bind(wxEVT_BUTTON, [this, fn = fn](wxCommandEvent&) {
            auto keep = viewer_;
            ((*keep).*fn)();
        });
    }
    // The Close button was made with the id wxID_CANCEL, which lets wxDialog turn Escape into a
    // click on it, so both end in OnClose.
    if (wxButton* close = button(PostButton::close))
        close->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { OnClose(); });

    // Ctrl+K likes and Ctrl+Shift+K unlikes; neither asks first.
    like_id = wxWindow::NewControlId();
    // Ids from NewControlId do not collide with those of other controls, and they are kept in
    // members so that the commands can be sent from outside.
    unlike_id = wxWindow::NewControlId();
    wxAcceleratorEntry keys[2];
    keys[0].Set(wxACCEL_CTRL, 'K', like_id);
    keys[1].Set(wxACCEL_CTRL | wxACCEL_SHIFT, 'K', unlike_id);
    // An accelerator arrives as a menu event with its id, hence the two wxEVT_MENU bindings below
    // although the window has no menu.
    SetAcceleratorTable(wxAcceleratorTable(2, keys));
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            auto keep = viewer_;
            keep->OnLike();
        },
        like_id);
    Bind(
        wxEVT_MENU,
        [this](wxCommandEvent&) {
            auto keep = viewer_;
            keep->OnUnlike();
        },
        unlike_id);

    finish_scrolling_panel(panel, box);
    text->SetFocus();
    apply_theme(this);
}

// Repeats the cleanup of OnClose for a window deleted without it, for example directly by its
// owner. After a normal close the erase finds nothing to remove.
ViewGui::~ViewGui() {
    if (viewer_) viewer_->detach();
    auto& live = live_viewers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    if (window_exists()) window().unregister_dialog(this);
}

// Destroy only schedules the deletion of a top-level window, so more close events can still
// arrive; closing_ lets the first one through and drops the rest. The presenter is detached before
// that, so it no longer has this window as its port while the deletion is pending.
void ViewGui::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    if (viewer_) viewer_->detach();
    if (window_exists()) window().unregister_dialog(this);
    auto& live = live_viewers();
    live.erase(std::remove(live.begin(), live.end(), this), live.end());
    Destroy();
}

// The accessible name is set along with the label, or a screen reader could go on reading the old
// one. A button that the layout left out is skipped.
void ViewGui::set_button_label(PostButton b, const std::string& label) {
    if (wxButton* button = this->button(b)) {
        button->SetLabel(wxString::FromUTF8(label));
        set_accessible_name(button, accessible_label(label));
    }
}

// A function in `ask` answers in place of the message box. In the box No is the default button,
// and leaving it in some other way than Yes counts as No.
bool ViewGui::confirm(const std::string& title, const std::string& question) {
    if (ask) return ask(title, question);
    wxMessageDialog box(this, wxString::FromUTF8(question), wxString::FromUTF8(title),
                        wxYES_NO | wxNO_DEFAULT | wxICON_QUESTION);
    return box.ShowModal() == wxID_YES;
}

void ViewGui::open_post(const StatusPtr& post) { opener::post_viewer(viewer_->account(), post); }

void ViewGui::open_users(const std::string& title, std::vector<UserPtr> users) {
    opener::user_viewer(viewer_->account(), std::move(users), title);
}

// The dialog has no parent and destroys itself when closed, so it can stay open after this viewer
// is gone.
void ViewGui::open_edit_history(std::vector<json> versions) {
    auto* dialog = new EditHistoryDialog(viewer_->account(), std::move(versions));
    dialog->Show();
}

void ViewGui::open_image(const StatusPtr& post) { opener::image_viewer(post); }
// The full qualification is needed here and below: inside the class the plain name would find the
// member function and not the free one.
void ViewGui::reply(const StatusPtr& post) { ::vantry::reply(viewer_->account(), post); }
void ViewGui::message(const StatusPtr& post) { ::vantry::message(viewer_->account(), post); }
void ViewGui::report(const StatusPtr& post) { report_status(viewer_->account(), post); }
void ViewGui::pin_toggle(const StatusPtr& post, std::function<void()> done) {
    ::vantry::pin_toggle(viewer_->account(), post, std::move(done));
}
void ViewGui::delete_post(const StatusPtr& post) {
    ::vantry::delete_post(viewer_->account(), post);
}

// Does nothing without a session or a post. The window is created with new and never deleted here,
// since OnClose hands it to Destroy.
void open_post_viewer(std::shared_ptr<mastodon> session, StatusPtr post) {
    if (!session || !post) return;
    prepare_post_view(std::move(session), std::move(post), [](PostViewData data) {
        auto* viewer = new ViewGui(std::move(data));
        viewer->Show();
    });
}

// Returns a copy, so a caller can walk it while viewers close and erase themselves from the live
// list. The pointers in it stay good only until their windows are deleted.
std::vector<ViewGui*> open_post_viewers() { return live_viewers(); }

}  // namespace vantry
