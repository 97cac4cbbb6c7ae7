/*
 * Holds the process-wide state of the program: preferences, account sessions, per-timeline
 * settings and the list of reported errors. load runs once at start and its order matters:
 * preferences and their defaults come first, then timeline settings, then unfinished accounts are
 * finished or removed, and only then are sessions opened. Account data lies in numbered folders,
 * and removing one moves the later ones down. Sessions, timeline settings and errors each have
 * their own lock, and readers are given copies. Worker threads reach the user through calls posted
 * to the GUI port, and failures go through handle_error, which logs, records and may speak them.
 */
#include "application.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <sstream>
#include <thread>

#include "core/errors.h"
#include "core/paths.h"
#include "core/url_text.h"
#include "logging_config.h"
#include "render/application_render.h"
#include "render/text_utils.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"

namespace fs = std::filesystem;

namespace vantry {

namespace {

// Stored as the default of ai_image_prompt. ai_describe.cpp holds the same words in kDefaultPrompt
// for when no preferences are loaded, so change both together.
const char* kAiPrompt =
    "Describe this image in detail for someone who cannot see it. Include information about the "
    "subjects, setting, colors, and any text visible in the image.";

// The global preferences after timelinecache_version, in the order load applies them.
const std::vector<std::pair<std::string, ojson>>& global_defaults() {
    // The type of each value counts as much as the value, because typed_or_default holds stored
    // values to it. Writing 2.0 for 2 would change which stored values are accepted.
    static const std::vector<std::pair<std::string, ojson>> d = {
        {"user_reversed", false},
        {"user_limit", 4},
        {"postTemplate", "$account.display_name$ (@$account.acct$): $text$ $created_at$"},
        {"conversationTemplate", "$account.display_name$: $text$ $created_at$"},
        {"copyTemplate", "$account.display_name$ (@$account.acct$): $text$"},
        {"boostTemplate",
         "$account.display_name$ boosted $reblog.account.display_name$: $text$ $created_at$"},
        {"quoteTemplate", "Quoting $account.display_name$ (@$account.acct$): $text$"},
        {"notificationTemplate",
         "$account.display_name$ (@$account.acct$) $type$: $text$ $created_at$"},
        {"messageTemplate", "$account.display_name$: $text$ $created_at$"},
        {"userTemplate",
         "$display_name$ (@$acct$): $followers_count$ followers, $following_count$ following, "
         "$statuses_count$ posts. Bio: $note$"},
        {"accounts", 1},
        {"errors", true},
        {"streaming", false},
        {"invisible", false},
        {"invisible_sync", true},
        {"update_time", 2},
        {"media_volume", nullptr},  // from the older key `volume`, else 1.0
        {"auto_open_audio_player", false},
        {"stop_audio_on_close", false},
        {"ctrl_enter_to_send", false},
        {"count", 40},
        {"repeat", false},
        {"demojify", false},
        {"demojify_post", false},
        {"include_media_descriptions", true},
        {"include_link_preview", true},
        {"max_usernames_display", 0},
        {"position", true},
        {"chars_sent", 0},
        {"posts_sent", 0},
        {"replies_sent", 0},
        {"quotes_sent", 0},
        {"boosts_sent", 0},
        {"favourites_sent", 0},
        {"statuses_received", 0},
        {"ask_dismiss", true},
        {"reversed", false},
        {"window_shown", true},
        {"autoOpenSingleURL", false},
        {"use24HourTime", false},
        {"fetch_pages", 1},
        {"single_api_on_startup", false},
        {"check_for_updates", true},
        {"load_all_previous", false},
        {"earcon_audio", true},
        {"earcon_top", false},
        {"earcon_mention", true},
        {"wrap", false},
        {"cw_mode", "hide"},
        {"keymap", "default"},
        {"sync_timeline_position", false},
        {"dark_mode", "off"},
        {"debug_logging", false},
        {"confirm_boost", false},
        {"confirm_unboost", false},
        {"confirm_favorite", false},
        {"confirm_unfavorite", false},
        {"confirm_follow", false},
        {"confirm_unfollow", false},
        {"confirm_block", true},
        {"confirm_unblock", true},
        {"confirm_mute", false},
        {"confirm_unmute", false},
        {"confirm_delete", false},
        {"confirm_bookmark", false},
        {"confirm_unbookmark", false},
        {"ai_service", "none"},
        {"openai_api_key", ""},
        {"openai_model", "gpt-4o-mini"},
        {"gemini_api_key", ""},
        {"gemini_model", "gemini-2.0-flash"},
        {"ai_image_prompt", kAiPrompt},
        {"ytdlp_path", ""},
        {"ytdlp_cookies", ""},
        {"deno_path", ""},
        {"win11_keymap_asked", false},
        {"audio_output_device", 1},
        {"timeline_cache_enabled", true},
        {"timeline_cache_limit", 1000},
    };
    return d;
}

// A hand-edited value of the wrong type reads as the default.
ojson typed_or_default(const ojson& value, const ojson& def) {
    // A null default names no type, so there is nothing to hold the value to.
    if (def.is_null()) return value;
    if (def.is_boolean()) return value.is_boolean() ? value : def;
    // Strict for whole numbers: with a default of 40, a stored 40.0 or "40" reads as 40 from the
    // default. A fractional default, tested next, accepts whole numbers too.
    if (def.is_number_integer()) return value.is_number_integer() ? value : def;
    if (def.is_number()) return value.is_number() ? value : def;
    if (def.is_string()) return value.is_string() ? value : def;
    return value.type() == def.type() ? value : def;
}

// Writes the checked value back, so after load the key is present with a usable type and later
// reads need not check again.
void apply_default(Config& prefs, const std::string& key, const ojson& def) {
    prefs.set(key, typed_or_default(prefs.get(key, def), def));
}

// Gives an empty string for an absent key or another type, which the account probes treat as "not
// filled in".
std::string string_of(const Config& c, const std::string& key) {
    ojson v = c.get(key);
    return v.is_string() ? v.get<std::string>() : std::string();
}

}  // namespace

Application& get_app() {
    // Never deleted, so detached threads such as the update check can still reach it while the
    // process is ending.
    static Application* app = new Application();  // lives until the process ends
    return *app;
}

// The stored count limits loops over account folders, so it is forced into 1 to kMaxAccounts: 0
// gives 1, and so does a value that is not a whole number.
int Application::account_count() const {
    if (!prefs) return 1;
    ojson v = prefs->get("accounts", 1);
    long long n = v.is_number_integer() ? v.get<long long>() : 1;
    return static_cast<int>(std::clamp<long long>(n, 1, kMaxAccounts));
}

// Depends on confpath, which load sets; before that the path would point to the root folder.
std::string Application::timelinecache_path() const { return confpath + "/timelinecache"; }

// Brings the program from nothing to open sessions. _initialized is set only near the end, so a
// load that threw can be run again, while a finished one returns at once.
void Application::load() {
    if (_initialized) return;
    // Timelines render their lines through the Application's renderers.
    set_timeline_renderer({
        [](const UniversalStatus& s, const mastodon* a) { return process_status(s, a); },
        [](const UniversalNotification& n, const mastodon* a) {
            return process_notification(n, a);
        },
        [](const json& c, const mastodon* a) { return process_conversation(c, a); },
        [](const std::string& html) { return strip_html(html); },
    });
    // Files from before (or made by hand) may be readable by others: tightened first.
    make_private_tree(get_config_folder());
    prefs = Config::open("Vantry", true);
    // Needed by the timeline cache path just below and by the removal of account folders later.
    confpath = get_config_folder();

    // Preferences without a version start at 1, so the old cache file is removed once and 2 is
    // stored. On later starts the stored 2 passes the type check and the file is kept.
    apply_default(*prefs, "timelinecache_version", 1);
    if (prefs->get_int("timelinecache_version", 1) == 1) {
        std::error_code ec;
        fs::remove(timelinecache_path(), ec);
        prefs->set("timelinecache_version", 2);
    }
    for (const auto& [key, def] : global_defaults()) {
        if (key == "media_volume") {
            // The older key serves as the default: with volume 0.4 and no media_volume, the new
            // key becomes 0.4. A whole number is turned into a double, so 1 becomes 1.0 and a
            // fractional stored volume is still accepted.
            ojson older = prefs->get("volume", 1.0);
            if (!older.is_number()) older = 1.0;
            apply_default(*prefs, key,
                          older.is_number_integer() ? ojson(older.get<double>()) : older);
            if (!prefs->get("media_volume").is_number()) prefs->set("media_volume", 1.0);
            continue;
        }
        apply_default(*prefs, key, def);
    }

    try {
        // Sound is optional: a device that cannot be opened gives a warning and the start goes on.
        init_audio_output(static_cast<int>(prefs->get_int("audio_output_device", 1)));
    } catch (const std::exception& e) {
        std::cerr << "Warning: Audio initialization failed: " << e.what() << std::endl;
    }

    if (prefs->get_bool("invisible", false) && register_invisible_keys) register_invisible_keys();

    clean_users();
    load_timeline_settings();
    // Must run before any session is opened, because it can delete and renumber the account
    // folders that sessions are built on.
    offer_unfinished_accounts();

    // Clamped before it bounds any loop; a stored 0 (or less) becomes 1.
    if (prefs->get_int("accounts", 1) != account_count()) prefs->set("accounts", account_count());

    // The first folder is opened alone and before the others, so that it becomes the current
    // account if it gets a session.
    add_session(0);

    const int count = account_count();
    if (count > 1) {
        // Accounts with complete sign-in data are built in parallel to shorten the start. The rest
        // go one after another through add_session on this thread, which handles a cancelled
        // setup.
        std::vector<int> configured, others;
        for (int i = 1; i < count; ++i)
            (probe_configured_account(i) ? configured : others).push_back(i);

        std::vector<std::future<std::shared_ptr<mastodon>>> workers;
        for (int folder : configured) {
            workers.push_back(
                std::async(std::launch::async, [this, folder]() -> std::shared_ptr<mastodon> {
                    // Caught inside the worker, so one account that fails gives a null session and
                    // a line of output; otherwise get() below would throw and end the whole load.
                    try {
                        return session_factory(*this, folder);
                    } catch (const std::exception& e) {
                        std::cout << "Error loading account " << folder << ": " << e.what()
                                  << std::endl;
                    } catch (...) {
                        std::cout << "Error loading account " << folder << ": unknown error"
                                  << std::endl;
                    }
                    return nullptr;
                }));
        }
        // Results are taken in folder order, whichever worker ends first. If the first folder got
        // no session, the lowest of these that loaded is therefore offered first as the current
        // account.
        for (auto& w : workers)
            if (auto s = w.get()) {
                offer_current_account(s);
                std::lock_guard g(accounts_lock_);
                accounts.push_back(s);
            }
        // add_session takes accounts_lock_ itself, so this loop stays ahead of the lock below.
        for (int folder : others) add_session(folder);

        std::lock_guard g(accounts_lock_);
        // Sessions were added by kind, not by number: with folder 1 unconfigured and folder 2
        // configured the list reads 0, 2, 1 and is put back to 0, 1, 2.
        std::stable_sort(accounts.begin(), accounts.end(),
                         [](const auto& a, const auto& b) { return a->index < b->index; });
    }

    // From here on add_session treats the call as a new account and numbers it past the stored
    // count.
    _initialized = true;

    if (prefs->get_bool("check_for_updates", true) && update_check) {
        // The thread gets its own copy of the callback and nothing else of this object. It is
        // detached, so load does not wait for the two seconds or the check.
        auto check = update_check;
        std::thread([check] {
            std::this_thread::sleep_for(std::chrono::seconds(2));
            try {
                check();
            } catch (const std::exception& e) {
                // An exception that left the thread function would end the process, so both
                // handlers must stay.
                get_app().handle_error(e, "update check");
            } catch (...) {
            }
        }).detach();
    }
}

// Opens the given folder, or a new one when no index is passed. Returns null if the user cancels
// the setup, so callers must test the result; other failures are thrown.
std::shared_ptr<mastodon> Application::add_session(std::optional<int> index) {
    int folder;
    if (index) {
        folder = *index;
    } else {
        // The next folder after every one in use, so that no two sessions share one
        // even when an earlier folder got no session this run.
        folder = static_cast<int>(accounts.size());
        for (const auto& s : accounts) folder = std::max(folder, s->index + 1);
        if (_initialized) folder = std::max(folder, account_count());
    }
    // Two sessions on one folder would share the same stored data, so a folder already in use is
    // refused.
    for (const auto& s : accounts)
        if (s->index == folder)
            throw Error("Account folder " + std::to_string(folder) + " is already open");

    std::shared_ptr<mastodon> session;
    try {
        session = session_factory ? session_factory(*this, folder)
                                  : std::make_shared<mastodon>(*this, folder);
    } catch (const AccountSetupCancelled&) {
        // Without any account there is nothing to show, so cancelling the first setup also ends
        // the main loop.
        if (accounts.empty() && ui) ui->exit_main_loop();
        return nullptr;
    }
    {
        // Held just for the insertion, not while the session is built above, so other threads can
        // take snapshots meanwhile.
        std::lock_guard g(accounts_lock_);
        accounts.push_back(session);
    }
    offer_current_account(session);
    return session;
}

// Copies the shared pointers, so a caller can walk the sessions without the lock and each one
// stays alive while the copy exists.
std::vector<std::shared_ptr<mastodon>> Application::accounts_snapshot() const {
    std::lock_guard g(accounts_lock_);
    return accounts;
}

void Application::offer_current_account(const std::shared_ptr<mastodon>& session) {
    // The first session offered wins; later ones leave the current account as it is.
    currentAccount.set_if_empty(session);
}

// --- timeline settings -----------------------------------------------------

void Application::save_timeline_settings() {
    // Held until the rename is done, since two saves at once would write the same temporary file.
    std::lock_guard g(timeline_settings_lock_);
    nlohmann::json arr = nlohmann::json::array();
    for (const auto& s : timeline_settings)
        arr.push_back({{"account_id", s.account_id},
                       {"tl", s.tl},
                       {"mute", s.mute},
                       {"read", s.read},
                       {"hide", s.hide}});
    const std::string path = timelinecache_path();
    // The new text goes to a side file that then replaces the old one, so a write that breaks off
    // leaves the last good file in place.
    const std::string tmp = path + ".tmp";
    try {
        // The replace handler turns invalid UTF-8 in an id or name into a replacement character;
        // by default dump would throw and nothing would be saved.
        write_private_file(tmp, arr.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
    } catch (const std::runtime_error&) {
        throw Error("Cannot write " + tmp);
    }
    fs::rename(tmp, path);
}

void Application::load_timeline_settings() {
    std::lock_guard g(timeline_settings_lock_);
    const std::string path = timelinecache_path();
    std::ifstream in(path, std::ios::binary);
    // No file is the normal case on a first start; the list stays as it is.
    if (!in) return;
    std::stringstream ss;
    ss << in.rdbuf();
    nlohmann::json arr = nlohmann::json::parse(ss.str(), nullptr, false);
    if (arr.is_discarded() || !arr.is_array()) {
        // A damaged file is kept aside, never overwritten by the next save.
        std::error_code ec;
        const std::string aside = damaged_copy_path(path);
        // With an error code the rename does not throw, so a damaged file cannot stop the start.
        fs::rename(path, aside, ec);
        get_logger().warning("timelinecache is damaged; moved aside as " +
                             fs::path(aside).filename().string());
        return;
    }
    // Filled separately and moved in at the end, so the old list is replaced in one step.
    std::list<TimelineSettings> read;
    for (const auto& e : arr) {
        if (!e.is_object()) continue;
        TimelineSettings s;
        // Absent keys and wrong types fall back to an empty text or, in the next helper, to false:
        // "mute": 1 reads as not muted.
        auto text = [&](const char* k) {
            auto it = e.find(k);
            return (it != e.end() && it->is_string()) ? it->get<std::string>() : std::string();
        };
        auto flag = [&](const char* k) {
            auto it = e.find(k);
            return it != e.end() && it->is_boolean() && it->get<bool>();
        };
        s.account_id = text("account_id");
        s.tl = text("tl");
        s.mute = flag("mute");
        s.read = flag("read");
        s.hide = flag("hide");
        read.push_back(std::move(s));
    }
    timeline_settings = std::move(read);
}

// Finds the record of this account and timeline or appends a new one. The caller must hold
// timeline_settings_lock_. The records are in a std::list, so a later append does not move them.
TimelineSettings& Application::timeline_settings_locked(const std::string& account_id,
                                                        const std::string& name) {
    for (auto& s : timeline_settings)
        if (s.tl == name && s.account_id == account_id) return s;
    timeline_settings.push_back(TimelineSettings{account_id, name});
    return timeline_settings.back();
}

// Copies only: a reference handed out would be read or changed outside the lock.
TimelineSettings Application::get_timeline_settings(const std::string& account_id,
                                                    const std::string& name) {
    std::lock_guard g(timeline_settings_lock_);
    // Even this read can add a record with default flags, which the next save then writes.
    return timeline_settings_locked(account_id, name);
}

TimelineSettings Application::update_timeline_settings(
    const std::string& account_id, const std::string& name,
    const std::function<void(TimelineSettings&)>& change) {
    // The change runs under this lock, so it must not call the other timeline settings methods.
    // Nothing is written to disk here; that takes a call of save_timeline_settings.
    std::lock_guard g(timeline_settings_lock_);
    TimelineSettings& record = timeline_settings_locked(account_id, name);
    if (change) change(record);
    // The record stays the one of this account and timeline.
    record.account_id = account_id;
    record.tl = name;
    return record;
}

// --- unfinished accounts ---------------------------------------------------

UnfinishedProbe probe_unfinished_account(int folder) {
    try {
        auto store = Config::open(account_store_name(folder), false, false);
        std::string platform = string_of(*store, "platform_type");
        // A folder with no platform was never begun, so it is not reported as unfinished.
        if (platform.empty()) return {};
        if (platform == "bluesky") {
            std::string handle = string_of(*store, "bluesky_handle");
            std::string password = string_of(*store, "bluesky_password");
            // Both values mean finished and neither means not started. With only a handle, the
            // handle is shown so the user can recognise the account; with only a password,
            // "incomplete" is.
            if (!handle.empty() && !password.empty()) return {};
            if (handle.empty() && password.empty()) return {true, "bluesky", "setup not started"};
            return {true, "bluesky", handle.empty() ? "incomplete" : handle};
        }
        // Any platform other than bluesky is judged by address and token. A token without an
        // address counts as not started.
        std::string url = string_of(*store, "instance_url");
        std::string token = string_of(*store, "access_token");
        if (!url.empty() && !token.empty()) return {};
        if (!url.empty()) return {true, "mastodon", url};
        return {true, "mastodon", "setup not started"};
    } catch (...) {
        // A store that cannot be read is not called unfinished, so the user is not asked whether
        // to remove it.
        return {};
    }
}

// Decides which accounts load may open in parallel. This is not the opposite of the unfinished
// probe: a folder without a platform is false in both, and here the instance address must also be
// valid.
bool probe_configured_account(int folder) {
    try {
        auto store = Config::open(account_store_name(folder), false, false);
        std::string platform = string_of(*store, "platform_type");
        if (platform.empty()) return false;
        if (platform == "bluesky")
            return !string_of(*store, "bluesky_handle").empty() &&
                   !string_of(*store, "bluesky_password").empty();
        return is_valid_instance_url(string_of(*store, "instance_url")) &&
               !string_of(*store, "access_token").empty();
    } catch (...) {
        return false;
    }
}

void Application::offer_unfinished_accounts() {
    const int count = account_count();
    std::vector<int> marked;
    for (int i = 0; i < count; ++i) {
        UnfinishedProbe p = probe_unfinished_account(i);
        if (!p.unfinished) continue;
        // Folders count from 0 but the user sees numbers from 1, so folder 0 is "Account 1".
        std::string text =
            "Account " + std::to_string(i + 1) + " (" + p.network + ") has incomplete setup";
        if (!p.details.empty() && p.details != "setup not started") text += ": " + p.details;
        text +=
            "\n\nWould you like to continue setup for this account?\n\nYes = Continue setup\nNo = "
            "Remove "
            "this account";
        // Only 1 means Yes. Folders are just marked here, because removing one would renumber
        // those still to be asked about.
        if (question("Incomplete Account Found", text) != 1) marked.push_back(i);
    }
    // Highest first, since a removal moves the later folders down. With 1 and 3 marked of five,
    // removing 1 first would turn old 4 into 3 and the wrong account would be deleted.
    std::sort(marked.rbegin(), marked.rend());
    for (int folder : marked) {
        try {
            // The count is read again each time because every removal lowers it.
            remove_account_folder(folder, account_count());
        } catch (const std::exception& e) {
            std::cout << "Error removing account " << folder << ": " << e.what() << std::endl;
        }
    }
}

// Deletes one account and closes the gap; count is the number before the removal. With folder 1 of
// 4, account2 becomes account1, account3 becomes account2 and the stored count becomes 3.
void Application::remove_account_folder(int folder, int count) {
    // A write still queued for a store of these folders would land after the
    // move, in the wrong folder or in one brought back from removal.
    flush_config_writes();
    const fs::path base(confpath);
    const std::string name = "account" + std::to_string(folder);
    if (fs::exists(base / name)) fs::remove_all(base / name);
    delete_secrets(name);
    // Goes upward, so each target name has just been freed by the deletion or by the step before.
    for (int j = folder + 1; j < count; ++j) {
        const std::string from = "account" + std::to_string(j);
        const std::string to = "account" + std::to_string(j - 1);
        if (fs::exists(base / from)) fs::rename(base / from, base / to);
        // Secrets are stored under the folder name and must move with it, or an account would end
        // up with its neighbour's credentials.
        move_secrets(from, to);
    }
    // Never below 1, so removing the only account leaves an empty first folder to set up.
    prefs->set("accounts", std::max(1, count - 1));
}

// --- message boxes, errors, links ------------------------------------------

namespace {

// The answer of a box posted to the GUI thread; a call that was dropped unrun
// (no event loop any more) is an error, not an answer.
template <typename T>
T wait_for_gui(std::future<T>& result, const std::string& title) {
    try {
        // Also throws again, on the waiting thread, whatever failure the box stored in the
        // promise.
        return result.get();
    } catch (const std::future_error&) {
        throw Error("The message box \"" + title + "\" could not be shown");
    }
}

}  // namespace

int Application::question(const std::string& title, const std::string& text) {
    // Asks the port directly, so threads other than the GUI thread use question_from_thread.
    // Without a port the answer is 2.
    return ui ? ui->question(title, text) : 2;
}

int Application::question_from_thread(const std::string& title, const std::string& text) {
    if (!ui) return 2;
    // On the GUI thread the box must be shown directly: waiting for a posted call would block the
    // very loop that has to run it.
    if (ui->is_gui_thread()) return ui->question(title, text);
    // Shared because std::function needs a copyable callable and a promise can only be moved.
    auto answer = std::make_shared<std::promise<int>>();
    auto result = answer->get_future();
    auto port = ui;
    port->call_after([port, answer, title, text] {
        try {
            answer->set_value(port->question(title, text));
        } catch (...) {
            // The worker gets the failure; the GUI thread's port still logs it.
            answer->set_exception(std::current_exception());
            throw;
        }
    });
    return wait_for_gui(result, title);
}

void Application::alert(const std::string& message, const std::string& caption) {
    if (ui) ui->alert(message, caption);
}

// Blocks the calling worker until the GUI thread has run the alert, in the same way as
// question_from_thread but with no answer to bring back.
void Application::alert_from_thread(const std::string& message, const std::string& caption) {
    if (!ui) return;
    if (ui->is_gui_thread()) return ui->alert(message, caption);
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    auto port = ui;
    port->call_after([port, done, message, caption] {
        try {
            port->alert(message, caption);
            done->set_value();
        } catch (...) {
            done->set_exception(std::current_exception());
            throw;
        }
    });
    wait_for_gui(finished, caption);
}

std::vector<std::string> Application::errors() const {
    std::lock_guard g(errors_lock_);
    return errors_;
}

namespace {
// One counter per thread, so code can compare it before and after a call and see whether that call
// reported an error, undisturbed by other threads.
thread_local unsigned long t_errors_reported = 0;
}  // namespace

unsigned long Application::errors_reported_on_this_thread() { return t_errors_reported; }

// Logs the error, picks a message worth showing, then records it and perhaps speaks it. It counts
// first, so rate limits raise the counter as well.
void Application::handle_error(const std::exception& error, const std::string& name_in) {
    ++t_errors_reported;
    const std::string name = name_in.empty() ? "Unknown" : name_in;
    const std::string type = error_type_name(error);
    std::string message = error.what();
    try {
        // The log gets the message as thrown, before any replacement below. A failure in logging
        // is dropped so that the error itself is still reported.
        get_logger("api").error("API error in " + name + ": " + message, error_trace(error));
    } catch (...) {
    }
    const auto* http = dynamic_cast<const HttpError*>(&error);
    // Texts that tell the user nothing: empty, "None", or just the name of the type.
    auto bare = [&](const std::string& m) {
        return m.empty() || m == "None" || m == type || m == "std::exception";
    };
    // The server's answer is preferred to the type name: an empty message with the body "Not
    // found" is reported as "Not found", and without a body the type is shown.
    if (bare(message) && http && !http->body.empty()) message = http->body;
    if (bare(message)) message = type;

    // Rate limiting: from the status when the error carries one, else from the text.
    const bool rate_limited = (http && http->status != 0)
                                  ? http->status == 429
                                  : message.find("429") != std::string::npos;
    // Recorded but neither spoken nor played. A status of 500 whose text contains 429 does not
    // come here, while an error without a status does.
    if (rate_limited) {
        std::lock_guard g(errors_lock_);
        errors_.push_back("Error in " + name + ": Rate limited");
        return;
    }
    const std::string text = "Error in " + name + ": " + message;
    // The preference silences speech and sound only; the entry in the list is made either way.
    // Before preferences are loaded, errors are spoken.
    if (!prefs || prefs->get_bool("errors", true)) {
        speak(text);
        if (auto current = currentAccount.load()) play(current.get(), "error");
    }
    std::lock_guard g(errors_lock_);
    errors_.push_back(text);
}

void Application::handle_error(std::exception_ptr error, const std::string& name) {
    try {
        // A null pointer does nothing. Exceptions not derived from std::exception are reported as
        // "Unknown error".
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        handle_error(e, name);
    } catch (...) {
        handle_error(Error("Unknown error"), name);
    }
}

bool Application::openURL(const std::string& url) {
    const std::string lower = ascii_lower(url);
    // rfind with position 0 tests only the start of the text, so an allowed scheme further inside
    // the address does not count.
    const bool allowed = lower.rfind("http://", 0) == 0 || lower.rfind("https://", 0) == 0 ||
                         lower.rfind("mailto:", 0) == 0;
    if (!allowed) {
        get_logger().warning("Refused to open a link that is not a web or mail address");
        speak("Cannot open this link: only web and mail addresses are opened.");
        return false;
    }
    if (ui) ui->open_url(url);
    // True means that the kind of address was accepted, not that a browser opened; without a port
    // nothing is opened.
    return true;
}

}  // namespace vantry
