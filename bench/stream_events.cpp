// A burst of 1,000 "update" events of the user stream through the event-stream
// parser, the converter, the routing on the GUI thread and the line rendering
// into a home timeline of 10,000 posts, against converting and rendering the
// same 1,000 statuses alone, from their JSON text as the client reads a fetched answer
// (counter `ratio`, target <= 1.5). Preferences autosave as in the program, so
// the burst includes handing the received-posts count that a load makes to the
// configuration's writer thread.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <filesystem>

#include "application.h"
#include "config.h"
#include "core/ui_port.h"
#include "mastodon_api.h"
#include "net/json_answer.h"
#include "os/secret_store.h"
#include "platforms/mastodon/models.h"
#include "quiet_backend.h"
#include "render/application_render.h"
#include "streaming.h"
#include "temp_folder.h"
#include "timeline.h"

namespace vantry {
namespace {

constexpr int kHeld = 10000;
constexpr int kBurst = 1000;

using bench::QuietBackend;

// The GUI thread's queue: the listener posts here; the benchmark runs it.
class QueueUi : public UiPort {
  public:
    void call_after(std::function<void()> fn) override { queue.push_back(std::move(fn)); }
    bool is_gui_thread() const override { return true; }
    int question(const std::string&, const std::string&) override { return 2; }
    void alert(const std::string&, const std::string&) override {}
    void open_url(const std::string&) override {}
    void exit_main_loop() override {}
    void run() {
        while (!queue.empty()) {
            auto fn = std::move(queue.front());
            queue.pop_front();
            fn();
        }
    }
    std::deque<std::function<void()>> queue;
};

json account_json(int i) {
    return {{"id", std::to_string(100 + i)},
            {"username", "user" + std::to_string(i)},
            {"acct", "user" + std::to_string(i) + "@example.com"},
            {"display_name", "User Number " + std::to_string(i)},
            {"url", "https://example.com/@user" + std::to_string(i)},
            {"followers_count", 10},
            {"following_count", 20},
            {"statuses_count", 30}};
}

json status_json(int id) {
    const std::string sid = std::to_string(id);
    return {
        {"id", sid},
        {"created_at", "2024-05-01T10:00:00.000Z"},
        {"content", "<p>Streamed post number " + sid + " with a <a href=\"https://example.com/" +
                        sid + "\">link</a> and some words to render &amp; read.</p>"},
        {"visibility", "public"},
        {"url", "https://example.com/@user/" + sid},
        {"replies_count", 0},
        {"reblogs_count", 1},
        {"favourites_count", 2},
        {"account", account_json(id % 50)},
        {"media_attachments", json::array()},
        {"mentions", json::array()},
        {"reblog", nullptr},
        {"poll", nullptr},
        {"card", nullptr}};
}

StatusPtr held_post(int id) { return mastodon_status_to_universal(status_json(id)); }

// The configuration folder of this run.
bench::TempFolder& run_folder() {
    static bench::TempFolder folder("vantry-bench-stream");
    return folder;
}

struct World {
    std::filesystem::path dir = run_folder().path();
    Application app;
    std::shared_ptr<QueueUi> ui = std::make_shared<QueueUi>();
    std::shared_ptr<mastodon> session;

    World() {
        std::filesystem::create_directories(dir);
        setenv("XDG_CONFIG_HOME", dir.c_str(), 1);
        app.confpath = (dir / "Vantry").string();
        std::filesystem::create_directories(app.confpath);
        // Preferences as the program has them: each assignment rewrites the file.
        // Secrets in memory: the desktop's keyring is not what is measured here.
        set_secret_store(std::make_shared<MemorySecretStore>());
        app.prefs = Config::open("Vantry", true);
        app.ui = ui;
        set_timeline_worker_runner([](std::function<void()> work) { work(); });
        session = std::make_shared<mastodon>(app, 0);
        session->_platform = std::make_shared<QuietBackend>(app);
    }

    // The account's home timeline holding kHeld posts, every line rendered once.
    std::shared_ptr<timeline> home() {
        for (const auto& tl : session->timelines_snapshot()) session->remove_timeline(tl);
        auto tl = timeline::create(*session, "Home", "home", nullptr, nullptr, nullptr, true);
        std::vector<TimelineItem> items;
        for (int i = 0; i < kHeld; ++i) items.emplace_back(held_post(kHeld - i));
        tl->load(false, false, items);
        tl->get();
        session->append_timeline(tl);
        ui->run();
        return tl;
    }
};

World& world() {
    static World* w = new World();
    return *w;
}

void BM_BurstOfUpdatesIntoTenThousand(benchmark::State& state) {
    World& w = world();
    std::vector<double> stream_ns, alone_ns;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto home = w.home();
        // Distinct posts each round, newer than everything held.
        const int first = 100000 + round++ * kBurst;
        std::string wire;
        std::vector<std::string> texts;
        for (int i = 0; i < kBurst; ++i) {
            json s = status_json(first + i);
            wire += "event: update\ndata: " + s.dump() + "\n\n";
            if (i % 50 == 0) wire += ":thump\n\n";
            s["id"] = std::to_string(first + i + 500000);  // the same posts, never rendered
            texts.push_back(s.dump());
        }
        auto scratch =
            timeline::create(*w.session, "Scratch", "home", nullptr, nullptr, nullptr, true);
        w.session->stream_listener = std::make_shared<MastodonStreamListener>(w.session);
        state.ResumeTiming();

        auto t0 = std::chrono::steady_clock::now();
        EventStreamParser parser;
        // As the stream reads it: pieces of a network read each.
        for (std::size_t at = 0; at < wire.size(); at += 16384)
            for (auto& ev : parser.feed(std::string_view(wire).substr(at, 16384)))
                w.session->_handle_stream_event(std::move(ev));
        w.ui->run();
        benchmark::DoNotOptimize(home->get());
        auto t1 = std::chrono::steady_clock::now();
        std::vector<TimelineItem> converted;
        converted.reserve(texts.size());
        for (const auto& t : texts)
            converted.emplace_back(mastodon_status_to_universal(read_json_answer(t).value));
        benchmark::DoNotOptimize(scratch->prepare(converted));
        auto t2 = std::chrono::steady_clock::now();

        stream_ns.push_back(std::chrono::duration<double, std::nano>(t1 - t0).count());
        alone_ns.push_back(std::chrono::duration<double, std::nano>(t2 - t1).count());
        state.PauseTiming();
        if (home->size() != static_cast<std::size_t>(kHeld + kBurst))
            state.SkipWithError("the burst lost posts");
        state.ResumeTiming();
    }
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double stream = median(stream_ns), alone = median(alone_ns);
    state.counters["burst_ms"] = stream / 1e6;
    state.counters["convert_render_ms"] = alone / 1e6;
    state.counters["ratio"] = alone > 0 ? stream / alone : 0.0;
}
BENCHMARK(BM_BurstOfUpdatesIntoTenThousand)->Unit(benchmark::kMillisecond)->Iterations(25);

}  // namespace
}  // namespace vantry
