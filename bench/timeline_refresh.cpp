// A refresh of 40 new posts into a timeline of 10,000 against rendering those 40
// lines through the templates (counter `ratio`, target <= 1), and the display
// list of a 10,000-item timeline after one item changed (counter `rendered`: the
// lines that get rendered again, target 1).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>

#include "application.h"
#include "application_render.h"
#include "config.h"
#include "mastodon_api.h"
#include "timeline.h"

namespace vantry {
namespace {

constexpr int kHeld = 10000;
constexpr int kNew = 40;

// A backend without a network: the timeline is fed by pushed pages.
class QuietBackend : public PlatformAccount {
public:
    explicit QuietBackend(Application& app) : PlatformAccount(app, 0, "mastodon", PlatformFeatures{}) {
        user_cache = std::make_shared<UserCache>();
    }
    std::vector<StatusPtr> get_home_timeline(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_mentions(int, const FetchOptions&) override { return {}; }
    std::vector<NotificationPtr> get_notifications(int, const FetchOptions&) override { return {}; }
    std::vector<json> get_conversations(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_favourites(int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_user_statuses(const std::string&, int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> get_list_timeline(const std::string&, int, const FetchOptions&) override { return {}; }
    std::vector<StatusPtr> search_statuses(const std::string&, int, const FetchOptions&) override { return {}; }
    StatusPtr get_status(const std::string&) override { return nullptr; }
    StatusContext get_status_context(const std::string&) override { return {}; }
    StatusPtr post(const std::string&, const std::optional<std::string>&, const std::optional<std::string>&,
                   const std::optional<std::string>&, const json&) override {
        return nullptr;
    }
    bool boost(const std::string&) override { return false; }
    bool unboost(const std::string&) override { return false; }
    bool favourite(const std::string&) override { return false; }
    bool unfavourite(const std::string&) override { return false; }
    bool delete_status(const std::string&) override { return false; }
    UserPtr get_user(const std::string&) override { return nullptr; }
    std::vector<UserPtr> search_users(const std::string&, int) override { return {}; }
    bool follow(const std::string&) override { return false; }
    bool unfollow(const std::string&) override { return false; }
    bool block(const std::string&) override { return false; }
    bool unblock(const std::string&) override { return false; }
    bool mute(const std::string&) override { return false; }
    bool unmute(const std::string&) override { return false; }
    std::vector<UserPtr> get_followers(const std::string&, int, int) override { return {}; }
    std::vector<UserPtr> get_following(const std::string&, int, int) override { return {}; }
};

StatusPtr make_post(int id, const std::vector<UserPtr>& authors) {
    auto s = std::make_shared<UniversalStatus>();
    s->id = std::to_string(id);
    s->account = authors[static_cast<std::size_t>(id) % authors.size()];
    s->content = "<p>Post number " + s->id + " with a <a href=\"https://example.com/" + s->id +
                 "\">link</a> and some words to render &amp; read.</p>";
    s->created_at = std::chrono::system_clock::now() - std::chrono::minutes(id % 5000);
    s->_platform = "mastodon";
    return s;
}

std::vector<TimelineItem> posts(int first, int count, const std::vector<UserPtr>& authors) {
    std::vector<TimelineItem> out;
    for (int i = 0; i < count; ++i) out.emplace_back(make_post(first - i, authors));
    return out;
}

// One application and session for every benchmark of this program.
struct World {
    std::filesystem::path dir = std::filesystem::temp_directory_path() / "vantry_bench_timeline";
    Application app;
    std::shared_ptr<mastodon> session;
    std::vector<UserPtr> authors;

    World() {
        std::filesystem::create_directories(dir);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        app.confpath = (dir / "Vantry").string();
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        session->_platform = std::make_shared<QuietBackend>(app);
        for (int i = 0; i < 50; ++i) {
            auto u = std::make_shared<UniversalUser>();
            u->id = std::to_string(i + 100);
            u->acct = "user" + std::to_string(i) + "@example.com";
            u->username = "user" + std::to_string(i);
            u->display_name = "User Number " + std::to_string(i);
            authors.push_back(u);
        }
    }

    // A home timeline holding kHeld posts, every line already rendered once.
    std::shared_ptr<timeline> filled() {
        auto tl = timeline::create(*session, "Home", "home", nullptr, nullptr, nullptr, true);
        tl->load(false, false, posts(kHeld, kHeld, authors));
        tl->get();
        return tl;
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void BM_RefreshFortyIntoTenThousand(benchmark::State& state) {
    World& w = world();
    std::vector<double> refresh_ns, render_ns;
    for (auto _ : state) {
        state.PauseTiming();
        auto tl = w.filled();
        auto fresh = posts(kHeld + kNew, kNew, w.authors);
        auto to_render = posts(2 * kHeld + kNew, kNew, w.authors);  // the same posts, never rendered
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        tl->load(false, false, fresh);
        auto t1 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tl->prepare(to_render));
        auto t2 = std::chrono::steady_clock::now();

        refresh_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        render_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        state.PauseTiming();
        if (tl->size() != kHeld + kNew) state.SkipWithError("the refresh lost items");
        tl.reset();
        state.ResumeTiming();
    }
    // Medians: a busy machine preempts single rounds of either.
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double refresh = median(refresh_ns), render = median(render_ns);
    state.counters["refresh_us"] = refresh / 1000.0;
    state.counters["render40_us"] = render / 1000.0;
    state.counters["ratio"] = render > 0 ? refresh / render : 0.0;
}
BENCHMARK(BM_RefreshFortyIntoTenThousand)->Unit(benchmark::kMillisecond)->Iterations(60);

void BM_GetAfterOneChange(benchmark::State& state) {
    World& w = world();
    auto counter = std::make_shared<std::atomic<int>>(0);
    TimelineRenderer counting;
    counting.process_status = [counter](const UniversalStatus& s, const mastodon* a) {
        ++*counter;
        return process_status(s, a);
    };
    auto tl = w.filled();
    set_timeline_renderer(counting);
    int rendered = 0;
    int position = 0;
    for (auto _ : state) {
        state.PauseTiming();
        {
            // The like command changed one post: its line and the list are dropped.
            auto post = item_status(tl->statuses()[static_cast<std::size_t>(position)]);
            post->favourited = true;
            post->_display_cache.reset();
            tl->invalidate_display_cache();
        }
        position = (position + 997) % kHeld;
        *counter = 0;
        state.ResumeTiming();
        auto lines = tl->get();
        benchmark::DoNotOptimize(lines);
        rendered = std::max(rendered, counter->load());
    }
    set_timeline_renderer({});
    state.counters["rendered"] = rendered;
}
BENCHMARK(BM_GetAfterOneChange)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace vantry
