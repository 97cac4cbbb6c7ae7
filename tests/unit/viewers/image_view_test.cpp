// The image viewer's rules: which images a post or a user offers, the fit
// rule, the sizes image files declare, the Lanczos resampler, and the model's
// moves and AI descriptions (kept for the image they were asked for).
#include <gtest/gtest.h>

#include <deque>

#include "application.h"
#include "os/speech_output.h"
#include "speak.h"
#include "support/fake_backend.h"
#include "viewers/image_fit.h"
#include "viewers/image_view_model.h"
#include "viewers/viewer_worker.h"

namespace vantry::test {
namespace {

UniversalMedia media(const std::string& type, const std::string& url,
                     std::optional<std::string> preview = std::nullopt,
                     std::optional<std::string> description = std::nullopt) {
    UniversalMedia m;
    m.type = type;
    m.url = url;
    m.preview_url = std::move(preview);
    m.description = std::move(description);
    return m;
}

// Joins address and description into one string per entry, so that a single comparison checks both
// as well as the number and order of the images.
std::vector<std::string> texts(const std::vector<ImageEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& e : entries) out.push_back(e.url + " | " + e.description);
    return out;
}

TEST(ImageList, ImagesOfAPostABoostAndAUser) {
    auto author = make_user("1", "a");
    auto post = make_post("10", author);
    // Two of the six survive. The type is compared without regard to case ("Image"), an empty
    // address falls back to the preview, and an empty description becomes "No description". An
    // image with neither address is dropped, as are the video, gifv and audio items.
    post->media_attachments = {
        media("video", "https://x/v.mp4"),
        media("Image", "https://x/1.png", std::nullopt, "A cat"),
        media("image", "", "https://x/2-small.png", ""),
        media("image", "", std::nullopt),  // no address at all
        media("gifv", "https://x/g.mp4"),
        media("audio", "https://x/a.mp3"),
    };
    EXPECT_EQ(texts(image_entries(*post)),
              (std::vector<std::string>{"https://x/1.png | A cat",
                                        "https://x/2-small.png | No description"}));
    // A boost shows the boosted post's images, not its own.
    auto boost = make_post("11", make_user("2", "b"));
    boost->media_attachments = {media("image", "https://x/own.png")};
    boost->reblog = post;
    // Two images are the boosted post's; the boost's own list would give one.
    EXPECT_EQ(image_entries(*boost).size(), 2u);
    EXPECT_TRUE(image_entries(*make_post("12", author)).empty());

    auto user = make_user("3", "c");
    user->avatar = "https://x/avatar.png";
    EXPECT_EQ(texts(image_entries(*user)),
              std::vector<std::string>{"https://x/avatar.png | Profile image"});
    // A user without an avatar still yields one entry, with an empty address, so callers cannot
    // take a non-empty list to mean there is something to download.
    user->avatar.reset();
    EXPECT_EQ(texts(image_entries(*user)), std::vector<std::string>{" | Profile image"});
    EXPECT_EQ(image_counter_text(0, 2), "Image 1 of 2");
}

TEST(ImageFit, ShrinksToTheUsableAreaAndNeverEnlarges) {
    // Each side loses 20: 780 x 400 becomes 760 x 380. A width of 20 would leave nothing, so 760
    // is used in its place, while 21 still leaves a usable 1.
    EXPECT_EQ(usable_image_bounds(780, 400), std::make_pair(760, 380));
    EXPECT_EQ(usable_image_bounds(20, 400), std::make_pair(760, 380));
    EXPECT_EQ(usable_image_bounds(500, 21), std::make_pair(480, 1));
    // The smaller of the two scales wins, capped at 1. For 800 x 600 these are 0.95 and 0.633, so
    // the width is 800 * 0.633 = 506. For 100000 x 10 the height would be 0.076 and is raised to
    // 1. A side of zero or less gives no size at all.
    struct Row {
        long long w, h;
        std::optional<std::pair<int, int>> shown;
    } rows[] = {
        {800, 600, std::make_pair(506, 380)},  // 380/600: 506.67 truncated
        {300, 200, std::make_pair(300, 200)},
        {760, 380, std::make_pair(760, 380)},
        {4000, 3000, std::make_pair(506, 380)},
        {1520, 100, std::make_pair(760, 50)},
        {100000, 10, std::make_pair(760, 1)},  // never a side of 0
        {0, 100, std::nullopt},
        {100, -1, std::nullopt},
    };
    for (const auto& r : rows)
        EXPECT_EQ(fitted_image_size(r.w, r.h, 760, 380), r.shown) << r.w << "x" << r.h;
}

// Byte writers for the headers built below. PNG stores its numbers with the high byte first, GIF
// and BMP with the low byte first.
std::string be32(std::uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }
std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(std::int32_t v) {
    // Made unsigned before shifting, so that the bytes of a negative value, such as the BMP height
    // of -32, come out in two's complement.
    auto u = static_cast<std::uint32_t>(v);
    return {char(u), char(u >> 8), char(u >> 16), char(u >> 24)};
}

TEST(ImageHeaders, FormatSizeAndDecodedPixels) {
    const std::string png = std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + "IHDR" + be32(800) +
                            be32(600) + std::string(5, '\0');
    // The explicit lengths keep the zero bytes, at which a plain literal would end. The height is
    // stored before the width here, so 0x0BB8 (3000) comes first and 0x0FA0 (4000) second.
    const std::string jpeg = std::string("\xFF\xD8\xFF\xE0\x00\x04\x00\x00", 8) +
                             std::string("\xFF\xFF\xC2\x00\x0B\x08", 6) + "\x0B\xB8" + "\x0F\xA0" +
                             std::string(4, '\0');
    // Two frames of 1000 by 1000 in a GIF whose screen is 10 by 10.
    std::string frame = "\x2C" + le16(0) + le16(0) + le16(1000) + le16(1000) +
                        std::string(1, '\0') + "\x08" + std::string("\x01\x00\x00", 3);
    // The pixel count must follow the frames and not the screen: 2 * 1000 * 1000 = 2000000,
    // although width and height are reported as 10. Judging by the screen size would put it at
    // 100.
    const std::string gif = "GIF89a" + le16(10) + le16(10) + std::string("\0\0\0", 3) + "\x21\xF9" +
                            std::string("\x04\x00\x00\x00\x00\x00", 6) + frame + frame + "\x3B";
    // A negative BMP height means the rows run from top to bottom. The reported height is its
    // absolute value, so the pixel count is 64 * 32 = 2048.
    const std::string bmp =
        "BM" + std::string(12, '\0') + le32(40) + le32(64) + le32(-32) + std::string(8, '\0');
    struct Row {
        std::string bytes;
        ImageFormat format;
        long long w, h, pixels;
    } rows[] = {
        {png, ImageFormat::png, 800, 600, 480000},
        {jpeg, ImageFormat::jpeg, 4000, 3000, 12000000},
        {gif, ImageFormat::gif, 10, 10, 2000000},
        {bmp, ImageFormat::bmp, 64, 32, 2048},
    };
    for (const auto& r : rows) {
        auto h = read_image_header(r.bytes);
        // Has to stop the test on failure, as the lines after it dereference the result.
        ASSERT_TRUE(h) << static_cast<int>(r.format);
        EXPECT_EQ(h->format, r.format);
        EXPECT_EQ(h->width, r.w);
        EXPECT_EQ(h->height, r.h);
        EXPECT_EQ(h->decoded_pixels, r.pixels);
    }
    // An unsupported format, a PNG cut after its width (8 + 4 + 4 + 4 = 20 bytes), a JPEG that
    // states no size and empty input must all give no header rather than a half-read one.
    for (const std::string& bad : {std::string("RIFF\0\0\0\0WEBPVP8 ", 16), png.substr(0, 20),
                                   std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), std::string()})
        EXPECT_FALSE(read_image_header(bad));
}

