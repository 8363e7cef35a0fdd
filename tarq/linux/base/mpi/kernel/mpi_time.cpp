// Power-on time and ticks from khost's clock, and local calendar time from its wall clock.
#include <atomic>

#include "khost/clock.h"
#include "mpi_time.h"

// Turns the tick counter into power-on time and the wall clock into local calendar time. The tick
// conversions hold only while khost's rate equals the modules' constant, which is checked here at
// compile time. Time differences work on the power-on seconds and microseconds, while calendar
// time adds the stored time zone offset before it is split into date and time of day.
static_assert(kh::kHz == MPI_TICKS_PER_SECOND, "the modules count 100 ticks per second");

namespace {

constexpr int32_t MPI_TZ_HOURS_LIMIT = 24;
constexpr uint64_t MPI_SECONDS_PER_DAY = 86400;

// Written by the configuration paths, read by every log line.
std::atomic<int32_t> g_iMPITimezoneOffset{0};

}  // namespace

uint64_t MPI_GetPowerOnTicks()
{
    return kh::jiffies();
}

uint64_t MPI_TicksToMilliSec(uint64_t ullTicks)
{
    return ullTicks * MPI_MS_PER_TICK;
}

uint64_t MPI_TicksToSecond(uint64_t ullTicks)
{
    return ullTicks / MPI_TICKS_PER_SECOND;
}

void MPI_GetPowerOnTime(MPI_TIME_T *pstTime)
{
    if (pstTime == nullptr) {
        return;
    }
    uint64_t ullTicks = MPI_GetPowerOnTicks();
    pstTime->ullSeconds = ullTicks / MPI_TICKS_PER_SECOND;
    // The resolution is one tick: 1234 ticks give 12 seconds and 34 * 10000 = 340000 microseconds.
    pstTime->ullMicroSeconds = (ullTicks % MPI_TICKS_PER_SECOND) * (1000000 / MPI_TICKS_PER_SECOND);
}

int64_t MPI_GetTimeDifferenceMs(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB)
{
    if (pstA == nullptr || pstB == nullptr) {
        return 0;
    }
    // Each part is subtracted unsigned and then read as signed, so a borrow works out: 2 s 100000
    // us minus 1 s 900000 us is -800 + 1000 = 200 ms. The result is negative when A is earlier
    // than B.
    int64_t lUs = static_cast<int64_t>(pstA->ullMicroSeconds - pstB->ullMicroSeconds);
    int64_t lSec = static_cast<int64_t>(pstA->ullSeconds - pstB->ullSeconds);
    return lUs / 1000 + lSec * 1000;
}

int64_t MPI_GetTimeDifferenceUs(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB)
{
    if (pstA == nullptr || pstB == nullptr) {
        return 0;
    }
    return static_cast<int64_t>((pstA->ullSeconds - pstB->ullSeconds) * 1000000 +
                                pstA->ullMicroSeconds - pstB->ullMicroSeconds);
}

void INTF_MPI_SetTimeZoneOffset(int32_t iOffset)
{
    // Stored as given; MPI_GetTimeEx decides whether it means hours or minutes. Relaxed order is
    // enough because no other data is published with the value.
    g_iMPITimezoneOffset.store(iOffset, std::memory_order_relaxed);
}

int32_t INTF_MPI_GetTimeZoneOffset()
{
    return g_iMPITimezoneOffset.load(std::memory_order_relaxed);
}

void MPI_GetTimeEx(MPI_DATETIME_T *pstDateTime)
{
    if (pstDateTime == nullptr) {
        return;
    }
    kh::WallTime stWall = kh::wall_clock();
    int64_t lOffset = INTF_MPI_GetTimeZoneOffset();
    // Offsets from -24 to 24 count as hours, others as minutes: 8 shifts by 28800 seconds and 330
    // by 19800. An offset of 24 minutes or less therefore cannot be expressed.
    int64_t lShift = (lOffset >= -MPI_TZ_HOURS_LIMIT && lOffset <= MPI_TZ_HOURS_LIMIT)
                         ? lOffset * 3600
                         : lOffset * 60;
    uint64_t ullSeconds = static_cast<uint64_t>(stWall.sec + lShift);

    uint32_t uiYear = 0;
    uint32_t uiYearDay = 0;
    uint32_t uiWeekDay = 0;
    uint32_t uiMonth = 0;
    uint32_t uiDay = 0;
    uint32_t uiHour = 0;
    uint32_t uiMinute = 0;
    uint32_t uiSecond = 0;
    (void)um_time_get_year_days(ullSeconds / MPI_SECONDS_PER_DAY, &uiYear, &uiYearDay, &uiWeekDay);
    (void)um_time_get_monthday(uiYear, uiYearDay, &uiMonth, &uiDay);
    (void)um_time_get_hour_min_sec(ullSeconds % MPI_SECONDS_PER_DAY, &uiHour, &uiMinute, &uiSecond);

    pstDateTime->usYear = static_cast<uint16_t>(uiYear);
    pstDateTime->usMonth = static_cast<uint16_t>(uiMonth);
    pstDateTime->usDay = static_cast<uint16_t>(uiDay);
    pstDateTime->usHour = static_cast<uint16_t>(uiHour);
    pstDateTime->usMinute = static_cast<uint16_t>(uiMinute);
    pstDateTime->usSecond = static_cast<uint16_t>(uiSecond);
    // Taken unshifted, since the zone shift is a whole number of seconds.
    pstDateTime->uiMicroSecond = static_cast<uint32_t>(stWall.usec);
}
