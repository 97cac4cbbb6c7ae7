// Rendering 10,000 real posts to display lines through the default templates.
// Prints counter `lines_per_s` (target: at least 200,000 on one core).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "application.h"
#include "application_render.h"
#include "config.h"
#include "platforms/mastodon/models.h"

namespace {

using namespace vantry;

constexpr std::size_t kPosts = 10000;

json read_json(const std::string& name) {
    std::ifstream in(std::string(VANTRY_TEST_DATA) + "/render/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

// Each record converted on its own from the real statuses taken in turn, so the
// posts lie in memory as a timeline's do.
const std::vector<StatusPtr>& posts() {
    static const std::vector<StatusPtr> all = [] {
        json pool = read_json("real_statuses.json");
        // One of them again, quoting another real post.
        json quoting = pool[2];
        quoting["quote"] = read_json("quote.json");
        pool.push_back(quoting);
        std::vector<StatusPtr> out;
        out.reserve(kPosts);
        for (std::size_t i = 0; out.size() < kPosts; ++i)
            out.push_back(mastodon_status_to_universal(pool[i % pool.size()]));
        return out;
    }();
    return all;
}

const std::vector<NotificationPtr>& notifications() {
    static const std::vector<NotificationPtr> all = [] {
        json pool = read_json("real_notifications.json");
        std::vector<NotificationPtr> out;
        out.reserve(kPosts);
        for (std::size_t i = 0; out.size() < kPosts; ++i)
            out.push_back(mastodon_notification_to_universal(pool[i % pool.size()]));
        return out;
    }();
    return all;
}

// A global store as big as the program's, the rendering keys last (the slowest
// place for the store's lookups), in a throw-away configuration folder.
std::shared_ptr<Config> global_prefs() {
    static std::shared_ptr<Config> prefs = [] {
        auto dir = std::filesystem::temp_directory_path() / "vantry-bench-render";
        std::filesystem::create_directories(dir);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        auto p = Config::open("VantryBenchRender", false, false);
        for (int i = 0; i < 110; ++i) p->set("filler_preference_" + std::to_string(i), i);
        RenderOptions d;
        p->set("postTemplate", d.postTemplate);
        p->set("boostTemplate", d.boostTemplate);
        p->set("quoteTemplate", d.quoteTemplate);
        p->set("notificationTemplate", d.notificationTemplate);
        p->set("cw_mode", d.cw_mode);
        p->set("include_media_descriptions", d.include_media_descriptions);
        p->set("include_link_preview", d.include_link_preview);
        p->set("max_usernames_display", d.max_usernames_display);
        p->set("demojify", d.demojify);
        p->set("demojify_post", d.demojify_post);
        p->set("use24HourTime", d.use24HourTime);
        return p;
    }();
    return prefs;
}

void report(benchmark::State& state, std::size_t bytes) {
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kPosts), benchmark::Counter::kIsRate);
    state.counters["avg_line_bytes"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * kPosts);
}

// A timeline's batch: the preferences read once, then every post.
void BM_RenderPosts(benchmark::State& state) {
    const auto& all = posts();
    auto prefs = global_prefs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        RenderContext ctx = render_context(prefs.get(), nullptr);
        for (const auto& p : all) {
            std::string line = process_status(*p, ctx);
            bytes += line.size();
            benchmark::DoNotOptimize(line);
        }
    }
    report(state, bytes);
}
BENCHMARK(BM_RenderPosts)->Unit(benchmark::kMillisecond);

// One call per post, each reading the global preferences from their store.
void BM_RenderPostsPerCall(benchmark::State& state) {
    const auto& all = posts();
    get_app().prefs = global_prefs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& p : all) {
            std::string line = process_status(*p);
            bytes += line.size();
            benchmark::DoNotOptimize(line);
        }
    }
    get_app().prefs.reset();
    report(state, bytes);
}
BENCHMARK(BM_RenderPostsPerCall)->Unit(benchmark::kMillisecond);

void BM_RenderNotifications(benchmark::State& state) {
    const auto& all = notifications();
    auto prefs = global_prefs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        RenderContext ctx = render_context(prefs.get(), nullptr);
        for (const auto& n : all) {
            std::string line = process_notification(*n, ctx);
            bytes += line.size();
            benchmark::DoNotOptimize(line);
        }
    }
    report(state, bytes);
}
BENCHMARK(BM_RenderNotifications)->Unit(benchmark::kMillisecond);

}  // namespace
