// The image viewer as its user meets it: images downloaded from a server on
// 127.0.0.1 and decoded by the toolkit (a greyscale PNG, a JPEG fitted to the
// window, a missing image whose error names its address), the keys, the AI
// button, and the window read through AT-SPI (one image: no Previous or Next;
// several: both).
#include <gtest/gtest.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/mstream.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/weakref.h>

#include "GUI/view_image.h"
#include "GUI/wx_ui_port.h"
#include "application.h"
#include "config.h"
#include "gui/viewers/window_reading.h"
#include "os/speech_output.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "support/fixture_server.h"
#include "support/test_env.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

std::string encoded(wxImage& image, wxBitmapType type) {
    wxMemoryOutputStream out;
    EXPECT_TRUE(image.SaveFile(out, type));
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

// 300 by 200, grey levels (0 to 200) from left to right, stored as a greyscale PNG.
std::string grey_png() {
    wxImage image(300, 200);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            image.SetRGB(x, y, x * 200 / 299, x * 200 / 299, x * 200 / 299);
    image.SetOption(wxIMAGE_OPTION_PNG_FORMAT, wxPNG_TYPE_GREY);
    std::string bytes = encoded(image, wxBITMAP_TYPE_PNG);
    EXPECT_EQ(bytes[25], 0) << "not stored as greyscale";
    return bytes;
}

std::string photo_jpeg() {
    wxImage image(800, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 800; ++x) image.SetRGB(x, y, x % 256, y % 256, (x + y) % 256);
    return encoded(image, wxBITMAP_TYPE_JPEG);
}

FixtureResponse image_answer(const std::string& bytes, const char* type) {
    FixtureResponse r;
    r.body = bytes;
    r.content_type = type;
    return r;
}

UniversalMedia media(const std::string& type, const std::string& url, const std::string& alt = {}) {
    UniversalMedia m;
    m.type = type;
    m.url = url;
    if (!alt.empty()) m.description = alt;
    return m;
}

class ImageViewerWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ensure_image_handlers();
        app.confpath = home.folder();
        std::filesystem::create_directories(app.confpath);
        app.prefs = Config::open("Vantry", true);
        app.ui = std::make_shared<WxUiPort>();
        set_speech_output(speech);
        grey = grey_png();
        server.on("GET", "/media/grey.png", image_answer(grey, "image/png"));
        server.on("GET", "/media/photo.jpg", image_answer(photo_jpeg(), "image/jpeg"));
    }
    void TearDown() override {
        for (wxWindow* w : wxTopLevelWindows)
            if (auto* v = dynamic_cast<ViewImageGui*>(w)) v->OnClose();
        pump_until([] { return false; }, std::chrono::milliseconds(50));
        app.ui = nullptr;
        app.prefs = nullptr;
        set_speech_output(nullptr);
    }
    std::string url(const std::string& path) const { return server.base_url() + path; }

    ScopedConfigHome home;
    Application& app = get_app();
    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    FixtureServer server;
    std::string grey;
};

wxSize picture_size(ViewImageGui* v) {
    return v->picture ? v->picture->GetBitmap().GetSize() : wxSize();
}

void press(ViewImageGui* v, int key) {
    wxKeyEvent event(wxEVT_CHAR_HOOK);
    event.m_keyCode = key;
    event.SetEventObject(v);
    v->ProcessWindowEvent(event);
}

