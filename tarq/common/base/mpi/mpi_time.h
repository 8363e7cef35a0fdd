// Time since power-on in ticks of 100 per second, local calendar time with the time-zone
// offset, and one-shot kernel timers.
#ifndef MPI_TIME_H
#define MPI_TIME_H

#include <cstdint>

#include "mpi_base.h"

constexpr uint32_t MPI_TICKS_PER_SECOND = 100;
constexpr uint32_t MPI_MS_PER_TICK = 1000 / MPI_TICKS_PER_SECOND;

struct MPI_TIME_T {
    uint64_t ullSeconds;
    uint64_t ullMicroSeconds;
};
static_assert(sizeof(MPI_TIME_T) == 16, "power-on time record");

struct MPI_DATETIME_T {
    uint16_t usYear;
    uint16_t usMonth;
    uint16_t usDay;
    uint16_t usHour;
    uint16_t usMinute;
    uint16_t usSecond;
    uint32_t uiMicroSecond;
};
static_assert(sizeof(MPI_DATETIME_T) == 16, "calendar time record");

uint64_t MPI_GetPowerOnTicks();
uint64_t MPI_TicksToMilliSec(uint64_t ullTicks);
uint64_t MPI_TicksToSecond(uint64_t ullTicks);
void MPI_GetPowerOnTime(MPI_TIME_T *pstTime);
int64_t MPI_GetTimeDifferenceMs(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB);
int64_t MPI_GetTimeDifferenceUs(const MPI_TIME_T *pstA, const MPI_TIME_T *pstB);

// Hours when the offset lies from -24 to 24, minutes otherwise.
void INTF_MPI_SetTimeZoneOffset(int32_t iOffset);
int32_t INTF_MPI_GetTimeZoneOffset();
void MPI_GetTimeEx(MPI_DATETIME_T *pstDateTime);

// Calendar steps; each returns 0 and does nothing when an output is missing, else 1.
uint32_t um_time_get_year_days(uint64_t ullDays, uint32_t *puiYear, uint32_t *puiYearDay,
                               uint32_t *puiWeekDay);
uint32_t um_time_get_monthday(uint32_t uiYear, uint32_t uiYearDay, uint32_t *puiMonth,
                              uint32_t *puiDay);
uint32_t um_time_get_hour_min_sec(uint64_t ullDaySeconds, uint32_t *puiHour, uint32_t *puiMinute,
                                  uint32_t *puiSecond);

// Timers: the routine runs in timer context, where it must not sleep.
constexpr uint32_t MPI_TIMER_MAGIC = 4660;

typedef void (*MPI_TIMER_ROUTINE_T)(void *pArg);

namespace kh {
struct Timer;
}

struct MPI_TIMER_T {
    uint32_t uiMagic;
    kh::Timer *pstTimer;
    uint64_t ullExpires;
    MPI_TIMER_ROUTINE_T pfnRoutine;
    void *pArg;
    uint32_t uiIntervalMs;
    MPI_SITE_T stSite;
};

MPI_RESULT_E __MPI_TimerInitialize(MPI_TIMER_T *pstTimer, MPI_TIMER_ROUTINE_T pfnRoutine,
                                   void *pArg, const char *pcFile, const char *pcFunc,
                                   uint32_t uiLine);
void __MPI_TimerStart(MPI_TIMER_T *pstTimer, uint32_t uiMilliSec);
void __MPI_TimerKill(MPI_TIMER_T *pstTimer);
void __MPI_TimerDestroy(MPI_TIMER_T *pstTimer);
void __MPI_CallBackFun(void *pArg);

#define MPI_TimerInitialize(t, fn, arg) __MPI_TimerInitialize((t), (fn), (arg), MPI_SITE)

#endif