TEST(ImageResample, LanczosKeepsFlatAreasAndAveragesDetail) {
    // A flat colour stays exactly that colour at any size.
    std::vector<std::uint8_t> flat(40 * 30 * 3);
    // Three different channel values, so that mixed-up channels would show as well. Lanczos
    // weights can be negative; a flat area stays exact if they are normalised to a sum of 1 and
    // the result is rounded properly.
    for (std::size_t i = 0; i < flat.size(); i += 3) {
        flat[i] = 200;
        flat[i + 1] = 10;
        flat[i + 2] = 128;
    }
    RgbImage small = resize_rgb_lanczos3(flat.data(), 40, 30, 7, 5);
    ASSERT_EQ(small.rgb.size(), 7u * 5 * 3);
    for (std::size_t i = 0; i < small.rgb.size(); i += 3) {
        EXPECT_EQ(small.rgb[i], 200);
        EXPECT_EQ(small.rgb[i + 1], 10);
        EXPECT_EQ(small.rgb[i + 2], 128);
    }
    // A one-pixel checkerboard shrunk by 8 is an even grey, not aliased stripes.
    std::vector<std::uint8_t> board(64 * 64 * 3);
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x)
            for (int c = 0; c < 3; ++c) board[(y * 64 + x) * 3 + c] = ((x + y) % 2) ? 255 : 0;
    // Picking every eighth pixel would hit squares of one colour and give solid black. Averaging
    // gives about 127.5, hence 128 with a tolerance of 3. The outer ring is left out because the
    // filter reaches past the edge of the picture there.
    RgbImage grey = resize_rgb_lanczos3(board.data(), 64, 64, 8, 8);
    for (int y = 1; y < 7; ++y)
        for (int x = 1; x < 7; ++x) EXPECT_NEAR(grey.rgb[(y * 8 + x) * 3], 128, 3) << x << "," << y;
    // The same size is a copy.
    RgbImage same = resize_rgb_lanczos3(board.data(), 64, 64, 64, 64);
    // Compared byte for byte, since a checkerboard would reveal the slightest filtering.
    EXPECT_EQ(same.rgb, board);
}

