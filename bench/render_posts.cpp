// Rendering 10,000 posts to display lines through the default templates.
// Prints counter `lines_per_s` (target: at least 200,000 on one core).
// Every post is its own: each is one of the real server posts given a text,
// author, time and extras of its own, so no line repeats another.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "application.h"
#include "config.h"
#include "platforms/mastodon/models.h"
#include "render/application_render.h"
#include "temp_folder.h"

namespace {

using namespace vantry;

// Builds 10,000 posts and 10,000 notifications from a small pool of real ones and times turning
// them into text. posts() and notifications() vary the JSON through the distinct_ functions,
// convert it once and keep the records for the whole run. global_prefs() supplies the store that
// the render settings are read from. Two benchmarks first check that all their lines differ, then
// render with one context per pass; BM_RenderPostsPerCall leaves the settings to be looked up in
// each call.
constexpr std::size_t kPosts = 10000;

json read_json(const std::string& name) {
    std::ifstream in(std::string(VANTRY_TEST_DATA) + "/render/" + name);
    std::stringstream ss;
    ss << in.rdbuf();
    return json::parse(ss.str());
}

// Words of the texts, a few of them beyond ASCII or written as entities.
const char* const kWords[] = {"the",
                              "train",
                              "was",
                              "late",
                              "again",
                              "and",
                              "a",
                              "caf\xc3\xa9",
                              "on",
                              "corner",
                              "sells",
                              "bread",
                              "before",
                              "seven",
                              "na\xc3\xafve",
                              "question",
                              "about",
                              "weather",
                              "tomorrow",
                              "&amp;",
                              "rain",
                              "Stra\xc3\x9f"
                              "e",
                              "meeting",
                              "moved",
                              "to",
                              "Friday",
                              "\xf0\x9f\x8e\x89",
                              "release",
                              "notes",
                              "are",
                              "out",
                              "finally",
                              "who",
                              "else",
                              "reads",
                              "them",
                              "&quot;quoted&quot;",
                              "bus",
                              "stop",
                              "closed",
                              "\xe6\x97\xa5\xe6\x9c\xac",
                              "garden",
                              "tomatoes",
                              "ripe",
                              "at",
                              "last",
                              "my",
                              "cat",
                              "sleeps",
                              "all",
                              "day",
                              "long",
                              "library",
                              "opens",
                              "late",
                              "tonight"};

// Real account fields under name number `n`, local or remote.
json distinct_account(json account, std::size_t n) {
    const std::string user = "reader" + std::to_string(n);
    account["id"] = std::to_string(500000 + n);
    account["username"] = user;
    // Every third number has no host part and so looks like a local user.
    account["acct"] = n % 3 == 0 ? user : user + "@instance" + std::to_string(n % 17) + ".example";
    account["display_name"] = "Reader " + std::to_string(n) + (n % 5 == 0 ? " \xe2\x9c\xa8" : "");
    return account;
}

// A text of 3 to 24 words of its own, with now and then a link and a tag.
std::string distinct_text(std::size_t i, std::mt19937& rng) {
    // Both ends of the distribution are included, hence the - 1 for the last word's index.
    std::uniform_int_distribution<std::size_t> length(3, 24), word(0, std::size(kWords) - 1);
    // The number makes the text unique even if the same words are drawn twice.
    std::string text = "<p>Note " + std::to_string(i) + ":";
    // The length is drawn once, when the loop starts; after that each turn draws one word.
    for (std::size_t w = length(rng); w > 0; --w) text += std::string(" ") + kWords[word(rng)];
    if (i % 5 == 0)
        text += " <a href=\"https://example.org/page/" + std::to_string(i) +
                "\" rel=\"nofollow noopener\"><span class=\"invisible\">https://</span>"
                "example.org/page/" +
                std::to_string(i) + "</a>";
    if (i % 4 == 0)
        text += " <a href=\"https://mastodon.test/tags/topic" + std::to_string(i % 97) +
                "\" class=\"mention hashtag\" rel=\"tag\">#<span>topic" + std::to_string(i % 97) +
                "</span></a>";
    return text + "</p>";
}

// Post `i`: a real post with its own id, author, time, text and extras.
json distinct_post(const json& real, std::size_t i, std::mt19937& rng) {
    // Works on a copy, since the same pool entry serves many posts.
    json s = real;
    s["id"] = std::to_string(100000000 + i);
    // Authors come round again after 613 posts, so posts 0 and 613 are both by reader0.
    s["account"] = distinct_account(real["account"], i % 613);
    // Only the month needs padding: days run from 10 to 19, hours from 10 to 23 and minutes from
    // 10 to 59. Post 25 gets month 02, day 15, 21:35.
    s["created_at"] = "2026-" + std::string(i % 12 < 9 ? "0" : "") + std::to_string(i % 12 + 1) +
                      "-1" + std::to_string(i % 10) + "T" + std::to_string(10 + i % 14) + ":" +
                      std::to_string(10 + i % 50) + ":00.000Z";
    // One in four keeps the real markup (mentions, tags, entities) with a mark of its own.
    if (i % 4 == 0)
        s["content"] = s["content"].get<std::string>() + "<p>(" + std::to_string(i) + ")</p>";
    else
        s["content"] = distinct_text(i, rng);
    // The other posts keep whatever warning the real one had.
    if (i % 11 == 0) s["spoiler_text"] = std::string("About ") + kWords[i % std::size(kWords)];
    // Replaces the real attachments of every sixth post with one image whose description is made
    // of two words picked by the post's number.
    if (i % 6 == 0)
        s["media_attachments"] = json::array(
            {{{"id", "m" + std::to_string(i)},
              {"type", "image"},
              {"url", "https://files.example/" + std::to_string(i) + ".png"},
              {"preview_url", "https://files.example/" + std::to_string(i) + "-small.png"},
              {"description", std::string("A photo of ") + kWords[(i * 7) % std::size(kWords)] +
                                  " " + kWords[(i * 13) % std::size(kWords)]}}});
    // A boosted post is varied by the same function, under a number moved up by kPosts: post 5 has
    // id 100000005 and the one it boosts 100010005. The contains test comes first because indexing
    // a missing key would add it.
    if (s.contains("reblog") && s["reblog"].is_object())
        s["reblog"] = distinct_post(s["reblog"], i + kPosts, rng);
    return s;
}

// Each record converted on its own, so the posts lie in memory as a timeline's do.
const std::vector<StatusPtr>& posts() {
    // Built on the first call, which the benchmarks make before their loops, so none of this work
    // is timed.
    static const std::vector<StatusPtr> all = [] {
        json pool = read_json("real_statuses.json");
        const json quote = read_json("quote.json");
        // A fixed seed gives the same texts on each run of a build, so its results can be
        // compared.
        std::mt19937 rng(20261226);
        std::vector<StatusPtr> out;
        out.reserve(kPosts);
        for (std::size_t i = 0; out.size() < kPosts; ++i) {
            json s = distinct_post(pool[i % pool.size()], i, rng);
            // A boost gets no quote, even where its number is a multiple of 13.
            if (i % 13 == 0 && !s["reblog"].is_object()) {
                // A quote of another post of its own.
                json q = quote;
                // The third number range: post 13 quotes the one numbered 20013, clear of the
                // posts and of those they boost.
                q["quoted_status"] =
                    distinct_post(pool[(i + 1) % pool.size()], i + 2 * kPosts, rng);
                // Keeps the quoted post a plain one, even if the pool entry was a boost.
                q["quoted_status"]["reblog"] = nullptr;
                s["quote"] = q;
            }
            out.push_back(mastodon_status_to_universal(s));
        }
        return out;
    }();
    return all;
}

// Follows the same plan as posts(), with a seed of its own and the fourth number range for the
// posts that notifications refer to.
const std::vector<NotificationPtr>& notifications() {
    static const std::vector<NotificationPtr> all = [] {
        json pool = read_json("real_notifications.json");
        std::mt19937 rng(20261227);
        std::vector<NotificationPtr> out;
        out.reserve(kPosts);
        for (std::size_t i = 0; out.size() < kPosts; ++i) {
            json n = pool[i % pool.size()];
            n["id"] = std::to_string(200000000 + i);
            // Uses the full number, not one of 613 authors: a notification without a post has no
            // text of its own to set it apart.
            n["account"] = distinct_account(n["account"], i);
            if (n.contains("status") && n["status"].is_object())
                n["status"] = distinct_post(n["status"], i + 3 * kPosts, rng);
            out.push_back(mastodon_notification_to_universal(n));
        }
        return out;
    }();
    return all;
}

// A global store as big as the program's, the rendering keys last (the slowest
// place for the store's lookups), in a configuration folder of this run.
std::shared_ptr<Config> global_prefs() {
    // Declared before the store, so it is destroyed after it and the folder outlasts the
    // configuration in it.
    static bench::TempFolder folder("vantry-bench-render");
    static std::shared_ptr<Config> prefs = [] {
        // Has to be set before Config::open, so that the store lands in the temporary folder.
        setenv("XDG_CONFIG_HOME", folder.path().c_str(), 1);
        auto p = Config::open("VantryBenchRender", false, false);
        for (int i = 0; i < 110; ++i) p->set("filler_preference_" + std::to_string(i), i);
        // A default-made RenderOptions supplies the values, so the stored templates are the
        // defaults and follow any change to them.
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
    // The rate flag divides the count by the measured time: 20 passes of 10,000 lines in 0.8 s
    // give 250,000 lines per second.
    state.counters["lines_per_s"] = benchmark::Counter(
        static_cast<double>(state.iterations() * kPosts), benchmark::Counter::kIsRate);
    // The bytes were summed over all passes, so they are divided by the lines of all passes.
    state.counters["avg_line_bytes"] =
        static_cast<double>(bytes) / static_cast<double>(state.iterations() * kPosts);
}

// True when no two of the items render to the same line.
template <class Items, class Render>
bool all_lines_distinct(const Items& items, Render render) {
    // A repeated line doesn't enlarge the set, so one duplicate among 10,000 leaves 9,999 and the
    // test fails.
    std::unordered_set<std::string> lines;
    for (const auto& item : items) lines.insert(render(*item));
    return lines.size() == items.size();
}

// A timeline's batch: the preferences read once, then every post.
void BM_RenderPosts(benchmark::State& state) {
    const auto& all = posts();
    auto prefs = global_prefs();
    {
        // This context serves the check alone and is gone before the timing starts.
        RenderContext ctx = render_context(prefs.get(), nullptr);
        if (!all_lines_distinct(all,
                                [&](const UniversalStatus& s) { return process_status(s, ctx); }))
            state.SkipWithError("two posts render to the same line");
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        // Made inside the loop, so that reading the preferences is part of each pass's cost.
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
    // The one-argument process_status is given no context, so the program's global store has to be
    // in place before the loop.
    get_app().prefs = global_prefs();
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto& p : all) {
            std::string line = process_status(*p);
            bytes += line.size();
            benchmark::DoNotOptimize(line);
        }
    }
    // Drops the application's reference; global_prefs() holds its own, so the store lives on for
    // the next benchmark.
    get_app().prefs.reset();
    report(state, bytes);
}
BENCHMARK(BM_RenderPostsPerCall)->Unit(benchmark::kMillisecond);

// The counterpart of BM_RenderPosts for notifications: the check for distinct lines runs first,
// then one context per pass. Its rate counts notifications, of which there are also kPosts, so
// report() fits both.
void BM_RenderNotifications(benchmark::State& state) {
    const auto& all = notifications();
    auto prefs = global_prefs();
    {
        RenderContext ctx = render_context(prefs.get(), nullptr);
        if (!all_lines_distinct(
                all, [&](const UniversalNotification& n) { return process_notification(n, ctx); }))
            state.SkipWithError("two notifications render to the same line");
    }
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
