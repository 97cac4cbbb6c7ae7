// The refresh thread of an account session.
#include <algorithm>
#include <chrono>
#include <iostream>

#include "application.h"
#include "config.h"
#include "core/errors.h"
#include "logging_config.h"
#include "mastodon_api.h"
#include "platforms/bluesky/client.h"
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
    const std::string text =
        "The background refresh of " + account.me_acct() + " stopped: " + error.what();
    get_logger().error(text, error_trace(error));
    speak(text);
}

// The 429 answers the account's client has met (none before sign-in).
RateLimitRecord::Notice rate_limits_of(const mastodon& account) {
    if (account.api) return account.api->rate_limits().last();
    if (account.bluesky_api) return account.bluesky_api->rate_limits().last();
    return {};
}

// How long the refresh waits after a 429: until the time the server gave, measured
// from the answer, and never less than the refresh interval. A day at most, so a
// wrong clock on either side cannot stop the refresh for good.
double minutes_after_rate_limit(const RateLimitRecord::Notice& notice, double interval) {
    if (!notice.resume) return interval;
    const double asked =
        std::chrono::duration<double, std::ratio<60>>(*notice.resume - notice.at).count();
    return std::clamp(asked, interval, std::max(interval, 24.0 * 60.0));
}

// A list's members, asked again; on a refusal the old members stay.
void refresh_members(MastodonClient& api, timeline& tl) {
    try {
        const std::string list_id =
            tl.data.is_string() ? tl.data.get<std::string>() : tl.data.dump();
        std::vector<std::string> ids;
        for (const auto& u : mastodon_users_to_universal(api.list_accounts(list_id).data))
            if (u) ids.push_back(u->id);
        tl.set_members(std::move(ids));
    } catch (const MastodonError&) {
        // The old members stay.
    }
}

}  // namespace

bool mastodon::refresh_pass() {
    // After a 429 the rest of the pass waits too: one refused request, not one per timeline.
    const std::uint64_t limited_before = rate_limits_of(*this).count;
    auto rate_limited = [&] { return rate_limits_of(*this).count != limited_before; };
    try {
        for (const auto& tl : timelines_snapshot()) {
            if (rate_limited()) return true;
            try {
                if (tl->kind.has_members && api) refresh_members(*api, *tl);
                if (tl->kind.fetch != KindFetch::thread) tl->load();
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
    if (rate_limited()) return true;

    if (app && app->prefs && app->prefs->get_bool("streaming", false)) start_stream();

    if (app && app->prefs && app->prefs->get_bool("sync_timeline_position", false)) {
        for (const auto& tl : timelines_snapshot()) {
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

void timelineThread(std::shared_ptr<mastodon> account) {
    if (!account) return;
    try {
        std::uint64_t limited_before = rate_limits_of(*account).count;
        for (;;) {
            double minutes = 2;
            if (account->app && account->app->prefs)
                minutes = account->app->prefs->get_double("update_time", 2);
            if (!(minutes > 0)) minutes = 2;
            // A 429 since the last wait began (in the pass, or a command of the user's
            // meanwhile) holds the refresh until the time the server gave.
            const RateLimitRecord::Notice limits = rate_limits_of(*account);
            if (limits.count != limited_before) minutes = minutes_after_rate_limit(limits, minutes);
            limited_before = limits.count;
            if (!account->wait_refresh(minutes)) return;
            if (!account->refresh_pass()) return;
        }
    } catch (const std::exception& e) {
        report_refresh_end(*account, e);
    } catch (...) {
        report_refresh_end(*account, Error("Unknown error"));
    }
}

}  // namespace vantry
