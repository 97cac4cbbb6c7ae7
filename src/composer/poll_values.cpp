/*
 * Holds the table of poll durations and turns the composer's poll choices into what is sent: a row
 * into seconds, and the option fields into a list without gaps.
 */
#include "composer/poll_values.h"

namespace vantry {

const std::vector<PollDuration>& DURATION_OPTIONS() {
    static const std::vector<PollDuration> rows = {
        {"5 minutes", 300},  {"30 minutes", 1800}, {"1 hour", 3600},   {"6 hours", 21600},
        {"12 hours", 43200}, {"1 day", 86400},     {"3 days", 259200}, {"7 days", 604800}};
    return rows;
}

int poll_expires_in(int row) {
    const auto& rows = DURATION_OPTIONS();
    if (row < 0 || row >= static_cast<int>(rows.size())) return 86400;
    return rows[static_cast<std::size_t>(row)].seconds;
}

// Gaps close up: "Yes", unset, "No" and "" give "Yes", "No".
std::vector<std::string> PollValues::filled_options() const {
    std::vector<std::string> out;
    for (const auto& o : options)
        if (o && !o->empty()) out.push_back(*o);
    return out;
}

}  // namespace vantry
