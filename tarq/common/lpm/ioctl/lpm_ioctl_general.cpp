// General requests of the path manager: versions, the driver's configuration, the takeover-check
// switch, the attach state, user configuration items and the workers of the work queues.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_ioctl.h"
#include "mpi_time.h"
#include "usi.h"
#include "lpm_pm.h"
#include "vlm_ioctl.h"

// Serves requests that read or set a few fields of the record passed in. Where the record's length
// depends on a count, a size routine first turns the count into bytes, and the handler then tests
// the count again before it relies on it. The takeover flag and the configuration are handled
// under the ioctl lock. The worker query goes through the work queues under their list lock and
// takes each worker's own spin lock for its time. LPM_IoctlCopyText at the end is shared with
// handlers elsewhere.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// Lines of the queries, which any caller may send as often as it likes.
#define LPM_QUERY_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_VERSION_MAJOR = 31;
constexpr uint32_t LPM_VERSION_MINOR = 2;
constexpr uint32_t LPM_VERSION_BUILD = 48;
// Room for 29 characters and the closing zero.
constexpr uint32_t LPM_WORKER_NAME_BYTES = 30;

// A null link ends the walk just as the head does, so a list head that is still zeroed counts as
// empty. The step reads pos after the body, so the body must not free the current entry, and a
// break leaves only the innermost loop.
#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// One worker entry as the programs read it: two local times and the worker's name.
struct LPM_WORKER_ENTRY_T {
    // Both times hold year, month, day, hour, minute and second, in that order.
    uint16_t ausWatchdog[6];
    uint16_t ausRequest[6];
    char acName[LPM_WORKER_NAME_BYTES];
};
// 12 + 12 + 30 = 54 bytes, without padding because the widest member is 2 bytes. Entries are
// placed at steps of VXIOC_WORKER_ENTRY_LEN, so another size would make them overlap or leave
// gaps.
static_assert(sizeof(LPM_WORKER_ENTRY_T) == VXIOC_WORKER_ENTRY_LEN, "worker entry");

}  // namespace

// Set by a request and cleared when it is reported; kept for the module's lifetime.
uint8_t g_bCommonTakeoverCheckStartImmediately = 0;

