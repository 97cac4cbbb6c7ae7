/*
 * Builds a modeless dialog over one notification and turns its buttons into actions on the
 * account. The constructor lays out the details, the post text when there is a post, and whichever
 * buttons notification_buttons returns. A click runs the On method for its kind, which passes the
 * stored account and notification data on to the function that does the work.
 * open_notification_viewer turns away null pointers first, because the constructor dereferences
 * the notification at once.
 */
#include "GUI/view_notification.h"

#include <wx/button.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "GUI/view.h"
#include "GUI/view_widgets.h"
#include "main_window/actions.h"

namespace vantry {

// The title is read while the base class is initialised, which comes before the move into
// notification_; the parameter still holds the notification at that point.
NotificationViewGui::NotificationViewGui(std::shared_ptr<mastodon> account,
                                         NotificationPtr notification)
    : wxDialog(nullptr, wxID_ANY, wxString::FromUTF8(notification_view_title(*notification)),
               wxDefaultPosition, wxSize(350, 200),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      account_(std::move(account)),
      notification_(std::move(notification)) {
    announce_viewer_dialog(this);
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { OnClose(); });

    panel = make_scrolling_panel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    add_view_label(panel, box, "Notification &Details");
    details = add_view_text(panel, box, notification_details(*notification_, program_date_text()),
                            text_box_size, false, "Notification Details");
    if (notification_->status) {
        add_view_label(panel, box, "&Post Content");
        // This field follows the wrap preference, off by default, while the details above are
        // never wrapped.
        post_text = add_view_text(panel, box, notification_post_text(*notification_->status),
                                  text_box_size, global_flag("wrap", false), "Post Content");
    }
    for (const auto& entry : notification_buttons(*notification_)) {
        // With wxID_CANCEL the dialog routes Escape to this button, so the key ends in OnClose
        // too.
        const bool close = entry.button == NotificationButton::close;
        wxButton* b = make_view_button(panel, close ? wxID_CANCEL : wxID_ANY, entry.label);
        box->Add(b, 0, wxALL, 10);
        buttons_[entry.button] = b;
        // The kind is copied into the handler because entry is gone once the loop ends.
        b->Bind(wxEVT_BUTTON, [this, which = entry.button](wxCommandEvent&) {
            switch (which) {
                case NotificationButton::profile:
                    OnViewProfile();
                    break;
                case NotificationButton::view_post:
                    OnViewPost();
                    break;
                case NotificationButton::reply:
                    OnReply();
                    break;
                case NotificationButton::accept:
                    OnAcceptFollowRequest();
                    break;
                case NotificationButton::reject:
                    OnRejectFollowRequest();
                    break;
                case NotificationButton::close:
                    OnClose();
                    break;
            }
        });
    }
    // Comes after the last control is added, so that the scrolling area covers them all.
    finish_scrolling_panel(panel, box);
    details->SetFocus();
}

// Null for a kind of button this notification does not offer.
wxButton* NotificationViewGui::button(NotificationButton b) const {
    auto it = buttons_.find(b);
    return it == buttons_.end() ? nullptr : it->second;
}

// The viewer takes a list, so the one user is wrapped in it; a notification without an account
// opens nothing.
void NotificationViewGui::OnViewProfile() {
    if (notification_->account)
        opener::user_viewer(account_, {notification_->account}, "User Profile");
}

void NotificationViewGui::OnViewPost() {
    if (notification_->status) opener::post_viewer(account_, notification_->status);
}

void NotificationViewGui::OnReply() {
    if (notification_->status) reply(account_, notification_->status);
}

void NotificationViewGui::OnAcceptFollowRequest() {
    answer_follow_request(account_, *notification_, true);
}

void NotificationViewGui::OnRejectFollowRequest() {
    answer_follow_request(account_, *notification_, false);
}

void NotificationViewGui::OnClose(wxEvent*) {
    // Destroy only queues a top-level window for deletion, so another close request can still
    // arrive; closing_ lets just the first one through.
    if (closing_) return;
    closing_ = true;
    Destroy();
}

NotificationViewGui* open_notification_viewer(std::shared_ptr<mastodon> session,
                                              NotificationPtr notification) {
    if (!session || !notification) return nullptr;
    auto* viewer = new NotificationViewGui(std::move(session), std::move(notification));
    viewer->Show();
    return viewer;
}

}  // namespace vantry
