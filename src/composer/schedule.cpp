/*
 * Computes the preset time and checks a chosen one, converting between local calendar fields and
 * seconds since the epoch. Both functions take `now` as an argument; composer_now supplies it from
 * a replaceable clock.
 */
#include "composer/schedule.h"

#include <mutex>

namespace vantry {

namespace {

std::mutex g_clock_lock;
std::function<std::time_t()> g_clock;

}  // namespace

void set_composer_clock(std::function<std::time_t()> now) {
    std::lock_guard g(g_clock_lock);
    g_clock = std::move(now);
}

std::time_t composer_now() {
    std::function<std::time_t()> clock;
    {
        std::lock_guard g(g_clock_lock);
        clock = g_clock;
    }
    // Called on a copy after the lock is released, so the clock function may itself call
    // set_composer_clock without deadlock.
    return clock ? clock() : std::time(nullptr);
}

LocalDateTime schedule_preset(std::time_t now) {
    const std::time_t later = now + 3600;
    std::tm local{};
    localtime_r(&later, &local);
    // std::tm counts years from 1900 and months from 0.
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

ScheduleCheck check_schedule(const LocalDateTime& chosen, std::time_t now) {
    std::tm local{};
    local.tm_year = chosen.year - 1900;
    local.tm_mon = chosen.month - 1;
    local.tm_mday = chosen.day;
    local.tm_hour = chosen.hour;
    local.tm_min = chosen.minute;
    local.tm_sec = 0;
    // Let the system find whether daylight-saving time is in force on that date, so
    // the offset is the chosen day's and not today's.
    local.tm_isdst = -1;
    // mktime also normalises fields out of range: 31 April becomes 1 May.
    const std::time_t at = std::mktime(&local);
    ScheduleCheck out;
    // Exactly five minutes is still refused: with `now` at 1000, 1300 is refused and 1301
    // accepted. A time mktime cannot represent is refused the same way.
    if (at == static_cast<std::time_t>(-1) || at <= now + 5 * 60) {
        out.refused = true;
        return out;
    }
    std::tm utc{};
    gmtime_r(&at, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &utc);
    out.utc = buf;
    return out;
}

}  // namespace vantry
