#include "core/DateSerial.h"

#include <ctime>

namespace corvane {

namespace {

// Day numbers below count from 1 March of year 0, in eras of 400 years (146,097 days);
// day 0 here is 1 March 0000, and 30 December 1899 is day 693,899.
constexpr std::int64_t kEraDays = 146097;
constexpr std::int64_t kDay0 = 693899;

std::int64_t floorDiv(std::int64_t a, std::int64_t b) {
    return (a >= 0 ? a : a - (b - 1)) / b;
}

std::tm localNow() {
    std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    return local;
}

double localDay(const std::tm& local) {
    return static_cast<double>(
        DateSerial::dayNumber(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday));
}

} // namespace

std::int64_t DateSerial::dayNumber(std::int64_t year, int month, int day) {
    // The year starts in March, so that February's length only matters at its end.
    const std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = floorDiv(y, 400);
    const std::int64_t yearOfEra = y - era * 400;
    const std::int64_t monthFromMarch = month > 2 ? month - 3 : month + 9;
    const std::int64_t dayOfYear = (153 * monthFromMarch + 2) / 5 + day - 1;
    const std::int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * kEraDays + dayOfEra - kDay0;
}

DateSerial::Civil DateSerial::civil(std::int64_t dayNumber) {
    const std::int64_t z = dayNumber + kDay0;
    const std::int64_t era = floorDiv(z, kEraDays);
    const std::int64_t dayOfEra = z - era * kEraDays;
    const std::int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const std::int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const std::int64_t monthFromMarch = (5 * dayOfYear + 2) / 153;
    Civil c;
    c.day = static_cast<int>(dayOfYear - (153 * monthFromMarch + 2) / 5 + 1);
    c.month = static_cast<int>(monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9);
    c.year = yearOfEra + era * 400 + (c.month <= 2 ? 1 : 0);
    return c;
}

bool DateSerial::isDate(std::int64_t year, int month, int day) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12 || day < 1) {
        return false;
    }
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= kDays[month - 1] + (month == 2 && leap ? 1 : 0);
}

double DateSerial::now() {
    const std::tm local = localNow();
    return localDay(local) +
           (local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec) / 86400.0;
}

double DateSerial::today() {
    return localDay(localNow());
}

} // namespace corvane
