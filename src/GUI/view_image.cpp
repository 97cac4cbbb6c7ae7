/*
 * Shows the images of a post or a user one at a time, with a description, and turns image bytes
 * into pixels that fit the window. The dialog holds the controls and passes keys and clicks to a
 * shared model, which calls back through the set_ methods and show_picture. Decoding runs in
 * stages: read the header, work out the target size, decode, lay transparency over white, and
 * resize. The dialog attaches to the model only once its controls are laid out and detaches before
 * it goes away.
 */
#include "GUI/view_image.h"

#include <gtk/gtk.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include <cstdlib>
#include <cstring>

#include "GUI/accessibility.h"
#include "application.h"
#include "config.h"
#include "core/errors.h"

namespace vantry {

namespace {

// Sets the role on the GTK widget itself, so a screen reader announces the window as a dialog. A
// window without a native handle yet is left alone.
void announce_as_dialog(wxWindow* window) {
    GtkWidget* widget = window->GetHandle();
    if (!widget) return;
    if (AtkObject* acc = gtk_widget_get_accessible(widget))
        atk_object_set_role(acc, ATK_ROLE_DIALOG);
}

wxBitmapType bitmap_type(ImageFormat f) {
    switch (f) {
        case ImageFormat::png:
            return wxBITMAP_TYPE_PNG;
        case ImageFormat::jpeg:
            return wxBITMAP_TYPE_JPEG;
        case ImageFormat::gif:
            return wxBITMAP_TYPE_GIF;
        case ImageFormat::bmp:
            return wxBITMAP_TYPE_BMP;
    }
    // Reached only by a value outside the enum; the formats listed all return above.
    return wxBITMAP_TYPE_INVALID;
}

// The pixels as RGB, with alpha and a transparent colour laid over white.
std::vector<std::uint8_t> flattened_rgb(const wxImage& image) {
    const int w = image.GetWidth(), h = image.GetHeight();
    // One factor is widened before the multiplication, since a product of two ints could overflow:
    // 50000 by 50000 is 2.5 billion, more than a 32-bit int holds.
    const std::size_t n = static_cast<std::size_t>(w) * h;
    const unsigned char* rgb = image.GetData();
    std::vector<std::uint8_t> out(rgb, rgb + n * 3);
    // Alpha takes precedence, and the mask colour is looked at only when there is no alpha
    // channel.
    if (const unsigned char* alpha = image.HasAlpha() ? image.GetAlpha() : nullptr) {
        for (std::size_t i = 0; i < n; ++i) {
            const unsigned a = alpha[i];
            for (int c = 0; c < 3; ++c) {
                unsigned char& v = out[i * 3 + c];
                // Mixes the channel with white by its alpha; the 127 rounds to the nearest value.
                // With v = 100 and a = 128 this is (12800 + 32385 + 127) / 255 = 177. Alpha 255
                // leaves v as it is, and alpha 0 gives 255.
                v = static_cast<unsigned char>((v * a + 255u * (255u - a) + 127u) / 255u);
            }
        }
    } else if (image.HasMask()) {
        const unsigned char mr = image.GetMaskRed(), mg = image.GetMaskGreen(),
                            mb = image.GetMaskBlue();
        // Only pixels that match the mask colour in all three channels turn white; a near match
        // keeps its colour.
        for (std::size_t i = 0; i < n; ++i)
            if (out[i * 3] == mr && out[i * 3 + 1] == mg && out[i * 3 + 2] == mb)
                out[i * 3] = out[i * 3 + 1] = out[i * 3 + 2] = 255;
    }
    return out;
}

// Wrapping is on when there are no preferences yet or the key is missing.
bool pref_word_wrap() {
    auto& app = get_app();
    if (!app.prefs || !app.prefs->contains("word_wrap")) return true;
    return app.prefs->get_bool("word_wrap", true);
}

}  // namespace

// Can be called again and again, because each handler is added only when none is found; wxImage
// owns it from then on. The result depends on PNG and JPEG alone, so a missing GIF or BMP handler
// does not make it false.
bool ensure_image_handlers() {
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG)) wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG)) wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF)) wxImage::AddHandler(new wxGIFHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_BMP)) wxImage::AddHandler(new wxBMPHandler);
    return wxImage::FindHandler(wxBITMAP_TYPE_PNG) && wxImage::FindHandler(wxBITMAP_TYPE_JPEG);
}

