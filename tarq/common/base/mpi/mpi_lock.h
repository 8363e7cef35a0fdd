// Counters, locks and wait objects of the kernel modules, each with a magic number and the site
// that created it, and the per-thread table of lock ranks.
#ifndef MPI_LOCK_H
#define MPI_LOCK_H

#include <cstdint>

#include "mpi_base.h"
#include "mpi_kobj.h"

constexpr uint32_t MPI_ATOMIC_MAGIC = 0xBEEF;
constexpr uint32_t MPI_SPINLOCK_MAGIC = 0x9876;
constexpr uint32_t MPI_SPINLOCK_MAGIC_DESTROYED = ~MPI_SPINLOCK_MAGIC;
constexpr uint32_t MPI_SEMAPHORE_MAGIC = 0xAABB;
constexpr uint32_t MPI_RWMUTEX_MAGIC = 4660;
constexpr uint32_t MPI_EVENT_MAGIC = 0x8899;
constexpr uint32_t MPI_EVENT_MAGIC_DESTROYED = ~MPI_EVENT_MAGIC;

struct MPI_ATOMIC_T {
    int32_t iValue;
    uint32_t uiMagic;
    MPI_SITE_T stSite;
};

// Interrupt-saving spin lock; the saved state lives in the lock, so one lock never nests.
struct MPI_SPINLOCK_T {
    MPI_KOBJ_T<kh::SpinLock> stLock;
    uint32_t uiMagic;
    uint64_t ulFlags;
    MPI_SITE_T stSite;
    uint16_t usRank;
};

// Interrupt-saving reader/writer spin lock.
struct MPI_FLAG_RWLOCK_T {
    MPI_KOBJ_T<kh::RwSpinLock> stLock;
    uint32_t uiMagic;
    uint64_t ulFlags;
    MPI_SITE_T stSite;
    uint16_t usRank;
};

// Counting semaphore; with an initial count of 1 it serves as a sleeping mutex.
struct MPI_SEMAPHORE_T {
    MPI_KOBJ_T<kh::Semaphore> stSem;
    uint32_t uiMagic;
    MPI_SITE_T stSite;
};

// Sleeping reader/writer lock.
struct MPI_RWMUTEX_T {
    MPI_KOBJ_T<kh::RwSem> stSem;
    uint32_t uiMagic;
    MPI_SITE_T stSite;
};

struct MPI_EVENT_T {
    MPI_KOBJ_T<kh::WaitQueue> stWaitQueue;
    uint32_t uiMagic;
    MPI_SITE_T stSite;
    uint32_t uiSignalled;
};

// Initialisers: 1024, or 1026 for a missing record.
MPI_RESULT_E __MPI_AtomicInitialize(MPI_ATOMIC_T *pstAtomic, const char *pcFile,
                                    const char *pcFunc, uint32_t uiLine);
MPI_RESULT_E __MPI_SpinLockInitialize(MPI_SPINLOCK_T *pstLock, const char *pcFile,
                                      const char *pcFunc, uint32_t uiLine);
MPI_RESULT_E MPI_FlagRwLockInit(MPI_FLAG_RWLOCK_T *pstLock, const char *pcFile,
                                const char *pcFunc, uint32_t uiLine);
MPI_RESULT_E __MPI_SemaphareInitialize(MPI_SEMAPHORE_T *pstSem, int32_t iCount,
                                       const char *pcFile, const char *pcFunc, uint32_t uiLine);
void __MPI_RwMutexInitialize(MPI_RWMUTEX_T *pstMutex, const char *pcFile, const char *pcFunc,
                             uint32_t uiLine);
MPI_RESULT_E __MPI_EventInitialize(MPI_EVENT_T *pstEvent, const char *pcFile,
                                   const char *pcFunc, uint32_t uiLine);
MPI_RESULT_E MPI_SpinLockRankedInitialize(MPI_SPINLOCK_T *pstLock, uint16_t usRank);
MPI_RESULT_E MPI_RwLockRankedInitialize(MPI_SPINLOCK_T *pstLock, uint16_t usRank);
MPI_RESULT_E MPI_FlagRwLockRankedInitialize(MPI_FLAG_RWLOCK_T *pstLock, uint16_t usRank);

