// Log statements: the level filter, the line prefix, handing an item over (printed while the log
// switch is off, queued for the writer while the service runs), the rate-limited statements, the
// level and the switch.
#include <cstdio>
#include <cstring>

#include "khost/log.h"
#include "kls_log.h"

// Builds each log line in an item and hands the item on. KLS_LogPrint calls KLS_VLogPrint, which
// has KLS_FillLogBasicInfo filter the level and write the prefix, appends the caller's text and
// passes the item to INTF_KLS_Log. The level word, switch and init flag are atomics that can
// change between two steps, so the level is tested again at the hand-over. Key events also use a
// per-thread depth and one lock, which keep serials and lines in the same order.
#define KLS_FILE_NO 26

// While this is false, lines and key events get serial 0 and the event order is entered without
// its lock.
std::atomic<bool> g_bKLSInitFlag{false};
std::atomic<uint8_t> g_bLogSwitch{0};
MPI_ATOMIC_T g_stKLSLogTranNum;
MPI_ATOMIC_T g_stKLSEventLogTranNum;
KLS_LOG_CFG_T g_stKLSLogCfg = {KLS_LOG_INFO, KLS_LOG_FILE_NUM, KLS_LOG_FILE_MAX_SIZE};

namespace {

constexpr uint32_t KLS_CODE_MAGIC = 0x5342;
constexpr uint32_t KLS_LEVEL_BITS = 7;

// How deep this thread is in the event order: an event site holds it around its serial and its
// line, and the line's own statement enters it once more. The lock is taken by the outermost entry
// once the service runs (before that, lines are printed as they come).
thread_local uint32_t t_uiKLSEventOrderDepth = 0;
// Remembers what the outermost entry did, so the matching leave releases the lock only if it was
// taken, even if the init flag changed in between.
thread_local bool t_bKLSEventOrderLocked = false;
std::atomic<uint64_t> g_ullKLSEventsOutsideOrder{0};

void KLS_CheckEventOrderHeld()
{
    if (t_uiKLSEventOrderDepth == 0) {
        g_ullKLSEventsOutsideOrder.fetch_add(1);
    }
}

}  // namespace

// A code with any low bit set, or below 16, is a plain level compared by its low three bits: 3
// passes a word of 1, while 5 to 7 are refused. Any other code is a debug mask, which needs a word
// at DEBUG and a common bit from bit 4 up: 0x10 passes 0x30 but not 0x31, whose low bits are 1.
bool KLS_LevelIsWritten(uint32_t uiLevel, uint32_t uiLevelWord)
{
    if ((uiLevel & KLS_LEVEL_BITS) != 0 || uiLevel < KLS_DEBUG_MASK_MIN) {
        return (uiLevel & KLS_LEVEL_BITS) <= KLS_LOG_FATAL &&
               (uiLevelWord & KLS_LEVEL_BITS) <= (uiLevel & KLS_LEVEL_BITS);
    }
    return (uiLevelWord & KLS_LEVEL_BITS) == 0 && ((uiLevel >> 4) & (uiLevelWord >> 4)) != 0;
}

bool KLS_LogLevelOn(uint32_t uiLevel)
{
    return KLS_LevelIsWritten(uiLevel, g_stKLSLogCfg.uiLevel.load());
}

void KLS_GetLogTimezoneOffset(MPI_DATETIME_T *pstDateTime)
{
    (void)pstDateTime;
}

