// Brings up wx once for the gui test program (needs an X display).
#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>

#include "GUI/misc.h"

namespace {

class GuiTestApp : public wxApp {
  public:
    bool OnInit() override { return true; }
};

class WxEnvironment : public ::testing::Environment {
  public:
    void SetUp() override {
        static int argc = 1;
        static char name[] = "gui_tests";
        static char* argv[] = {name, nullptr};
        ASSERT_TRUE(wxEntryStart(argc, argv)) << "wx could not start (is DISPLAY set?)";
        wxTheApp->CallOnInit();
        // The windows open one another through the action layer's seam, as in the program.
        vantry::install_action_openers();
    }
    void TearDown() override { wxEntryCleanup(); }
};

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new WxEnvironment);

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);