// ---- the model ------------------------------------------------------------------

class RecordingImagePort : public ImageViewPort {
  public:
    // The setters overwrite these, so a test sees the latest state of the window and not the
    // history of calls.
    std::string counter, description, ai_label;
    bool ai_enabled = true;
    // Empty until the model first sets the navigation, which lets a test tell "both directions
    // off" from "not set at all".
    std::optional<std::pair<bool, bool>> navigation;
    void set_counter(const std::string& t) override { counter = t; }
    void set_description(const std::string& t) override { description = t; }
    void set_navigation(bool p, bool n) override { navigation = {p, n}; }
    void set_ai_button(bool on, const std::string& label) override {
        ai_enabled = on;
        ai_label = label;
    }
    // With the margin taken off this gives the 760 x 380 area used in the fit test.
    std::pair<int, int> image_area_size() const override { return {780, 400}; }
    void show_picture(RgbImage, const std::string&) override {}
};

// Speech output and the worker runner are global hooks. The fixture points them at itself, and the
// tests run the queued work by hand, which lets them place an answer before or after a move or the
// closing of the window.
class ImageModelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        set_speech_output(speech);
        // Downloads are never run here (no server); AI requests are run by hand.
        set_viewer_worker_runner(
            [this](std::function<void()> w) { workers.push_back(std::move(w)); });
    }
    void TearDown() override {
        // The runner captures this fixture, so it must be removed before the fixture is destroyed.
        set_viewer_worker_runner(nullptr);
        set_speech_output(nullptr);
    }
    // Attaches the port before loading, because the first load already writes the counter and
    // description to it. That load also queues a download, so the queue is not empty when this
    // returns.
    std::shared_ptr<ImageViewModel> open(int count, ImageDescriber describer) {
        std::vector<ImageEntry> entries;
        for (int i = 0; i < count; ++i)
            entries.push_back(
                {"https://x/" + std::to_string(i) + ".png", "Alt " + std::to_string(i)});
        auto m = std::make_shared<ImageViewModel>(
            entries, [](const std::string&, int, int) { return RgbImage{}; }, std::move(describer));
        m->attach(&port);
        m->load_current();
        return m;
    }
    // The worker queued last (the others, downloads, are dropped unrun).
    std::function<void()> take_worker() {
        EXPECT_FALSE(workers.empty());
        // An expectation does not end the test, so a callable that does nothing is returned;
        // calling an empty std::function would throw.
        if (workers.empty()) return [] {};
        // Moved out before the queue is cleared, since clearing destroys what is still stored in
        // it.
        auto w = std::move(workers.back());
        workers.clear();
        return w;
    }

    std::shared_ptr<RecordingSpeech> speech = std::make_shared<RecordingSpeech>();
    RecordingImagePort port;
    std::deque<std::function<void()>> workers;
};

