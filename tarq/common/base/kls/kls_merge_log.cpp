// Merged messages: a three-level tree (site, identifiers, detail) of the messages printed in the
// current window, fed from a stack of spare entries, and the thread that empties it each window.
#include <cstring>

#include "kls_merge_log.h"
#include "kls_print.h"
#include "shell_ext_build.h"

// Decides whether a message was already seen in the current window, by looking its key up in a
// tree under stMsgLock and adding the levels that are not there yet. Entries come from a
// pre-allocated stack under stStackLock, with the cache as reserve. A thread detaches the whole
// tree about every 100 ms, or sooner when woken, and gives its entries back, which starts a new
// window. KLS_MergeLogInit must finish before any lookup, and lookups must have ended before
// KLS_MergeLogFini destroys the locks.
#define KLS_MERGE_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_KLS, 27, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

KLS_MERGE_LOG_CONTEXT_T g_MergeLogContext;

namespace {

constexpr uint32_t KLS_MERGE_WAIT_MS = 100;
constexpr uint64_t KLS_MERGE_POLL_MS = 100;
// Covers uiFileNo and uiLine, the first two 4-byte fields of the key.
constexpr size_t KLS_MERGE_SITE_LEN = 8;
// Covers the packed detail: 1 byte of kind, 4 of status and 1 of opcode. Without the packing,
// padding would be compared and the opcode missed.
constexpr size_t KLS_MERGE_DETAIL_LEN = 6;
constexpr uint32_t KLS_MERGE_LEVELS = 3;

KLS_MERGE_LOG_CONTEXT_T &Ctx()
{
    return g_MergeLogContext;
}

MERGE_LOG_ENTRY_T *KLS_EntryOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, MERGE_LOG_ENTRY_T, stList);
}

bool KLS_SameSite(const MERGE_LOG_KEY_T &a, const MERGE_LOG_KEY_T &b)
{
    return std::memcmp(&a, &b, KLS_MERGE_SITE_LEN) == 0;
}

bool KLS_SameIds(const MERGE_LOG_KEY_T &a, const MERGE_LOG_KEY_T &b)
{
    return a.uiId1 == b.uiId1 && std::memcmp(a.auiId23, b.auiId23, sizeof(a.auiId23)) == 0;
}

bool KLS_SameDetail(const MERGE_LOG_KEY_T &a, const MERGE_LOG_KEY_T &b)
{
    return std::memcmp(&a.stDetail, &b.stDetail, KLS_MERGE_DETAIL_LEN) == 0;
}

// A linear search that ends on coming back to the list head. The caller holds stMsgLock, which
// keeps the nodes in place during the walk.
MERGE_LOG_ENTRY_T *KLS_FindIn(USI_LIST_T *pstList, const MERGE_LOG_KEY_T &stKey,
                              bool (*pfnSame)(const MERGE_LOG_KEY_T &, const MERGE_LOG_KEY_T &))
{
    for (USI_LIST_T *pstPos = pstList->pstNext; pstPos != pstList; pstPos = pstPos->pstNext) {
        if (pfnSame(KLS_EntryOf(pstPos)->stKey, stKey)) {
            return KLS_EntryOf(pstPos);
        }
    }
    return nullptr;
}

// A spare entry, else one from the cache (the caller holds the message list's lock, so the
// allocation must not sleep); running short wakes the thread to empty the tree now.
MERGE_LOG_ENTRY_T *KLS_TakeEntry()
{
    MERGE_LOG_ENTRY_T *pstEntry = nullptr;
    MPI_SpinLockEnter(&Ctx().stStackLock);
    if (!USI_ListIsEmpty(&Ctx().stEntryStack)) {
        pstEntry = KLS_EntryOf(Ctx().stEntryStack.pstNext);
        USI_ListDelInit(&pstEntry->stList);
        MPI_AtomicDec(&Ctx().stSpare);
    }
    MPI_SpinLockLeave(&Ctx().stStackLock);
    if (pstEntry == nullptr) {
        pstEntry = static_cast<MERGE_LOG_ENTRY_T *>(MPI_MemCacheAlloc(&Ctx().stCache));
        if (pstEntry == nullptr) {
            return nullptr;
        }
        // Signals only while the thread has announced that it waits; a thread that is already
        // running empties the tree on its next pass anyway.
        if (MPI_AtomicRead(&Ctx().stWaiting) == 1) {
            MPI_EventSignal(&Ctx().stEvent);
        }
    }
    // An entry from the cache has no valid links, and a reused one still holds its old key, so
    // both kinds are reset here.
    USI_ListInit(&pstEntry->stList);
    USI_ListInit(&pstEntry->stChildren);
    std::memset(&pstEntry->stKey, 0, sizeof(pstEntry->stKey));
    return pstEntry;
}