// A large JPEG is decoded already reduced, but never below the size it is shown
// at; a file that would decode to too many pixels, or none, is refused.
TEST(ImageDecoding, JpegsAreReducedOnlyToTheirShownSizeAndHugeOrBrokenFilesAreRefused) {
    ensure_image_handlers();
    wxImage big(1600, 1200);
    big.SetRGB(wxRect(0, 0, 1600, 1200), 90, 120, 150);
    const std::string jpeg = encoded(big, wxBITMAP_TYPE_JPEG);
    struct Row {
        int min_w, min_h, w, h;
    } rows[] = {{506, 380, 800, 600},     {400, 300, 400, 300}, {401, 300, 800, 600},
                {1600, 1200, 1600, 1200}, {0, 0, 1600, 1200},   {100, 100, 200, 150}};
    for (const auto& r : rows) {
        const wxImage got = decode_image(jpeg, ImageFormat::jpeg, r.min_w, r.min_h);
        EXPECT_EQ(got.GetSize(), wxSize(r.w, r.h)) << r.min_w << "x" << r.min_h;
    }
    const RgbImage fitted = decode_and_fit(jpeg, 760, 380);
    EXPECT_EQ(fitted.width, 506);
    EXPECT_EQ(fitted.height, 380);
    EXPECT_NEAR(fitted.rgb[3 * (190 * 506 + 253)], 90, 3);
    // A file that declares more pixels than may be decoded is refused unread: a
    // PNG header of 10000 by 10000 (a few hundred bytes could inflate to 300 MB).
    std::string huge = encoded(big, wxBITMAP_TYPE_PNG);
    for (int i = 0; i < 8; ++i) huge[16 + i] = "\0\0\x27\x10\0\0\x27\x10"[i];
    try {
        decode_and_fit(huge, 760, 380);
        ADD_FAILURE() << "a 100-megapixel image was decoded";
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "The image is too large to show (10000 by 10000 pixels)");
    }
    // A file that declares no size, one that is no image, one cut short.
    EXPECT_EQ(decode_and_fit("GIF89a" + std::string(20, '\0'), 760, 380).width, 0);
    EXPECT_THROW(decode_and_fit("<html>not found</html>", 760, 380), std::exception);
    EXPECT_THROW(decode_and_fit(jpeg.substr(0, 200), 760, 380), std::exception);
}

TEST_F(ImageViewerWindowTest, LoadsDecodesAndFitsImagesAndNamesTheAddressOfAFailure) {
    auto post = make_post("1", make_user("2", "alice"));
    post->media_attachments = {media("video", url("/media/clip.mp4")),
                               media("image", url("/media/grey.png"), "A grey ramp"),
                               media("image", url("/media/photo.jpg")),
                               media("image", url("/media/missing.png"))};
    ViewImageGui* v = open_image_viewer(*post);
    ASSERT_TRUE(pump_until([&] { return v->picture != nullptr; })) << v->description->GetValue();
    EXPECT_EQ(v->counter->GetLabel(), "Image 1 of 3");
    EXPECT_EQ(v->description->GetValue(), "A grey ramp");
    EXPECT_FALSE(v->previous->IsEnabled());
    EXPECT_TRUE(v->next->IsEnabled());
    // Shown as it is (it fits), its greys as greys.
    EXPECT_EQ(picture_size(v), wxSize(300, 200));
    const wxImage shown = v->picture->GetBitmap().ConvertToImage();
    wxMemoryInputStream in(grey.data(), grey.size());
    const wxImage file(in, wxBITMAP_TYPE_PNG);
    for (int x : {0, 150, 299}) {
        EXPECT_EQ(shown.GetRed(x, 100), shown.GetGreen(x, 100));
        EXPECT_EQ(shown.GetGreen(x, 100), shown.GetBlue(x, 100));
        EXPECT_EQ(shown.GetRed(x, 100), file.GetRed(x, 100));
    }
    EXPECT_LT(shown.GetRed(0, 100), shown.GetRed(299, 100));

    // Right: the JPEG, shrunk to fit the image area by the one ratio that fits both sides.
    press(v, WXK_RIGHT);
    const auto [area_w, area_h] = v->image_area_size();
    const auto [use_w, use_h] = usable_image_bounds(area_w, area_h);
    const auto fitted = fitted_image_size(800, 600, use_w, use_h);
    ASSERT_TRUE(fitted);
    ASSERT_TRUE(pump_until([&] {
        return picture_size(v) == wxSize(fitted->first, fitted->second);
    })) << picture_size(v).x
        << "x" << picture_size(v).y << " for an area of " << area_w << "x" << area_h;
    EXPECT_LT(fitted->first, 800);
    EXPECT_EQ(v->description->GetValue(), "No description");

    // The last one is missing: the text says so with its address; the JPEG stays.
    v->model()->next();
    const std::string expected =
        "Error loading image: HTTP 404 Not Found\n\nURL: " + url("/media/missing.png");
    ASSERT_TRUE(pump_until([&] { return v->description->GetValue().utf8_string() == expected; }))
        << v->description->GetValue();
    EXPECT_TRUE(v->previous->IsEnabled());
    EXPECT_FALSE(v->next->IsEnabled());
    EXPECT_EQ(picture_size(v), wxSize(fitted->first, fitted->second));
    press(v, WXK_RIGHT);  // at the end: nothing
    EXPECT_EQ(v->counter->GetLabel(), "Image 3 of 3");

    const auto lines = read_window("Image Viewer");
    EXPECT_NE(line_starting(lines, "dialog|Image Viewer|"), "") << lines.size();
    EXPECT_NE(line_starting(lines, "push button|Previous|se"), "");
    EXPECT_NE(line_starting(lines, "push button|Next|s|"), "") << "Next is off at the end";
    EXPECT_NE(line_starting(lines, "push button|Get AI Description|"), "");
    EXPECT_NE(line_starting(lines, "label|Image 3 of 3|"), "");
    const std::string text = line_starting(lines, "text|Image description|");
    EXPECT_NE(text.find("URL: " + url("/media/missing.png")), std::string::npos) << text;

    wxWeakRef<wxWindow> ref(v);
    press(v, WXK_ESCAPE);
    EXPECT_TRUE(pump_until([&] { return !ref; }));
}

