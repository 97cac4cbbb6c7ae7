/*
 * Reads an image's declared size from its raw bytes, works out the size to show it at and
 * resamples RGB pixels to that size. read_image_header picks a parser by the leading signature,
 * and the parsers read fields at fixed offsets after checking the length, without decoding a
 * pixel. The resampler is separate: make_taps prepares the filter weights for one axis, and
 * resize_rgb_lanczos3 applies them across and then down. No state is kept between calls.
 */
#include "viewers/image_fit.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vantry {

namespace {

// The four readers below do no bounds check; the caller must have made sure that the bytes exist.
// The casts to unsigned char keep bytes of 0x80 and above from turning negative.
unsigned be16(std::string_view b, std::size_t at) {
    return (static_cast<unsigned char>(b[at]) << 8) | static_cast<unsigned char>(b[at + 1]);
}
unsigned le16(std::string_view b, std::size_t at) {
    return static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8);
}
std::uint32_t be32(std::string_view b, std::size_t at) {
    return (std::uint32_t(be16(b, at)) << 16) | be16(b, at + 2);
}
std::int32_t le32(std::string_view b, std::size_t at) {
    return static_cast<std::int32_t>(std::uint32_t(le16(b, at)) |
                                     (std::uint32_t(le16(b, at + 2)) << 16));
}

std::optional<ImageHeader> png_header(std::string_view b) {
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    ImageHeader h{ImageFormat::png, be32(b, 16), be32(b, 20)};
    h.decoded_pixels = h.width * h.height;
    return h;
}

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. The loop's test covers the marker and the two length bytes, so be16 below stays inside the
// data.
std::optional<ImageHeader> jpeg_header(std::string_view b) {
    std::size_t at = 2;
    while (at + 4 <= b.size()) {
        if (static_cast<unsigned char>(b[at]) != 0xFF) return std::nullopt;
        unsigned char marker = static_cast<unsigned char>(b[at + 1]);
        if (marker == 0xFF) {  // fill byte
            ++at;
            continue;
        }
        at += 2;
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
        if (marker == 0xD9 || marker == 0xDA) return std::nullopt;  // no frame before the scan
        const unsigned length = be16(b, at);
        // C4, C8 and CC lie in the frame range but are not frame headers, so their bytes must not
        // be read as a size.
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            // A frame holds its length (2 bytes), precision (1), height (2) and width (2), hence 7
            // bytes with the height before the width.
            if (at + 7 > b.size()) return std::nullopt;
            ImageHeader h{ImageFormat::jpeg, be16(b, at + 5), be16(b, at + 3)};
            h.decoded_pixels = h.width * h.height;
            return h;
        }
        // The length counts its own two bytes, so less than 2 is invalid. A length of 16 moves
        // from the length field straight to the next marker.
        if (length < 2) return std::nullopt;
        at += length;
    }
    return std::nullopt;
}

// Skips a run of GIF sub-blocks; false when the data ends first.
bool skip_sub_blocks(std::string_view b, std::size_t& at) {
    // Each block is a count byte and that many bytes; a count of 0 ends the run. A count may carry
    // the position past the end, which the loop's test catches.
    while (at < b.size()) {
        const unsigned n = static_cast<unsigned char>(b[at]);
        ++at;
        if (n == 0) return true;
        at += n;
    }
    return false;
}

