#pragma once

#include <cstdint>

namespace corvane {

// Date/Time values count days from 30 December 1899 (day 0), the time of day as the fraction.
// Calendar dates here are in the proleptic Gregorian calendar.
class DateSerial {
public:
    struct Civil {
        std::int64_t year = 0;
        int month = 0; // 1-12
        int day = 0;   // 1-31
    };

    // The day number of a calendar date: month 1-12, day counting on from the month's first
    // (so a day past its end falls into the next month).
    static std::int64_t dayNumber(std::int64_t year, int month, int day);
    // The calendar date of a day number.
    static Civil civil(std::int64_t dayNumber);
    // Whether the month is 1-12 and the day one of that month's.
    static bool isDate(std::int64_t year, int month, int day);

    // The local date and time now, to the second; and the local date alone.
    static double now();
    static double today();
};

} // namespace corvane