// The module number indexes the name table, so an unknown module is refused before any item
// is taken.
KLS_LOG_ITEM_T *KLS_FillLogBasicInfo(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine,
                                     uint32_t uiLevel)
{
    if (uiModule >= KLS_MOD_BUTT || !KLS_LevelIsWritten(uiLevel, g_stKLSLogCfg.uiLevel.load())) {
        return nullptr;
    }
    KLS_LOG_ITEM_T *pstItem = KLS_TakeItem();
    if (pstItem == nullptr) {
        return nullptr;
    }
    std::memset(pstItem, 0, sizeof(*pstItem));
    USI_ListInit(&pstItem->stList);
    KLS_GetLogTimezoneOffset(&pstItem->stDateTime);
    MPI_GetTimeEx(&pstItem->stDateTime);
    int64_t llTranNum =
        g_bKLSInitFlag.load() ? static_cast<int64_t>(MPI_AtomicReadIncrease(&g_stKLSLogTranNum)) : 0;
    pstItem->ullTranNum = static_cast<uint64_t>(llTranNum);

    const MPI_DATETIME_T &stTime = pstItem->stDateTime;
    char acDate[64];
    snprintf(acDate, sizeof(acDate), "%4.4u-%2.2u-%2.2u %2.2u:%2.2u:%2.2u:%6.6u",
             static_cast<unsigned>(stTime.usYear), static_cast<unsigned>(stTime.usMonth),
             static_cast<unsigned>(stTime.usDay), static_cast<unsigned>(stTime.usHour),
             static_cast<unsigned>(stTime.usMinute), static_cast<unsigned>(stTime.usSecond),
             stTime.uiMicroSecond);
    int iUsed = snprintf(pstItem->acText, sizeof(pstItem->acText),
                         "[%lu][%s][%08x%02x%02x%04x][%s][%s]",
                         static_cast<unsigned long>(pstItem->ullTranNum), acDate, KLS_CODE_MAGIC,
                         uiModule & 0xFFu, uiFileNo & 0xFFu, uiLine & 0xFFFFu,
                         g_acLogLevelStringList[uiLevel & KLS_LEVEL_BITS],
                         g_acLogModStringList[uiModule]);
    // snprintf returns the length it wanted, so a cut prefix is recorded as 511 and an error as 0;
    // acText + uiUsedLen thus stays inside the item.
    pstItem->uiUsedLen = static_cast<uint32_t>(
        iUsed < 0 ? 0 : (iUsed >= static_cast<int>(KLS_LOG_TEXT_LEN) ? KLS_LOG_TEXT_LEN - 1 : iUsed));
    return pstItem;
}

// Takes over the item: a dropped one goes to KLS_ReturnItem, any other to KLS_QueueItem, so the
// caller must not touch it afterwards.
int32_t INTF_KLS_Log(uint32_t uiModule, uint32_t uiLevel, KLS_LOG_ITEM_T *pstItem)
{
    if (pstItem == nullptr) {
        return 0;
    }
    if (uiModule >= KLS_MOD_BUTT || !KLS_LevelIsWritten(uiLevel, g_stKLSLogCfg.uiLevel.load())) {
        // The dropped message's number is given to the next one.
        if (g_bKLSInitFlag.load()) {
            MPI_AtomicDec(&g_stKLSLogTranNum);
        }
        KLS_ReturnItem(pstItem);
        return MPI_RET_FAIL;
    }
    if (g_bLogSwitch.load() == 0) {
        kh::printk(kh::KERN_DEBUG, "%s", pstItem->acText);
    }
    KLS_QueueItem(pstItem);
    return MPI_RET_OK;
}

void KLS_VLogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                   const char *pcFunc, const char *pcFormat, va_list ap)
{
    KLS_LOG_ITEM_T *pstItem = KLS_FillLogBasicInfo(uiModule, uiFileNo, uiLine, uiLevel);
    if (pstItem == nullptr) {
        return;
    }
    if (uiModule == KLS_MOD_EVENT) {
        KLS_CheckEventOrderHeld();
    }
    char *pcText = pstItem->acText + pstItem->uiUsedLen;
    size_t ulRoom = KLS_LOG_TEXT_LEN - pstItem->uiUsedLen;
    int iHead = snprintf(pcText, ulRoom, "[%s][%u]", pcFunc != nullptr ? pcFunc : "", uiLine);
    // A head that did not fit has used up the room, so the message is then left out.
    if (iHead >= 0 && static_cast<size_t>(iHead) < ulRoom && pcFormat != nullptr) {
        kh::vsnprintf_kernel(pcText + iHead, ulRoom - static_cast<size_t>(iHead), pcFormat, ap);
    }
    // A line always ends in a newline; a text too long for the item is cut before it.
    size_t ulLen = strnlen(pstItem->acText, KLS_LOG_TEXT_LEN - 1);
    // The last two of the 512 bytes are kept for the newline and the terminator: a length of 511
    // becomes 510.
    if (ulLen >= KLS_LOG_TEXT_LEN - 1) {
        ulLen = KLS_LOG_TEXT_LEN - 2;
    }
    pstItem->acText[ulLen] = '\n';
    pstItem->acText[ulLen + 1] = '\0';
    (void)INTF_KLS_Log(uiModule, uiLevel, pstItem);
}

