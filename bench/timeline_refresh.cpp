// A refresh of 40 new posts into a timeline of 10,000 against rendering those 40
// lines through the templates (counter `ratio`, target <= 1), and the display
// list of a 10,000-item timeline after one item changed (counter `rendered`: the
// lines that get rendered again, target 1).
//
// The Application is loaded as the program loads it: its global preferences and
// the account's are real autosaving stores with their files in a folder of this
// run, so a refresh also adds to `statuses_received` and has config.json
// rewritten. That write runs on the configuration's writer thread; it is waited
// for after each round and reported beside the ratio (`config_write_us`: how
// long it took after the refresh returned; `config_writes`: rewrites per refresh).
// The new posts' cue is looked up in the sound folders as the program does and
// handed to a recording output (decoding it is the audio back end's work).
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <stdexcept>

#include "application.h"
#include "config.h"
#include "mastodon_api.h"
#include "os/audio_output.h"
#include "os/secret_store.h"
#include "quiet_backend.h"
#include "render/application_render.h"
#include "sound.h"
#include "temp_folder.h"
#include "timeline.h"

namespace vantry {
namespace {

constexpr int kHeld = 10000;
constexpr int kNew = 40;

using bench::QuietBackend;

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

// The configuration folder of this run.
bench::TempFolder& home() {
    static bench::TempFolder folder("vantry-bench-timeline");
    return folder;
}

// One application and session for every benchmark of this program.
struct World {
    Application app;
    std::shared_ptr<mastodon> session;
    std::vector<UserPtr> authors;

    World() {
        setenv("XDG_CONFIG_HOME", home().path().c_str(), 1);
        set_secret_store(std::make_shared<MemorySecretStore>());
        set_audio_output(std::make_shared<RecordingAudio>());
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        app.session_factory = [](Application& a, int index) {
            auto s = std::make_shared<mastodon>(a, index);
            s->_platform = std::make_shared<QuietBackend>(a);
            return s;
        };
        app.load();  // the global preferences, their defaults and the first session
        if (app.accounts.empty()) throw std::runtime_error("no session");
        session = app.accounts.front();
        flush_config_writes();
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
        flush_config_writes();
        return tl;
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

// The identity of config.json now: a rewrite puts a new file in its place.
ino_t config_file_id(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

void BM_RefreshFortyIntoTenThousand(benchmark::State& state) {
    World& w = world();
    const std::string config_file = w.app.prefs->file_path();
    std::vector<double> refresh_ns, render_ns, write_ns;
    int rewrites = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto tl = w.filled();
        auto fresh = posts(kHeld + kNew, kNew, w.authors);
        auto to_render =
            posts(2 * kHeld + kNew, kNew, w.authors);  // the same posts, never rendered
        const long long received = w.app.prefs->get_int("statuses_received", 0);
        const ino_t before = config_file_id(config_file);
        state.ResumeTiming();

        // The rendering first, so that the configuration write of the refresh
        // never runs beside it.
        auto t0 = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(tl->prepare(to_render));
        auto t1 = std::chrono::steady_clock::now();
        tl->load(false, false, fresh);
        auto t2 = std::chrono::steady_clock::now();
        flush_config_writes();
        auto t3 = std::chrono::steady_clock::now();

        render_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        refresh_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        write_ns.push_back(std::chrono::duration<double, std::nano>(t3 - t2).count());
        state.PauseTiming();
        const char* fault = nullptr;
        if (tl->size() != kHeld + kNew) fault = "the refresh lost items";
        if (w.app.prefs->get_int("statuses_received", 0) != received + kNew)
            fault = "the refresh did not count its posts";
        if (config_file_id(config_file) != before) ++rewrites;
        tl.reset();
        state.ResumeTiming();
        if (fault) {
            state.SkipWithError(fault);
            break;
        }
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
    state.counters["config_write_us"] = median(write_ns) / 1000.0;
    state.counters["config_writes"] =
        static_cast<double>(rewrites) /
        static_cast<double>(std::max<std::size_t>(1, refresh_ns.size()));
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
