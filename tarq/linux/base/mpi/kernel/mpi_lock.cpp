// Counters, spin locks, flag reader/writer locks, semaphores and sleeping reader/writer locks.
#include <atomic>

#include "khost/sync.h"
#include "mpi_lock.h"

namespace {

void MPI_SetSite(MPI_SITE_T *pstSite, const char *pcFile, const char *pcFunc, uint32_t uiLine)
{
    pstSite->pcFile = pcFile;
    pstSite->pcFunc = pcFunc;
    pstSite->uiLine = uiLine;
}

std::atomic_ref<int32_t> MPI_AtomicValue(MPI_ATOMIC_T *pstAtomic)
{
    return std::atomic_ref<int32_t>(pstAtomic->iValue);
}

}  // namespace

MPI_RESULT_E __MPI_AtomicInitialize(MPI_ATOMIC_T *pstAtomic, const char *pcFile,
                                    const char *pcFunc, uint32_t uiLine)
{
    if (pstAtomic == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_AtomicValue(pstAtomic).store(0);
    pstAtomic->uiMagic = MPI_ATOMIC_MAGIC;
    MPI_SetSite(&pstAtomic->stSite, pcFile, pcFunc, uiLine);
    return MPI_RET_OK;
}

// A null counter reads as 0, which the caller cannot tell from a real count of zero. The cast only
// drops const for the atomic view; the load writes nothing.
int32_t MPI_AtomicRead(const MPI_ATOMIC_T *pstAtomic)
{
    if (pstAtomic == nullptr) {
        return 0;
    }
    return MPI_AtomicValue(const_cast<MPI_ATOMIC_T *>(pstAtomic)).load();
}

void MPI_AtomicSet(MPI_ATOMIC_T *pstAtomic, int32_t iValue)
{
    if (pstAtomic != nullptr) {
        MPI_AtomicValue(pstAtomic).store(iValue);
    }
}

// Additions wrap around like the kernel's atomic_t.
void MPI_AtomicAdd(MPI_ATOMIC_T *pstAtomic, int32_t iValue)
{
    if (pstAtomic != nullptr) {
        MPI_AtomicValue(pstAtomic).fetch_add(iValue);
    }
}

void MPI_AtomicSub(MPI_ATOMIC_T *pstAtomic, int32_t iValue)
{
    if (pstAtomic != nullptr) {
        MPI_AtomicValue(pstAtomic).fetch_sub(iValue);
    }
}

void MPI_AtomicInc(MPI_ATOMIC_T *pstAtomic)
{
    MPI_AtomicAdd(pstAtomic, 1);
}

void MPI_AtomicDec(MPI_ATOMIC_T *pstAtomic)
{
    MPI_AtomicSub(pstAtomic, 1);
}

int32_t MPI_AtomicReadIncrease(MPI_ATOMIC_T *pstAtomic)
{
    if (pstAtomic == nullptr) {
        return 0;
    }
    // fetch_add gives the value before the addition, so 1 is added again to return the new one.
    // That sum is unsigned because signed overflow is undefined: 2147483647 becomes -2147483648,
    // as in the stored counter.
    return static_cast<int32_t>(
        static_cast<uint32_t>(MPI_AtomicValue(pstAtomic).fetch_add(1)) + 1u);
}

// Returns the value after the decrement: a counter at 1 gives 0, so of several callers counting
// down, the one that took the last count sees 0. A null counter gives 0 too.
int32_t MPI_AtomicDecreaseRead(MPI_ATOMIC_T *pstAtomic)
{
    if (pstAtomic == nullptr) {
        return 0;
    }
    return static_cast<int32_t>(
        static_cast<uint32_t>(MPI_AtomicValue(pstAtomic).fetch_sub(1)) - 1u);
}

MPI_RESULT_E __MPI_SpinLockInitialize(MPI_SPINLOCK_T *pstLock, const char *pcFile,
                                      const char *pcFunc, uint32_t uiLine)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_KobjConstruct(&pstLock->stLock);
    pstLock->uiMagic = MPI_SPINLOCK_MAGIC;
    pstLock->ulFlags = 0;
    MPI_SetSite(&pstLock->stSite, pcFile, pcFunc, uiLine);
    return MPI_RET_OK;
}

MPI_RESULT_E MPI_SpinLockRankedInitialize(MPI_SPINLOCK_T *pstLock, uint16_t usRank)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The rank is stored ahead of the common initialiser, which leaves usRank as it finds it. A
    // lock initialised without a rank therefore keeps whatever the record held.
    pstLock->usRank = usRank;
    return MPI_SpinLockInitialize(pstLock);
}

// Works on an ordinary spin lock record, so whoever enters it is alone, readers included;
// MPI_FLAG_RWLOCK_T is the type that lets readers share.
MPI_RESULT_E MPI_RwLockRankedInitialize(MPI_SPINLOCK_T *pstLock, uint16_t usRank)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    pstLock->usRank = usRank;
    return MPI_SpinLockInitialize(pstLock);
}

void MPI_SpinLockEnter(MPI_SPINLOCK_T *pstLock)
{
    // Interrupts go off before the lock is taken: a handler on this processor that wanted the same
    // lock would otherwise spin on a holder it had interrupted.
    unsigned long ulFlags = kh::local_irq_save();
    MPI_KobjGet(&pstLock->stLock)->lock();
    // The saved state goes into the shared record only once the lock is held; written earlier, it
    // would overwrite that of the current holder.
    pstLock->ulFlags = ulFlags;
}