// The minimum size is a hint for JPEG only: the result may be larger than it, and a minimum of 0
// asks for a decode at full size. Throws Error when the bytes cannot be decoded.
wxImage decode_image(const std::string& bytes, ImageFormat format, int min_width, int min_height) {
    wxLogNull quiet;  // a failure is reported to the user, not in a message box
    const auto header = read_image_header(bytes);
    if (format == ImageFormat::jpeg && header && min_width > 0 && min_height > 0) {
        // libjpeg shrinks by 2, 4 or 8 while decoding (each side rounded up); the
        // largest of these that keeps the minimum is asked for by its result,
        // since wx takes the least reduction that fits within the given size.
        auto side = [](long long v, int by) { return static_cast<int>((v + by - 1) / by); };
        // Tries the factors in rising order and keeps the last that still meets the minimum. For
        // 4000 by 3000 with a minimum of 800 by 600, 2 gives 2000 by 1500, 4 gives 1000 by 750,
        // and 8 gives 500 by 375, which is too small, so `by` ends as 4.
        int by = 1;
        for (int next : {2, 4, 8})
            if (side(header->width, next) >= min_width && side(header->height, next) >= min_height)
                by = next;
        if (by > 1) {
            wxImage reduced;
            reduced.SetOption(wxIMAGE_OPTION_MAX_WIDTH, side(header->width, by));
            reduced.SetOption(wxIMAGE_OPTION_MAX_HEIGHT, side(header->height, by));
            wxMemoryInputStream in(bytes.data(), bytes.size());
            // The size is checked again after loading. If the reduced decode failed or came out
            // too small, control falls through to the full decode below.
            if (reduced.LoadFile(in, wxBITMAP_TYPE_JPEG) && reduced.IsOk() &&
                reduced.GetWidth() >= min_width && reduced.GetHeight() >= min_height)
                return reduced;
        }
    }
    wxImage image;
    // A new stream is needed, since the reduced attempt may already have read from the other one.
    wxMemoryInputStream in(bytes.data(), bytes.size());
    if (!image.LoadFile(in, bitmap_type(format)) || !image.IsOk())
        throw Error("The image could not be decoded");
    return image;
}

// The default decoder of the dialog. Unknown formats, oversized images and failed decodes throw
// Error, while an empty picture is returned when no target size can be found.
RgbImage decode_and_fit(const std::string& bytes, int usable_width, int usable_height) {
    const auto header = read_image_header(bytes);
    if (!header) throw Error("The image is not a PNG, JPEG, GIF or BMP file");
    const auto target =
        fitted_image_size(header->width, header->height, usable_width, usable_height);
    if (!target) return {};
    // Tested on the header's figures, before the decode allocates memory for the pixels.
    if (header->decoded_pixels > kMaxDecodedPixels)
        throw Error("The image is too large to show (" + std::to_string(header->width) + " by " +
                    std::to_string(header->height) + " pixels)");
    // One smaller side is enough to count as shrinking. When the picture is not shrunk, zeros are
    // passed so that the resize starts from every pixel of the source.
    const bool shrinks = target->first < header->width || target->second < header->height;
    const wxImage image = decode_image(bytes, header->format, shrinks ? target->first : 0,
                                       shrinks ? target->second : 0);
    if (image.GetWidth() <= 0 || image.GetHeight() <= 0) return {};
    const std::vector<std::uint8_t> rgb = flattened_rgb(image);
    return resize_rgb_lanczos3(rgb.data(), image.GetWidth(), image.GetHeight(), target->first,
                               target->second);
}

