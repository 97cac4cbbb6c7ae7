// The image viewer's rules without a toolkit: which images a post or a user
// offers, the counter and description texts, the moves, the download and
// decoding on a worker (newest load wins), and the AI description, which stays
// with the image it was asked for.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai_describe.h"
#include "models/status.h"
#include "models/user.h"
#include "viewers/image_fit.h"

namespace vantry {

struct ImageEntry {
    std::string url;
    std::string description;
};

// A boost shows its boosted post's images; every attachment of type "image" (any
// case) with an address (its url, else its preview), described or "No description".
std::vector<ImageEntry> image_entries(const UniversalStatus& post);
// The avatar, "Profile image", also when its address is empty.
std::vector<ImageEntry> image_entries(const UniversalUser& user);

// "Image 2 of 3" (the position counted from 1).
std::string image_counter_text(int index, int count);

// Turns downloaded bytes into the picture to show within the usable bounds.
// Throws (its text is shown) on a failure; a result of width 0 means the image
// declares no valid size. Runs on a worker.
using ImageDecoder =
    std::function<RgbImage(const std::string& bytes, int usable_width, int usable_height)>;
using ImageDescriber = std::function<AiResult(const std::string& image_url)>;

// What the model changes in its window (GUI thread only).
class ImageViewPort {
  public:
    virtual ~ImageViewPort() = default;
    virtual void set_counter(const std::string& text) = 0;
    virtual void set_description(const std::string& text) = 0;
    // Only with more than one image.
    virtual void set_navigation(bool previous_enabled, bool next_enabled) = 0;
    virtual void set_ai_button(bool enabled, const std::string& label) = 0;
    virtual std::pair<int, int> image_area_size() const = 0;
    virtual void show_picture(RgbImage picture, const std::string& description) = 0;
};

class ImageViewModel : public std::enable_shared_from_this<ImageViewModel> {
  public:
    static constexpr const char* kAiLabel = "&Get AI Description";
    static constexpr const char* kAiBusyLabel = "Getting description...";

    // An empty decoder means no image decoding is available.
    ImageViewModel(std::vector<ImageEntry> entries, ImageDecoder decoder,
                   ImageDescriber describer = get_image_description);

    void attach(ImageViewPort* port) { port_ = port; }
    // The window is closing: every later result is dropped.
    void detach() { port_ = nullptr; }

    const std::vector<ImageEntry>& entries() const { return entries_; }
    int current_index() const { return current_; }
    bool has_images() const { return !entries_.empty(); }
    bool ai_running() const { return ai_running_; }

    // Shows the current entry's texts and starts its download.
    void load_current();
    // One step back or on; nothing at either end.
    void previous();
    void next();
    void get_ai_description();

  private:
    void apply_load(unsigned generation, const std::string& url, std::optional<RgbImage> picture,
                    const std::string& error);
    void apply_ai(std::size_t index, const AiResult& result);

    struct Kept {
        std::string text;    // what the description field shows for that image
        std::string speech;  // said when it is first shown
        bool announced = false;
    };

    std::vector<ImageEntry> entries_;
    std::vector<std::optional<Kept>> ai_;
    ImageDecoder decoder_;
    ImageDescriber describer_;
    ImageViewPort* port_ = nullptr;
    int current_ = 0;
    unsigned load_generation_ = 0;
    bool ai_running_ = false;
};

}  // namespace vantry