MPI_RESULT_E LPM_IoctlGetVersion(void *pRecord)
{
    auto *pstVersion = static_cast<VXIOC_DATA_VERSION_ST *>(pRecord);
    pstVersion->uiMajor = LPM_VERSION_MAJOR;
    pstVersion->uiMinor = LPM_VERSION_MINOR;
    pstVersion->uiBuild = LPM_VERSION_BUILD;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetVxBaseVersion(void *pRecord)
{
    const auto *pstVersion = static_cast<const VXIOC_DATA_VERSION_ST *>(pRecord);
    // Packs the version into one word: build from bit 0, minor from bit 12, major from bit 22.
    // Version 31.2.48 becomes 130023424 + 8192 + 48 = 130031664. The parts stay apart only while
    // build is below 4096 and minor below 1024.
    INTF_LPM_SetVxBaseVersion(pstVersion->uiMajor << 22 | pstVersion->uiMinor << 12 |
                              pstVersion->uiBuild);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetVxConfig(void *pRecord)
{
    auto *pstConfig = static_cast<VXIOC_DATA_VX_CONFIG_ST *>(pRecord);
    // Clears the whole record first, so fields that are not filled below go back as zero and not
    // with what the caller sent.
    std::memset(pstConfig, 0, sizeof(*pstConfig));
    LPM_WriteLockForIoctlRwLock();
    (void)LPM_INTF_ReliabilityIoctlGetFailbackTime(pstConfig);
    pstConfig->uiIoRetryTimes = LPM_GetIoRetryTimes();
    pstConfig->uiIoRetryDelay = LPM_GetIoRetryDelay();
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlCommonTakeoverCheckSwitch(void *pRecord)
{
    return LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(
        static_cast<VXIOC_DATA_TAKEOVER_SWITCH_ST *>(pRecord));
}

MPI_RESULT_E LPM_IoctlGetOrSetCommonTakeoverCheckSwitch(VXIOC_DATA_TAKEOVER_SWITCH_ST *pstSwitch)
{
    // Reading needs the write lock as well, because it also clears the flag; under a shared lock
    // two readers could both report the same request.
    LPM_WriteLockForIoctlRwLock();
    if (pstSwitch->uiOperation == VXIOC_TAKEOVER_SWITCH_GET) {
        // A request is reported once.
        pstSwitch->ucRequested = g_bCommonTakeoverCheckStartImmediately;
        // After two set requests in a row, the first read gives 1 and the next one gives 0.
        g_bCommonTakeoverCheckStartImmediately = 0;
    } else {
        // Any operation other than VXIOC_TAKEOVER_SWITCH_GET ends up here and sets the flag.
        g_bCommonTakeoverCheckStartImmediately = 1;
    }
    LPM_UnLockForIoctlRwLock();
    return MPI_RET_OK;
}

uint32_t LPM_IoctlCheckAttachWorkStatus(uint32_t uiAllowed)
{
    return LPM_INTF_CheckPathAttachWorkStatus(uiAllowed);
}

MPI_RESULT_E LPM_IoctlCheckPathAttachState(void *pRecord)
{
    auto *pstState = static_cast<VXIOC_DATA_ATTACH_STATE_ST *>(pRecord);
    const uint32_t a = LPM_IoctlCheckAttachWorkStatus(pstState->uiPathRetryAllowed);
    const uint32_t b = VLM_IoctlCheckAttachWorkStatus(pstState->uiVlunRetryAllowed);
    uint32_t uiOut = VXIOC_ATTACH_IN_PROGRESS;
    // Work in progress on either side wins, then a side that is over its retries, and idle needs
    // both. With a over retry and b idle the answer is over retry; with b in progress it stays in
    // progress.
    if (a == VXIOC_ATTACH_IDLE && b == VXIOC_ATTACH_IDLE) {
        uiOut = VXIOC_ATTACH_IDLE;
    } else if ((a == VXIOC_ATTACH_OVER_RETRY && b != VXIOC_ATTACH_IN_PROGRESS) ||
               (b == VXIOC_ATTACH_OVER_RETRY && a != VXIOC_ATTACH_IN_PROGRESS)) {
        uiOut = VXIOC_ATTACH_OVER_RETRY;
    }
    pstState->uiStatus = uiOut;
    LPM_QUERY_LOG(KLS_LOG_INFO, "lpm attach status {%u},vlun attach status {%u},out status{%u}", a, b,
                  uiOut);
    return MPI_RET_OK;
}

// ---- user configuration items ------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlGetUserCfgSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    const uint32_t n = static_cast<const VXIOC_DATA_USER_CFG_ST *>(pRecord)->uiCount;
    // Zero is refused here, unlike in the worker query below. The upper limit also keeps the
    // multiplication for the size small.
    if (n < 1 || n > KCF_USER_CFG_MAX_ITEMS) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "Max cfg number is invalid{%u}.", n);
        return MPI_RET_IOCTL_FAIL;
    }
    *puiSize = n * static_cast<uint32_t>(sizeof(USER_CFG_ITEM_ST)) + VXIOC_USER_CFG_HEAD_LEN;
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetUserCfg(void *pRecord)
{
    const auto *pstRecord = static_cast<const VXIOC_DATA_USER_CFG_ST *>(pRecord);
    // The registry copied exactly the size that this count gave (and refuses a count that
    // changed between its two copies), so the record holds that many items.
    const uint32_t n = pstRecord->uiCount;
    if (n < 1 || n > KCF_USER_CFG_MAX_ITEMS) {
        return MPI_RET_IOCTL_FAIL;
    }
    // The same formula as in LPM_IoctlGetUserCfgSize; the two have to change together, or the
    // length passed on no longer fits the record.
    return INTF_KCF_SetUserCfg(pstRecord, n * static_cast<uint32_t>(sizeof(USER_CFG_ITEM_ST)) +
                                              VXIOC_USER_CFG_HEAD_LEN);
}

MPI_RESULT_E LPM_IoctlDelUserCfg(void *pRecord)
{
    return INTF_KCF_DelUserCfg(static_cast<const VXIOC_DATA_DEL_USER_CFG_ST *>(pRecord),
                               sizeof(VXIOC_DATA_DEL_USER_CFG_ST));
}

// ---- workers ------------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlGetWorkerInfoSize(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize)
{
    (void)uiRowSize;
    const uint32_t n = static_cast<const VXIOC_DATA_WORKER_INFO_ST *>(pRecord)->uiWanted;
    // The size is left as it came in. The handler then finds room for no entry and reports a count
    // of 0.
    if (n == 0) {
        LPM_QUERY_LOG(KLS_LOG_WARN, "Max worker info number is 0.");
        return MPI_RET_OK;
    }
    if (n > VXIOC_WORKER_MAX) {
        LPM_QUERY_LOG(KLS_LOG_ERROR, "Max worker number exceed the limit.");
        return MPI_RET_IOCTL_FAIL;
    }
    *puiSize = VXIOC_WORKER_INFO_SIZE(n);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetWorkerInfo(void *pRecord)
{
    auto *pstInfo = static_cast<VXIOC_DATA_WORKER_INFO_ST *>(pRecord);
    const uint32_t n = pstInfo->uiWanted;
    if (n > VXIOC_WORKER_MAX) {
        LPM_QUERY_LOG(KLS_LOG_ERROR, "Max count of worker-info is invalid{%u}.", n);
        return MPI_RET_FAIL;
    }
    // Taken once before the walk, so all entries of one answer carry the same request time.
    MPI_DATETIME_T stNow{};
    MPI_GetTimeEx(&stNow);
    uint8_t *pucEntries = static_cast<uint8_t *>(pRecord) + offsetof(VXIOC_DATA_WORKER_INFO_ST, aucEntries);
    uint32_t uiCount = 0;
    INTF_USI_WriteLockForWorkQueuesRwLock();
    USI_LIST_T *pstHead = INTF_USI_GetWorkQueuesListHead();
    LPM_FOR_EACH(q, pstHead) {
        auto *pstQueue = USI_LIST_ENTRY(q, USI_WORKQUEUE_T, stQueueList);
        // Done for each queue, even when the entries are already full: the break below leaves only
        // the worker loop, and the walk over the queues goes on.
        MPI_EventSignal(&pstQueue->stEvent);
        LPM_FOR_EACH(w, &pstQueue->stWorkerList) {
            if (uiCount >= n) {
                break;
            }
            auto *pstWorker = USI_LIST_ENTRY(w, USI_WORKER_T, stList);
            LPM_WORKER_ENTRY_T stEntry{};
            // The six fields are copied under the worker's lock so that they belong to one moment.
            // Without it, a change from 23:59:59 to 00:00:00 could be read half old and half new.
            MPI_SpinLockEnter(&pstWorker->stLock);
            const uint16_t ausTick[6] = {pstWorker->usYear, pstWorker->usMonth, pstWorker->usDay,
                                         pstWorker->usHour, pstWorker->usMinute, pstWorker->usSecond};
            MPI_SpinLockLeave(&pstWorker->stLock);
            std::memcpy(stEntry.ausWatchdog, ausTick, sizeof(ausTick));
            const uint16_t ausReq[6] = {stNow.usYear, stNow.usMonth, stNow.usDay,
                                        stNow.usHour, stNow.usMinute, stNow.usSecond};
            std::memcpy(stEntry.ausRequest, ausReq, sizeof(ausReq));
            // One byte less than the field: the last byte keeps the zero from the initialisation,
            // so even a name that is cut off ends properly.
            LPM_IoctlCopyText(stEntry.acName, LPM_WORKER_NAME_BYTES - 1, pstWorker->acName,
                              USI_WORKER_NAME_LEN);
            // The third entry, with uiCount at 2, starts 2 * 54 = 108 bytes into the entries.
            std::memcpy(pucEntries + static_cast<size_t>(uiCount) * VXIOC_WORKER_ENTRY_LEN, &stEntry,
                        sizeof(stEntry));
            ++uiCount;
        }
    }
    INTF_USI_UnLockForWorkQueuesRwLock();
    pstInfo->uiCount = uiCount;
    return MPI_RET_OK;
}

// ---- helpers shared by the handlers -----------------------------------------------------------------------

void LPM_IoctlCopyText(char *pcDst, uint32_t uiWidth, const char *pcSrc, uint32_t uiSrcWidth)
{
    // The bytes behind the text become zero, but a text as long as uiWidth gets no closing zero. A
    // caller that needs one passes a width that is one smaller, as the worker query does.
    std::memset(pcDst, 0, uiWidth);
    if (pcSrc == nullptr) {
        return;
    }
    // Limited by both widths, so the source needs no closing zero and neither buffer is left.
    const uint32_t uiMax = uiWidth < uiSrcWidth ? uiWidth : uiSrcWidth;
    const size_t uiLen = strnlen(pcSrc, uiMax);
    std::memcpy(pcDst, pcSrc, uiLen);
}
