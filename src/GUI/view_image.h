// ViewImageGui: the modeless window that shows a post's images one at a time
// (or a user's profile image), fitted to the window, with each image's
// description and an AI description on request. The rules are ImageViewModel's.
#pragma once

#include <wx/dialog.h>

#include <memory>
#include <string>

#include "models/status.h"
#include "models/user.h"
#include "viewers/image_view_model.h"

class wxButton;
class wxPanel;
class wxStaticBitmap;
class wxStaticText;
class wxTextCtrl;
class wxKeyEvent;
class wxImage;

namespace vantry {

class ViewImageGui : public wxDialog, public ImageViewPort {
  public:
    explicit ViewImageGui(const UniversalStatus& post);
    explicit ViewImageGui(const UniversalUser& user);
    // For tests: any entries, decoder and describer.
    ViewImageGui(std::vector<ImageEntry> entries, ImageDecoder decoder, ImageDescriber describer);
    ~ViewImageGui() override;

    void OnClose(wxEvent* event = nullptr);
    const std::shared_ptr<ImageViewModel>& model() const { return model_; }

    wxPanel* panel = nullptr;
    wxStaticText* counter = nullptr;
    wxTextCtrl* description = nullptr;
    wxPanel* image_area = nullptr;
    wxStaticBitmap* picture = nullptr;
    wxButton* previous = nullptr;
    wxButton* next = nullptr;
    wxButton* ai_button = nullptr;
    wxButton* close = nullptr;

    // ImageViewPort
    void set_counter(const std::string& text) override;
    void set_description(const std::string& text) override;
    void set_navigation(bool previous_enabled, bool next_enabled) override;
    void set_ai_button(bool enabled, const std::string& label) override;
    std::pair<int, int> image_area_size() const override;
    void show_picture(RgbImage picture, const std::string& description) override;

  private:
    void build();
    void on_char_hook(wxKeyEvent& event);
    std::shared_ptr<ImageViewModel> model_;
    bool closing_ = false;
};

// Opens and shows an image viewer (GUI thread); returns it.
ViewImageGui* open_image_viewer(const UniversalStatus& post);
ViewImageGui* open_image_viewer(const UserPtr& user);

// The program's image decoders (PNG, JPEG, GIF, BMP through wx's handlers),
// added once; GUI thread. False when none could be had.
bool ensure_image_handlers();

// Decodes an image and fits it within the bounds (never enlarging): the size an
// image declares is checked against kMaxDecodedPixels before decoding; a JPEG
// is decoded at the largest power-of-two reduction that stays at or above the
// final size, then every image is resampled with a Lanczos-3 filter; alpha and
// transparent colours are laid over white. Throws Error with a text for the
// user; width 0 means the image declares no valid size. Any thread, once
// ensure_image_handlers has run.
RgbImage decode_and_fit(const std::string& bytes, int usable_width, int usable_height);
// The decoding step: a JPEG at the largest power-of-two reduction that keeps at
// least `min_width` by `min_height` (0: none), any other image as it is.
// Throws Error when the toolkit cannot decode it.
wxImage decode_image(const std::string& bytes, ImageFormat format, int min_width, int min_height);

}  // namespace vantry
