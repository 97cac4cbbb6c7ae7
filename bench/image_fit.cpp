// The image viewer's decode and fit: a 4000 by 3000 JPEG (a photo's worth of
// detail) decoded and fitted into the 780 by 400 image area, as the viewer's
// worker does it, against wx's own full decode plus Rescale with
// wxIMAGE_QUALITY_HIGH to the same size. `ratio` is ours / wx's (target <= 1.5).
#include "viewers/image_fit.h"

#include <benchmark/benchmark.h>
#include <wx/image.h>
#include <wx/init.h>
#include <wx/mstream.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "GUI/view_image.h"

namespace {

// A photo-like picture: smooth light, edges and fine noise (noise makes the
// JPEG as costly to decode as a real photo; a flat picture would flatter both).
std::string make_jpeg(unsigned seed) {
    const int w = 4000, h = 3000;
    wxImage image(w, h);
    unsigned char* p = image.GetData();
    std::uint32_t r = seed * 2654435761u + 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            r = r * 1664525u + 1013904223u;
            const int noise = static_cast<int>((r >> 24) % 48) - 24;
            const int edge = ((x / 250 + y / 180 + static_cast<int>(seed)) % 3) * 40;
            auto clamp = [](int v) {
                return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
            };
            *p++ = clamp(x * 200 / w + edge + noise);
            *p++ = clamp(y * 180 / h + 30 + noise);
            *p++ = clamp((x + y) * 120 / (w + h) + edge / 2 + noise);
        }
    image.SetOption(wxIMAGE_OPTION_QUALITY, 90);
    wxMemoryOutputStream out;
    image.SaveFile(out, wxBITMAP_TYPE_JPEG);
    std::string bytes(out.GetSize(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return bytes;
}

const std::vector<std::string>& inputs() {
    static const std::vector<std::string> files = {make_jpeg(1), make_jpeg(2), make_jpeg(3)};
    return files;
}

double seconds(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// The usable room of the 780 by 400 area and the size shown there.
const auto kBounds = vantry::usable_image_bounds(780, 400);
const auto kShown = *vantry::fitted_image_size(4000, 3000, kBounds.first, kBounds.second);

double ours(const std::string& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    vantry::RgbImage fitted = vantry::decode_and_fit(bytes, kBounds.first, kBounds.second);
    const double s = seconds(t0);
    if (fitted.width != kShown.first || fitted.height != kShown.second) return -1;
    benchmark::DoNotOptimize(fitted.rgb.data());
    return s;
}

double wx_own(const std::string& bytes) {
    const auto t0 = std::chrono::steady_clock::now();
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxImage image(in, wxBITMAP_TYPE_JPEG);
    image.Rescale(kShown.first, kShown.second, wxIMAGE_QUALITY_HIGH);
    const double s = seconds(t0);
    benchmark::DoNotOptimize(image.GetData());
    return s;
}

void BM_ImageFit(benchmark::State& state) {
    const auto& files = inputs();
    double ours_total = 0, wx_total = 0;
    std::size_t i = 0;
    for (auto _ : state) {
        const std::string& bytes = files[i++ % files.size()];
        const double a = ours(bytes);
        if (a < 0) {
            state.SkipWithError("the fitted size is wrong");
            return;
        }
        const double b = wx_own(bytes);
        state.SetIterationTime(a);
        ours_total += a;
        wx_total += b;
    }
    const double n = static_cast<double>(state.iterations());
    state.counters["ours_ms"] = ours_total * 1000 / n;
    state.counters["wx_rescale_high_ms"] = wx_total * 1000 / n;
    state.counters["ratio"] = wx_total > 0 ? ours_total / wx_total : 0;
}
BENCHMARK(BM_ImageFit)->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    // Image handling needs wx's base only, not a display.
    wxInitializer wx;
    if (!wx.IsOk()) return 1;
    vantry::ensure_image_handlers();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
