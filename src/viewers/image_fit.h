// image_fit: what the image viewer needs before and after decoding, without a
// toolkit: the format and size an image declares, the limits it must keep, the
// size it is shown at, and a Lanczos-3 resampler for 8-bit RGB.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace vantry {

enum class ImageFormat { png, jpeg, gif, bmp };

struct ImageHeader {
    ImageFormat format;
    long long width = 0;
    long long height = 0;
    // The pixels decoding would make: all frames of a GIF together.
    long long decoded_pixels = 0;
};

// The most pixels one image may decode to (about 160 MB of RGB and alpha).
inline constexpr long long kMaxDecodedPixels = 40'000'000;

// The format and size in the first bytes of a PNG, JPEG, GIF or BMP file;
// nothing for anything else or a header cut short.
std::optional<ImageHeader> read_image_header(std::string_view bytes);

// The room for the picture in an image area of that size: the area less 20 on
// each axis, or 760 by 380 while the area is 20 or less.
std::pair<int, int> usable_image_bounds(int area_width, int area_height);

// The size an image is shown at within the bounds: scaled down by the smallest
// of the two ratios (never up), each side truncated and at least 1. Nothing for
// a width or height of 0 or less.
std::optional<std::pair<int, int>> fitted_image_size(long long width, long long height,
                                                     int usable_width, int usable_height);

// An RGB picture: rows from the top, three bytes per pixel, no padding.
struct RgbImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Resamples with a separable Lanczos-3 filter (the kernel widened by the scale
// when shrinking, so that every source pixel counts).
RgbImage resize_rgb_lanczos3(const std::uint8_t* rgb, int width, int height, int new_width,
                             int new_height);

}  // namespace vantry
