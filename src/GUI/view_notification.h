// NotificationViewGui: the modeless window over one notification: what happened,
// who did it and when, the post it concerns, and buttons to open the user and the
// post, reply, and answer a follow request. The texts are notification_view_model's.
#pragma once

#include <wx/dialog.h>

#include <map>
#include <memory>

#include "models/notification.h"
#include "viewers/notification_view_model.h"

class wxButton;
class wxPanel;
class wxTextCtrl;

namespace vantry {

class mastodon;

class NotificationViewGui : public wxDialog {
  public:
    NotificationViewGui(std::shared_ptr<mastodon> account, NotificationPtr notification);

    void OnViewProfile();
    void OnViewPost();
    void OnReply();
    void OnAcceptFollowRequest();
    void OnRejectFollowRequest();
    void OnClose(wxEvent* event = nullptr);
    wxButton* button(NotificationButton b) const;

    wxPanel* panel = nullptr;
    wxTextCtrl* details = nullptr;
    wxTextCtrl* post_text = nullptr;  // null without a post

  private:
    std::shared_ptr<mastodon> account_;
    NotificationPtr notification_;
    std::map<NotificationButton, wxButton*> buttons_;
    bool closing_ = false;
};

// Builds and shows the viewer (GUI thread); returns it.
NotificationViewGui* open_notification_viewer(std::shared_ptr<mastodon> session,
                                              NotificationPtr notification);

}  // namespace vantry
