// A poll for a new post: the durations the Create Poll dialog offers and the
// values the composer keeps and sends.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace vantry {

struct PollDuration {
    const char* shown;
    int seconds;
};
// "5 minutes" ... "7 days"; row kDefaultPollDurationRow ("1 day") is preselected.
const std::vector<PollDuration>& DURATION_OPTIONS();
inline constexpr int kDefaultPollDurationRow = 5;
// The seconds of a row; 86400 for no row or a row outside the table.
int poll_expires_in(int row);

// What OK of the dialog gives the composer.
struct PollValues {
    std::optional<int> expires_in;
    bool multiple = false;
    bool hide_totals = false;
    std::array<std::optional<std::string>, 4> options;

    // The options that go out: those set and not empty, in order.
    std::vector<std::string> filled_options() const;
    // A poll goes out only when option 1 is filled.
    bool sendable() const { return options[0] && !options[0]->empty(); }
};

}  // namespace vantry
