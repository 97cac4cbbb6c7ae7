/*
 * Turns two differently shaped server records into one Relation. The Mastodon path makes a request
 * and reads the first record of the answer; the Bluesky path makes none and reads what came with
 * the user. An empty result means the relation is unknown, which callers must keep apart from a
 * Relation whose flags are all false.
 */
#include "main_window/relation.h"

#include <exception>

#include "mastodon_api.h"
#include "models/user.h"
#include "platforms/mastodon/client.h"

namespace vantry {

namespace {

bool present(const json& object, const char* name) {
    return object.contains(name) && !object[name].is_null();
}

// An empty string, 0, [] and {} are false; the string "false" is true, because it is not empty.
bool truth(const json& v) {
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_null()) return false;
    if (v.is_string()) return !v.get<std::string>().empty();
    if (v.is_number()) return v.get<double>() != 0;
    return !v.empty();
}

// Null counts as missing, so `absent` answers for both.
bool flag(const json& record, const char* name, bool absent) {
    if (!record.contains(name) || record[name].is_null()) return absent;
    return truth(record[name]);
}

}  // namespace

std::optional<Relation> relation_from_relationships_answer(const json& answer) {
    if (!answer.is_array() || answer.empty() || !answer[0].is_object()) return std::nullopt;
    const json& first = answer[0];
    Relation r;
    r.following = flag(first, "following", false);
    r.muting = flag(first, "muting", false);
    r.blocking = flag(first, "blocking", false);
    r.showing_reblogs = flag(first, "showing_reblogs", true);
    return r;
}

std::optional<Relation> relation_from_viewer_state(const json& viewer) {
    if (!viewer.is_object()) return std::nullopt;
    Relation r;
    // Bluesky sends the address of the follow record here, not a boolean, so being there is the
    // answer.
    r.following = present(viewer, "following");
    r.muting = viewer.contains("muted") && truth(viewer["muted"]);
    r.blocking = present(viewer, "blocking");
    return r;
}

std::optional<Relation> learn_relation(const mastodon& session, const UniversalUser& user,
                                       std::string* error) {
    if (session.platform_type() == "bluesky")
        return relation_from_viewer_state(user.platform_attr("viewer"));
    if (user.id.empty() || !session.api) return std::nullopt;
    try {
        return relation_from_relationships_answer(session.api->account_relationships({user.id}));
    } catch (const std::exception& e) {
        // `error` is written only when the request or the reading of its answer throws; the other
        // empty results leave it untouched.
        if (error) *error = e.what();
    } catch (...) {
        if (error) *error = "unknown error";
    }
    return std::nullopt;
}

}  // namespace vantry
