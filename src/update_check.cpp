/*
 * Looks up the first release in the configured repository's list, compares it with the running
 * copy and asks the user about an update. cfu lets one check run at a time through g_checking and
 * hands the work to run_check, which fetches, parses, compares and asks in that order. run_check
 * reports trouble by throwing; cfu turns that into a log line and, unless the check is silent, an
 * alert. The menu entry runs the same path on a thread of its own.
 */
#include "update_check.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "application.h"
#include "core/errors.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "logging_config.h"
#include "net/http.h"
#include "speak.h"
#include "version.h"

// Settings of the build (CMake: VANTRY_UPDATE_API_URL, VANTRY_UPDATE_OWNER, VANTRY_UPDATE_REPO).
#ifndef VANTRY_UPDATE_API_URL
#define VANTRY_UPDATE_API_URL ""
#endif
#ifndef VANTRY_UPDATE_OWNER
// Any one of the three settings left empty turns the check off, as build_update_source then
// returns nothing.
#define VANTRY_UPDATE_OWNER ""
#endif
#ifndef VANTRY_UPDATE_REPO
#define VANTRY_UPDATE_REPO ""
#endif

namespace vantry {

namespace {

constexpr const char* kNoDownload =
    "A download for this version could not be found for your platform. Check back soon.";

// True while a check runs. Atomic, because checks can be started from different threads.
std::atomic<bool> g_checking{false};

// The size is tested first, since the subtraction would wrap around for a tail longer than s.
bool ends_with(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// A missing, null or mistyped member reads as an empty string, so odd server data does not throw
// here.
std::string string_member(const nlohmann::json& object, const char* name) {
    if (!object.is_object()) return {};
    auto it = object.find(name);
    return (it != object.end() && it->is_string()) ? it->get<std::string>() : std::string();
}

// Starts with a space so it can follow a version directly: commit 0123456789ab gives " (commit
// 01234567)". A hash shorter than eight characters is shown whole.
std::string commit_note(const std::optional<std::string>& commit) {
    return commit ? " (commit " + commit->substr(0, 8) + ")" : std::string();
}

// Expects a name already in lower case, as choose_asset passes it; the same holds for
// is_portable_archive.
bool is_installer(const std::string& name) {
    return name.find("installer") != std::string::npos && ends_with(name, ".exe");
}
bool is_portable_archive(const std::string& name) {
    return name.find("portable") != std::string::npos && ends_with(name, ".zip");
}

// Clears the one-check mark however the check ends.
struct CheckMark {
    ~CheckMark() { g_checking = false; }
};

// Needs settings.source to be set, which cfu checks first. `silent` drops the "nothing found"
// messages only; the question about a found update is still asked.
void run_check(const UpdateCheckSettings& settings, bool silent) {
    auto& app = get_app();
    HttpRequest req;
    req.url = releases_url(*settings.source);
    req.headers.set("accept", "application/vnd.github.v3+json");
    req.timeout_ms = settings.timeout_ms;
    // Connecting may not take longer than the time allowed for the whole request.
    req.connect_timeout_ms = std::min<long>(req.connect_timeout_ms, settings.timeout_ms);
    // An error status has to throw, or the body of an error reply would be read as the list.
    req.throw_on_status = true;
    const HttpResponse res = http_request(req);

    nlohmann::json releases;
    try {
        releases = nlohmann::json::parse(res.body);
    } catch (const nlohmann::json::parse_error&) {
        throw Error("The list of releases is not valid JSON");
    }
    if (!releases.is_array()) throw Error("The list of releases is not a list");
    // front() below is undefined on an empty array.
    if (releases.empty()) {
        if (!silent) app.alert_from_thread("No releases found.", "Update Check");
        return;
    }

    const ReleaseInfo release = read_release(releases.front());
    // With no version in the release notes the running one stands in. The two are then equal, so
    // only differing commits can still report an update.
    const std::string release_version = release.version.value_or(settings.running_version);
    if (!is_update_available(release.commit, settings.local_commit, release_version,
                             settings.running_version)) {
        if (!silent)
            app.alert_from_thread(no_update_text(settings.running_version, settings.local_commit),
                                  "No Update Available");
        return;
    }

    const int answer = app.question_from_thread(
        update_question_title(release_version),
        update_question_text(settings.running_version, settings.local_commit, release_version,
                             release.commit));
    if (answer != 1) return;

    // The installer, command-script and disk-image roads belong to Windows and
    // macOS: a copy on this system finds no download of its own.
    if (!choose_asset(UpdateSystem::other, CopyKind::portable, release.assets))
        app.alert_from_thread(kNoDownload, "Error");
}

}  // namespace

std::optional<UpdateSource> build_update_source() {
    UpdateSource s{VANTRY_UPDATE_API_URL, VANTRY_UPDATE_OWNER, VANTRY_UPDATE_REPO};
    if (s.api_url.empty() || s.owner.empty() || s.repo.empty()) return std::nullopt;
    return s;
}

std::string releases_url(const UpdateSource& source) {
    // Trailing slashes go, so "base" and "base/" both lead to "base/repos/...".
    std::string base = source.api_url;
    while (!base.empty() && base.back() == '/') base.pop_back();
    return base + "/repos/" + url_encode(source.owner) + "/" + url_encode(source.repo) +
           "/releases";
}

// Reads commit and version out of the release's notes, so both patterns depend on their wording.
// "**Version:** 1.4.2" gives version 1.4.2; a pattern that does not match leaves its field unset.
ReleaseInfo read_release(const nlohmann::json& release) {
    static const std::regex commit_re(R"(Automated build from commit\s+([0-9a-f]+))");
    static const std::regex version_re(R"(\*\*Version:\*\*\s*(\d+\.\d+\.\d+))");
    ReleaseInfo info;
    const std::string body = string_member(release, "body");
    std::smatch m;
    if (std::regex_search(body, m, commit_re)) info.commit = m[1].str();
    if (std::regex_search(body, m, version_re)) info.version = m[1].str();
    if (release.is_object()) {
        auto assets = release.find("assets");
        if (assets != release.end() && assets->is_array())
            for (const auto& a : *assets)
                if (a.is_object())
                    info.assets.push_back({string_member(a, "name"),
                                           string_member(a, "browser_download_url"),
                                           string_member(a, "digest")});
    }
    return info;
}

// Splits at the dots and takes plain decimal numbers only. "1.10.0" gives 1, 10, 0; "v1.2",
// "1..2", "1.2b" and an empty text give nothing.
std::optional<std::vector<unsigned long long>> parse_version(const std::string& text) {
    std::vector<unsigned long long> parts;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = text.find('.', start);
        const std::string part =
            text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        unsigned long long n = 0;
        const char* first = part.data();
        const char* last = part.data() + part.size();
        auto [end, ec] = std::from_chars(first, last, n);
        // Also refuses a number too large for the type, which from_chars reports through ec.
        if (part.empty() || ec != std::errc() || end != last) return std::nullopt;
        parts.push_back(n);
        if (dot == std::string::npos) return parts;
        start = dot + 1;
    }
}

// Compares number by number, so 1.10.0 is newer than 1.9.3, where a text comparison would say the
// opposite. If one version is the beginning of the other, the longer is newer: 1.2.0 over 1.2. An
// unreadable version is never newer.
bool version_is_newer(const std::string& candidate, const std::string& running) {
    const auto a = parse_version(candidate);
    const auto b = parse_version(running);
    if (!a || !b) return false;
    return std::lexicographical_compare(b->begin(), b->end(), a->begin(), a->end());
}

bool is_update_available(const std::optional<std::string>& release_commit,
                         const std::optional<std::string>& local_commit,
                         const std::string& release_version, const std::string& running_version) {
    // When both commits are known they alone decide, and any difference counts, whichever version
    // number is higher.
    if (release_commit && local_commit) return *release_commit != *local_commit;
    return version_is_newer(release_version, running_version);
}

// The folders are tried in order, and the first one with a commit in its build_info.txt wins.
std::optional<std::string> read_local_commit(const std::vector<std::string>& folders) {
    for (const auto& folder : folders) {
        std::ifstream in(std::filesystem::path(folder) / "build_info.txt", std::ios::binary);
        if (!in) continue;
        std::ostringstream text;
        text << in.rdbuf();
        if (!in.good() && !in.eof()) continue;
        const std::string commit = trim(text.str());
        // An empty file names no commit; it would differ from every release.
        if (!commit.empty()) return commit;
    }
    return std::nullopt;
}

// Takes the first fitting asset in list order. The second field of the result says whether the
// name is an installer's, which may differ from the kind of copy asked for.
std::optional<AssetChoice> choose_asset(UpdateSystem system, CopyKind kind,
                                        const std::vector<ReleaseAsset>& assets) {
    auto first = [&assets](auto&& fits) -> std::optional<AssetChoice> {
        for (const auto& a : assets) {
            const std::string name = ascii_lower(a.name);
            if (fits(name)) return AssetChoice{a, is_installer(name)};
        }
        return std::nullopt;
    };
    switch (system) {
        case UpdateSystem::windows: {
            // The copy's own kind comes first, then either kind. A portable copy offered only
            // "app-installer.exe" gets that, marked as an installer.
            auto found =
                kind == CopyKind::installed ? first(is_installer) : first(is_portable_archive);
            if (!found)
                found = first(
                    [](const std::string& n) { return is_installer(n) || is_portable_archive(n); });
            return found;
        }
        case UpdateSystem::macos:
            return first([](const std::string& n) { return ends_with(n, ".dmg"); });
        case UpdateSystem::other:
            return std::nullopt;
    }
    return std::nullopt;
}

std::string no_update_text(const std::string& running_version,
                           const std::optional<std::string>& local_commit) {
    return "No updates available!\n\nYou are running the latest version: " + running_version +
           commit_note(local_commit);
}

std::string update_question_title(const std::string& release_version) {
    return "Update available: " + release_version;
}

std::string update_question_text(const std::string& running_version,
                                 const std::optional<std::string>& local_commit,
                                 const std::string& release_version,
                                 const std::optional<std::string>& release_commit) {
    return "There is an update available.\n\nYour version: " + running_version +
           commit_note(local_commit) + "\nLatest version: " + release_version +
           commit_note(release_commit) + "\n\nDo you want to download and install the update?";
}

UpdateCheckSettings build_update_settings() {
    UpdateCheckSettings s;
    s.source = build_update_source();
    s.running_version = APP_VERSION;
    // Without a commit file beside the executable, the check falls back to comparing versions.
    s.local_commit = read_local_commit({executable_dir()});
    return s;
}

void cfu(bool silent) { cfu(build_update_settings(), silent); }

void cfu(const UpdateCheckSettings& settings, bool silent) {
    if (!settings.source) return;  // the build names no repository: nothing is asked
    // exchange sets the mark and returns its old value in one step, so two threads cannot both get
    // past.
    if (g_checking.exchange(true)) {
        if (!silent) speak("Already checking for updates.");
        return;
    }
    // Made only after the mark was won; made earlier, a refused call would clear the mark of the
    // check still running.
    CheckMark mark;
    try {
        run_check(settings, silent);
    } catch (const std::exception& e) {
        get_logger().warning(std::string("Update check failed: ") + e.what());
        if (!silent)
            get_app().alert_from_thread(std::string("Error checking for updates: ") + e.what(),
                                        "Update Check Error");
    }
}

void check_for_updates_from_menu() {
    // Tested here as well, because cfu returns without a word and the user would get no answer.
    if (!build_update_source()) {
        speak("This build has no update address.");
        return;
    }
    // The request and the question block, so they run off the calling thread.
    std::thread([] {
        try {
            cfu(false);
        } catch (const std::exception& e) {
            // Failures of the check itself end in cfu. This catches what is thrown outside its try
            // block, such as while gathering the settings; an exception leaving the thread's
            // function would end the program.
            get_app().handle_error(e, "update check");
        } catch (...) {
        }
    }).detach();
}

}  // namespace vantry
