/*
 * Drives the image viewer: it picks the images of a post or user, loads the current one and keeps
 * AI descriptions. load_current and get_ai_description start workers, whose results return through
 * post_to_gui to apply_load and apply_ai. Workers hold only a weak pointer, so a closed viewer is
 * not kept alive by them. A generation number discards outdated pictures, whereas AI answers are
 * stored under their image's index in ai_.
 */
#include "viewers/image_view_model.h"

#include <cctype>

#include "core/url_text.h"
#include "speak.h"
#include "viewers/image_download.h"
#include "viewers/viewer_worker.h"

namespace vantry {

namespace {}  // namespace

std::vector<ImageEntry> image_entries(const UniversalStatus& item) {
    // A boost shows the media of the post it boosts.
    const UniversalStatus& post = item.reblog ? *item.reblog : item;
    std::vector<ImageEntry> out;
    for (const auto& m : post.media_attachments) {
        if (ascii_lower(m.type) != "image") continue;
        // The preview stands in for a missing full address; with neither, the image gets no entry
        // and is not counted.
        std::string url = m.url.empty() ? m.preview_url.value_or("") : m.url;
        if (url.empty()) continue;
        const std::string described = m.description.value_or("");
        out.push_back({std::move(url), described.empty() ? "No description" : described});
    }
    return out;
}

std::vector<ImageEntry> image_entries(const UniversalUser& user) {
    // Always one entry, even without an avatar; its empty address is then refused by
    // download_image.
    return {{user.avatar.value_or(""), "Profile image"}};
}

std::string image_counter_text(int index, int count) {
    return "Image " + std::to_string(index + 1) + " of " + std::to_string(count);
}

// ai_ takes its size from the member entries_, since the parameter has been moved from. Members
// are initialised in order of declaration, so entries_ must be declared before ai_.
ImageViewModel::ImageViewModel(std::vector<ImageEntry> entries, ImageDecoder decoder,
                               ImageDescriber describer)
    : entries_(std::move(entries)),
      ai_(entries_.size()),
      decoder_(std::move(decoder)),
      describer_(std::move(describer)) {}

void ImageViewModel::load_current() {
    if (!port_ || entries_.empty()) return;
    const int count = static_cast<int>(entries_.size());
    const ImageEntry& entry = entries_[static_cast<std::size_t>(current_)];
    port_->set_counter(image_counter_text(current_, count));
    auto& kept = ai_[static_cast<std::size_t>(current_)];
    // A stored AI answer takes the place of the entry's own description, and is spoken only the
    // first time it is shown.
    if (kept) {
        port_->set_description(kept->text);
        // An answer that came while another image was shown is told now.
        if (!kept->announced) {
            kept->announced = true;
            speak(kept->speech);
        }
    } else {
        port_->set_description(entry.description);
    }
    if (count > 1) port_->set_navigation(current_ > 0, current_ < count - 1);
    if (!decoder_) {
        port_->set_description("Error: No image decoder is available (wxWidgets image handlers)");
        return;
    }
    const auto [area_w, area_h] = port_->image_area_size();
    const auto [usable_w, usable_h] = usable_image_bounds(area_w, area_h);
    // Raising the number makes any load still running stale, so a slow earlier image cannot
    // replace this one. The bounds are read above because the worker does not touch the port.
    const unsigned generation = ++load_generation_;
    const std::string url = entry.url;
    std::weak_ptr<ImageViewModel> weak = weak_from_this();
    run_viewer_worker([weak, generation, url, decoder = decoder_, usable_w, usable_h] {
        std::optional<RgbImage> picture;
        std::string error;
        try {
            const ImageDownload image = download_image(url, 30'000);
            picture = decoder(image.body, usable_w, usable_h);
        } catch (const std::exception& e) {
            // An empty message would look like success to apply_load, so it gets a text.
            error = e.what();
            if (error.empty()) error = "unknown error";
        } catch (...) {
            error = "unknown error";
        }
        post_to_gui([weak, generation, url, picture = std::move(picture), error]() mutable {
            if (auto self = weak.lock())
                self->apply_load(generation, url, std::move(picture), error);
        });
    });
}

void ImageViewModel::apply_load(unsigned generation, const std::string& url,
                                std::optional<RgbImage> picture, const std::string& error) {
    // A window closed, or a later move, makes this answer stale.
    if (!port_ || generation != load_generation_) return;
    // A decoder may return nothing without throwing; that case is reported as "unknown error".
    if (!error.empty() || !picture) {
        port_->set_description("Error loading image: " + (error.empty() ? "unknown error" : error) +
                               "\n\nURL: " + url);
        return;
    }
    if (picture->width <= 0 || picture->height <= 0) {
        port_->set_description("Error: Invalid image dimensions");
        return;
    }
    port_->show_picture(std::move(*picture),
                        entries_[static_cast<std::size_t>(current_)].description);
}

void ImageViewModel::previous() {
    if (current_ <= 0) return;
    --current_;
    load_current();
}

void ImageViewModel::next() {
    // With three images, index 2 stops here (3 >= 3). An empty list stops too.
    if (current_ + 1 >= static_cast<int>(entries_.size())) return;
    ++current_;
    load_current();
}

// One request runs at a time for the whole viewer, not one per image. The index and address are
// taken now because the user may move on before the answer comes.
void ImageViewModel::get_ai_description() {
    if (!port_ || entries_.empty() || ai_running_) return;
    const std::size_t index = static_cast<std::size_t>(current_);
    const std::string url = entries_[index].url;
    ai_running_ = true;
    port_->set_ai_button(false, kAiBusyLabel);
    speak("Getting AI description, please wait...");
    std::weak_ptr<ImageViewModel> weak = weak_from_this();
    run_viewer_worker([weak, index, url, describer = describer_] {
        AiResult result;
        try {
            result = describer(url);
        } catch (const std::exception& e) {
            result = {false, std::string("Error: ") + e.what()};
        } catch (...) {
            result = {false, "Error: unknown error"};
        }
        post_to_gui([weak, index, result] {
            if (auto self = weak.lock()) self->apply_ai(index, result);
        });
    });
}

void ImageViewModel::apply_ai(std::size_t index, const AiResult& result) {
    if (!port_) return;
    ai_running_ = false;
    port_->set_ai_button(true, kAiLabel);
    const std::string text = result.first ? result.second : "Error: " + result.second;
    // A success shows the full text but speaks only "Description received"; a failure speaks the
    // text it shows.
    Kept kept{text, result.first ? std::string("Description received") : text, false};
    // The answer belongs to the image it was asked for, wherever the user is now.
    if (static_cast<int>(index) == current_) {
        // Marked before it is stored, so coming back to this image does not speak it again. For
        // another image it stays false and load_current speaks it later.
        kept.announced = true;
        port_->set_description(text);
        speak(kept.speech);
    }
    // Comes last because the move empties `kept`, whose speech is used above. A later answer for
    // the same image replaces the earlier one.
    if (index < ai_.size()) ai_[index] = std::move(kept);
}

}  // namespace vantry
