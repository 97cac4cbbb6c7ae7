// Windows as a screen reader meets them: each dialog's window carries the
// dialog role (GTK would report a plain window as a frame); a closed modeless
// dialog is hidden at once but outlives its hiding for a moment, so that the
// screen reader handles its deactivation while it still exists; and start-up
// can wait until the accessibility registry knows the program.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/frame.h>
#include <wx/weakref.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <thread>

#include "GUI/accessibility.h"
#include "GUI/ask.h"
#include "GUI/platform_dialog.h"
#include "GUI/timelines.h"

namespace vantry {
namespace {

AtkRole role_of(wxTopLevelWindow* window) {
    AtkObject* acc = gtk_widget_get_accessible(static_cast<GtkWidget*>(window->GetHandle()));
    return acc ? atk_object_get_role(acc) : ATK_ROLE_INVALID;
}

TEST(DialogRoles, EveryDialogIsAnnouncedAsADialog) {
    const std::pair<const char*, std::function<wxTopLevelWindow*()>> dialogs[] = {
        {"network choice", [] { return new PlatformSelectDialog(nullptr); }},
        {"Bluesky login", [] { return new BlueskyAuthDialog(nullptr); }},
        {"text question", [] { return new AskDialog(nullptr, "Instance:", "Sign in", ""); }},
        {"hidden timelines", [] { return new HiddenTimelinesGui(nullptr); }},
    };
    for (const auto& [what, make] : dialogs) {
        wxTopLevelWindow* dialog = make();
        EXPECT_EQ(role_of(dialog), ATK_ROLE_DIALOG) << what;
        dialog->Destroy();
    }
    // The main window and other frames stay frames.
    auto* frame = new wxFrame(nullptr, wxID_ANY, "main");
    EXPECT_EQ(role_of(frame), ATK_ROLE_FRAME);
    frame->Destroy();
}

TEST(DialogRoles, AClosedModelessDialogIsHiddenAtOnceAndDestroyedSoonAfter) {
    auto* dialog = new HiddenTimelinesGui(nullptr);
    dialog->Show();
    wxWeakRef<wxTopLevelWindow> ref(dialog);
    dialog->OnClose();
    wxTheApp->ProcessIdle();
    ASSERT_TRUE(ref) << "destroyed before a screen reader could handle its deactivation";
    EXPECT_FALSE(ref->IsShown());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (ref && std::chrono::steady_clock::now() < deadline) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessIdle();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(ref) << "the closed dialog was never destroyed";
}

TEST(AccessibilityRegistry, TheProgramIsFoundOnTheBusAndNotWaitedForWithoutABridge) {
    // The test desktop runs the accessibility bus, and GTK's bridge registers
    // this program from the event loop, which the wait runs.
    ASSERT_NE(std::getenv("DBUS_SESSION_BUS_ADDRESS"), nullptr)
        << "run under tests/with_test_env.sh";
    EXPECT_TRUE(wait_for_accessibility_registry(std::chrono::seconds(10)));

    const char* old = std::getenv("NO_AT_BRIDGE");
    const std::string kept = old ? old : "";
    setenv("NO_AT_BRIDGE", "1", 1);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(wait_for_accessibility_registry(std::chrono::seconds(10)));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    if (old)
        setenv("NO_AT_BRIDGE", kept.c_str(), 1);
    else
        unsetenv("NO_AT_BRIDGE");
}

}  // namespace
}  // namespace vantry