void KLS_ReturnEntry(MERGE_LOG_ENTRY_T *pstEntry)
{
    if (pstEntry == nullptr) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "param is NULL.");
        return;
    }
    MPI_SpinLockEnter(&Ctx().stStackLock);
    // The stack is refilled only up to its total. If 100 extra entries came from the cache in a
    // burst, the first 12288 returns are stacked and the last 100 freed. The test and the add
    // share one lock, so parallel returns cannot overshoot.
    if (MPI_AtomicRead(&Ctx().stSpare) < MPI_AtomicRead(&Ctx().stTotal)) {
        USI_ListAddTail(&pstEntry->stList, &Ctx().stEntryStack);
        MPI_AtomicInc(&Ctx().stSpare);
        MPI_SpinLockLeave(&Ctx().stStackLock);
        return;
    }
    MPI_SpinLockLeave(&Ctx().stStackLock);
    MPI_MemCacheFree(&Ctx().stCache, pstEntry);
}

// Adds one entry per level from uiLevel down to 3, each in the child list of the one before;
// stops quietly when no entry can be had.
void KLS_InsertFrom(uint32_t uiLevel, USI_LIST_T *pstList, const MERGE_LOG_KEY_T &stKey)
{
    for (; uiLevel <= KLS_MERGE_LEVELS; ++uiLevel) {
        MERGE_LOG_ENTRY_T *pstEntry = KLS_TakeEntry();
        if (pstEntry == nullptr) {
            return;
        }
        pstEntry->stKey = stKey;
        USI_ListAddTail(&pstEntry->stList, pstList);
        pstList = &pstEntry->stChildren;
    }
}

// The deepest entry of the first branch, unlinked.
MERGE_LOG_ENTRY_T *KLS_UnlinkDeepestFirst(USI_LIST_T *pstRoot)
{
    MERGE_LOG_ENTRY_T *pstEntry = KLS_EntryOf(pstRoot->pstNext);
    while (!USI_ListIsEmpty(&pstEntry->stChildren)) {
        pstEntry = KLS_EntryOf(pstEntry->stChildren.pstNext);
    }
    USI_ListDelInit(&pstEntry->stList);
    return pstEntry;
}

void KLS_MergeLogThreadRoutine(void *pData)
{
    (void)pData;
    MPI_AtomicSet(&Ctx().stWaiting, 0);
    MPI_AtomicSet(&Ctx().stThreadState, KLS_MERGE_THREAD_RUNNING);
    for (;;) {
        uint32_t uiRemoved = KLS_MergeLogMsgListRemoveAll();
        int32_t iSpare = MPI_AtomicRead(&Ctx().stSpare);
        int32_t iTotal = MPI_AtomicRead(&Ctx().stTotal);
        // The thread leaves only after a pass that found nothing, with all spares back, so a stop
        // request still lets the tree drain first.
        if (uiRemoved == 0 && iSpare == iTotal &&
            MPI_AtomicRead(&Ctx().stThreadState) == KLS_MERGE_THREAD_STOPPING) {
            break;
        }
        // With 80 percent or less of the spares left, another pass runs without waiting. For a
        // total of 12288 the limit is 9830 spares: 98300 is not above 98304, while 9831 gives
        // 98310 and the thread waits. The 64-bit casts keep the products from overflowing.
        if (static_cast<int64_t>(iSpare) * 10 <= static_cast<int64_t>(iTotal) * 8) {
            continue;
        }
        // Set before the wait, so that a lookup that runs out of spares knows to signal. The
        // timeout ends the wait even without a signal and so sets the window's length.
        MPI_AtomicSet(&Ctx().stWaiting, 1);
        MPI_MutexEnter(&Ctx().stSem);
        MPI_EventWaitWithMutex(&Ctx().stEvent, &Ctx().stSem, KLS_MERGE_WAIT_MS);
        MPI_MutexLeave(&Ctx().stSem);
        MPI_AtomicSet(&Ctx().stWaiting, 0);
    }
    KLS_MERGE_LOG(KLS_LOG_INFO, "Merge Log thread exit.");
    // Has to be the thread's last use of the context, because KLS_MergeLogFini starts destroying
    // it once it reads this state.
    MPI_AtomicSet(&Ctx().stThreadState, KLS_MERGE_THREAD_STOPPED);
}

