// Converting a page of 40 real statuses must cost no more than parsing its bytes.
// Prints counter `ratio` = convert time / parse time (target: <= 1.0).
#include <benchmark/benchmark.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include "platforms/mastodon/models.h"

namespace {

using vantry::json;

// Times parsing a page of statuses against converting it, side by side in each iteration.
// page_bytes() builds the page once from test files read by read_json; the loop then parses its
// bytes and, separately, converts a tree parsed beforehand. The two clocks therefore never
// overlap, and their totals give the ratio.
json read_json(const std::string& name) {
    std::ifstream in(std::string(VANTRY_TEST_DATA) + "/mastodon/converters/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

// 40 statuses taken in turn from the real bodies: plain posts, replies, a boost, a
// post with a card and one with a quote.
std::string page_bytes() {
    json pool = json::array();
    for (const char* file : {"37-home-all.json", "38-public.json", "40-account-statuses.json"})
        for (auto& s : read_json(file)) pool.push_back(s);
    pool.push_back(read_json("29-reblog.json"));
    pool.push_back(read_json("21-reply-alice.json"));
    pool.push_back(read_json("Status.json"));
    json quoting = read_json("21-reply-alice.json");
    quoting["quote"] = read_json("Quote.json");
    pool.push_back(quoting);
    pool.push_back(read_json("stream-status.update.json"));
    json page = json::array();
    // Goes round the pool until the page is full: with a pool of 12, entry 12 would be the first
    // status again.
    for (std::size_t i = 0; page.size() < 40; ++i) page.push_back(pool[i % pool.size()]);
    return page.dump();
}

void BM_MastodonConvertPage(benchmark::State& state) {
    const std::string bytes = page_bytes();
    // Parsed ahead of the loop, so the conversion time holds no parsing.
    const json tree = json::parse(bytes);
    using clock = std::chrono::steady_clock;
    clock::duration parse_time{}, convert_time{};
    for (auto _ : state) {
        auto t0 = clock::now();
        json parsed = json::parse(bytes);
        benchmark::DoNotOptimize(parsed);
        auto t1 = clock::now();
        auto records = vantry::mastodon_statuses_to_universal(tree);
        benchmark::DoNotOptimize(records);
        // Both results are still alive here, so freeing them counts towards neither time.
        auto t2 = clock::now();
        parse_time += t1 - t0;
        convert_time += t2 - t1;
        if (records.size() != 40) state.SkipWithError("page did not convert whole");
    }
    const double iterations = static_cast<double>(state.iterations());
    state.counters["parse_us"] =
        std::chrono::duration<double, std::micro>(parse_time).count() / iterations;
    state.counters["convert_us"] =
        std::chrono::duration<double, std::micro>(convert_time).count() / iterations;
    // Below 1 converting is the cheaper: 300 us against 400 us gives 0.75.
    state.counters["ratio"] = std::chrono::duration<double>(convert_time).count() /
                              std::chrono::duration<double>(parse_time).count();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_MastodonConvertPage)->Unit(benchmark::kMicrosecond);

}  // namespace
