// Physical paths of an array: one record, the list with the logical path counts, the latency
// threshold item and the statistics clearing requests.
#include "uil_phypath_query.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "uil_full_cfg.h"
#include "uil_id_list.h"
#include "uil_logic_path.h"
#include "uil_usercfg_access.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "../../inc/vxioc_perf.h"

namespace {

/* The state texts of a logical path that still carries I/O, in the order they are compared. */
constexpr const char *kWorkingTexts[] = {
    UIL_PATH_TEXT_NORMAL,       UIL_PATH_TEXT_TIMEOUT,      UIL_PATH_TEXT_BUSY,
    UIL_PATH_TEXT_DISCRETE,     UIL_PATH_TEXT_INTERMITTENT, UIL_PATH_TEXT_HIGH_LATENCY,
    UIL_PATH_TEXT_SENSITIVE,    UIL_PATH_TEXT_DEGRADED,
};
// Matched as a prefix of the reliability io state name, and only for a path that already counted
// as working.
constexpr char kBusyIoState[] = "VXIOC_PATH_IO_BUSY";

// Prefix match, so a state text with more words after the known one still matches. A null text
// matches nothing; prefix itself must not be null.
bool StartsWith(const char *text, const char *prefix)
{
    return text != nullptr && strncmp(text, prefix, strlen(prefix)) == 0;
}

// Tries each entry of kWorkingTexts as a prefix and stops at the first hit. A path with no state
// text counts as not working.
bool IsWorking(const char *stateText)
{
    for (const char *w : kWorkingTexts) {
        if (StartsWith(stateText, w)) {
            return true;
        }
    }
    return false;
}

/* The text read in the manner of atoi (leading blanks, one sign, digits up to the first other
 * character), saturated at the bounds of a 32-bit number instead of overflowing. */
int32_t ReadThreshold(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r')) {
        ++p;
    }
    // The sign is noted before it is skipped, and only one is taken: "-12ms" gives -12, while
    // "--5" stops at the second sign and gives 0, as does a text without digits.
    const bool negative = *p == '-';
    if (*p == '-' || *p == '+') {
        ++p;
    }
    int64_t value = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        value = value * 10 + (*p - '0');
        // The clamp runs after each digit, so the next multiplication by 10 stays far inside 64
        // bits however long the text is. It holds 2147483648, one above INT32_MAX, because that is
        // the magnitude of the lowest negative number: "-99999999999" ends as -2147483648 and
        // "99999999999" as 2147483647.
        if (value > static_cast<int64_t>(INT32_MAX) + 1) {
            value = static_cast<int64_t>(INT32_MAX) + 1;
        }
    }
    if (negative) {
        return static_cast<int32_t>(-value);
    }
    return value > INT32_MAX ? INT32_MAX : static_cast<int32_t>(value);
}

}  // namespace

int32_t INTF_UIL_GetPhyPathInfo(uint32_t phyPathId, UIL_PATH_INFO_T *info)
{
    VXIOC_DATA_PHYPATH_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    rec.uiPhyPathId = phyPathId;
    // A failed request returns before the conversion, so the caller's record keeps its content.
    // The request's own code goes to no one; callers see only the fixed list code.
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_PHYPATH_INFO, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query physical path info by ioctl fail, physical path id {%u}.",
                phyPathId);
        return UIL_PHYPATH_IDS_REQUEST_FAIL;
    }
    UIL_TransPhyPathInfo(info, &rec);
    return MPI_RET_OK;
}

// Both counters are running totals that the caller must have set to a start value. A path that is
// not working returns before the busy test, so busy can't outgrow working when both start at 0.
void UIL_CountWorkingAndBusyPath(uint32_t *working, uint32_t *busy, const UIL_PATH_INFO_T *path)
{
    if (working == nullptr || busy == nullptr || path == nullptr || !IsWorking(path->pcStateText)) {
        return;
    }
    ++*working;
    if (StartsWith(path->stReliability.pcIoStateName, kBusyIoState)) {
        ++*busy;
    }
}

// Asks for the disks behind the physical path, then looks up the logical path of each disk and
// path id pair and counts what it finds. With three disks, one unreadable, one normal and one
// working with busy io, the record gets 2 logical, 2 working and 1 busy.
int32_t UIL_GetLogicalLunForPhyPath(UIL_PATH_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_INVALID_PARAM;
    }
    // Counted in locals and copied to the record only after the loop, so each early return leaves
    // the record's counts as they were.
    uint32_t working = 0;
    uint32_t busy = 0;
    uint32_t logical = 0;
    uint32_t cmdDevice = 0;
    VXIOC_DATA_DISK_IDS_ST *disks = nullptr;
    // From here on the id list is owned by this function and must be released on both the
    // out-of-memory exit and the normal one.
    const int32_t ret = UIL_EnumeratePhyPathDiskIdsStart(info->uiPathId, &disks);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate vlun ids fail");
        return ret;
    }
    auto *path = static_cast<UIL_PATH_INFO_T *>(malloc(sizeof(UIL_PATH_INFO_T)));
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory for ioctl path ids fail");
        INTF_UIL_EnumerateDiskIdsEnd(disks);
        return MPI_RET_NO_MEMORY;
    }
    for (uint32_t i = 0; i < disks->uiCount; ++i) {
        const uint32_t diskId = disks->auiIds[i];
        // One heap record serves all disks. Clearing it each round keeps the state text and flags
        // of the previous disk from being counted for this one.
        if (memset_s(path, sizeof(*path), 0, sizeof(*path)) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
            continue;
        }
        if (INTF_UIL_GetPathInfo(diskId, info->uiPathId, 0, path) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get path info fail, disk id {%u}, path id {%u}.", diskId,
                    info->uiPathId);
            // An unreadable logical path is left out of all four counts, so the logical count can
            // be lower than the number of disk ids.
            continue;
        }
        ++logical;
        // Tested apart from the state: a command device path also counts as logical, and as
        // working or busy if its state says so.
        if ((path->uiSpecialLun & UIL_SPECIAL_LUN_CMD_DEVICE) != 0) {
            ++cmdDevice;
        }
        UIL_CountWorkingAndBusyPath(&working, &busy, path);
    }
    info->uiWorkingPathNum = working;
    info->uiBusyPathNum = busy;
    info->uiLogicPathNum = logical;
    info->uiCmdDevicePathNum = cmdDevice;
    free(path);
    INTF_UIL_EnumerateDiskIdsEnd(disks);
    return MPI_RET_OK;
}

