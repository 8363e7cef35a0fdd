// Start and stop of the log service: items, lists, files, time zone, the write buffer and the
// writer's queue, then the merged and rate-limited messages.
#include <cstring>

#include "kls_log.h"
#include "kls_merge_log.h"
#include "usi.h"

#define KLS_INIT_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_KLS, 25, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

uint8_t *g_pucKLSBuffer;
USI_WORKQUEUE_T *g_pstKLSProcessWkq;
MPI_EVENT_T g_stKLSLogEvent;
MPI_SEMAPHORE_T g_stKLSLogMutex;

namespace {

constexpr uint32_t KLS_FINI_WRITE_PASSES = 3;
constexpr uint32_t KLS_PARA_VALUE_LEN = 64;
constexpr const char *KLS_TIMEZONE_KEY = "timezone_offset";

void KLS_TimezoneInit()
{
    char acValue[KLS_PARA_VALUE_LEN] = {};
    if (KLS_KcfCommonLookup(KLS_TIMEZONE_KEY, acValue, sizeof(acValue)) == MPI_RET_OK) {
        INTF_MPI_SetTimeZoneOffset(MPI_atoi(acValue));
        KLS_LOG(KLS_MOD_KLS, 26, KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is {%d}.",
                KLS_TIMEZONE_KEY, INTF_MPI_GetTimeZoneOffset());
        return;
    }
    INTF_MPI_SetTimeZoneOffset(0);
    KLS_LOG(KLS_MOD_KLS, 26, KLS_LOG_WARN, "Not lookup {%s} from KCF. using default value {0}.",
            KLS_TIMEZONE_KEY);
}

void KLS_FreeListFill()
{
    uint32_t uiMade = 0;
    for (; uiMade < KLS_START_ITEMS; ++uiMade) {
        auto *pstItem =
            static_cast<KLS_LOG_ITEM_T *>(MPI_ZMemAlloc(sizeof(KLS_LOG_ITEM_T), kh::GFP_KERNEL));
        if (pstItem == nullptr) {
            break;
        }
        USI_ListInit(&pstItem->stList);
        USI_ListAddTail(&pstItem->stList, &g_stKLSFreeLogItemList.stHead);
        ++g_stKLSFreeLogItemList.iCount;
    }
    if (uiMade < KLS_START_ITEMS) {
        KLS_LOG(KLS_MOD_KLS, 26, KLS_LOG_WARN, "Only allocate %u log items for free list.", uiMade);
    }
}

void KLS_GlobalPrepare()
{
    (void)MPI_EventInitialize(&g_stKLSLogEvent);
    (void)MPI_SemaphareInitialize(&g_stKLSLogMutex, 1);
    KLS_ItemListInit(&g_stKLSFreeLogItemList);
    KLS_ItemListInit(&g_stKLSRecordLogItemList);
    KLS_FreeListFill();
    g_stKLSLogCfg.uiLevel.store(KLS_LOG_INFO);
    g_stKLSLogCfg.uiFileNum = KLS_LOG_FILE_NUM;
    g_stKLSLogCfg.ullMaxFileSize = KLS_LOG_FILE_MAX_SIZE;
    KLS_LogFileSetInit();
    (void)MPI_AtomicInitialize(&g_stKLSLogTranNum);
    (void)MPI_AtomicInitialize(&g_stKLSEventLogTranNum);
    (void)MPI_SpinLockInitialize(&g_stKLSEventOrderLock);
    KLS_TimezoneInit();
    g_bLogSwitch.store(0);
}

void KLS_GlobalUndo()
{
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    KLS_FreeItems(&g_stKLSRecordLogItemList.stHead);
    g_stKLSRecordLogItemList.iCount = 0;
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    if (g_pucKLSBuffer != nullptr) {
        (void)MPI_MemFree(g_pucKLSBuffer, KLS_WRITE_BUFFER_SIZE);
        g_pucKLSBuffer = nullptr;
    }
    MPI_EventDestroy(&g_stKLSLogEvent);
    KLS_LogFileSetClear();
    g_stKLSLogCfg.uiLevel.store(0);
    g_stKLSLogCfg.uiFileNum = 0;
    g_stKLSLogCfg.ullMaxFileSize = 0;
    MPI_SpinLockEnter(&g_stKLSFreeLogItemList.stLock);
    KLS_FreeItems(&g_stKLSFreeLogItemList.stHead);
    g_stKLSFreeLogItemList.iCount = 0;
    MPI_SpinLockLeave(&g_stKLSFreeLogItemList.stLock);
    MPI_SpinLockDestroy(&g_stKLSRecordLogItemList.stLock);
    MPI_SpinLockDestroy(&g_stKLSFreeLogItemList.stLock);
}

// Ends the running state: new messages take the unqueued way, the writer stops and the lines
// still waiting are written (switch on) or dropped.
void KLS_StopWriting()
{
    // Cleared under the record list's lock so that no line joins the list after the drain.
    MPI_SpinLockEnter(&g_stKLSRecordLogItemList.stLock);
    g_bKLSInitFlag.store(false);
    MPI_SpinLockLeave(&g_stKLSRecordLogItemList.stLock);
    // The writer may sleep on the log event; waking it lets the queue stop without that wait.
    MPI_EventSignal(&g_stKLSLogEvent);
    INTF_USI_WorkQueueDestroy(g_pstKLSProcessWkq);
    g_pstKLSProcessWkq = nullptr;
    for (uint32_t i = 0; i < KLS_FINI_WRITE_PASSES && KLS_RecordListCount() != 0; ++i) {
        KLS_WritePass();
    }
}

}  // namespace