TEST_F(ImageModelTest, MovesStopAtEitherEnd) {
    auto m = open(2, nullptr);
    EXPECT_EQ(port.counter, "Image 1 of 2");
    EXPECT_EQ(port.description, "Alt 0");
    // The pair is previous, then next: on the first of two images the way forward alone is open.
    EXPECT_EQ(port.navigation, std::make_pair(false, true));
    m->previous();
    EXPECT_EQ(m->current_index(), 0);
    m->next();
    EXPECT_EQ(port.counter, "Image 2 of 2");
    EXPECT_EQ(port.navigation, std::make_pair(true, false));
    // Removes the downloads queued so far, so that anything in the queue afterwards must come from
    // the move at the end.
    workers.clear();
    m->next();
    EXPECT_EQ(m->current_index(), 1);
    EXPECT_TRUE(workers.empty()) << "nothing is loaded at the end";
    EXPECT_TRUE(speech->spoken().empty());

    // One image has no navigation at all.
    port = RecordingImagePort();
    open(1, nullptr);
    EXPECT_FALSE(port.navigation);
}

TEST_F(ImageModelTest, AnAnswerStaysWithItsImageAndIsToldWhenThatImageIsShownAgain) {
    std::vector<std::string> asked;
    auto m = open(3, [&](const std::string& url) {
        asked.push_back(url);
        return AiResult{true, "A red barn"};
    });
    m->get_ai_description();
    // Holds the request back so that the test can move to another image before the answer arrives.
    auto ai = take_worker();
    EXPECT_FALSE(port.ai_enabled);
    EXPECT_EQ(port.ai_label, "Getting description...");
    EXPECT_EQ(speech->spoken().back(), "Getting AI description, please wait...");
    m->get_ai_description();  // one request at a time
    EXPECT_TRUE(workers.empty());
    m->next();
    // The answer for image 0 arrives while image 1 is shown. The button is released, but nothing
    // is displayed or spoken: the single message is still the one from the start of the request.
    ai();
    EXPECT_EQ(asked, std::vector<std::string>{"https://x/0.png"});
    EXPECT_TRUE(port.ai_enabled);
    EXPECT_EQ(port.ai_label, "&Get AI Description");
    EXPECT_EQ(port.description, "Alt 1") << "the answer is not for the image shown";
    EXPECT_EQ(speech->spoken().size(), 1u);

    // Returning to image 0 shows the stored answer and announces it. The second return shows it
    // again without speaking, so the count stays at 2.
    m->previous();
    EXPECT_EQ(port.description, "A red barn");
    EXPECT_EQ(speech->spoken().back(), "Description received");
    m->next();
    m->previous();
    EXPECT_EQ(port.description, "A red barn");
    EXPECT_EQ(speech->spoken().size(), 2u) << "told once";
}

TEST_F(ImageModelTest, AFailureIsShownAndSpokenAndAClosedWindowGetsNothing) {
    auto m = open(1, [](const std::string&) {
        return AiResult{false, "AI image description is disabled. Enable it in Options > AI."};
    });
    m->get_ai_description();
    take_worker()();
    const std::string text = "Error: AI image description is disabled. Enable it in Options > AI.";
    EXPECT_EQ(port.description, text);
    EXPECT_EQ(speech->spoken().back(), text);

    // A failure does not block the next request. This one is held back until the window has been
    // detached.
    m->get_ai_description();
    auto ai = take_worker();
    m->detach();
    // A marker value: the port object still exists, so a late write would be noticed. The last
    // spoken text likewise stays the one from the start of the request.
    port.description = "unchanged";
    ai();
    EXPECT_EQ(port.description, "unchanged");
    EXPECT_EQ(speech->spoken().back(), "Getting AI description, please wait...");
}

TEST_F(ImageModelTest, WithoutADecoderNothingIsLoaded) {
    auto m = std::make_shared<ImageViewModel>(std::vector<ImageEntry>{{"https://x/1.png", "Alt"}},
                                              ImageDecoder(), nullptr);
    m->attach(&port);
    m->load_current();
    // A search limited to position 0 checks the prefix and leaves the rest of the message open.
    // The empty queue below shows that no download is started for a picture that could not be
    // decoded.
    EXPECT_EQ(port.description.rfind("Error: ", 0), 0u) << port.description;
    EXPECT_TRUE(workers.empty());
}

}  // namespace
}  // namespace vantry::test
