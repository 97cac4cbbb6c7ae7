/*
 * Checks the dark mode setting in two ways: by reading back the colours wx holds for each window,
 * and by drawing the list's GTK view into an image and looking at its pixels. The fixture gives
 * each of its tests new preferences; a test sets "dark_mode", builds its windows and then calls
 * apply_theme() on the frame. ListFrame supplies a list that has been shown and laid out, which
 * Painted needs because it takes its size from the widget. A Painted is a snapshot, so a change of
 * theme needs a new one.
 */
#include "GUI/theme.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <wx/app.h>
#include <wx/button.h>
#include <wx/frame.h>
#include <wx/listbox.h>
#include <wx/notebook.h>
#include <wx/panel.h>

#include "GUI/misc.h"
#include "application.h"
#include "os/secret_store.h"
#include "support/test_env.h"

using namespace vantry;

namespace {

// The home member is built before SetUp() and destroyed after TearDown(), so it surrounds the
// whole life of the preferences. The preferences and the secret store are global state, and both
// are reset so that nothing carries over into the next test.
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

// Compares the three colour channels only; alpha is ignored.
bool is(const wxColour& c, Rgb rgb) {
    return c.Red() == rgb.r && c.Green() == rgb.g && c.Blue() == rgb.b;
}

// A colour as text, so that a wrong one reads plainly in a failure.
std::string rgb(Rgb c) {
    return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b);
}
// The weights add up to 1, so the result runs from 0 for black to 1 for white; a grey of 32 gives
// 32 / 255, about 0.13.
double luminance(Rgb c) { return (0.299 * c.r + 0.587 * c.g + 0.114 * c.b) / 255.0; }

// What the GTK tree view inside an ItemList paints: the widget drawn into an
// image, and where its rows lie in that image.
class Painted {
  public:
    explicit Painted(ItemList* list) : view_(GTK_WIDGET(list->tree_view())) {
        // A new style asks for a new layout, which GTK would make at its next frame.
        gtk_container_check_resize(GTK_CONTAINER(gtk_widget_get_toplevel(view_)));
        // Read after the resize above, since a pending layout could still change the size and the
        // image would not match the widget.
        width_ = gtk_widget_get_allocated_width(view_);
        height_ = gtk_widget_get_allocated_height(view_);
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        cairo_t* cr = cairo_create(surface_);
        // Draws the widget straight into the image, whatever the state of the window on screen.
        gtk_widget_draw(view_, cr);
        cairo_destroy(cr);
        // Cairo requires a flush before the pixel memory is read directly, as at() does.
        cairo_surface_flush(surface_);
    }
    ~Painted() { cairo_surface_destroy(surface_); }
    int width() const { return width_; }
    int height() const { return height_; }
    Rgb at(int x, int y) const {
        // A row of the image takes up stride bytes, which may exceed width * 4, so the offset must
        // use the stride. With a stride of 1600, pixel (3, 2) starts at byte 3212. RGB24 keeps
        // each pixel in a 32-bit word, which on a little-endian machine lies in memory as blue,
        // green, red and an unused byte. There is no bounds check: x and y must lie inside the
        // image.
        const unsigned char* p = cairo_image_surface_get_data(surface_) +
                                 y * cairo_image_surface_get_stride(surface_) + x * 4;
        return {p[2], p[1], p[0]};
    }
    // The rectangle of a row in the image (top and bottom).
    std::pair<int, int> row(int index) const {
        GtkTreeView* view = GTK_TREE_VIEW(view_);
        GtkTreePath* path = gtk_tree_path_new_from_indices(index, -1);
        GdkRectangle r{};
        // The background area covers the full height of the row, unlike the cell area, which
        // leaves out the spacing between rows.
        gtk_tree_view_get_background_area(view, path, gtk_tree_view_get_column(view, 0), &r);
        gtk_tree_path_free(path);
        int x = 0, y = 0;
        // The rectangle is in the coordinates of the tree's inner window, while the image starts
        // at the widget's corner; without the conversion, column headers or scrolling would shift
        // the rows.
        gtk_tree_view_convert_bin_window_to_widget_coords(view, r.x, r.y, &x, &y);
        return {y, y + r.height};
    }
    // The brightest and the darkest pixel of a row.
    std::pair<double, double> row_range(int index) const {
        auto [top, bottom] = row(index);
        // Both start at the opposite extreme, so the first pixel replaces them.
        double lo = 1, hi = 0;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < width_; ++x) {
                const double l = luminance(at(x, y));
                lo = std::min(lo, l);
                hi = std::max(hi, l);
            }
        return {lo, hi};
    }

  private:
    GtkWidget* view_;
    int width_ = 0, height_ = 0;
    cairo_surface_t* surface_ = nullptr;
};

