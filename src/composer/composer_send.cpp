/*
 * Chooses the request a composed post goes out by and performs it. choose_send_row reduces the
 * mode, the answered post and the poll to one row. perform_send takes a job that already holds the
 * row, uploads the attachments first, as the post names them by id, then makes the single request
 * of that row and turns exceptions into fields of the outcome. timeline_for_sent and count_sent
 * cover what follows a send; perform_send calls neither.
 */
#include "composer/composer_send.h"

#include "application.h"
#include "config.h"
#include "core/application_lookups.h"
#include "core/errors.h"
#include "mastodon_api.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "platforms/mastodon/scheduled_status.h"
#include "timeline.h"

namespace vantry {

namespace {

// Tells the two kinds of answer apart by shape, since a post with a scheduled time comes back as a
// scheduled entity and not as a status. A null conversion becomes an exception, so perform_send
// reports an error instead of an outcome with neither result nor reason.
StatusPtr from_server(const json& answer) {
    StatusPtr s = is_scheduled_status_entity(answer)
                      ? mastodon_scheduled_status_to_universal(answer)
                      : mastodon_status_to_universal(answer);
    if (!s) throw Error("The server's answer could not be read");
    return s;
}

MastodonClient& client_of(mastodon& account) {
    if (!account.api) throw Error("The account has no Mastodon client");
    return *account.api;
}

// An unset value goes out as JSON null, which keeps "not given" apart from an empty string.
json or_null(const std::optional<std::string>& v) { return v ? json(*v) : json(); }

// A counter that is not stored yet starts from 0.
void add_to(Config& prefs, const char* key, long long n) {
    prefs.set(key, prefs.get_int(key, 0) + n);
}

}  // namespace

// The order of the tests is the rule: message mode wins over everything, and a status wins over a
// poll, so a reply with a filled poll still takes the reply row. Quote or edit mode without a
// status falls through to poll or post.
SendRow choose_send_row(ComposerMode mode, bool has_status, const PollValues& poll,
                        bool supports_polls) {
    if (mode == ComposerMode::message) return SendRow::message;
    if (has_status) {
        if (mode == ComposerMode::edit) return SendRow::edit;
        if (mode == ComposerMode::quote) return SendRow::quote;
        // Post mode can arrive here too: when a thread is being written the status is its last
        // post, and the next one is sent as a reply to it.
        return SendRow::reply;
    }
    if (poll.sendable() && supports_polls) return SendRow::poll;
    return SendRow::post;
}

std::string reply_target(mastodon& account, const UniversalStatus& status) {
    if (status._original_status_id) return *status._original_status_id;
    // The id of a post read from another instance means nothing to the account's own server, so it
    // has to be translated. An id resolved earlier saves the lookup; a lookup without an answer
    // falls back to the post's own id.
    if (status._instance_url && account._platform) {
        if (status._resolved_id) return *status._resolved_id;
        // Looked up without writing the record, which the timelines share.
        return account._platform->lookup_home_status_id(status).value_or(status.id);
    }
    return status.id;
}

SendOutcome perform_send(const SendJob& job, const std::function<bool()>& cancelled) {
    // Calling an empty std::function throws, so a missing callback counts as "not cancelled".
    auto stop = [&] { return cancelled && cancelled(); };
    SendOutcome out;
    mastodon& account = *job.account;
    try {
        if (job.row == SendRow::message) {
            UserPtr user = lookup_user_name(account, job.recipient);
            // The account name is needed as well as the user, because the message reaches its
            // recipient only through the mention built from it.
            if (!user || user->acct.empty()) {
                out.notice = "User not found";
                return out;
            }
            if (stop()) {
                out.cancelled = true;
                return out;
            }
            // A direct message is an ordinary status with direct visibility that starts with a
            // mention: acct "ann" and text "hi" give "@ann hi". This branch returns before the
            // upload step, so it handles no attachments.
            out.result = from_server(client_of(account).status_post(
                {{"status", "@" + user->acct + " " + job.text}, {"visibility", "direct"}}));
            return out;
        }

        // Stays unset when there are no attachments; a failed upload leaves the function below and
        // never reaches the requests.
        std::optional<std::vector<std::string>> media_ids;
        if (!job.media.empty()) {
            media_ids = upload_media(client_of(account), job.media, stop);
            if (!media_ids) {
                // upload_media gives nothing both for a failure and for a cancel, so the callback
                // is asked again to tell the two apart.
                out.upload_failed = !stop();
                out.cancelled = stop();
                return out;
            }
        }
        // The last point at which a cancel has effect; after it the request goes out and its
        // result is reported.
        if (stop()) {
            out.cancelled = true;
            return out;
        }
        const json ids = media_ids ? json(*media_ids) : json();
        switch (job.row) {
            case SendRow::edit:
                // The server's id of the post (a mentions entry's own id is a notification's).
                out.result =
                    account.edit(job.status->_original_status_id.value_or(job.status->id), job.text,
                                 job.visibility, job.spoiler_text, media_ids, job.language);
                break;
            case SendRow::quote:
                out.result = account.quote(*job.status, job.text, job.visibility, job.language);
                break;
            case SendRow::reply:
                out.result = account.post(job.text, reply_target(account, *job.status),
                                          job.visibility, job.spoiler_text,
                                          {{"media_ids", ids},
                                           {"scheduled_at", or_null(job.scheduled_at)},
                                           {"language", or_null(job.language)}});
                break;
            // This row talks to the client directly, because the poll has to be part of the
            // request, and so it converts the raw answer itself through from_server.
            case SendRow::poll: {
                json poll = {
                    {"options", job.poll.filled_options()},
                    {"expires_in", job.poll.expires_in ? json(*job.poll.expires_in) : json()},
                    {"multiple", job.poll.multiple},
                    {"hide_totals", job.poll.hide_totals}};
                out.result = from_server(
                    client_of(account).status_post({{"status", job.text},
                                                    {"visibility", job.visibility},
                                                    {"spoiler_text", or_null(job.spoiler_text)},
                                                    {"poll", poll},
                                                    {"media_ids", ids},
                                                    {"scheduled_at", or_null(job.scheduled_at)},
                                                    {"language", or_null(job.language)}}));
                break;
            }
            case SendRow::post:
                out.result = account.post(job.text, std::nullopt, job.visibility, job.spoiler_text,
                                          {{"media_ids", ids},
                                           {"scheduled_at", or_null(job.scheduled_at)},
                                           {"language", or_null(job.language)}});
                break;
            // Handled and returned above; the case only keeps the switch complete.
            case SendRow::message:
                break;
        }
    } catch (const std::exception& e) {
        // Clearing the result keeps the outcome to one meaning: when an error is set, there is no
        // sent post.
        out.result = nullptr;
        out.error = e.what();
    } catch (...) {
        // Catches what does not derive from std::exception; an exception that escaped a worker
        // thread's function would end the program.
        out.result = nullptr;
        out.error = "Unknown error";
    }
    return out;
}

std::shared_ptr<timeline> timeline_for_sent(mastodon& account, ComposerMode mode, bool scheduled) {
    // Message mode skips this test, so even with `scheduled` set it goes on to the search for the
    // sent timeline.
    if (mode != ComposerMode::message && scheduled)
        return account.get_timeline_by_type("scheduled");
    for (const auto& tl : account.timelines_snapshot())
        if (tl->is_sent()) return tl;
    return nullptr;
}

// Every row but message counts as a post, edits included. A reply of 42 characters adds 1 to
// posts_sent, 1 to replies_sent and 42 to chars_sent.
void count_sent(mastodon& account, const SendJob& job) {
    if (job.mode == ComposerMode::message || !account.app || !account.app->prefs) return;
    Config& prefs = *account.app->prefs;
    add_to(prefs, "posts_sent", 1);
    if (job.row == SendRow::reply) add_to(prefs, "replies_sent", 1);
    if (job.row == SendRow::quote) add_to(prefs, "quotes_sent", 1);
    add_to(prefs, "chars_sent", static_cast<long long>(job.length));
}

}  // namespace vantry
