// The update check: the newest release of the program's code repository
// against the running build, by commit when both are known, else by version.
// The repository and the code host's API address are settings of the build.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

// Where the releases are listed: the code host's API address, owner and repository.
struct UpdateSource {
    std::string api_url, owner, repo;
};
// The build's own source; nothing when the build sets none (or only a part of one).
std::optional<UpdateSource> build_update_source();
// GET address of the release list: the API address, "/repos/", owner, "/", repo, "/releases".
std::string releases_url(const UpdateSource& source);

struct ReleaseAsset {
    std::string name, browser_download_url, digest;
};
// What the check reads of the newest release.
struct ReleaseInfo {
    std::optional<std::string> commit;   // after "Automated build from commit"
    std::optional<std::string> version;  // after "**Version:**"
    std::vector<ReleaseAsset> assets;
};
ReleaseInfo read_release(const nlohmann::json& release);

// "1.2.3" as its numbers; nothing when a part is not a whole number.
std::optional<std::vector<unsigned long long>> parse_version(const std::string& text);
// Whether `candidate` is newer than `running`, number by number from the left (a
// longer sequence that starts with the shorter is newer); false when either does not parse.
bool version_is_newer(const std::string& candidate, const std::string& running);
// Both commits known: they differ. Otherwise the versions decide.
bool is_update_available(const std::optional<std::string>& release_commit,
                         const std::optional<std::string>& local_commit,
                         const std::string& release_version, const std::string& running_version);

// The build's commit: the trimmed content of the first readable, non-empty
// build_info.txt in `folders`.
std::optional<std::string> read_local_commit(const std::vector<std::string>& folders);

// Which download suits this copy of the program.
enum class UpdateSystem { windows, macos, other };
enum class CopyKind { installed, portable };
struct AssetChoice {
    ReleaseAsset asset;
    bool use_installer = false;
};
std::optional<AssetChoice> choose_asset(UpdateSystem system, CopyKind kind,
                                        const std::vector<ReleaseAsset>& assets);

// The texts of the check.
std::string no_update_text(const std::string& running_version,
                           const std::optional<std::string>& local_commit);
std::string update_question_title(const std::string& release_version);
std::string update_question_text(const std::string& running_version,
                                 const std::optional<std::string>& local_commit,
                                 const std::string& release_version,
                                 const std::optional<std::string>& release_commit);

struct UpdateCheckSettings {
    std::optional<UpdateSource> source;  // nothing: the check asks nobody
    std::string running_version;
    std::optional<std::string> local_commit;
    long timeout_ms = 30'000;
};
// The build's source, the program's version and the commit of build_info.txt.
UpdateCheckSettings build_update_settings();

// The check (`silent`: only the question about an update and the missing-download
// message are shown). One check runs at a time; a second one, when not silent,
// says "Already checking for updates." Runs on a worker thread.
void cfu(bool silent = true);
void cfu(const UpdateCheckSettings& settings, bool silent);

// The Help menu's command: the check on a worker thread, reporting every outcome.
void check_for_updates_from_menu();

}  // namespace vantry