// Detaches the spares under the lock and frees them outside it. Entries must go back to the cache
// before the cache is destroyed, so the tree has to be empty by now. It also cleans up a
// half-filled stack after a failed pre-allocation.
void KLS_EntryStackFini()
{
    MPI_SpinLockEnter(&Ctx().stStackLock);
    USI_LIST_T stSpare;
    USI_ListInit(&stSpare);
    USI_ListSpliceTailInit(&Ctx().stEntryStack, &stSpare);
    MPI_AtomicSet(&Ctx().stSpare, 0);
    MPI_SpinLockLeave(&Ctx().stStackLock);
    while (!USI_ListIsEmpty(&stSpare)) {
        MERGE_LOG_ENTRY_T *pstEntry = KLS_EntryOf(stSpare.pstNext);
        USI_ListDelInit(&pstEntry->stList);
        MPI_MemCacheFree(&Ctx().stCache, pstEntry);
    }
    MPI_MemCacheDestroy(&Ctx().stCache);
    MPI_SpinLockDestroy(&Ctx().stStackLock);
}

MPI_RESULT_E KLS_EntryStackInit()
{
    if (MPI_SpinLockInitialize(&Ctx().stStackLock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    (void)MPI_AtomicInitialize(&Ctx().stTotal);
    (void)MPI_AtomicInitialize(&Ctx().stSpare);
    USI_ListInit(&Ctx().stEntryStack);
    if (MPI_MemCacheInitialize(&Ctx().stCache, sizeof(MERGE_LOG_ENTRY_T),
                               MPI_CacheTag('S', 'S', 'S', g_uiShellExtBuildChar0)) == 0) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "MERGE_LOG_ENTRY_T cache initial fail.");
        return MPI_RET_FAIL;
    }
    // Reserves 12288 entries of 64 bytes, 768 KiB in all, so that lookups normally need no
    // allocation while they hold a spinlock.
    MPI_AtomicSet(&Ctx().stTotal, KLS_MERGE_LOG_ENTRIES);
    MPI_AtomicSet(&Ctx().stSpare, KLS_MERGE_LOG_ENTRIES);
    for (int32_t i = 0; i < KLS_MERGE_LOG_ENTRIES; ++i) {
        auto *pstEntry = static_cast<MERGE_LOG_ENTRY_T *>(MPI_MemCacheAlloc(&Ctx().stCache));
        if (pstEntry == nullptr) {
            KLS_MERGE_LOG(KLS_LOG_ERROR, "MERGE_LOG_ENTRY_T pre-alloc fail.");
            KLS_EntryStackFini();
            return MPI_RET_FAIL;
        }
        // Only the child list needs setting up: adding to the stack links the entry, and
        // KLS_TakeEntry clears the key.
        USI_ListInit(&pstEntry->stChildren);
        USI_ListAddTail(&pstEntry->stList, &Ctx().stEntryStack);
    }
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log entry stack init total=%lu free=%lu",
                  static_cast<unsigned long>(MPI_AtomicRead(&Ctx().stTotal)),
                  static_cast<unsigned long>(MPI_AtomicRead(&Ctx().stSpare)));
    return MPI_RET_OK;
}

MPI_RESULT_E KLS_MergeThreadInit()
{
    (void)MPI_SemaphareInitialize(&Ctx().stSem, 1);
    (void)MPI_EventInitialize(&Ctx().stEvent);
    (void)MPI_AtomicInitialize(&Ctx().stThreadState);
    (void)MPI_AtomicInitialize(&Ctx().stWaiting);
    Ctx().pstThread = MPI_ThreadCreate("KLS_Merge_Log_Thread", 0, KLS_MergeLogThreadRoutine, nullptr);
    if (Ctx().pstThread == nullptr) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "create thread fail.");
        MPI_EventDestroy(&Ctx().stEvent);
        return MPI_RET_FAIL;
    }
    // Waiting for RUNNING keeps a later stop request from being overwritten by the thread's own
    // start-up store.
    while (MPI_AtomicRead(&Ctx().stThreadState) != KLS_MERGE_THREAD_RUNNING) {
        MPI_Sleep(KLS_MERGE_POLL_MS);
    }
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log thread init.");
    return MPI_RET_OK;
}

}  // namespace

bool KLS_MergeLogThreadIsRuning()
{
    return MPI_AtomicRead(&Ctx().stThreadState) == KLS_MERGE_THREAD_RUNNING;
}

