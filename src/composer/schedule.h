// The composer's schedule: the preset one hour ahead, and the check and UTC form
// of a chosen local date and time. Local times use the system's time zone with
// the offset in force on the chosen date.
#pragma once

#include <ctime>
#include <functional>
#include <optional>
#include <string>

namespace vantry {

struct LocalDateTime {
    int year = 1970;
    int month = 1;  // 1..12
    int day = 1;
    int hour = 12;
    int minute = 0;
    bool operator==(const LocalDateTime&) const = default;
};

// The clock the composer reads (the system's by default; tests fix it).
void set_composer_clock(std::function<std::time_t()> now);
std::time_t composer_now();

// Local date, hour and minute one hour after `now` (after 23:00 the date is tomorrow's).
LocalDateTime schedule_preset(std::time_t now);

// A chosen time: refused when it is not later than five minutes after `now`,
// else its UTC form ("2026-07-01T10:30:00Z") as `scheduled_at` takes it.
struct ScheduleCheck {
    bool refused = false;
    std::optional<std::string> utc;
};
inline constexpr const char* kScheduleTooSoon =
    "Scheduled time must be at least 5 minutes in the future";
ScheduleCheck check_schedule(const LocalDateTime& chosen, std::time_t now);

}  // namespace vantry
