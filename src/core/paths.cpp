/*
 * Locates the program's base folders and creates files and folders that only their owner can use.
 * The environment decides the home paths, with the password database and fixed values as
 * fallbacks. The private helpers set the mode explicitly after creating or opening, because the
 * umask and already existing entries can leave other bits. Failures reach the caller as
 * exceptions, except that open_private_file returns -1 and make_private_tree skips what it cannot
 * read.
 */
#include "core/paths.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <vector>

namespace vantry {

namespace fs = std::filesystem;

std::string executable_dir() {
    // The running executable does not move: /proc is read once, not at every
    // sound cue (each read costs more than the rest of a cue's lookup).
    static const std::optional<std::string> found = []() -> std::optional<std::string> {
        std::error_code ec;
        auto p = fs::read_symlink("/proc/self/exe", ec);
        if (ec) return std::nullopt;
        return p.parent_path().string();
    }();
    // A failed read is remembered too; each call then answers with the working folder of that
    // moment.
    if (found) return *found;
    std::error_code ec;
    return fs::current_path(ec).string();
}

std::string user_home() {
    // A variable that is set but empty counts as unset, here and in user_config_home.
    if (const char* h = std::getenv("HOME"); h && *h) return h;
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
    return "/";
}

std::string user_config_home() {
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && *x) return x;
    return user_home() + "/.config";
}

namespace {

// Clears the group and other bits of what `path` names (following a link).
void drop_shared_access(const char* path) {
    // The mask 07700 keeps the owner's and the special bits: 0755 becomes 0700 and 0644 becomes
    // 0600.
    struct stat st {};
    if (::stat(path, &st) == 0 && (st.st_mode & 077) != 0) ::chmod(path, st.st_mode & 07700);
}

}  // namespace

void create_private_folders(const fs::path& folder) {
    fs::path target = folder.lexically_normal();
    // "a/b/" has an empty last part after normalizing, so it is reduced to "a/b"; otherwise the
    // same folder would be listed twice.
    if (!target.has_filename() && target.has_parent_path()) target = target.parent_path();
    std::vector<fs::path> missing;
    std::error_code ec;
    // Collects the missing levels from the deepest up, and the loop below creates them in reverse,
    // since mkdir needs the parent. Parents that already exist keep their mode.
    for (fs::path p = target; !p.empty() && !fs::exists(p, ec); p = p.parent_path()) {
        missing.push_back(p);
        if (p == p.parent_path()) break;
    }
    for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
        if (::mkdir(it->c_str(), PRIVATE_FOLDER_MODE) != 0) {
            // Something else may have created it since the check. Whether the target really is a
            // folder is tested after the loop.
            if (errno == EEXIST) continue;
            throw fs::filesystem_error("cannot create the folder", *it,
                                       std::error_code(errno, std::generic_category()));
        }
        ::chmod(it->c_str(), PRIVATE_FOLDER_MODE);  // the umask may have taken bits away
    }
    if (!fs::is_directory(target, ec))
        throw fs::filesystem_error("not a folder", target,
                                   std::make_error_code(std::errc::not_a_directory));
    drop_shared_access(target.c_str());
}

int open_private_file(const std::string& path, int flags) {
    // The mode given to open applies only to a new file, hence the fchmod below for one that
    // already existed. The caller owns the descriptor; on -1, errno tells why.
    int fd = ::open(path.c_str(), flags | O_CREAT | O_CLOEXEC, PRIVATE_FILE_MODE);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != PRIVATE_FILE_MODE)
        ::fchmod(fd, PRIVATE_FILE_MODE);
    return fd;
}

void write_private_file(const std::string& path, const std::string& text) {
    int fd = open_private_file(path, O_WRONLY | O_TRUNC);
    if (fd < 0)
        throw std::runtime_error("cannot write " + path + " (" + std::strerror(errno) + ")");
    const char* p = text.data();
    std::size_t left = text.size();
    while (left > 0) {
        // write may take only part of the text, so the loop goes on from where it stopped, and a
        // call interrupted by a signal is repeated.
        ssize_t put = ::write(fd, p, left);
        if (put < 0) {
            if (errno == EINTR) continue;
            // Kept before close, which may overwrite errno.
            int err = errno;
            ::close(fd);
            throw std::runtime_error("cannot write " + path + " (" + std::strerror(err) + ")");
        }
        p += put;
        left -= static_cast<std::size_t>(put);
    }
    // close can report a write error that appeared late, so it counts as a failed write.
    if (::close(fd) != 0)
        throw std::runtime_error("cannot write " + path + " (" + std::strerror(errno) + ")");
}

void make_private_tree(const fs::path& folder) {
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return;
    drop_shared_access(folder.c_str());
    fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
    for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        std::error_code entry_ec;
        // symlink_status does not follow links, so links are left out; drop_shared_access would
        // otherwise change a target that may lie outside the tree.
        const fs::file_status st = it->symlink_status(entry_ec);
        if (!entry_ec && (fs::is_directory(st) || fs::is_regular_file(st)))
            drop_shared_access(it->path().c_str());
    }
}

std::string damaged_copy_path(const std::string& file) {
    std::error_code ec;
    for (int n = 0;; ++n) {
        std::string target = file + ".damaged" + (n ? "." + std::to_string(n) : std::string());
        // Tries "x.damaged", then "x.damaged.1", "x.damaged.2" and so on. A dangling link also
        // counts as taken. The name is only chosen here, not reserved.
        if (!fs::exists(fs::symlink_status(target, ec))) return target;
    }
}

}  // namespace vantry
