// Whether anything changed in a few folders since the last look, told by the
// kernel's change notices (inotify): a look costs one read that returns at once,
// against a file system lookup per path. Not thread-safe: one owner, one lock;
// only `wait` may run beside the others.
#pragma once

#include <map>
#include <set>
#include <string>

namespace vantry {

class FolderWatch {
  public:
    FolderWatch();
    ~FolderWatch();
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // False when the system gives no change notices: every look then says "changed".
    bool usable() const { return fd_ >= 0; }

    enum class Added { watched, missing, failed };
    // Watches `path` (a folder, or a file) from now on: entries made, removed,
    // renamed or given other attributes in it, and the path itself removed,
    // renamed or given other attributes. With `only_entry`, changes of the other
    // entries of the folder do not count (several calls for one folder add up).
    // `missing` when nothing is at `path` (or a part of it is no folder).
    Added add(const std::string& path, const std::string& only_entry = {});

    // True when a watched change happened since the last call, or the system
    // lost notices (too many came between two looks).
    bool changed();

    // Blocks until a notice is waiting or `timeout_ms` has passed (-1: no limit);
    // true when one is waiting. The one call that may run beside the others.
    bool wait(int timeout_ms) const;

    // Stops every watch; the notices still waiting are dropped.
    void clear();

  private:
    struct Filter {
        bool every_entry = false;
        std::set<std::string> entries;  // the entries that count, unless every_entry
    };
    int fd_ = -1;
    std::map<int, Filter> filters_;  // by watch descriptor
};

}  // namespace vantry
