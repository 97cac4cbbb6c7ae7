// The sign-in windows under Xvfb: their controls in order, the names a screen
// reader hears, the default and cancel buttons, and what OK hands back.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/button.h>
#include <wx/hyperlink.h>
#include <wx/radiobut.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

#include "GUI/ask.h"
#include "GUI/platform_dialog.h"

namespace vantry {
namespace {

// Reads the name from the ATK object of the widget that wx connects its signals to. A missing
// widget, accessible object or name gives an empty string, since building a std::string from a
// null pointer is undefined; a control without a name then fails its comparison instead of
// crashing the run.
std::string atk_name(wxWindow* w) {
    GtkWidget* widget = w->GetConnectWidget();
    if (!widget) return {};
    AtkObject* acc = gtk_widget_get_accessible(widget);
    const char* name = acc ? atk_object_get_name(acc) : nullptr;
    return name ? name : "";
}

std::string label(wxWindow* w) { return std::string(w->GetLabel().utf8_str()); }

// The place of a control in the tab order (its place among the dialog's children).
int tab_place(wxWindow* w) {
    // Counts siblings only, so two places can be compared only when both controls have the same
    // parent.
    int i = 0;
    for (wxWindow* c : w->GetParent()->GetChildren()) {
        if (c == w) return i;
        ++i;
    }
    return -1;
}

// Null when the dialog has no default item or when that item is not a button, so a comparison with
// a real button fails in both cases.
wxButton* default_button(wxTopLevelWindow& dlg) {
    return dynamic_cast<wxButton*>(dlg.GetDefaultItem());
}

TEST(SignInDialogs, PlatformChoice) {
    PlatformSelectDialog dlg(nullptr);
    EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Select Platform");
    EXPECT_EQ(dlg.GetSize(), wxSize(300, 150));
    EXPECT_EQ(label(dlg.question), "Which platform would you like to add?");
    EXPECT_EQ(label(dlg.mastodon_button), "Mastodon");
    EXPECT_EQ(label(dlg.bluesky_button), "Bluesky");
    EXPECT_EQ(atk_name(dlg.mastodon_button), "Mastodon");
    EXPECT_EQ(atk_name(dlg.bluesky_button), "Bluesky");
    EXPECT_TRUE(dlg.mastodon_button->GetValue());
    EXPECT_EQ(dlg.get_platform(), "mastodon");
    // SetValue sends no event, so get_platform() has to read the state of the radio buttons; an
    // answer stored by a click handler would still be "mastodon" here.
    dlg.bluesky_button->SetValue(true);
    EXPECT_EQ(dlg.get_platform(), "bluesky");
    EXPECT_EQ(default_button(dlg), dlg.ok_button);
    EXPECT_EQ(dlg.ok_button->GetId(), wxID_OK);
    EXPECT_EQ(dlg.cancel_button->GetId(), wxID_CANCEL);
    // A wxDialog reports wxID_ANY until SetEscapeId is called, so this holds only if the dialog
    // names its cancel button explicitly.
    EXPECT_EQ(dlg.GetEscapeId(), wxID_CANCEL);
    // Order from top to bottom: text, the two choices, the buttons.
    EXPECT_LT(tab_place(dlg.question), tab_place(dlg.mastodon_button));
    EXPECT_LT(tab_place(dlg.mastodon_button), tab_place(dlg.bluesky_button));
    EXPECT_LT(tab_place(dlg.bluesky_button), tab_place(dlg.ok_button));
    // The two buttons follow in the order of the desktop's convention.
    EXPECT_LT(tab_place(dlg.bluesky_button), tab_place(dlg.cancel_button));
    // Child order and layout are separate things in wx: the tab order can be right while the sizer
    // shows the choices the other way round, so the positions are checked too.
    EXPECT_LT(dlg.mastodon_button->GetPosition().y, dlg.bluesky_button->GetPosition().y);
}

TEST(SignInDialogs, BlueskyLogin) {
    BlueskyAuthDialog dlg(nullptr);
    EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Bluesky Login");
    EXPECT_EQ(dlg.GetSize(), wxSize(400, 250));
    EXPECT_EQ(label(dlg.help_link), "How do I create an App Password?");
    EXPECT_EQ(std::string(dlg.help_link->GetURL().utf8_str()),
              "https://bsky.app/settings/app-passwords");
    // A text field has no caption of its own, so its accessible name must repeat the text shown
    // beside it, colon included.
    EXPECT_EQ(atk_name(dlg.handle), "Handle (e.g., username.bsky.social):");
    EXPECT_EQ(atk_name(dlg.password), "App Password:");
    EXPECT_EQ(atk_name(dlg.service), "Service URL (leave blank for default):");
    EXPECT_TRUE(dlg.password->HasFlag(wxTE_PASSWORD));
    EXPECT_EQ(std::string(dlg.service->GetValue().utf8_str()), BLUESKY_SERVICE_DEFAULT);
    EXPECT_EQ(label(dlg.login_button), "Login");
    EXPECT_EQ(default_button(dlg), dlg.login_button);
    EXPECT_EQ(dlg.login_button->GetId(), wxID_OK);
    EXPECT_EQ(dlg.GetEscapeId(), wxID_CANCEL);
    EXPECT_LT(tab_place(dlg.help_link), tab_place(dlg.handle));
    EXPECT_LT(tab_place(dlg.handle), tab_place(dlg.password));
    EXPECT_LT(tab_place(dlg.password), tab_place(dlg.service));
    EXPECT_LT(tab_place(dlg.service), tab_place(dlg.login_button));
    EXPECT_LT(dlg.handle->GetPosition().y, dlg.password->GetPosition().y);

    // The service field still holds its default at this point, which is not enough to make
    // credentials.
    EXPECT_FALSE(dlg.get_credentials());  // empty handle and password
    // Each field follows its own rule: the handle loses its outer spaces, the password keeps them
    // because they may belong to it, and an empty service falls back to the default.
    dlg.handle->SetValue("  me.bsky.social ");
    dlg.password->SetValue(" secret ");
    dlg.service->SetValue("");
    auto c = dlg.get_credentials();
    // Stops the test here if there is no result, because the lines below dereference it.
    ASSERT_TRUE(c);
    EXPECT_EQ(c->handle, "me.bsky.social");
    EXPECT_EQ(c->password, " secret ");
    EXPECT_EQ(c->service_url, BLUESKY_SERVICE_DEFAULT);
}

TEST(SignInDialogs, TextPrompt) {
    // The last argument is the text the field starts with, read back through GetValue() below.
    AskDialog dlg(nullptr, CODE_PROMPT_MESSAGE, CODE_PROMPT_CAPTION, "abc");
    EXPECT_EQ(std::string(dlg.GetTitle().utf8_str()), "Authorization Code");
    ASSERT_TRUE(dlg.field());
    EXPECT_EQ(atk_name(dlg.field()), "Enter the authorization code from your browser:");
    EXPECT_EQ(std::string(dlg.GetValue().utf8_str()), "abc");
    // The buttons are looked up by their standard ids; the cast gives null if the id is absent or
    // belongs to another kind of window.
    auto* ok = dynamic_cast<wxButton*>(dlg.FindWindow(wxID_OK));
    auto* cancel = dynamic_cast<wxButton*>(dlg.FindWindow(wxID_CANCEL));
    ASSERT_TRUE(ok);
    ASSERT_TRUE(cancel);
    EXPECT_EQ(default_button(dlg), ok);
}

}  // namespace
}  // namespace vantry