// True tells the caller to print. With the same site and identifiers but a new status, the first
// two searches hit, the third misses, and one level-3 entry is added. Search and insert share one
// hold of the lock, so two threads with the same message cannot both find it new. The result stays
// true when no entry could be had, so a shortage repeats messages rather than losing them.
bool KLS_MergeLogMsgListLookUpAndInsert(const MERGE_LOG_ENTRY_T *pstMsg)
{
    if (pstMsg == nullptr) {
        return false;
    }
    const MERGE_LOG_KEY_T &stKey = pstMsg->stKey;
    bool bNew = true;
    MPI_SpinLockEnter(&Ctx().stMsgLock);
    MERGE_LOG_ENTRY_T *pstSite = KLS_FindIn(&Ctx().stMsgList, stKey, KLS_SameSite);
    if (pstSite == nullptr) {
        KLS_InsertFrom(1, &Ctx().stMsgList, stKey);
    } else {
        MERGE_LOG_ENTRY_T *pstIds = KLS_FindIn(&pstSite->stChildren, stKey, KLS_SameIds);
        if (pstIds == nullptr) {
            KLS_InsertFrom(2, &pstSite->stChildren, stKey);
        } else if (KLS_FindIn(&pstIds->stChildren, stKey, KLS_SameDetail) == nullptr) {
            KLS_InsertFrom(3, &pstIds->stChildren, stKey);
        } else {
            bNew = false;
        }
    }
    MPI_SpinLockLeave(&Ctx().stMsgLock);
    return bNew;
}

// Moves the tree to a local list in one step, so lookups are held up only for the splice and not
// for the freeing. The count covers entries of every level: one lone message counts as 3.
uint32_t KLS_MergeLogMsgListRemoveAll()
{
    USI_LIST_T stTree;
    USI_ListInit(&stTree);
    MPI_SpinLockEnter(&Ctx().stMsgLock);
    USI_ListSpliceTailInit(&Ctx().stMsgList, &stTree);
    MPI_SpinLockLeave(&Ctx().stMsgLock);
    uint32_t uiRemoved = 0;
    while (!USI_ListIsEmpty(&stTree)) {
        KLS_ReturnEntry(KLS_UnlinkDeepestFirst(&stTree));
        ++uiRemoved;
    }
    return uiRemoved;
}

// Clears the whole context, so it must not run while the thread or any lookup is active. Each
// later failure undoes the earlier steps in reverse order.
MPI_RESULT_E KLS_MergeLogInit()
{
    std::memset(static_cast<void *>(&g_MergeLogContext), 0, sizeof(g_MergeLogContext));
    if (KLS_EntryStackInit() != MPI_RET_OK) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "entry stack init fail.");
        KLS_MERGE_LOG(KLS_LOG_INFO, "merge log init fail.");
        return MPI_RET_FAIL;
    }
    USI_ListInit(&Ctx().stMsgList);
    if (MPI_SpinLockInitialize(&Ctx().stMsgLock) != MPI_RET_OK) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "msg list init fail.");
        KLS_EntryStackFini();
        KLS_MERGE_LOG(KLS_LOG_INFO, "merge log init fail.");
        return MPI_RET_FAIL;
    }
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log msg stack init.");
    if (KLS_MergeThreadInit() != MPI_RET_OK) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "thread init fail.");
        MPI_SpinLockDestroy(&Ctx().stMsgLock);
        KLS_EntryStackFini();
        KLS_MERGE_LOG(KLS_LOG_INFO, "merge log init fail.");
        return MPI_RET_FAIL;
    }
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log init success.");
    return MPI_RET_OK;
}

// Does nothing without a thread, which covers a second call and an Init that failed. The thread
// has to stop first, since it uses both locks and the cache that are destroyed below.
void KLS_MergeLogFini()
{
    if (Ctx().pstThread == nullptr) {
        return;
    }
    MPI_AtomicSet(&Ctx().stThreadState, KLS_MERGE_THREAD_STOPPING);
    while (MPI_AtomicRead(&Ctx().stThreadState) != KLS_MERGE_THREAD_STOPPED) {
        MPI_Sleep(KLS_MERGE_POLL_MS);
    }
    MPI_ThreadDestroy(Ctx().pstThread);
    Ctx().pstThread = nullptr;
    MPI_EventDestroy(&Ctx().stEvent);
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log thread fini.");

    // Reached only if a lookup added a message after the thread's last pass.
    if (!USI_ListIsEmpty(&Ctx().stMsgList)) {
        KLS_MERGE_LOG(KLS_LOG_ERROR, "msg stack is not empty.");
    }
    MPI_SpinLockDestroy(&Ctx().stMsgLock);
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log msg stack fini.");

    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log entry stack total=%lu free=%lu",
                  static_cast<unsigned long>(MPI_AtomicRead(&Ctx().stTotal)),
                  static_cast<unsigned long>(MPI_AtomicRead(&Ctx().stSpare)));
    KLS_EntryStackFini();
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log entry stack fini.");
    KLS_MERGE_LOG(KLS_LOG_INFO, "merge log fini.");
}