TEST_F(ImageViewerWindowTest, OneImageHasNoPreviousOrNextAndTheAiButtonAnswers) {
    auto user = make_user("5", "bob");
    user->avatar = url("/media/grey.png");
    ViewImageGui* v = open_image_viewer(user);
    ASSERT_TRUE(pump_until([&] { return v->picture != nullptr; }));
    EXPECT_EQ(v->counter->GetLabel(), "Image 1 of 1");
    EXPECT_EQ(v->description->GetValue(), "Profile image");
    EXPECT_EQ(v->previous, nullptr);
    EXPECT_EQ(v->next, nullptr);
    // With one image the arrows stay with the focused control.
    wxKeyEvent left(wxEVT_CHAR_HOOK);
    left.m_keyCode = WXK_LEFT;
    left.SetEventObject(v);
    v->ProcessWindowEvent(left);
    EXPECT_TRUE(left.GetSkipped());

    const auto lines = read_window("Image Viewer");
    EXPECT_EQ(line_starting(lines, "push button|Previous"), "");
    EXPECT_EQ(line_starting(lines, "push button|Next"), "");
    EXPECT_NE(line_starting(lines, "text|Image description|sf"), "")
        << "the description has the focus";

    // The AI service is "none" until the user chooses one.
    wxCommandEvent click(wxEVT_BUTTON, v->ai_button->GetId());
    v->ai_button->Command(click);
    EXPECT_FALSE(v->ai_button->IsEnabled());
    const std::string disabled =
        "Error: AI image description is disabled. Enable it in Options > AI.";
    ASSERT_TRUE(pump_until([&] { return v->description->GetValue().utf8_string() == disabled; }));
    EXPECT_TRUE(v->ai_button->IsEnabled());
    EXPECT_EQ(v->ai_button->GetLabel(), "&Get AI Description");
    EXPECT_EQ(speech->spoken().back(), disabled);
}

TEST_F(ImageViewerWindowTest, APostWithoutImagesSaysSoAndEscapeCloses) {
    auto post = make_post("1", make_user("2", "alice"));
    post->media_attachments = {media("video", url("/media/clip.mp4"))};
    ViewImageGui* v = open_image_viewer(*post);
    const auto lines = read_window("Image Viewer");
    EXPECT_NE(line_starting(lines, "label|No image available|"), "");
    EXPECT_NE(line_starting(lines, "push button|Close|sf"), "") << "Close has the focus";
    EXPECT_EQ(server.requests().size(), 0u);
    wxWeakRef<wxWindow> ref(v);
    press(v, WXK_ESCAPE);
    EXPECT_TRUE(pump_until([&] { return !ref; }));
}

}  // namespace
}  // namespace vantry::test
