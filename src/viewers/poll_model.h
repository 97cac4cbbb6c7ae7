// poll_model: the poll dialog's rules as plain functions of the server's poll
// object (as the post holds it, or as the poll request returns it): title, form,
// the information line, the results text, the time remaining and the vote checks.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "models/common.h"

namespace vantry {

struct PollOption {
    std::string title;
    std::optional<std::int64_t> votes;  // nothing when the server withholds the count
};

struct PollInfo {
    std::string id;
    bool expired = false;
    bool voted = false;
    bool multiple = false;
    json expires_at;  // null when the poll has no end
    std::int64_t votes_count = 0;
    std::optional<std::int64_t> voters_count;
    std::vector<PollOption> options;
    std::vector<int> own_votes;  // 0-based option indexes
};

// Missing members take their defaults; an option without a title shows its text form.
PollInfo read_poll(const json& poll);

// "Poll Results (Expired)", "Poll Results (You voted)" or "Vote in Poll".
std::string poll_title(const PollInfo& poll);
// The voting form is offered while the poll is open and the user has not voted.
bool poll_offers_vote(const PollInfo& poll);
// The question: the post's content as one line of plain text.
std::string poll_question(const std::string& content);

// "2 days, 3 hours", "1 hour, 1 minute", "Less than a minute", "Ending soon" (the
// end has passed) or "Unknown" (no readable time: ISO 8601 text must carry its zone).
std::string format_time_remaining(const json& expires_at, Timestamp now);
// "Multiple choices allowed" and "Time remaining: ..." joined by " | "; may be empty.
std::string poll_info_line(const PollInfo& poll, Timestamp now);
// The results form's text, lines joined by LF.
std::string poll_results_text(const PollInfo& poll, const std::string& question, Timestamp now);

// What is spoken instead of voting ("Please select an option", "Please select only
// one option"), or nothing when the choices can be sent.
std::optional<std::string> vote_refusal(const std::vector<int>& choices, bool multiple);

}  // namespace vantry