#define MPI_AtomicInitialize(a) __MPI_AtomicInitialize((a), MPI_SITE)
#define MPI_SpinLockInitialize(l) __MPI_SpinLockInitialize((l), MPI_SITE)
#define MPI_SemaphareInitialize(s, n) __MPI_SemaphareInitialize((s), (n), MPI_SITE)
#define MPI_RwMutexInitialize(m) __MPI_RwMutexInitialize((m), MPI_SITE)
#define MPI_EventInitialize(e) __MPI_EventInitialize((e), MPI_SITE)

// Counters. The read-modify-write routines return 0 for a missing counter.
int32_t MPI_AtomicRead(const MPI_ATOMIC_T *pstAtomic);
void MPI_AtomicSet(MPI_ATOMIC_T *pstAtomic, int32_t iValue);
void MPI_AtomicAdd(MPI_ATOMIC_T *pstAtomic, int32_t iValue);
void MPI_AtomicSub(MPI_ATOMIC_T *pstAtomic, int32_t iValue);
void MPI_AtomicInc(MPI_ATOMIC_T *pstAtomic);
void MPI_AtomicDec(MPI_ATOMIC_T *pstAtomic);
int32_t MPI_AtomicReadIncrease(MPI_ATOMIC_T *pstAtomic);
int32_t MPI_AtomicDecreaseRead(MPI_ATOMIC_T *pstAtomic);

// Spin locks (interrupts masked while held).
void MPI_SpinLockEnter(MPI_SPINLOCK_T *pstLock);
void MPI_SpinLockLeave(MPI_SPINLOCK_T *pstLock);
void MPI_SpinLockDestroy(MPI_SPINLOCK_T *pstLock);

// Flag reader/writer locks (interrupts masked while held).
void MPI_FlagReadLock(MPI_FLAG_RWLOCK_T *pstLock);
void MPI_FlagReadUnlock(MPI_FLAG_RWLOCK_T *pstLock);
void MPI_FlagWriteLock(MPI_FLAG_RWLOCK_T *pstLock);
void MPI_FlagWriteUnlock(MPI_FLAG_RWLOCK_T *pstLock);

// Semaphores. The interruptible entry returns 1024, or 1030 when a signal ended the wait.
void MPI_MutexEnter(MPI_SEMAPHORE_T *pstSem);
MPI_RESULT_E MPI_MutexInterruptibleEnter(MPI_SEMAPHORE_T *pstSem);
void MPI_MutexLeave(MPI_SEMAPHORE_T *pstSem);

// Sleeping reader/writer locks.
void MPI_RwMutexReadEnter(MPI_RWMUTEX_T *pstMutex);
void MPI_RwMutexReadLeave(MPI_RWMUTEX_T *pstMutex);
void MPI_RwMutexWriteEnter(MPI_RWMUTEX_T *pstMutex);
void MPI_RwMutexWriteLeave(MPI_RWMUTEX_T *pstMutex);

// Events. Signal, wait and destroy stop the kernel when the event's magic is broken.
void MPI_EventSignal(MPI_EVENT_T *pstEvent);
// The caller holds pstSem; the wait leaves it, sleeps until the event is signalled or the
// timeout passes (none below one tick), clears the event and enters pstSem again. The caller
// then tests its own condition.
void MPI_EventWaitWithMutex(MPI_EVENT_T *pstEvent, MPI_SEMAPHORE_T *pstSem, uint32_t uiTimeoutMs);
void MPI_EventDestroy(MPI_EVENT_T *pstEvent);
void __MPI_EventDestroy(MPI_EVENT_T *pstEvent);

// Lock ranks, per thread and processor.
constexpr uint32_t MPI_RANK_TABLE_ROWS = 100;

struct MPI_RANK_INFO_T {
    int64_t lThreadId;
    int32_t iProcessor;
    uint16_t usRank;
};

extern MPI_RANK_INFO_T g_stRankInfo[MPI_RANK_TABLE_ROWS];
extern MPI_SPINLOCK_T g_stSpinlockForRankInfo;

MPI_RESULT_E INTF_MPI_RankLock_Init();
void INTF_MPI_RankLock_Fini();
void MPI_LockRankCheck(uint16_t usRank);
void MPI_LockRankRemove(uint16_t usRank);

#endif