// Adds up the area of each frame while walking the blocks. Data that ends early or an unknown
// block stops the walk but keeps the size and the frames counted so far.
std::optional<ImageHeader> gif_header(std::string_view b) {
    if (b.size() < 13) return std::nullopt;
    ImageHeader h{ImageFormat::gif, le16(b, 6), le16(b, 8)};
    long long frames = 0;
    std::size_t at = 13;
    const unsigned flags = static_cast<unsigned char>(b[10]);
    // The colour table has 2^(n+1) entries of three bytes, n being the low three bits: n = 7 gives
    // 3 << 8 = 768 bytes to skip.
    if (flags & 0x80) at += 3u << ((flags & 7) + 1);
    // Every frame is decoded, so every frame counts.
    while (at < b.size()) {
        const unsigned char kind = static_cast<unsigned char>(b[at++]);
        if (kind == 0x3B) break;
        if (kind == 0x21) {
            if (at >= b.size()) break;
            ++at;  // the extension's label
            if (!skip_sub_blocks(b, at)) break;
        } else if (kind == 0x2C) {
            // The nine bytes are left, top, width and height, two each, and the flags, so the
            // width is at 4, the height at 6 and the flags at 8.
            if (at + 9 > b.size()) break;
            frames += static_cast<long long>(le16(b, at + 4)) * le16(b, at + 6);
            const unsigned local = static_cast<unsigned char>(b[at + 8]);
            at += 9;
            if (local & 0x80) at += 3u << ((local & 7) + 1);
            ++at;  // the LZW code size
            if (!skip_sub_blocks(b, at)) break;
        } else {
            break;
        }
    }
    // Five full frames on a 100 by 100 canvas count 50,000 pixels; a file without a readable frame
    // still counts its canvas.
    h.decoded_pixels = std::max(h.width * h.height, frames);
    return h;
}

std::optional<ImageHeader> bmp_header(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    const std::int32_t dib = le32(b, 14);
    ImageHeader h{ImageFormat::bmp};
    // The 12-byte header stores 16-bit sides, the others 32-bit ones. There a negative height
    // means rows stored from the top, so only its magnitude is the size.
    if (dib == 12) {
        h.width = le16(b, 18);
        h.height = le16(b, 20);
    } else {
        h.width = std::llabs(le32(b, 18));
        h.height = std::llabs(le32(b, 22));
    }
    h.decoded_pixels = h.width * h.height;
    return h;
}

double lanczos3(double x) {
    x = std::fabs(x);
    // The formula would divide zero by zero here; its limit is 1.
    if (x < 1e-9) return 1.0;
    if (x >= 3.0) return 0.0;
    const double px = M_PI * x;
    return 3.0 * std::sin(px) * std::sin(px / 3.0) / (px * px);
}

// The taps of each output position along one axis: the first source index and
// the normalised weights.
struct Taps {
    std::vector<int> first;
    std::vector<int> count;
    std::vector<float> weights;  // `width` per output position
    int width = 0;
};

// Shrinking 300 to 100 gives scale 3, support 9 and a stride of 19 weights. Output 0 is centred at
// 1.5 and takes sources 0 to 10, with the peak on pixel 1. Enlarging keeps the support at 3.
Taps make_taps(int in_size, int out_size) {
    const double scale = static_cast<double>(in_size) / out_size;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 3.0 * filter_scale;
    Taps t;
    t.width = static_cast<int>(std::ceil(support)) * 2 + 1;
    t.first.resize(out_size);
    t.count.resize(out_size);
    t.weights.assign(static_cast<std::size_t>(out_size) * t.width, 0.0f);
    std::vector<double> w(t.width);
    for (int o = 0; o < out_size; ++o) {
        const double center = (o + 0.5) * scale;
        const int lo = std::max(static_cast<int>(center - support + 0.5), 0);
        const int hi = std::min(static_cast<int>(center + support + 0.5), in_size);
        const int n = std::min(hi - lo, t.width);
        double total = 0;
        for (int i = 0; i < n; ++i) {
            w[i] = lanczos3((lo + i - center + 0.5) / filter_scale);
            total += w[i];
        }
        t.first[o] = lo;
        t.count[o] = n;
        float* out = &t.weights[static_cast<std::size_t>(o) * t.width];
        // Dividing by the total makes the weights sum to 1, so positions near an edge, which have
        // fewer taps, do not change in brightness.
        for (int i = 0; i < n; ++i) out[i] = static_cast<float>(total != 0 ? w[i] / total : 0);
    }
    return t;
}

// Lanczos weights can be negative, so a sum may fall below 0 or above 255 at a sharp edge; without
// the clamp it would wrap round.
std::uint8_t to_byte(float v) {
    const int i = static_cast<int>(std::lround(v));
    return static_cast<std::uint8_t>(std::clamp(i, 0, 255));
}

}  // namespace

