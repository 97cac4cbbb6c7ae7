#include "os/folder_watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

namespace vantry {

namespace {

// A folder's own removal, renaming and attributes, and every change of its
// entries that can make a path appear or go; writes into files do not count.
constexpr std::uint32_t kWatched =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

FolderWatch::FolderWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

FolderWatch::~FolderWatch() {
    if (fd_ >= 0) ::close(fd_);
}

FolderWatch::Added FolderWatch::add(const std::string& path, const std::string& only_entry) {
    if (fd_ < 0) return Added::failed;
    // A link is followed: its target's changes count, and the link's own change
    // is an entry change of the folder that holds it.
    const int wd = ::inotify_add_watch(fd_, path.c_str(), kWatched);
    if (wd < 0) return errno == ENOENT || errno == ENOTDIR ? Added::missing : Added::failed;
    Filter& f = filters_[wd];  // the same folder again gives the same descriptor
    if (only_entry.empty())
        f.every_entry = true;
    else
        f.entries.insert(only_entry);
    return Added::watched;
}

bool FolderWatch::changed() {
    if (fd_ < 0) return true;
    bool any = false;
    alignas(inotify_event) char buf[8192];
    // The kernel hands over as many whole notices as fit: when room for the
    // largest one is left, none was waiting behind them, and the usual case
    // (nothing new) costs this one read.
    constexpr ssize_t kLargest = sizeof(inotify_event) + NAME_MAX + 1;
    for (;;) {
        const ssize_t got = ::read(fd_, buf, sizeof buf);
        if (got < 0) {
            if (errno == EINTR) continue;
            return any || errno != EAGAIN;  // EAGAIN: every notice has been read
        }
        for (ssize_t at = 0; at < got;) {
            const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
            if (e->mask & IN_Q_OVERFLOW) {
                any = true;
                continue;
            }
            auto f = filters_.find(e->wd);
            if (e->mask & IN_IGNORED) {
                // The watched path is gone (its removal is reported before this).
                if (f != filters_.end()) filters_.erase(f);
                any = true;
                continue;
            }
            // A notice without a name is about the watched path itself.
            const bool counts = f == filters_.end() || f->second.every_entry || e->len == 0 ||
                                f->second.entries.count(e->name) > 0;
            any = any || counts;
        }
        if (static_cast<ssize_t>(sizeof buf) - got >= kLargest) return any;
    }
}

bool FolderWatch::wait(int timeout_ms) const {
    if (fd_ < 0) return false;
    pollfd p{fd_, POLLIN, 0};
    for (;;) {
        const int n = ::poll(&p, 1, timeout_ms);
        if (n < 0 && errno == EINTR) continue;
        return n > 0;
    }
}

void FolderWatch::clear() {
    if (fd_ < 0) return;
    for (const auto& [wd, filter] : filters_) ::inotify_rm_watch(fd_, wd);
    filters_.clear();
    changed();  // the notices of the removals themselves
}

}  // namespace vantry
