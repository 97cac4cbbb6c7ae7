// Start-up assigns some eighty preference defaults in a row, each an autosave:
// this measures that burst on a first start (every assignment adds a key) and
// on a later one (every value is already there), up to the moment the file
// holds the last of them (the writes run on the configuration's writer thread).
// Target: under 300 ms for a first start, under 20 ms for a later one.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "config.h"
#include "os/secret_store.h"
#include "temp_folder.h"

namespace {

void BM_EightyAutosavedAssignments(benchmark::State& state) {
    namespace fs = std::filesystem;
    const bool first_start = state.range(0) != 0;
    static vantry::bench::TempFolder folder("vantry-bench-autosave");
    const fs::path home = folder.path() / "home";
    setenv("XDG_CONFIG_HOME", home.c_str(), 1);
    vantry::set_secret_store(std::make_shared<vantry::MemorySecretStore>());
    double total_ms = 0;
    for (auto _ : state) {
        if (first_start) {
            state.PauseTiming();
            fs::remove_all(home);
            state.ResumeTiming();
        }
        auto start = std::chrono::steady_clock::now();
        auto prefs = vantry::Config::open("Vantry", true, false);
        for (int i = 0; i < 80; ++i) {
            const std::string key = "preference_" + std::to_string(i);
            prefs->set(key,
                       prefs->get(key, i % 3 ? vantry::ojson(i * 0.5) : vantry::ojson("text")));
        }
        vantry::flush_config_writes();
        total_ms +=
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                .count();
    }
    state.counters["ms_per_80_assignments"] = total_ms / static_cast<double>(state.iterations());
    fs::remove_all(home);
}
BENCHMARK(BM_EightyAutosavedAssignments)
    ->ArgName("first_start")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

}  // namespace
