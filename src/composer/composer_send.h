// Sending one post of the composer: which request the values go out by, and the
// request itself (uploads first). Runs on a worker: it reads only the values it
// is given and touches no window.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "composer/composer_rules.h"
#include "composer/media_upload.h"
#include "composer/poll_values.h"
#include "models/status.h"

namespace vantry {

class mastodon;
class timeline;

// The rows of the send table, in the order they are tried.
enum class SendRow { edit, quote, reply, poll, post, message };
SendRow choose_send_row(ComposerMode mode, bool has_status, const PollValues& poll,
                        bool supports_polls);

// Everything one send needs, copied from the window on the GUI thread.
struct SendJob {
    std::shared_ptr<mastodon> account;
    ComposerMode mode = ComposerMode::post;
    SendRow row = SendRow::post;
    std::string text;         // the whole field, footer included
    std::size_t length = 0;   // its characters
    int visibility_row = -1;  // as the choice showed it
    std::string visibility = "public";
    std::optional<std::string> spoiler_text;
    std::optional<std::string> language;
    std::vector<MediaAttachment> media;
    std::optional<std::string> scheduled_at;
    StatusPtr status;       // answered, quoted or edited; the last post of a thread
    PollValues poll;        // used by the poll row only
    std::string recipient;  // message mode
};

struct SendOutcome {
    StatusPtr result;                   // the sent post; null on failure
    bool upload_failed = false;         // spoken already; nothing was sent
    bool cancelled = false;             // the window closed before the post went out
    std::optional<std::string> error;   // the text of an error raised while sending
    std::optional<std::string> notice;  // a refusal to speak before the failure
};

// The post a reply answers: `_original_status_id` when set, else for a post of
// another instance the id the own server knows (its own id when none), else `id`.
std::string reply_target(mastodon& account, const UniversalStatus& status);

// Uploads and sends. Errors are caught into the outcome; speech about the upload
// happens here. `cancelled` is asked before each request.
SendOutcome perform_send(const SendJob& job, const std::function<bool()>& cancelled = {});

// Where a sent post goes: the first `scheduled` timeline for a scheduled post
// (never in message mode), else the user timeline named "Sent"; null when none.
std::shared_ptr<timeline> timeline_for_sent(mastodon& account, ComposerMode mode, bool scheduled);

// Adds one send to the global statistics (nothing in message mode).
void count_sent(mastodon& account, const SendJob& job);

}  // namespace vantry
