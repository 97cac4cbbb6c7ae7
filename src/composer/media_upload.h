// The composer's attachments: the rows of the media list, and the upload of every
// attachment to the Mastodon server with the wait until the server has processed
// each file. The upload runs on a worker; the pauses go through a sleeper that
// tests replace.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

class MastodonClient;

struct MediaAttachment {
    std::string path;
    std::string description;
};

inline constexpr std::size_t kMaxAttachments = 4;

// The last component of the path.
std::string media_file_name(const std::string& path);
// The list row: the file's name, or the name, " - ", the first 30 characters of
// the description and "...".
std::string media_row_text(const MediaAttachment& attachment);
// The content type sent with a file, from its extension ("" when unknown).
std::string media_content_type(const std::string& path);
// The file dialog's filters as the toolkit takes them ("shown|patterns|...").
std::string media_file_filters();

// The pause between two reads of a file being processed; tests advance a clock.
using UploadSleeper = std::function<void(std::chrono::seconds)>;
void set_upload_sleeper(UploadSleeper sleeper);  // nullptr: the real sleep

// Uploads every attachment in order (POST /api/v2/media), waiting up to 60 reads
// one second apart for each file's address (GET /api/v1/media/<id>). Speaks its
// progress and its failure. The media ids in order, or nothing when any file
// failed or timed out (later files are then not sent). `cancelled` is asked
// between steps: a composer that has closed stops the wait.
std::optional<std::vector<std::string>> upload_media(
    MastodonClient& api, const std::vector<MediaAttachment>& attachments,
    const std::function<bool()>& cancelled = {});

}  // namespace vantry