// Without the PNG and JPEG handlers the model gets an empty decoder in place of decode_and_fit.
// The user constructor below works the same way.
ViewImageGui::ViewImageGui(const UniversalStatus& post)
    : ViewImageGui(image_entries(post),
                   ensure_image_handlers() ? ImageDecoder(decode_and_fit) : ImageDecoder(),
                   get_image_description) {}

ViewImageGui::ViewImageGui(const UniversalUser& user)
    : ViewImageGui(image_entries(user),
                   ensure_image_handlers() ? ImageDecoder(decode_and_fit) : ImageDecoder(),
                   get_image_description) {}

// The other constructors end up here; a caller can pass its own decoder and describer. The model
// is made before build(), which asks it at once whether there are images.
ViewImageGui::ViewImageGui(std::vector<ImageEntry> entries, ImageDecoder decoder,
                           ImageDescriber describer)
    : wxDialog(nullptr, wxID_ANY, "Image Viewer", wxDefaultPosition, wxSize(800, 600),
               wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER | wxDIALOG_NO_PARENT),
      model_(std::make_shared<ImageViewModel>(std::move(entries), std::move(decoder),
                                              std::move(describer))) {
    announce_as_dialog(this);
    build();
}

void ViewImageGui::build() {
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent& e) { OnClose(&e); });
    // The char hook sees a key before the focused control does, so arrows and Escape work wherever
    // the focus is.
    Bind(wxEVT_CHAR_HOOK, &ViewImageGui::on_char_hook, this);
    panel = new wxPanel(this);
    auto* box = new wxBoxSizer(wxVERTICAL);
    close = new wxButton(panel, wxID_CANCEL, "&Close");
    set_accessible_name(close, "Close");
    close->Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { OnClose(&e); });
    // With no images only a message and the Close button are made, and the model is not attached.
    // The methods further down therefore test their control for null.
    if (!model_->has_images()) {
        auto* none = new wxStaticText(panel, wxID_ANY, "No image available");
        box->Add(none, 0, wxALL, 10);
        box->Add(close, 0, wxALL, 10);
        panel->SetSizer(box);
        close->SetFocus();
        return;
    }
    counter = new wxStaticText(panel, wxID_ANY, wxString());
    box->Add(counter, 0, wxALL, 5);
    auto* label = new wxStaticText(panel, wxID_ANY, "&Description:");
    box->Add(label, 0, wxLEFT | wxTOP, 10);
    const long wrap = pref_word_wrap() ? wxTE_WORDWRAP : wxTE_DONTWRAP;
    description = new wxTextCtrl(panel, wxID_ANY, wxString(), wxDefaultPosition, wxSize(780, 60),
                                 wxTE_MULTILINE | wxTE_READONLY | wrap);
    set_accessible_name(description, "Image description");
    box->Add(description, 0, wxALL, 5);
    image_area = new wxPanel(panel, wxID_ANY, wxDefaultPosition, wxSize(780, 400));
    set_accessible_name(image_area, "Image");
    box->Add(image_area, 1, wxEXPAND | wxALL, 5);
    // A single image gets no navigation buttons, the same condition on which on_char_hook takes
    // the arrow keys.
    if (model_->entries().size() > 1) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        previous = new wxButton(panel, wxID_ANY, "&Previous");
        next = new wxButton(panel, wxID_ANY, "&Next");
        set_accessible_name(previous, "Previous");
        set_accessible_name(next, "Next");
        row->Add(previous, 0, wxALL, 5);
        row->Add(next, 0, wxALL, 5);
        box->Add(row, 0, wxALIGN_CENTER_HORIZONTAL);
        previous->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->previous(); });
        next->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->next(); });
    }
    ai_button = new wxButton(panel, wxID_ANY, ImageViewModel::kAiLabel);
    set_accessible_name(ai_button, "Get AI Description");
    ai_button->Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { model_->get_ai_description(); });
    box->Add(ai_button, 0, wxALL, 5);
    box->Add(close, 0, wxALL, 10);
    panel->SetSizer(box);
    // The image area has its laid-out size before the first image is fitted into it.
    auto* frame_box = new wxBoxSizer(wxVERTICAL);
    frame_box->Add(panel, 1, wxEXPAND);
    SetSizer(frame_box);
    Layout();
    // Attach comes before load_current, so that the model has a view to report to when the first
    // image loads.
    model_->attach(this);
    model_->load_current();
    description->SetFocus();
}

