// The schedule box under a fixed time zone (Central Europe, with its daylight-
// saving rule): the preset one hour ahead, the five-minute rule and the UTC form.
#include "composer/schedule.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "support/test_env.h"

namespace vantry {
namespace {

class ScheduleTest : public ::testing::Test {
  protected:
    // A local wall-clock time as the epoch seconds the zone gives it.
    static std::time_t local(int y, int mo, int d, int h, int mi, int s = 0) {
        std::tm t{};
        t.tm_year = y - 1900;
        t.tm_mon = mo - 1;
        t.tm_mday = d;
        t.tm_hour = h;
        t.tm_min = mi;
        t.tm_sec = s;
        t.tm_isdst = -1;
        return std::mktime(&t);
    }
    test::ScopedTimeZone zone{"CET-1CEST,M3.5.0,M10.5.0/3"};
};

TEST_F(ScheduleTest, PresetIsOneHourAheadAndCrossesMidnight) {
    EXPECT_EQ(schedule_preset(local(2026, 12, 31, 23, 30)), (LocalDateTime{2027, 1, 1, 0, 30}));
    EXPECT_EQ(schedule_preset(local(2026, 2, 10, 9, 5, 59)), (LocalDateTime{2026, 2, 10, 10, 5}));
}

TEST_F(ScheduleTest, FiveMinuteRule) {
    const std::time_t now = local(2026, 1, 15, 10, 0);
    EXPECT_TRUE(check_schedule({2026, 1, 15, 10, 5}, now).refused);  // exactly five minutes
    EXPECT_TRUE(check_schedule({2026, 1, 15, 9, 0}, now).refused);   // the past
    const ScheduleCheck six = check_schedule({2026, 1, 15, 10, 6}, now);
    EXPECT_FALSE(six.refused);
    EXPECT_EQ(six.utc, "2026-01-15T09:06:00Z");
    // Seconds of the present count: at 10:00:30 the same 10:05 is still too soon.
    EXPECT_TRUE(check_schedule({2026, 1, 15, 10, 5}, now + 30).refused);
}

TEST_F(ScheduleTest, OffsetOfTheChosenDateNotOfToday) {
    // Chosen in winter for a summer day: summer time (UTC+2) applies on that day.
    const std::time_t january = local(2026, 1, 15, 10, 0);
    EXPECT_EQ(check_schedule({2026, 7, 1, 12, 30}, january).utc, "2026-07-01T10:30:00Z");
    // And the other way round.
    const std::time_t july = local(2026, 7, 1, 10, 0);
    EXPECT_EQ(check_schedule({2026, 12, 24, 18, 0}, july).utc, "2026-12-24T17:00:00Z");
    // The night the clocks go forward: 01:30 is still winter time, 03:30 summer time.
    const std::time_t march = local(2026, 3, 28, 12, 0);
    EXPECT_EQ(check_schedule({2026, 3, 29, 1, 30}, march).utc, "2026-03-29T00:30:00Z");
    EXPECT_EQ(check_schedule({2026, 3, 29, 3, 30}, march).utc, "2026-03-29T01:30:00Z");
}

}  // namespace
}  // namespace vantry
