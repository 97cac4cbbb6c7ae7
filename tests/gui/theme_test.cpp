#include "GUI/theme.h"

#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include "application.h"
#include "platform/secret_store.h"
#include "support/test_env.h"

using namespace vantry;

namespace {

struct ThemeTest : ::testing::Test {
    void SetUp() override {
        set_secret_store(std::make_shared<MemorySecretStore>());
        get_app().prefs = Config::open("Vantry", false, false);
    }
    void TearDown() override {
        get_app().prefs = nullptr;
        set_secret_store(nullptr);
    }
    test::ScopedConfigHome home;
};

bool is(const wxColour& c, Rgb rgb) { return c.Red() == rgb.r && c.Green() == rgb.g && c.Blue() == rgb.b; }

TEST_F(ThemeTest, DarkModeColoursEveryKindOfWindow) {
    get_app().prefs->set("dark_mode", "on");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
    auto* book = new wxNotebook(frame, wxID_ANY);
    auto* panel = new wxPanel(book);
    book->AddPage(panel, "page");
    auto* button = new wxButton(panel, wxID_OK, "OK");
    auto* list = new wxListBox(panel, wxID_ANY);
    apply_theme(frame);
    EXPECT_TRUE(is(button->GetBackgroundColour(), DARK_BUTTON_BG));
    EXPECT_TRUE(is(button->GetForegroundColour(), DARK_FG));
    EXPECT_TRUE(is(panel->GetBackgroundColour(), DARK_BG));
    EXPECT_TRUE(is(book->GetBackgroundColour(), DARK_BG));
    EXPECT_TRUE(is(list->GetBackgroundColour(), DARK_TEXT_BG));
    frame->Destroy();
}

TEST_F(ThemeTest, OffUnknownOrUnloadedPreferencesChangeNothing) {
    for (const char* mode : {"off", "sometimes", ""}) {
        get_app().prefs->set("dark_mode", mode);
        EXPECT_FALSE(get_dark_mode_enabled()) << mode;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
        auto* button = new wxButton(frame, wxID_OK, "OK");
        wxColour before = button->GetBackgroundColour();
        apply_theme(frame);
        EXPECT_EQ(button->GetBackgroundColour(), before) << mode;
        frame->Destroy();
    }
    get_app().prefs = nullptr;
    EXPECT_FALSE(get_dark_mode_enabled());
}

TEST_F(ThemeTest, AutoFollowsTheSystem) {
    get_app().prefs->set("dark_mode", "auto");
    EXPECT_EQ(get_dark_mode_enabled(), is_os_dark_mode());
}

TEST(ThemeLuminance, DarkBelowHalf) {
    EXPECT_TRUE(is_dark_colour(32, 32, 32));
    EXPECT_FALSE(is_dark_colour(240, 240, 240));
    EXPECT_TRUE(is_dark_colour(0, 0, 255));  // blue alone weighs little
}

}  // namespace
