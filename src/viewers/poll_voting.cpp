/*
 * Fetches a poll again through the account's server and sends votes to it. refresh_poll makes its
 * requests in the calling thread, and its `votable` flag is meant to be passed on to submit_vote,
 * which refuses polls the own server doesn't know. submit_vote checks on the caller's thread,
 * sends on a worker and reports back on the GUI thread.
 */
#include "viewers/poll_voting.h"

#include <iostream>

#include "application.h"
#include "core/errors.h"
#include "main_window/interaction_id.h"
#include "mastodon_api.h"
#include "platforms/mastodon/account.h"
#include "platforms/mastodon/client.h"
#include "sound.h"
#include "speak.h"
#include "viewers/viewer_worker.h"

namespace vantry {

PollRefresh refresh_poll(mastodon& account, const UniversalStatus& post) {
    PollRefresh r;
    r.poll = post.poll;
    if (!account.api) return r;
    if (post._instance_url && !post._instance_url->empty()) {
        // Starts as false and turns true only once the own server has returned the poll, because
        // only that copy has an id a vote can use.
        r.votable = false;
        try {
            std::optional<std::string> home = post._resolved_id;
            if (!home) {
                home = find_on_home_server(account, post);
                // Set only for an id found just now; a post that already had its `_resolved_id`
                // leaves it empty.
                if (home && *home != post.id) r.resolved = home;
            }
            if (home && *home != post.id) {
                json fresh = account.api->status(*home);
                if (fresh.is_object() && fresh.contains("poll") && fresh["poll"].is_object()) {
                    r.poll = fresh["poll"];
                    r.votable = true;
                }
            }
        } catch (const std::exception& e) {
            std::cout << "Could not resolve remote poll: " << e.what() << std::endl;
        }
        // Returns even after a failure: the foreign poll id must not reach the request by id
        // below.
        return r;
    }
    try {
        const std::string id = read_poll(post.poll).id;
        if (id.empty()) return r;
        json fresh = account.api->poll(id);
        if (fresh.is_object()) r.poll = fresh;
    } catch (const std::exception& e) {
        std::cout << "Could not refresh poll: " << e.what() << std::endl;
    }
    return r;
}

bool submit_vote(std::shared_ptr<mastodon> account, const PollInfo& poll, bool votable,
                 const std::vector<int>& choices, std::function<void(bool)> done) {
    if (auto refusal = vote_refusal(choices, poll.multiple)) {
        speak(*refusal);
        return false;
    }
    if (!votable || poll.id.empty()) {
        speak(kUnknownPollText);
        return false;
    }
    // Everything the worker needs is captured by value, since the caller's arguments may be gone
    // when it runs.
    run_viewer_worker([account, id = poll.id, choices, done] {
        Application& app = account->app ? *account->app : get_app();
        bool voted = false;
        try {
            if (!account->api) throw Error("This account's network does not offer polls");
            account->api->poll_vote(id, choices);
            voted = true;
        } catch (const std::exception& e) {
            app.handle_error(e, "Vote");
        }
        // Outside the try block, so `done` also runs after a failure, with false.
        post_to_gui(
            [account, voted, done] {
                if (voted) {
                    play(account.get(), "like");
                    speak("Vote submitted");
                }
                if (done) done(voted);
            },
            &app);
    });
    // True means the vote was handed to a worker, not that the server took it.
    return true;
}

}  // namespace vantry
