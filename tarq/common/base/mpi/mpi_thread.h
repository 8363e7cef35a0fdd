// Kernel threads, sleeping, processor numbers, random numbers and decimal parsing.
#ifndef MPI_THREAD_H
#define MPI_THREAD_H

#include <cstdint>

#include "mpi_base.h"

namespace kh {
struct KThread;
}

typedef void (*MPI_THREAD_ROUTINE_T)(void *pData);

constexpr uint32_t MPI_THREAD_NAME_MAX = 255;

struct MPI_THREAD_T {
    int32_t iThreadId;
    MPI_THREAD_ROUTINE_T pfnRoutine;
    void *pData;
    int32_t iFlags;  // kept from the creator
    char acName[MPI_THREAD_NAME_MAX + 1];
    MPI_SITE_T stSite;
    kh::KThread *pstThread;
};

// Starts pfnRoutine(pData) on a new kernel thread at nice -20; the record, or none.
MPI_THREAD_T *__MPI_ThreadCreate(const char *pcName, int32_t iFlags, MPI_THREAD_ROUTINE_T pfnRoutine,
                                 void *pData, const char *pcFile, const char *pcFunc,
                                 uint32_t uiLine);
#define MPI_ThreadCreate(name, flags, fn, data) __MPI_ThreadCreate((name), (flags), (fn), (data), MPI_SITE)
// Waits until the thread's routine has returned (unless called from that thread), then frees
// the record.
void MPI_ThreadDestroy(MPI_THREAD_T *pstThread);

int32_t MPI_GetCurrentThreadID();
uint32_t MPI_GetCurrentProcesserNumber();
uint32_t MPI_GetActiveProcessorCount();
constexpr uint32_t MPI_MAX_CPU_NUM = 32768;
uint32_t MPI_GetAllPossibleProcessorCount();

// Sleeps at least one tick; process context only.
void MPI_Sleep(uint64_t ullMilliSec);

int32_t MPI_GenRand(int32_t iLow, int32_t iHigh);

// Leading spaces, one optional sign, digits up to the first non-digit; wraps around in the
// result's width. 0 when no digit follows the sign.
int32_t MPI_atoi(const char *pcText);
int64_t MPI_atol(const char *pcText);

#endif