// Covers a window deleted without OnClose; after a normal close this detaches a second time.
ViewImageGui::~ViewImageGui() { model_->detach(); }

// With several images Left and Right change the image and are not passed on, so they do not move
// the caret in the description. With one image they reach the focused control through Skip.
void ViewImageGui::on_char_hook(wxKeyEvent& event) {
    const int key = event.GetKeyCode();
    const bool several = model_->entries().size() > 1;
    if (several && (key == WXK_LEFT || key == WXK_NUMPAD_LEFT)) {
        model_->previous();
        return;
    }
    if (several && (key == WXK_RIGHT || key == WXK_NUMPAD_RIGHT)) {
        model_->next();
        return;
    }
    if (key == WXK_ESCAPE) {
        OnClose();
        return;
    }
    event.Skip();
}

// Detaching first keeps the model, which is shared and may outlive the dialog, from calling a
// window that is about to be deleted. The flag makes later close events do nothing.
void ViewImageGui::OnClose(wxEvent*) {
    if (closing_) return;
    closing_ = true;
    model_->detach();
    Destroy();
}

void ViewImageGui::set_counter(const std::string& text) {
    if (!counter) return;
    counter->SetLabel(wxString::FromUTF8(text));
    set_accessible_name(counter, text);
}

// ChangeValue, unlike SetValue, sends no text event.
void ViewImageGui::set_description(const std::string& text) {
    if (description) description->ChangeValue(wxString::FromUTF8(text));
}

void ViewImageGui::set_navigation(bool previous_enabled, bool next_enabled) {
    if (previous) previous->Enable(previous_enabled);
    if (next) next->Enable(next_enabled);
}

void ViewImageGui::set_ai_button(bool enabled, const std::string& label) {
    if (!ai_button) return;
    ai_button->SetLabel(wxString::FromUTF8(label));
    ai_button->Enable(enabled);
}

// Without an image area the size is 0 by 0. Otherwise it is the laid-out size in window
// coordinates, which the model can fit an image into.
std::pair<int, int> ViewImageGui::image_area_size() const {
    if (!image_area) return {0, 0};
    const wxSize size = image_area->GetSize();
    return {size.GetWidth(), size.GetHeight()};
}

void ViewImageGui::show_picture(RgbImage rgb, const std::string& text) {
    // An empty picture changes nothing, so the one shown before stays.
    if (!image_area || rgb.width <= 0 || rgb.height <= 0) return;
    // wxImage takes over a malloc'd buffer.
    auto* data = static_cast<unsigned char*>(std::malloc(rgb.rgb.size()));
    if (!data) return;
    std::memcpy(data, rgb.rgb.data(), rgb.rgb.size());
    // The last argument, false, makes wxImage the owner of `data`, so it is not freed here. The
    // buffer has to hold three bytes for each pixel.
    wxImage image(rgb.width, rgb.height, data, false);
    wxBitmap bitmap(image);
    // The old control goes before the new one is placed at the same spot, or the two would lie on
    // top of each other.
    if (picture) picture->Destroy();
    picture = new wxStaticBitmap(image_area, wxID_ANY, bitmap, wxPoint(0, 0));
    set_accessible_name(picture, text);
}

// The pointer returned is for use while the window is open; the window deletes itself after
// closing, so the caller must not delete it.
ViewImageGui* open_image_viewer(const UniversalStatus& post) {
    auto* viewer = new ViewImageGui(post);
    viewer->Show();
    return viewer;
}

// Returns null when there is no user; otherwise the same ownership holds as for a post.
ViewImageGui* open_image_viewer(const UserPtr& user) {
    if (!user) return nullptr;
    auto* viewer = new ViewImageGui(*user);
    viewer->Show();
    return viewer;
}

}  // namespace vantry
