// Config: preferences backed by one JSON file, with child stores for nested
// maps, atomic saves, a save at exit and secrets kept in the credential store.
// Autosaved changes are written by one writer thread for all stores.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

using ojson = nlohmann::ordered_json;

// Portable mode: a `userdata` folder in the working folder at the first call.
bool is_portable_mode();
std::optional<std::string> get_portable_path();
// The configuration home: `userdata` in portable mode, else $XDG_CONFIG_HOME or ~/.config.
std::string get_config_home();
// The program's configuration folder: `userdata`, or the home followed by "/Vantry".
std::string get_config_folder();

// The secret keys: never written to a JSON file.
const std::vector<std::string>& secret_key_names();

class Config : public std::enable_shared_from_this<Config> {
  public:
    // A root store; loads its file at once, after the writes still queued for
    // it by other stores of the same file. Use Config::open so that the store
    // can register itself for the save at exit.
    static std::shared_ptr<Config> open(const std::string& name, bool autosave = false,
                                        bool save_on_exit = true);
    ~Config();

    const std::string& name() const { return name_; }
    bool autosave() const { return autosave_; }
    const std::string& user_config_home() const { return user_config_home_; }
    // The file this store (or, for a child, its root) reads and writes.
    std::string file_path() const;

    ojson get(const std::string& key, const ojson& def = nullptr) const;
    // Reading an absent key throws std::out_of_range.
    ojson at(const std::string& key) const;
    bool contains(const std::string& key) const;
    std::vector<std::string> keys() const;
    std::size_t size() const;
    // The whole map as a value (child stores as their maps).
    ojson snapshot() const;

    // Assigns (a map becomes a child store); saves when autosave is on. An
    // autosave brings the credential store up to date at once and hands the
    // file to the writer thread: the caller never waits for the disk, and a
    // burst of changes is written once, with the latest content.
    void set(const std::string& key, ojson value);
    // Removes (absent key throws std::out_of_range); saves when autosave is on.
    void remove(const std::string& key);
    // The child store over the map at `key`; throws std::out_of_range when the
    // key is absent or not a map. Changes through it change this store. A map
    // assigned in this run autosaves through its root; a map as read from the
    // file is changed in memory only, and reaches the file at the next save.
    std::shared_ptr<Config> child(const std::string& key);

    // A child passes the call to its root; a root writes its file atomically,
    // on the calling thread, before it returns.
    void save();

    // Helpers for the common reads.
    bool get_bool(const std::string& key, bool def) const;
    long long get_int(const std::string& key, long long def) const;
    double get_double(const std::string& key, double def) const;
    std::string get_string(const std::string& key, const std::string& def = {}) const;

    struct Root;  // shared state of a root store and its children

  private:
    Config() = default;
    std::shared_ptr<Config> view(std::vector<std::string> path, bool live) const;
    std::string name_;
    bool autosave_ = false;
    std::string user_config_home_;
    std::shared_ptr<Root> root_;
    std::vector<std::string> path_;  // keys from the root map down to this store
    // False for a map read from the file and not assigned since: changes through
    // it stay in memory until the next save of the root.
    bool live_ = true;
};

// Credential entries of a store folder ("account<N>") under the configuration folder.
void delete_secrets(const std::string& folder);
void move_secrets(const std::string& old_folder, const std::string& new_folder);

// Saves every root store built with save_on_exit, the last constructed first,
// after the autosaved writes still waiting. Registered with atexit; the exit
// sequence calls it before ending the process.
void save_all_configs();

// Waits until every autosaved change made so far is in its file. Called
// before account folders are moved or removed, so that no write lands in a
// folder that is gone (and brings it back), and at exit.
void flush_config_writes();

// The steps by which a save reaches the disk, in this order: the temporary
// file is flushed, renamed over config.json, then its folder is flushed, so
// that a power loss leaves either the old file or the new one whole. Each
// returns 0, or -1 with errno set. Tests replace them to see the order, to
// hold a write in flight or to make a step fail; an empty member is the real call.
struct ConfigDiskSteps {
    std::function<int(int fd)> flush_file;
    std::function<int(const std::string& from, const std::string& to)> replace;
    std::function<int(int fd)> flush_folder;
};
void set_config_disk_steps_for_tests(ConfigDiskSteps steps);

// The text of a value as a JSON file holds it (indent 1, ASCII escapes).
std::string config_dump(const ojson& value);

// For tests: forget the cached portable-mode answer.
void reset_portable_mode_cache();

}  // namespace vantry
