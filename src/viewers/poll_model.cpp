/*
 * Reads a server's poll object into a PollInfo and derives what a poll dialog shows or refuses
 * from it. read_poll comes first and tolerates missing or mistyped members; the title, information
 * line, results and vote check then work on plain values. The current time is passed in, so the
 * same input gives the same text.
 */
#include "viewers/poll_model.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "platforms/mastodon/account.h"
#include "platforms/mastodon/models.h"
#include "render/text_utils.h"
#include "viewers/post_view_model.h"

namespace vantry {

namespace {

// Only a JSON true counts; null, numbers and text read as false.
bool flag(const json& v, const char* name) {
    auto it = v.find(name);
    return it != v.end() && it->is_boolean() && it->get<bool>();
}

// Nothing is kept apart from zero here: a null count means withheld, 0 means no votes. A
// fractional number loses its fraction.
std::optional<std::int64_t> count(const json& v, const char* name) {
    if (!v.is_object()) return std::nullopt;
    auto it = v.find(name);
    if (it == v.end() || !it->is_number()) return std::nullopt;
    return it->is_number_integer() ? it->get<std::int64_t>()
                                   : static_cast<std::int64_t>(it->get<double>());
}

// ISO 8601 text names its zone ("Z" or an offset) after the time of day.
bool names_its_zone(const std::string& text) {
    // The first ten characters are the date, whose hyphens would pass for an offset, and the
    // search starts after the "T" at index 10. "2030-01-02T10:00:00+02:00" passes; the same text
    // without "+02:00" does not.
    if (text.size() <= 10) return false;
    return text.find_first_of("Zz+-", 11) != std::string::npos;
}

std::string counted(std::int64_t n, const char* word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

}  // namespace

PollInfo read_poll(const json& poll) {
    PollInfo p;
    if (!poll.is_object()) return p;
    if (auto it = poll.find("id"); it != poll.end()) p.id = mastodon_id_text(*it);
    p.expired = flag(poll, "expired");
    p.voted = flag(poll, "voted");
    p.multiple = flag(poll, "multiple");
    if (auto it = poll.find("expires_at"); it != poll.end()) p.expires_at = *it;
    p.votes_count = count(poll, "votes_count").value_or(0);
    p.voters_count = count(poll, "voters_count");
    if (auto it = poll.find("options"); it != poll.end() && it->is_array()) {
        for (const auto& o : *it) {
            PollOption option;
            // The title is looked up only in an object. Any other option is shown as its JSON
            // text, so a bare string keeps its quotation marks.
            auto title = o.is_object() ? o.find("title") : o.end();
            if (o.is_object() && title != o.end() && title->is_string())
                option.title = title->get<std::string>();
            else
                option.title = o.dump();
            option.votes = count(o, "votes_count");
            p.options.push_back(std::move(option));
        }
    }
    if (auto it = poll.find("own_votes"); it != poll.end() && it->is_array())
        for (const auto& v : *it)
            if (v.is_number_integer()) p.own_votes.push_back(v.get<int>());
    return p;
}

std::string poll_title(const PollInfo& poll) {
    // Expired is tested first, so a poll that has ended and was voted in reads "Expired".
    if (poll.expired) return "Poll Results (Expired)";
    if (poll.voted) return "Poll Results (You voted)";
    return "Vote in Poll";
}

bool poll_offers_vote(const PollInfo& poll) { return !poll.expired && !poll.voted; }

std::string poll_question(const std::string& content) { return strip_html(content); }

std::string format_time_remaining(const json& expires_at, Timestamp now) {
    if (!expires_at.is_string() || !names_its_zone(expires_at.get<std::string>())) return "Unknown";
    auto then = parse_datetime(expires_at);
    if (!then) return "Unknown";
    using namespace std::chrono;
    // Whole seconds, cut towards zero: with less than one second left s is 0 and the answer is
    // already "Ending soon".
    const std::int64_t s = duration_cast<seconds>(*then - now).count();
    if (s <= 0) return "Ending soon";
    // Each remainder feeds the next unit: 93784 s gives 1 day, 2 hours and 3 minutes.
    const std::int64_t days = s / 86400, hours = s % 86400 / 3600, minutes = s % 3600 / 60;
    std::string out;
    auto part = [&out](const std::string& p) { out += (out.empty() ? "" : ", ") + p; };
    if (days > 0) part(counted(days, "day"));
    if (hours > 0) part(counted(hours, "hour"));
    // Minutes are dropped once there is a full day, so those 93784 s read "1 day, 2 hours", while
    // 3660 s read "1 hour, 1 minute".
    if (minutes > 0 && days == 0) part(counted(minutes, "minute"));
    return out.empty() ? "Less than a minute" : out;
}

std::string poll_info_line(const PollInfo& poll, Timestamp now) {
    std::string out;
    if (poll.multiple) out = "Multiple choices allowed";
    if (!poll.expires_at.is_null())
        out += (out.empty() ? "" : " | ") +
               ("Time remaining: " + format_time_remaining(poll.expires_at, now));
    return out;
}

std::string poll_results_text(const PollInfo& poll, const std::string& question, Timestamp now) {
    std::vector<std::string> lines;
    if (!question.empty()) {
        // The limit of 500 is in characters, not bytes, so a multi-byte character is not split.
        lines.push_back("Question: " + utf8_prefix(question, 500));
        lines.emplace_back();
    }
    std::string total = "Total votes: " + std::to_string(poll.votes_count);
    if (poll.voters_count) total += " from " + std::to_string(*poll.voters_count) + " voters";
    lines.push_back(total);
    if (poll.expired)
        lines.emplace_back("Poll ended");
    else if (!poll.expires_at.is_null())
        lines.push_back("Time remaining: " + format_time_remaining(poll.expires_at, now));
    lines.emplace_back();
    lines.emplace_back("Results:");
    for (std::size_t i = 0; i < poll.options.size(); ++i) {
        const PollOption& o = poll.options[i];
        std::string line = "  " + o.title + ": ";
        // Tested before the hidden case: a poll without votes shows 0% even where an option's
        // count is withheld, and the division below never meets a zero total.
        if (poll.votes_count == 0)
            line += "0% (0 votes)";
        else if (!o.votes)
            line += "votes hidden";  // the server keeps the count back until the poll ends
        else
            line += fmt::format(
                "{:.1f}% ({} votes)",
                static_cast<double>(*o.votes) * 100.0 / static_cast<double>(poll.votes_count),
                *o.votes);
        // Own votes are matched by position, so the options must stay in the server's order.
        if (std::find(poll.own_votes.begin(), poll.own_votes.end(), static_cast<int>(i)) !=
            poll.own_votes.end())
            line += " (Your vote)";
        lines.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
    return out;
}

std::optional<std::string> vote_refusal(const std::vector<int>& choices, bool multiple) {
    if (choices.empty()) return "Please select an option";
    // Several choices pass only in a multiple-choice poll; whether the indexes exist is not
    // checked here.
    if (choices.size() > 1 && !multiple) return "Please select only one option";
    return std::nullopt;
}

}  // namespace vantry
