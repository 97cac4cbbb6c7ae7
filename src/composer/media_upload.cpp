/*
 * Uploads attachments one after another and waits for each to be processed before starting the
 * next, and supplies the texts and types the media list and file dialog need. upload_media drives
 * the work: it posts a file, takes its id, then reads the record again until it has an address.
 * Any failure gives up the whole batch, so a caller gets all the ids or none. The pause between
 * reads goes through a replaceable sleeper shared under a lock.
 */
#include "composer/media_upload.h"

#include <filesystem>
#include <mutex>
#include <thread>

#include "composer/composer_rules.h"
#include "models/user.h"
#include "platforms/mastodon/client.h"
#include "speak.h"

namespace vantry {

namespace {

std::mutex g_sleeper_lock;
UploadSleeper g_sleeper;

// The sleeper is copied under the lock and called outside it, so set_upload_sleeper need not wait
// for a pause to end.
void pause(std::chrono::seconds s) {
    UploadSleeper sleeper;
    {
        std::lock_guard g(g_sleeper_lock);
        sleeper = g_sleeper;
    }
    if (sleeper)
        sleeper(s);
    else
        std::this_thread::sleep_for(s);
}

// The sign that a file is ready: Mastodon leaves the address null while it is still processing the
// file.
bool has_url(const nlohmann::json& media) {
    if (!media.is_object()) return false;
    auto it = media.find("url");
    return it != media.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

// Accepts the id as a string or as an integer; any other shape gives "", which upload_media treats
// as a failure.
std::string id_of(const nlohmann::json& media) {
    if (!media.is_object()) return {};
    auto it = media.find("id");
    if (it == media.end()) return {};
    if (it->is_string()) return it->get<std::string>();
    if (it->is_number_integer()) return std::to_string(it->get<long long>());
    return {};
}

}  // namespace

std::string media_file_name(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

std::string media_row_text(const MediaAttachment& attachment) {
    const std::string name = media_file_name(attachment.path);
    if (attachment.description.empty()) return name;
    // The dots follow any description, even a short one: "cat" on a.png gives "a.png - cat...".
    // Cutting by code points keeps a multi-byte character whole.
    return name + " - " + first_code_points(attachment.description, 30) + "...";
}

std::string media_content_type(const std::string& path) {
    // Lower-cased so that ".JPG" finds the ".jpg" row.
    const std::string ext = ascii_lower(std::filesystem::path(path).extension().string());
    static const std::pair<const char*, const char*> types[] = {
        {".jpg", "image/jpeg"},  {".jpeg", "image/jpeg"},     {".png", "image/png"},
        {".gif", "image/gif"},   {".webp", "image/webp"},     {".mp4", "video/mp4"},
        {".webm", "video/webm"}, {".mov", "video/quicktime"}, {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},   {".wav", "audio/wav"},       {".flac", "audio/flac"}};
    for (const auto& [e, type] : types)
        if (ext == e) return type;
    return {};
}

std::string media_file_filters() {
    return "Image files (*.jpg;*.jpeg;*.png;*.gif;*.webp)|*.jpg;*.jpeg;*.png;*.gif;*.webp|"
           "Video files (*.mp4;*.webm;*.mov)|*.mp4;*.webm;*.mov|"
           "Audio files (*.mp3;*.ogg;*.wav;*.flac)|*.mp3;*.ogg;*.wav;*.flac|"
           "All files (*.*)|*.*";
}

void set_upload_sleeper(UploadSleeper sleeper) {
    std::lock_guard g(g_sleeper_lock);
    g_sleeper = std::move(sleeper);
}

std::optional<std::vector<std::string>> upload_media(
    MastodonClient& api, const std::vector<MediaAttachment>& attachments,
    const std::function<bool()>& cancelled) {
    auto stop = [&] { return cancelled && cancelled(); };
    std::vector<std::string> ids;
    for (const auto& a : attachments) {
        if (stop()) return std::nullopt;
        const std::string name = media_file_name(a.path);
        speak("Uploading " + name + "...");
        nlohmann::json media;
        try {
            // Tested inside the try, so a missing file and an error from the file system are both
            // spoken like a refused upload.
            if (!std::filesystem::is_regular_file(a.path))
                throw std::runtime_error("The file could not be read");
            media = api.media_post(a.path, media_content_type(a.path), a.description);
        } catch (const std::exception& e) {
            speak("Failed to upload " + name + ": " + e.what());
            return std::nullopt;
        }
        const std::string id = id_of(media);
        // Without an id the file can be neither asked about nor attached to a post.
        if (id.empty()) {
            speak("Failed to upload " + name + ": The server gave no media id");
            return std::nullopt;
        }
        // Counts reads, not elapsed time, so slow answers make the wait longer than 60 seconds. A
        // file whose first answer has an address skips the loop.
        for (int waited = 0; !has_url(media) && waited < 60;) {
            pause(std::chrono::seconds(1));
            // Asked straight after the pause, so a closed composer causes no further read.
            if (stop()) return std::nullopt;
            ++waited;
            try {
                nlohmann::json again = api.media(id);
                if (again.is_object()) media = std::move(again);
            } catch (const std::exception&) {
                // A failed read keeps the record read before; the bound still ends the wait.
            }
            // Speaks at every fifth read only, to keep a long wait audible without talking each
            // second.
            if (waited % 5 == 0 && !has_url(media)) speak("Processing " + name + "...");
        }
        if (!has_url(media)) {
            speak("Timed out waiting for " + name + " to process");
            return std::nullopt;
        }
        // Added only once the file is ready, in the order of the attachments.
        ids.push_back(id);
    }
    return ids;
}

}  // namespace vantry
