// The single writer: it takes every waiting line, copies the lines into the write buffer and
// appends the buffer to the current log file; a failed flush puts the lines back in order.
#include <cstring>

#include "kls_log.h"
#include "usi.h"

namespace {

constexpr uint32_t KLS_WAIT_EVENT_MS = 1000;
constexpr uint64_t KLS_SWITCH_OFF_SLEEP_MS = 1000;
constexpr uint64_t KLS_FLUSH_RETRY_MS = 500;
// One more full line always fits behind this fill.
constexpr uint32_t KLS_BUFFER_FILL_LIMIT = KLS_WRITE_BUFFER_SIZE - (KLS_LOG_TEXT_LEN + 1);

// Copies lines from pstTaken into the buffer, moving each copied item to pstCopied.
uint32_t KLS_FillBuffer(USI_LIST_T *pstTaken, USI_LIST_T *pstCopied, int32_t *piCopied)
{
    std::memset(g_pucKLSBuffer, 0, KLS_WRITE_BUFFER_SIZE);
    uint32_t uiFill = 0;
    *piCopied = 0;
    while (!USI_ListIsEmpty(pstTaken) && uiFill <= KLS_BUFFER_FILL_LIMIT) {
        KLS_LOG_ITEM_T *pstItem = USI_LIST_ENTRY(pstTaken->pstNext, KLS_LOG_ITEM_T, stList);
        size_t ulLen = strnlen(pstItem->acText, KLS_LOG_TEXT_LEN);
        std::memcpy(g_pucKLSBuffer + uiFill, pstItem->acText, ulLen);
        uiFill += static_cast<uint32_t>(ulLen);
        USI_ListDelInit(&pstItem->stList);
        USI_ListAddTail(&pstItem->stList, pstCopied);
        ++*piCopied;
    }
    return uiFill;
}

}  // namespace

void KLS_WritePass()
{
    if (g_bLogSwitch.load() == 0) {
        MPI_Sleep(KLS_SWITCH_OFF_SLEEP_MS);
        return;
    }
    USI_LIST_T stTaken;
    USI_ListInit(&stTaken);
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    int32_t iLeft = g_stKLSRecordLogItemList.iCount;
    USI_ListSpliceTailInit(&g_stKLSRecordLogItemList.stHead, &stTaken);
    g_stKLSRecordLogItemList.iCount = 0;
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);

    while (!USI_ListIsEmpty(&stTaken)) {
        USI_LIST_T stCopied;
        USI_ListInit(&stCopied);
        int32_t iCopied = 0;
        uint32_t uiFill = KLS_FillBuffer(&stTaken, &stCopied, &iCopied);
        if (KLS_FlushBuffer(g_pucKLSBuffer, uiFill) != MPI_RET_OK) {
            // Nothing is lost: the unwritten lines go back in front of newer ones, in order.
            USI_ListSpliceTailInit(&stTaken, &stCopied);
            MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
            USI_ListSpliceHeadInit(&stCopied, &g_stKLSRecordLogItemList.stHead);
            g_stKLSRecordLogItemList.iCount += iLeft;
            MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
            MPI_Sleep(KLS_FLUSH_RETRY_MS);
            return;
        }
        iLeft -= iCopied;
        KLS_ReturnItems(&stCopied, iCopied);
    }
}

void KLS_WriteLogWorkQueueRoutine(USI_WORKQUEUE_T *pstQueue, USI_WORKER_T *pstWorker)
{
    (void)pstQueue;
    (void)pstWorker;
    if (KLS_RecordListCount() == 0) {
        MPI_MutexEnter(&g_stKLSLogMutex);
        MPI_EventWaitWithMutex(&g_stKLSLogEvent, &g_stKLSLogMutex, KLS_WAIT_EVENT_MS);
        MPI_MutexLeave(&g_stKLSLogMutex);
    }
    KLS_WritePass();
}
