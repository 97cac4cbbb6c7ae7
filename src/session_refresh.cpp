// The refresh thread of an account session.
#include <iostream>

#include "application.h"
#include "config.h"
#include "errors.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "platforms/mastodon/client.h"
#include "platforms/mastodon/models.h"
#include "sound.h"
#include "speak.h"
#include "timeline.h"

namespace vantry {

namespace {

// Thrown out of a pass to end the thread without a message.
struct EndRefresh {};

// An error no timeline handled ends the thread: said once, spoken and logged, so
// that the account never stops refreshing in silence.
void report_refresh_end(const mastodon& account, const std::exception& error) {
    // Built once, so the log and the speech carry the same words.
    const std::string text =
        "The background refresh of " + account.me_acct() + " stopped: " + error.what();
    get_logger().error(text, error_trace(error));
    speak(text);
}

}  // namespace

// Returning false ends the refresh thread. A MastodonError from one timeline is spoken and the
// next timeline still loads, while any other exception from the loop is reported and stops the
// pass.
bool mastodon::refresh_pass() {
    try {
        for (const auto& tl : timelines_snapshot()) {
            try {
                if (tl->type == "list" && api) {
                    try {
                        // The ids are collected in a local list first, so members_lock is not held
                        // during the request and a failure halfway leaves tl->members untouched.
                        std::vector<std::string> ids;
                        // A list id may be a JSON string or another type. dump turns 42 into "42"
                        // but would put quotes around a string, so strings are read with get.
                        for (const auto& u : mastodon_users_to_universal(api->list_accounts(tl->data.is_string() ? tl->data.get<std::string>() : tl->data.dump()).data))
                            if (u) ids.push_back(u->id);
                        std::lock_guard g(tl->members_lock);
                        tl->members = std::move(ids);
                    } catch (const MastodonError&) {
                        // The old members stay.
                    }
                }
                if (tl->type != "conversation") tl->load();
            } catch (const MastodonError& e) {
                play(this, "error");
                speak(e.what());
            }
        }
    } catch (const std::exception& e) {
        report_refresh_end(*this, e);
        return false;
    } catch (...) {
        report_refresh_end(*this, Error("Unknown error"));
        return false;
    }

    // Read on every pass, so switching streaming on takes effect without a restart.
    if (app && app->prefs && app->prefs->get_bool("streaming", false)) start_stream();

    if (app && app->prefs && app->prefs->get_bool("sync_timeline_position", false)) {
        for (const auto& tl : timelines_snapshot()) {
            // Each timeline has its own try, so one failed sync neither skips the rest nor ends
            // the thread.
            try {
                tl->sync_position_to_server();
            } catch (...) {
            }
        }
    }

    if (auto cache = user_cache()) {
        const std::vector<std::string> unknown = cache->take_unknown_users();
        if (!unknown.empty() && api && platform_type() == "mastodon") {
            try {
                // All the unknown ids go out in one request instead of one for each user.
                json found = api->accounts(unknown);
                if (found.is_array())
                    for (const auto& raw : found)
                        if (auto u = mastodon_user_to_universal(raw)) cache->add_user(u);
            } catch (const std::exception&) {
                // The ids are asked for again only when a lookup misses them again.
            }
        }
    }
    return true;
}

// Holding the shared_ptr by value keeps the account alive until the loop ends.
void timelineThread(std::shared_ptr<mastodon> account) {
    if (!account) return;
    try {
        for (;;) {
            double minutes = 2;
            // Read before every wait, so a changed interval applies from the next round.
            if (account->app && account->app->prefs) minutes = account->app->prefs->get_double("update_time", 2);
            // Written as a negated comparison so that NaN falls back to 2 minutes, as zero and
            // negative values do.
            if (!(minutes > 0)) minutes = 2;
            // The wait comes first, so the first pass runs only after it.
            if (!account->wait_refresh(minutes)) return;
            if (!account->refresh_pass()) return;
        }
    } catch (const std::exception& e) {
        // Catches what refresh_pass does not handle itself, such as an error while waiting; an
        // exception leaving a thread's function would end the whole program.
        report_refresh_end(*account, e);
    } catch (...) {
        report_refresh_end(*account, Error("Unknown error"));
    }
}

}  // namespace vantry