// A shown frame holding one ItemList with a few lines, the first selected.
struct ListFrame {
    ListFrame() {
        frame = new wxFrame(nullptr, wxID_ANY, "t", wxDefaultPosition, wxSize(400, 300));
        list = new ItemList(frame, "Contents", wxSize(400, 300));
        list->Set({"first line", "second line", "third line"});
        list->SetSelection(0);
        frame->Show();
        // Layout happens in the event loop, so events are run until the list is at least 100
        // pixels high. The wait ends after 200 rounds of 5 ms, about a second, so a list that
        // never grows cannot hang the test.
        for (int i = 0;
             i < 200 && gtk_widget_get_allocated_height(GTK_WIDGET(list->tree_view())) < 100; ++i) {
            wxTheApp->Yield(true);
            wxMilliSleep(5);
        }
    }
    // Destroying the frame also deletes the list, which is its child.
    ~ListFrame() { frame->Destroy(); }
    wxFrame* frame = nullptr;
    ItemList* list = nullptr;
};

TEST_F(ThemeTest, DarkModeColoursEveryKindOfWindow) {
    get_app().prefs->set("dark_mode", "on");
    auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
    auto* book = new wxNotebook(frame, wxID_ANY);
    auto* panel = new wxPanel(book);
    book->AddPage(panel, "page");
    auto* button = new wxButton(panel, wxID_OK, "OK");
    auto* list = new wxListBox(panel, wxID_ANY);
    // Only the frame is passed, so the colours checked below must have reached the notebook, its
    // page and the controls on that page.
    apply_theme(frame);
    EXPECT_TRUE(is(button->GetBackgroundColour(), DARK_BUTTON_BG));
    EXPECT_TRUE(is(button->GetForegroundColour(), DARK_FG));
    EXPECT_TRUE(is(panel->GetBackgroundColour(), DARK_BG));
    EXPECT_TRUE(is(book->GetBackgroundColour(), DARK_BG));
    EXPECT_TRUE(is(list->GetBackgroundColour(), DARK_TEXT_BG));
    frame->Destroy();
}

TEST_F(ThemeTest, DarkModePaintsTheItemListsRows) {
    get_app().prefs->set("dark_mode", "on");
    ListFrame f;
    apply_theme(f.frame);
    EXPECT_TRUE(is(f.list->GetBackgroundColour(), DARK_TEXT_BG));
    Painted painted(f.list);
    // The pixel positions below count back from the edges, so a view that was never laid out must
    // stop the test here.
    ASSERT_GT(painted.height(), 100);
    // An unselected row: dark behind its line, the line itself light.
    auto [top, bottom] = painted.row(1);
    // Three pixels from the right edge at mid-height, where the short text does not reach, so only
    // background is sampled.
    EXPECT_EQ(rgb(painted.at(painted.width() - 3, (top + bottom) / 2)), rgb(DARK_TEXT_BG));
    // Smoothed glyphs have many in-between shades, so the brightest pixel of the row stands for
    // the text colour.
    EXPECT_GT(painted.row_range(1).second, 0.8) << "the text of a row is not light";
    // Below the last row.
    EXPECT_EQ(rgb(painted.at(painted.width() / 2, painted.height() - 3)), rgb(DARK_TEXT_BG));
    // The selected row keeps a highlight of its own.
    auto [sel_top, sel_bottom] = painted.row(0);
    EXPECT_NE(rgb(painted.at(painted.width() - 3, (sel_top + sel_bottom) / 2)), rgb(DARK_TEXT_BG));
}

TEST_F(ThemeTest, OffUnknownOrUnloadedPreferencesChangeNothing) {
    for (const char* mode : {"off", "sometimes", ""}) {
        get_app().prefs->set("dark_mode", mode);
        EXPECT_FALSE(get_dark_mode_enabled()) << mode;
        auto* frame = new wxFrame(nullptr, wxID_ANY, "t");
        auto* button = new wxButton(frame, wxID_OK, "OK");
        // Taken before apply_theme(), since the usual button colour depends on the desktop theme
        // and cannot be written down here.
        wxColour before = button->GetBackgroundColour();
        apply_theme(frame);
        EXPECT_EQ(button->GetBackgroundColour(), before) << mode;
        frame->Destroy();
    }
    // Nor are the list's rows painted differently.
    get_app().prefs->set("dark_mode", "off");
    ListFrame f;
    // Builds a new Painted on each call, so the second call sees the list as it is after
    // apply_theme().
    auto below_rows = [&] {
        Painted p(f.list);
        return p.at(p.width() / 2, p.height() - 3);
    };
    const std::string before = rgb(below_rows());
    apply_theme(f.frame);
    EXPECT_EQ(rgb(below_rows()), before);

    // Comes last because the steps above need the preferences to set a mode; without any, dark
    // mode counts as off.
    get_app().prefs = nullptr;
    EXPECT_FALSE(get_dark_mode_enabled());
}

TEST_F(ThemeTest, AutoFollowsTheSystem) {
    get_app().prefs->set("dark_mode", "auto");
    // Compared with the system's own answer, so the test holds on a light desktop and on a dark
    // one.
    EXPECT_EQ(get_dark_mode_enabled(), is_os_dark_mode());
}

TEST(ThemeLuminance, DarkBelowHalf) {
    // With the weights of luminance() above, the three colours come to about 0.13, 0.94 and 0.11,
    // well away from one half.
    EXPECT_TRUE(is_dark_colour(32, 32, 32));
    EXPECT_FALSE(is_dark_colour(240, 240, 240));
    EXPECT_TRUE(is_dark_colour(0, 0, 255));  // blue alone weighs little
}

}  // namespace
