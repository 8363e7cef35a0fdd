// Log items: the free list that recycles them, the record list where filled items wait for the
// writer, and the way an item is had and given back while the service runs or not.
#include "kls_log.h"

KLS_LOG_ITEM_LIST_T g_stKLSFreeLogItemList;
KLS_LOG_ITEM_LIST_T g_stKLSRecordLogItemList;

namespace {

KLS_LOG_ITEM_T *KLS_ItemOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, KLS_LOG_ITEM_T, stList);
}

// Log statements come from every context, so items never come from a sleeping allocation.
KLS_LOG_ITEM_T *KLS_ItemAlloc()
{
    return static_cast<KLS_LOG_ITEM_T *>(MPI_ZMemAlloc(sizeof(KLS_LOG_ITEM_T), kh::GFP_ATOMIC));
}

void KLS_ItemFree(KLS_LOG_ITEM_T *pstItem)
{
    (void)MPI_MemFree(pstItem, sizeof(KLS_LOG_ITEM_T));
}

KLS_LOG_ITEM_T *KLS_UnlinkFirstLocked(KLS_LOG_ITEM_LIST_T *pstList)
{
    KLS_LOG_ITEM_T *pstItem = KLS_ItemOf(pstList->stHead.pstNext);
    USI_ListDelInit(&pstItem->stList);
    --pstList->iCount;
    return pstItem;
}

}  // namespace

void KLS_ItemListInit(KLS_LOG_ITEM_LIST_T *pstList)
{
    USI_ListInit(&pstList->stHead);
    pstList->iCount = 0;
    (void)MPI_SpinLockInitialize(&pstList->stLock);
}

KLS_LOG_ITEM_T *KLS_TakeItem()
{
    if (!g_bKLSInitFlag.load()) {
        return KLS_ItemAlloc();
    }
    KLS_LOG_ITEM_T *pstItem = nullptr;
    MPI_SpinLockEnter(&g_stKLSFreeLogItemList.stLock);
    if (!USI_ListIsEmpty(&g_stKLSFreeLogItemList.stHead)) {
        pstItem = KLS_UnlinkFirstLocked(&g_stKLSFreeLogItemList);
    }
    MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
    if (pstItem != nullptr) {
        return pstItem;
    }
    // A full record list gives up its oldest message rather than grow further.
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    if (g_stKLSRecordLogItemList.iCount < KLS_RECORD_ITEMS_MAX) {
        MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
        return KLS_ItemAlloc();
    }
    pstItem = KLS_UnlinkFirstLocked(&g_stKLSRecordLogItemList);
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    return pstItem;
}

// The running flag is tested under the list's lock, so an item cannot join a list that the
// stop of the service has already emptied.
void KLS_ReturnItem(KLS_LOG_ITEM_T *pstItem)
{
    MPI_SpinLockEnter(&g_stKLSFreeLogItemList.stLock);
    if (g_bKLSInitFlag.load() && g_stKLSFreeLogItemList.iCount < KLS_FREE_ITEMS_MAX) {
        USI_ListAddTail(&pstItem->stList, &g_stKLSFreeLogItemList.stHead);
        ++g_stKLSFreeLogItemList.iCount;
        MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
        return;
    }
    MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
    KLS_ItemFree(pstItem);
}

void KLS_ReturnItems(USI_LIST_T *pstItems, int32_t iCount)
{
    MPI_SpinLockEnter(&g_stKLSFreeLogItemList.stLock);
    if (g_bKLSInitFlag.load() && g_stKLSFreeLogItemList.iCount < KLS_FREE_ITEMS_MAX) {
        USI_ListSpliceHeadInit(pstItems, &g_stKLSFreeLogItemList.stHead);
        g_stKLSFreeLogItemList.iCount += iCount;
        MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
        return;
    }
    MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
    KLS_FreeItems(pstItems);
}

// The writer is woken under the record list's lock: the stop of the service clears the running
// flag under that lock before it destroys the log event, so no queuer still holds the event then.
void KLS_QueueItem(KLS_LOG_ITEM_T *pstItem)
{
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    if (g_bKLSInitFlag.load()) {
        USI_ListAddTail(&pstItem->stList, &g_stKLSRecordLogItemList.stHead);
        ++g_stKLSRecordLogItemList.iCount;
        MPI_EventSignal(&g_stKLSLogEvent);
        MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
        return;
    }
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    KLS_ItemFree(pstItem);
}

void KLS_FreeItems(USI_LIST_T *pstItems)
{
    while (!USI_ListIsEmpty(pstItems)) {
        KLS_LOG_ITEM_T *pstItem = KLS_ItemOf(pstItems->pstNext);
        USI_ListDelInit(&pstItem->stList);
        KLS_ItemFree(pstItem);
    }
}

int32_t KLS_RecordListCount()
{
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    int32_t iCount = g_stKLSRecordLogItemList.iCount;
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    return iCount;
}