std::optional<ImageHeader> read_image_header(std::string_view b) {
    if (b.size() >= 8 && b.substr(0, 8) == std::string_view("\x89PNG\r\n\x1a\n", 8))
        return png_header(b);
    if (b.size() >= 3 && static_cast<unsigned char>(b[0]) == 0xFF &&
        static_cast<unsigned char>(b[1]) == 0xD8 && static_cast<unsigned char>(b[2]) == 0xFF)
        return jpeg_header(b);
    if (b.size() >= 6 && (b.substr(0, 6) == "GIF87a" || b.substr(0, 6) == "GIF89a"))
        return gif_header(b);
    if (b.size() >= 2 && b.substr(0, 2) == "BM") return bmp_header(b);
    return std::nullopt;
}

std::pair<int, int> usable_image_bounds(int area_width, int area_height) {
    // Each axis falls back on its own: 500 by 0 gives 480 by 380.
    return {area_width > 20 ? area_width - 20 : 760, area_height > 20 ? area_height - 20 : 380};
}

std::optional<std::pair<int, int>> fitted_image_size(long long width, long long height,
                                                     int usable_width, int usable_height) {
    if (width <= 0 || height <= 0) return std::nullopt;
    const double scale =
        std::min({static_cast<double>(usable_width) / static_cast<double>(width),
                  static_cast<double>(usable_height) / static_cast<double>(height), 1.0});
    // Reached only when both sides fit the int bounds, so the narrowing casts lose nothing.
    if (scale >= 1.0) return std::pair<int, int>(static_cast<int>(width), static_cast<int>(height));
    const auto side = [scale](long long v) {
        // 4000 by 4 in 500 by 500 scales by 0.125: the width becomes 500, and the height of 0.5
        // truncates to 0 and is raised to 1.
        return std::max(1, static_cast<int>(static_cast<double>(v) * scale));
    };
    return std::pair<int, int>(side(width), side(height));
}

// `rgb` must hold width * height * 3 bytes. A side of 0 or less gives an empty 0 by 0 picture.
RgbImage resize_rgb_lanczos3(const std::uint8_t* rgb, int width, int height, int new_width,
                             int new_height) {
    RgbImage out;
    out.width = new_width;
    out.height = new_height;
    if (width <= 0 || height <= 0 || new_width <= 0 || new_height <= 0) {
        out.width = out.height = 0;
        return out;
    }
    out.rgb.resize(static_cast<std::size_t>(new_width) * new_height * 3);
    if (new_width == width && new_height == height) {
        std::memcpy(out.rgb.data(), rgb, out.rgb.size());
        return out;
    }
    // Across first: the narrower rows make the second pass cheaper.
    const Taps across = make_taps(width, new_width);
    const std::size_t row = static_cast<std::size_t>(new_width) * 3;
    // Floats carry the first pass unrounded and unclamped, so rounding happens once, at the end.
    std::vector<float> mid(row * height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* src = rgb + static_cast<std::size_t>(y) * width * 3;
        float* dst = &mid[row * y];
        for (int x = 0; x < new_width; ++x) {
            const float* w = &across.weights[static_cast<std::size_t>(x) * across.width];
            const std::uint8_t* p = src + static_cast<std::size_t>(across.first[x]) * 3;
            float r = 0, g = 0, b = 0;
            for (int i = 0; i < across.count[x]; ++i, p += 3) {
                r += w[i] * p[0];
                g += w[i] * p[1];
                b += w[i] * p[2];
            }
            dst[x * 3] = r;
            dst[x * 3 + 1] = g;
            dst[x * 3 + 2] = b;
        }
    }
    const Taps down = make_taps(height, new_height);
    std::vector<float> acc(row);
    for (int y = 0; y < new_height; ++y) {
        std::fill(acc.begin(), acc.end(), 0.0f);
        const float* w = &down.weights[static_cast<std::size_t>(y) * down.width];
        for (int i = 0; i < down.count[y]; ++i) {
            const float* src = &mid[row * (down.first[y] + i)];
            const float k = w[i];
            // Whole rows are added at a time, which reads `mid` in memory order.
            for (std::size_t j = 0; j < row; ++j) acc[j] += k * src[j];
        }
        std::uint8_t* dst = &out.rgb[row * y];
        for (std::size_t j = 0; j < row; ++j) dst[j] = to_byte(acc[j]);
    }
    return out;
}

}  // namespace vantry
