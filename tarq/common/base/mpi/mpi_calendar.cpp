// Calendar steps from days and seconds since 1970-01-01 (Gregorian leap years).
#include "mpi_time.h"

namespace {

constexpr uint32_t MPI_EPOCH_YEAR = 1970;
constexpr uint32_t MPI_LAST_YEAR = 5000;
constexpr uint32_t MPI_EPOCH_WEEKDAY = 4;  // 1970-01-01 was a Thursday

bool MPI_IsLeapYear(uint32_t uiYear)
{
    // Century years need divisibility by 400: 2000 is a leap year, 2100 is not.
    return (uiYear % 4 == 0 && uiYear % 100 != 0) || uiYear % 400 == 0;
}

}  // namespace

// The year day counts from 0 and the weekday from Sunday as 0: ullDays 3 gives (3 + 4) % 7 = 0,
// Sunday 1970-01-04.
uint32_t um_time_get_year_days(uint64_t ullDays, uint32_t *puiYear, uint32_t *puiYearDay,
                               uint32_t *puiWeekDay)
{
    if (puiYear == nullptr || puiYearDay == nullptr || puiWeekDay == nullptr) {
        return 0;
    }
    *puiWeekDay = static_cast<uint32_t>((ullDays + MPI_EPOCH_WEEKDAY) % 7);
    uint64_t ullLeft = ullDays;
    // Whole years are taken off until the rest fits: 365 gives 1971, day 0. Days beyond year 5000
    // end the loop and report 1970, day 0, still returning 1.
    for (uint32_t uiYear = MPI_EPOCH_YEAR; uiYear <= MPI_LAST_YEAR; ++uiYear) {
        uint32_t uiYearLength = MPI_IsLeapYear(uiYear) ? 366 : 365;
        if (ullLeft < uiYearLength) {
            *puiYear = uiYear;
            *puiYearDay = static_cast<uint32_t>(ullLeft);
            return 1;
        }
        ullLeft -= uiYearLength;
    }
    *puiYear = MPI_EPOCH_YEAR;
    *puiYearDay = 0;
    return 1;
}

uint32_t um_time_get_monthday(uint32_t uiYear, uint32_t uiYearDay, uint32_t *puiMonth,
                              uint32_t *puiDay)
{
    if (puiMonth == nullptr || puiDay == nullptr) {
        return 0;
    }
    const uint32_t auiMonthDays[12] = {31, MPI_IsLeapYear(uiYear) ? 29u : 28u, 31, 30, 31, 30,
                                       31, 31, 30, 31, 30, 31};
    uint32_t uiLeft = uiYearDay;
    uint32_t uiMonth = 0;
    // Stopping at index 11 keeps the table access in range; whatever is left counts as December.
    // Year day 59 is March 1 in a common year, but February 29 in a leap year.
    while (uiMonth < 11 && uiLeft >= auiMonthDays[uiMonth]) {
        uiLeft -= auiMonthDays[uiMonth];
        ++uiMonth;
    }
    *puiMonth = uiMonth + 1;
    *puiDay = uiLeft + 1;
    return 1;
}

// Takes seconds since midnight: 3661 gives 1:01:01. The hour is not reduced modulo 24, so the
// caller must remove whole days first.
uint32_t um_time_get_hour_min_sec(uint64_t ullDaySeconds, uint32_t *puiHour, uint32_t *puiMinute,
                                  uint32_t *puiSecond)
{
    if (puiHour == nullptr || puiMinute == nullptr || puiSecond == nullptr) {
        return 0;
    }
    *puiHour = static_cast<uint32_t>(ullDaySeconds / 3600);
    *puiMinute = static_cast<uint32_t>(ullDaySeconds / 60 % 60);
    *puiSecond = static_cast<uint32_t>(ullDaySeconds % 60);
    return 1;
}
