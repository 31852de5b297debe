#include "core/DateSerial.h"

#include <gtest/gtest.h>

namespace corvane::jet {
namespace {

TEST(DateSerial, CountsDaysFromTheLastDaysOf1899) {
    struct Case {
        std::int64_t year;
        int month, day;
        std::int64_t number;
    };
    const Case cases[] = {
        {1899, 12, 30, 0},    {1899, 12, 29, -1},      {1900, 1, 1, 2},      {1900, 3, 1, 61},
        {1970, 1, 1, 25569},  {1998, 3, 14, 35868},    {2000, 2, 29, 36585}, {2024, 12, 31, 45657},
        {100, 1, 1, -657434}, {9999, 12, 31, 2958465}, {0, 3, 1, -693899},   {-1, 12, 31, -693960},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.year) + "-" + std::to_string(c.month) + "-" +
                     std::to_string(c.day));
        EXPECT_EQ(DateSerial::dayNumber(c.year, c.month, c.day), c.number);
        DateSerial::Civil back = DateSerial::civil(c.number);
        EXPECT_EQ(back.year, c.year);
        EXPECT_EQ(back.month, c.month);
        EXPECT_EQ(back.day, c.day);
    }
    // Every day of four centuries around day 0 goes there and back.
    for (std::int64_t n = -80000; n <= 80000; ++n) {
        DateSerial::Civil c = DateSerial::civil(n);
        ASSERT_TRUE(DateSerial::isDate(c.year, c.month, c.day)) << n;
        ASSERT_EQ(DateSerial::dayNumber(c.year, c.month, c.day), n);
    }
    // A day past the month's end runs on into the next month.
    EXPECT_EQ(DateSerial::dayNumber(2023, 2, 29), DateSerial::dayNumber(2023, 3, 1));
}

TEST(DateSerial, KnowsTheDaysOfEachMonth) {
    EXPECT_TRUE(DateSerial::isDate(2000, 2, 29));
    EXPECT_TRUE(DateSerial::isDate(2024, 2, 29));
    EXPECT_FALSE(DateSerial::isDate(1900, 2, 29));
    EXPECT_FALSE(DateSerial::isDate(2023, 2, 29));
    EXPECT_FALSE(DateSerial::isDate(2023, 4, 31));
    EXPECT_TRUE(DateSerial::isDate(2023, 12, 31));
    EXPECT_FALSE(DateSerial::isDate(2023, 13, 1));
    EXPECT_FALSE(DateSerial::isDate(2023, 0, 1));
    EXPECT_FALSE(DateSerial::isDate(2023, 1, 0));
    double today = DateSerial::today();
    double now = DateSerial::now();
    EXPECT_GE(now, today);
    EXPECT_LT(now, today + 2.0); // the day may turn between the two calls
}

} // namespace
} // namespace corvane::jet
