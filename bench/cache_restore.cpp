// Restoring a 10,000-item timeline from the cache, against a bare SQLite loop that
// reads the bytes of the same rows (items, posts, their boosted and quoted posts,
// authors) in one joined query. `ratio` is restore time / bare read time.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>

#include "cache/timeline_cache.h"
#include "platforms/mastodon/models.h"

namespace {

namespace fs = std::filesystem;
using namespace vantry;

// Fills one cache file with varied copies of server posts, then times two ways of reading it back.
// The first call to fixture() builds the file through TimelineCache and opens a second, read-only
// SQLite connection on it; restore() goes through the cache, bare_read() through the bare
// connection. Both throw unless they get kItems rows, so an incomplete read can't pass for a fast
// one. BM_CacheRestore runs the two in turn and compares their totals, while BM_CacheOpen opens
// the same folder again beside the cache that is still open.
constexpr int kItems = 10000;

// A file that can't be opened gives an empty string here, and it is the caller's json::parse that
// then throws.
std::string read_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// One cache file for the whole run, filled from real server posts copied under new ids:
// a fifth are boosts, some quote, the authors are a few hundred users.
struct Fixture {
    fs::path folder;
    std::shared_ptr<TimelineCache> cache;
    sqlite3* bare = nullptr;

    Fixture() {
        // mkdtemp writes the final name over the X's, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/vantry-bench-cache-XXXXXX";
        if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
        folder = tmpl;
        auto page = mastodon_statuses_to_universal(
            json::parse(read_text(std::string(VANTRY_TEST_DATA) + "/cache/home.json")));
        json card = json::parse(
            read_text(std::string(VANTRY_TEST_DATA) + "/cache/status_with_card.json"))["card"];
        // Also keeps n % page.size() in copy from dividing by zero.
        if (page.empty()) throw std::runtime_error("no posts in the fixture");
        std::vector<StatusPtr> items;
        items.reserve(kItems);
        auto copy = [&](int n, const std::string& prefix) {
            auto s = std::make_shared<UniversalStatus>(*page[n % page.size()]);
            // The prefix keeps the three kinds of post apart: item 7 is s1000007, while the post
            // boosted by item 0 is b1000007.
            s->id = prefix + std::to_string(1000000 + n);
            s->reblog = nullptr;
            s->quote = nullptr;
            // The copied status still points at the page's own user, so the author is cloned
            // before its id changes; otherwise the source post would change with it.
            auto author = std::make_shared<UniversalUser>(*s->account);
            // Posts 1 and 301 both belong to u1, so many statuses refer to the same 300 user ids.
            author->id = "u" + std::to_string(n % 300);
            author->acct = "user" + author->id + "@example.social";
            s->account = author;
            if (n % 4 == 0) {
                s->media_attachments.push_back(UniversalMedia{
                    "m" + std::to_string(n), "image", "https://files.example/" + s->id + ".png",
                    "https://files.example/" + s->id + "-small.png",
                    "A photo of a caf\xc3\xa9 terrace at dusk", nullptr});
            }
            if (n % 3 == 0) {
                s->mentions.push_back(UniversalMention{"u7", "user7@example.social", "user7",
                                                       "https://example.social/@user7", nullptr});
            }
            if (n % 10 == 0) s->card = card;
            return s;
        };
        for (int i = 0; i < kItems; ++i) {
            auto s = copy(i, "s");
            // Multiples of 5 are boosts, 2,000 in all. A multiple of 17 quotes unless it is also a
            // multiple of 5: item 17 quotes q1000028, but item 85 is a boost.
            if (i % 5 == 0) {
                s->reblog = copy(i + 7, "b");
                // The boosted post carries the text, so its wrapper has none.
                s->content.clear();
                s->text.clear();
            } else if (i % 17 == 0) {
                s->quote = copy(i + 11, "q");
            }
            items.push_back(s);
        }
        cache = TimelineCache::open(folder / "account0", "1");
        if (!cache->save_timeline("home", "Home", nullptr, items, kItems))
            throw std::runtime_error("saving the timeline failed");
        // A read-only open doesn't create a file, so this has to come after the save.
        if (sqlite3_open_v2((folder / "account0" / "timeline_cache.db").c_str(), &bare,
                            SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
            throw std::runtime_error("cannot open the cache file");
    }
    ~Fixture() {
        // Both connections are closed before their folder is deleted. The error_code overload
        // reports a failed removal through ec instead of throwing out of a destructor.
        sqlite3_close(bare);
        cache->close();
        std::error_code ec;
        fs::remove_all(folder, ec);
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

std::size_t restore() {
    auto load = fixture().cache->load_timeline("home", "Home", nullptr, "status");
    if (load.items.size() != static_cast<std::size_t>(kItems) || !load.metadata)
        throw std::runtime_error("the restore lost items");
    return load.items.size();
}

// Every column of every row the restore reads, as bytes; nothing made of them.
std::size_t bare_read() {
    // The LEFT JOINs keep posts that boost or quote nothing; their r, ru, q and qu columns come
    // back as NULL. Column names repeat across the aliases, which does no harm because the loop
    // reads by index.
    static const char* sql =
        "SELECT ti.item_id, s.*, u.*, r.*, ru.*, q.*, qu.* FROM timeline_items ti "
        "JOIN statuses s ON s.id = ti.item_id "
        "LEFT JOIN users u ON u.id = s.account_id "
        "LEFT JOIN statuses r ON r.id = s.reblog_id "
        "LEFT JOIN users ru ON ru.id = r.account_id "
        "LEFT JOIN statuses q ON q.id = s.quote_id "
        "LEFT JOIN users qu ON qu.id = q.account_id "
        "WHERE ti.timeline_type = ? AND ti.timeline_name = ? AND ti.timeline_data = ? "
        "ORDER BY ti.position";
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(fixture().bare, sql, -1, &st, nullptr) != SQLITE_OK)
        throw std::runtime_error(sqlite3_errmsg(fixture().bare));
    sqlite3_bind_text(st, 1, "home", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 2, "Home", -1, SQLITE_STATIC);
    sqlite3_bind_text(st, 3, "", -1, SQLITE_STATIC);
    std::size_t bytes = 0;
    std::size_t rows = 0;
    int columns = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW) {
        ++rows;
        // Fetches each value and touches its last byte, so the read can't be skipped. The sum is a
        // sink and no exact size: "abc" adds 99 + 3 = 102, and a NULL adds nothing.
        for (int c = 0; c < columns; ++c) {
            const void* p = sqlite3_column_blob(st, c);
            int n = sqlite3_column_bytes(st, c);
            if (p && n > 0)
                bytes += static_cast<std::size_t>(static_cast<const char*>(p)[n - 1]) + n;
        }
    }
    sqlite3_finalize(st);
    // The loop stops on an error just as it does at the end of the rows; the count tells the two
    // apart.
    if (rows != static_cast<std::size_t>(kItems))
        throw std::runtime_error("the bare read lost rows");
    return bytes;
}

double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_CacheRestore(benchmark::State& state) {
    fixture();
    restore();  // warm both paths' pages
    bare_read();
    double restore_total = 0, bare_total = 0;
    for (auto _ : state) {
        // Timed back to back, so that both reads meet much the same load on the machine.
        double r = seconds_of([] { benchmark::DoNotOptimize(restore()); });
        double b = seconds_of([] { benchmark::DoNotOptimize(bare_read()); });
        restore_total += r;
        bare_total += b;
        // The reported time is the restore alone; the bare read shows up just in the counters.
        state.SetIterationTime(r);
    }
    state.counters["restore_ms"] = restore_total * 1000 / state.iterations();
    state.counters["bare_read_ms"] = bare_total * 1000 / state.iterations();
    state.counters["ratio"] = restore_total / bare_total;
    state.counters["items"] = kItems;
}
BENCHMARK(BM_CacheRestore)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Opening the same file again: the integrity and schema checks that guard against a
// damaged file are paid here, once per account at start.
void BM_CacheOpen(benchmark::State& state) {
    // Builds the file before the loop, so that filling it isn't timed.
    fixture();
    for (auto _ : state) {
        // The object dies at the end of the loop body, so closing is part of the measured time
        // too.
        TimelineCache again(fixture().folder / "account0", "1");
        if (!again.is_available()) throw std::runtime_error("the cache did not open");
    }
    std::error_code ec;
    state.counters["db_mb"] = static_cast<double>(fs::file_size(
                                  fixture().folder / "account0" / "timeline_cache.db", ec)) /
                              1048576.0;
}
BENCHMARK(BM_CacheOpen)->Unit(benchmark::kMillisecond);

}  // namespace