void MPI_SpinLockLeave(MPI_SPINLOCK_T *pstLock)
{
    // Read before the unlock, since the next holder may store its own state in the record straight
    // after. Interrupts come back last, so no handler runs here while the lock is still held.
    unsigned long ulFlags = pstLock->ulFlags;
    MPI_KobjGet(&pstLock->stLock)->unlock();
    kh::local_irq_restore(ulFlags);
}

// Only marks the record. Enter and leave do not test the magic, so the caller must see that nobody
// uses the lock any more.
void MPI_SpinLockDestroy(MPI_SPINLOCK_T *pstLock)
{
    if (pstLock != nullptr) {
        pstLock->uiMagic = MPI_SPINLOCK_MAGIC_DESTROYED;
    }
}

MPI_RESULT_E MPI_FlagRwLockInit(MPI_FLAG_RWLOCK_T *pstLock, const char *pcFile,
                                const char *pcFunc, uint32_t uiLine)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_KobjConstruct(&pstLock->stLock);
    pstLock->uiMagic = MPI_SPINLOCK_MAGIC;
    pstLock->ulFlags = 0;
    MPI_SetSite(&pstLock->stSite, pcFile, pcFunc, uiLine);
    return MPI_RET_OK;
}

MPI_RESULT_E MPI_FlagRwLockRankedInitialize(MPI_FLAG_RWLOCK_T *pstLock, uint16_t usRank)
{
    if (pstLock == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    pstLock->usRank = usRank;
    return MPI_FlagRwLockInit(pstLock, MPI_SITE);
}

void MPI_FlagReadLock(MPI_FLAG_RWLOCK_T *pstLock)
{
    unsigned long ulFlags = kh::local_irq_save();
    MPI_KobjGet(&pstLock->stLock)->read_lock();
    pstLock->ulFlags = ulFlags;
}

void MPI_FlagReadUnlock(MPI_FLAG_RWLOCK_T *pstLock)
{
    unsigned long ulFlags = pstLock->ulFlags;
    MPI_KobjGet(&pstLock->stLock)->read_unlock();
    kh::local_irq_restore(ulFlags);
}

// Waits until readers and any other writer have left, with interrupts off on this processor
// throughout, so the holder must not sleep.
void MPI_FlagWriteLock(MPI_FLAG_RWLOCK_T *pstLock)
{
    unsigned long ulFlags = kh::local_irq_save();
    MPI_KobjGet(&pstLock->stLock)->write_lock();
    pstLock->ulFlags = ulFlags;
}

void MPI_FlagWriteUnlock(MPI_FLAG_RWLOCK_T *pstLock)
{
    unsigned long ulFlags = pstLock->ulFlags;
    MPI_KobjGet(&pstLock->stLock)->write_unlock();
    kh::local_irq_restore(ulFlags);
}

// iCount is how many can enter before one has to wait: 1 makes a mutex, 0 makes the first enter
// wait for a leave.
MPI_RESULT_E __MPI_SemaphareInitialize(MPI_SEMAPHORE_T *pstSem, int32_t iCount,
                                       const char *pcFile, const char *pcFunc, uint32_t uiLine)
{
    if (pstSem == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_KobjConstruct(&pstSem->stSem, iCount);
    pstSem->uiMagic = MPI_SEMAPHORE_MAGIC;
    MPI_SetSite(&pstSem->stSite, pcFile, pcFunc, uiLine);
    return MPI_RET_OK;
}

// May sleep, so it must not be called with a spin lock held or interrupts off.
void MPI_MutexEnter(MPI_SEMAPHORE_T *pstSem)
{
    MPI_KobjGet(&pstSem->stSem)->down();
}

// khost delivers no signals to kernel threads, so the interruptible wait always ends by entering.
MPI_RESULT_E MPI_MutexInterruptibleEnter(MPI_SEMAPHORE_T *pstSem)
{
    if (pstSem == nullptr) {
        return MPI_RET_FAIL;
    }
    MPI_KobjGet(&pstSem->stSem)->down();
    return MPI_RET_OK;
}

// Raises the count without asking who entered, so an extra leave would let one more holder in than
// iCount allows.
void MPI_MutexLeave(MPI_SEMAPHORE_T *pstSem)
{
    MPI_KobjGet(&pstSem->stSem)->up();
}

// Has no result to return, so a null mutex is passed over silently and the caller learns nothing
// of it.
void __MPI_RwMutexInitialize(MPI_RWMUTEX_T *pstMutex, const char *pcFile, const char *pcFunc,
                             uint32_t uiLine)
{
    if (pstMutex == nullptr) {
        return;
    }
    MPI_KobjConstruct(&pstMutex->stSem);
    pstMutex->uiMagic = MPI_RWMUTEX_MAGIC;
    MPI_SetSite(&pstMutex->stSite, pcFile, pcFunc, uiLine);
}

// Readers share the mutex and may sleep while holding it; unlike the flag locks, it leaves
// interrupts alone and keeps no state in the record.
void MPI_RwMutexReadEnter(MPI_RWMUTEX_T *pstMutex)
{
    MPI_KobjGet(&pstMutex->stSem)->down_read();
}

void MPI_RwMutexReadLeave(MPI_RWMUTEX_T *pstMutex)
{
    MPI_KobjGet(&pstMutex->stSem)->up_read();
}

// A holder of the read side must leave it first: the writer waits for all readers to go and would
// wait for itself.
void MPI_RwMutexWriteEnter(MPI_RWMUTEX_T *pstMutex)
{
    MPI_KobjGet(&pstMutex->stSem)->down_write();
}

void MPI_RwMutexWriteLeave(MPI_RWMUTEX_T *pstMutex)
{
    MPI_KobjGet(&pstMutex->stSem)->up_write();
}