MPI_RESULT_E INTF_KLS_Init()
{
    KLS_GlobalPrepare();
    bool bOk = true;
    g_pucKLSBuffer =
        static_cast<uint8_t *>(MPI_ZMemAlloc(KLS_WRITE_BUFFER_SIZE, kh::GFP_KERNEL));
    if (g_pucKLSBuffer == nullptr) {
        KLS_INIT_LOG(KLS_LOG_ERROR, "%s.", "KLS log initialized fail, because allocate buffer");
        KLS_GlobalUndo();
        bOk = false;
    }
    if (bOk) {
        g_pstKLSProcessWkq =
            INTF_USI_WorkQueueCreate("KLSWriteLogWorkQueue", 1, 1, KLS_WriteLogWorkQueueRoutine);
        if (g_pstKLSProcessWkq == nullptr) {
            KLS_GlobalUndo();
            bOk = false;
        }
    }
    if (bOk) {
        g_bKLSInitFlag.store(true);
        KLS_INIT_LOG(KLS_LOG_DEBUG, "%s.", "KLS log initialized");
    }
    INTF_KLS_SetLevel(KLS_LOG_INFO);
    if (bOk && KLS_MergeLogInit() != MPI_RET_OK) {
        bOk = false;
    } else if (bOk && KLS_LimitLogInit() != MPI_RET_OK) {
        KLS_MergeLogFini();
        bOk = false;
    }
    if (!bOk) {
        // A service that could not start whole leaves nothing running behind: the start row's
        // stop routine is not run for it.
        if (g_bKLSInitFlag.load()) {
            KLS_StopWriting();
            KLS_GlobalUndo();
        }
        KLS_INIT_LOG(KLS_LOG_ERROR, "%s.", "Initalizing KLS failed");
        return MPI_RET_FAIL;
    }
    KLS_INIT_LOG(KLS_LOG_DEBUG, "%s.", "Initalizing KLS succeed");
    return MPI_RET_OK;
}

void INTF_KLS_Fini()
{
    KLS_LimitLogFini();
    KLS_MergeLogFini();
    KLS_StopWriting();
    KLS_GlobalUndo();
    KLS_INIT_LOG(KLS_LOG_INFO, "%s.", "exiting KLS succeed");
}