int32_t INTF_UIL_EnumeratePhyPathStart(uint32_t arrayId, UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of physical path list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_PHYPATH_IDS_ST *ids = nullptr;
    const int32_t ret = UIL_EnumeratePhyPathIdsStart(arrayId, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate physical path ids fail");
        return ret;
    }
    // Done only once the ids are there, so a failed id request leaves the head untouched. After
    // this point the head is valid for INTF_UIL_EnumeratePhyPathEnd on every return.
    UIL_ListInit(head);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        const uint32_t id = ids->auiIds[i];
        auto *path = static_cast<UIL_PATH_INFO_T *>(malloc(sizeof(UIL_PATH_INFO_T)));
        if (path == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Allocate memory of physical path info fail");
            // Releases the records appended so far; the caller gets no partial list when memory
            // runs out.
            INTF_UIL_EnumeratePhyPathEnd(head);
            UIL_EnumeratePhyPathIdsEnd(ids);
            return MPI_RET_NO_MEMORY;
        }
        if (memset_s(path, sizeof(*path), 0, sizeof(*path)) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
            free(path);
            continue;
        }
        // One unreadable path doesn't end the listing. The record isn't linked yet, so it has to
        // be freed here.
        if (INTF_UIL_GetPhyPathInfo(id, path) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get physical path info fail, physical path id {%u}.", id);
            free(path);
            continue;
        }
        /* A path whose counts cannot be taken is still listed with what its record said. */
        (void)UIL_GetLogicalLunForPhyPath(path);
        // Ownership passes to the list; from now on the record is freed through
        // INTF_UIL_EnumeratePhyPathEnd. Appending at the tail keeps the order of the id list.
        UIL_ListAddTail(&path->stList, head);
    }
    UIL_EnumeratePhyPathIdsEnd(ids);
    // Reached with no ids at all as well as when each path was skipped.
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get any physical pathes info fail");
        return UIL_PHYPATH_LIST_EMPTY;
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumeratePhyPathEnd(UIL_LIST_HEAD_T *head)
{
    /* Physical and logical path lists hold the same records. */
    INTF_UIL_EnumeratePathEnd(head);
}

int32_t INTF_UIL_GetIoLatencyThreshold(char *buf, int32_t size, int32_t *threshold)
{
    // The pointer and size tests come first so that a negative size is never cast to a huge
    // unsigned one for the store.
    if (buf == nullptr || size <= 0 || threshold == nullptr ||
        UIL_GetConfigInForce(nullptr, nullptr, UIL_IO_LATENCY_ITEM, buf,
                             static_cast<uint32_t>(size)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query reliability enable fail");
        return MPI_RET_FAIL;
    }
    // By now buf holds the item's text, and it stays there even if the number is refused below;
    // *threshold is written only for a number of 0 or more.
    const int32_t value = ReadThreshold(buf);
    if (value < 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s,iIoLatencyThreshold=[%d].", "Query Io Latency Threshold  fail",
                value);
        return MPI_RET_FAIL;
    }
    *threshold = value;
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetIOLatencyThreshold(const char *value)
{
    const int ret = UIL_SetCommonConfig(UIL_IO_LATENCY_ITEM, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set %s of common failed.", UIL_IO_LATENCY_ITEM);
    }
    return ret;
}

int32_t INTF_UIL_ClearIoCount(void)
{
    /* The driver reads nothing of the record; it is zeroed only so no stack bytes leave. */
    VXIOC_DATA_IO_RELIABILITY_ST rec = {};
    // The request names no path. Its result is handed on as it is, unlike the per-path clearing
    // below, which turns a failure into one fixed code.
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_CLEAR_IO_COUNT, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "clear io count failed, iRet is %d.", ret);
    }
    return ret;
}

int32_t INTF_UIL_ClearPhyPathStatistic(uint32_t phyPathId)
{
    VXIOC_DATA_PHYPATH_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    // The id is the only field set; the rest of the record goes out as zeros.
    rec.uiPhyPathId = phyPathId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_CLEAR_PHYPATH_STAT, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR,
                "Clear physical path statistic by ioctl fail, physical path id {%u}.", phyPathId);
        return UIL_PHYPATH_IDS_REQUEST_FAIL;
    }
    return MPI_RET_OK;
}