bool KLS_LogRatelimit(MPI_RATELIMIT_T *pstState, uint32_t uiModule, uint32_t uiFileNo,
                      uint32_t uiLine, uint32_t uiLevel, const char *pcFunc)
{
    if (!KLS_LevelIsWritten(uiLevel, g_stKLSLogCfg.uiLevel.load())) {
        return false;
    }
    int32_t iSuppressed = 0;
    const bool bWrite = MPI_RatelimitTake(pstState, &iSuppressed);
    if (iSuppressed > 0) {
        // Called directly because KLS_LOG would put this routine's name and line in the text
        // instead of the limited statement's.
        KLS_LogPrint(uiModule, uiFileNo, uiLine, uiLevel, pcFunc, "%d messages suppressed", iSuppressed);
    }
    return bWrite;
}

void KLS_LogPrint(uint32_t uiModule, uint32_t uiFileNo, uint32_t uiLine, uint32_t uiLevel,
                  const char *pcFunc, const char *pcFormat, ...)
{
    va_list ap;
    va_start(ap, pcFormat);
    KLS_VLogPrint(uiModule, uiFileNo, uiLine, uiLevel, pcFunc, pcFormat, ap);
    va_end(ap);
}

// Only the low three bits are checked: 5, 6 and 7 leave the old level in force, while mask bits
// are stored as given. The confirmation passes the new level's filter, so after setting 2 the INFO
// line does not appear.
void INTF_KLS_SetLevel(uint32_t uiLevel)
{
    if ((uiLevel & KLS_LEVEL_BITS) > KLS_LOG_FATAL) {
        KLS_LOG(KLS_MOD_KLS, KLS_FILE_NO, KLS_LOG_ERROR, "Setting print level {%u} failed.", uiLevel);
        return;
    }
    g_stKLSLogCfg.uiLevel.store(uiLevel);
    KLS_LOG(KLS_MOD_KLS, KLS_FILE_NO, KLS_LOG_INFO, "Setting level {%u} succeed.", uiLevel);
}

void INTF_KLS_SetLogSwitch(uint8_t ucValue)
{
    g_bLogSwitch.store(ucValue);
    KLS_LOG(KLS_MOD_KLS, KLS_FILE_NO, KLS_LOG_INFO, "%s kernel log switch succeed.",
            ucValue == 1 ? "Open" : "Close");
}

MPI_SPINLOCK_T g_stKLSEventOrderLock;

// Nested entries only raise the depth: a site and its statement take it from 0 to 1 to 2 and back,
// with the lock taken on the first step and released on the last.
void KLS_EventOrderEnter()
{
    if (t_uiKLSEventOrderDepth++ == 0) {
        t_bKLSEventOrderLocked = g_bKLSInitFlag.load();
        if (t_bKLSEventOrderLocked) {
            MPI_SpinLockEnter(&g_stKLSEventOrderLock);
        }
    }
}

void KLS_EventOrderLeave()
{
    if (--t_uiKLSEventOrderDepth == 0 && t_bKLSEventOrderLocked) {
        t_bKLSEventOrderLocked = false;
        MPI_SpinLockLeave(&g_stKLSEventOrderLock);
    }
}

uint64_t KLS_EventsOutsideOrder()
{
    return g_ullKLSEventsOutsideOrder.load();
}

int64_t KLS_GetEventLogTranNum()
{
    // Checked before the init flag, so a call outside the order is counted even when it gets
    // serial 0.
    KLS_CheckEventOrderHeld();
    if (!g_bKLSInitFlag.load()) {
        return 0;
    }
    return static_cast<int64_t>(MPI_AtomicReadIncrease(&g_stKLSEventLogTranNum));
}
