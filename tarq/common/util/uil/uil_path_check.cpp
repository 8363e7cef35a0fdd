// Requests about the health of single paths: the manual check of a physical path, the path
// reliability list of a vlun and the error injection request.
#include "uil_path_check.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../../inc/vxioc_common.h"
#include "uil_logic_path.h"
#include "uil_phypath_query.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

// Sizes the local id array and caps the disks walked, so a vlun count of 5 is cut to 2.
constexpr uint32_t kMaxMemberDisks = 2;
constexpr size_t kErrorTextLen = 10;

// The link pointer goes straight to free, which works because the links sit at offset 0 of a node
// that came from malloc. Unlinking comes first, since it still reads the node.
void FreeNodes(UIL_LIST_HEAD_T *head)
{
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *n = head->next;
        UIL_ListDel(n);
        free(n);
    }
}

// Writes the id as signed decimal: 7 gives "7" and 4294967295 gives "-1", while the log lines
// print the same id unsigned. A text that does not fit is a failure, so a cut id is not recorded.
bool PathIdText(UIL_OPER_LOG_PARA_T *para, uint32_t id)
{
    if (memset_s(para, sizeof(*para), 0, sizeof(*para)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    const int n = snprintf(para->szValue, sizeof(para->szValue), "%d", static_cast<int32_t>(id));
    if (n < 0 || static_cast<size_t>(n) >= sizeof(para->szValue)) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return false;
    }
    return true;
}

}  // namespace

int32_t INTF_UIL_StartPhyPathCheck(const char *origin, uint32_t phyPathId, uint32_t *checkState,
                                   const char *command)
{
    if (checkState == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Input parameter is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_COMMON_ST rec;
    UIL_OPER_LOG_PARA_T para;
    auto *path = static_cast<UIL_PATH_INFO_T *>(malloc(sizeof(UIL_PATH_INFO_T)));
    // A failed malloc stops the chain before path is cleared, and free(nullptr) does nothing, so
    // one exit serves all three cases. Failures up to the id text leave *checkState unwritten and
    // add no operation-log line.
    if (path == nullptr || memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK ||
        memset_s(path, sizeof(*path), 0, sizeof(*path)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        free(path);
        return MPI_RET_FAIL;
    }
    if (!PathIdText(&para, phyPathId)) {
        free(path);
        return MPI_RET_FAIL;
    }
    rec.uiSubCmd = VXIOC_COMMON_START_PHYPATH_CHECK;
    rec.unData.stPathState.uiId = phyPathId;
    if (INTF_UIL_GetPhyPathInfo(phyPathId, path) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get physical path info by path id {%u} fail.", phyPathId);
        INTF_UIL_WriteOperLog(origin, "set", command, UIL_OPER_EVENT_PATH_CHECK, 0, &para);
        *checkState = UIL_PATH_CHECK_FAILED;
        free(path);
        return MPI_RET_FAIL;
    }
    (void)UIL_GetLogicalLunForPhyPath(path);
    /* A normal physical path whose usable logical paths are all busy is not checked: the check
     * would only add to their load. */
    const bool ignore = path->pcStateText != nullptr &&
                        strncmp(path->pcStateText, UIL_PATH_TEXT_NORMAL, strlen(UIL_PATH_TEXT_NORMAL)) == 0 &&
                        path->uiWorkingPathNum != 0 && path->uiWorkingPathNum == path->uiBusyPathNum;
    free(path);
    // On a Normal path, 4 working and 4 busy paths give 1, while 4 and 3 give 0. No working paths
    // also give 0, so such a path is still checked.
    rec.unData.stPathState.ucEnable = ignore ? 1 : 0; /* the ignore flag */
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL start checking of physical path {%u} fail. ret {%d}.", phyPathId, ret);
        INTF_UIL_WriteOperLog(origin, "set", command, UIL_OPER_EVENT_PATH_CHECK, 0, &para);
        *checkState = UIL_PATH_CHECK_FAILED;
        return ret;
    }
    // The state reports that the request was taken, not how the check ended; a path sent with the
    // ignore flag gets the same answer.
    INTF_UIL_WriteOperLog(origin, "set", command, UIL_OPER_EVENT_PATH_CHECK, 1, &para);
    *checkState = UIL_PATH_CHECK_ACCEPTED;
    return MPI_RET_OK;
}

// Works in two passes: it gathers the path records of the member disks on a private list, then
// builds one smaller node from each. The caller releases the result with
// INTF_UIL_EnumeratePathReliabilityInfoEnd.
int32_t INTF_UIL_EnumeratePathReliabilityInfoStart(uint32_t vlunId, UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The output list head is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_VLUN_INFO_T vlun;
    std::memset(&vlun, 0, sizeof(vlun));
    int32_t ret = INTF_UIL_GetVLunInfoStart(vlunId, &vlun);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "The VLUN whose ID is %u does not exist.", vlunId);
        return ret;
    }
    const uint32_t diskCount = vlun.uiDiskCount < kMaxMemberDisks ? vlun.uiDiskCount : kMaxMemberDisks;
    uint32_t disks[kMaxMemberDisks] = {};
    // The ids are copied out because vlun is released before they are used. memcpy_s refuses a
    // source larger than disks, so a longer id array would end here instead of overrunning it.
    if (memcpy_s(disks, sizeof(disks), vlun.uiDiskId, sizeof(vlun.uiDiskId)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        INTF_UIL_GetVLunInfoEnd(&vlun);
        return MPI_RET_FAIL;
    }
    INTF_UIL_GetVLunInfoEnd(&vlun);
    UIL_LIST_HEAD_T work;
    UIL_ListInit(&work);
    for (uint32_t d = 0; d < diskCount; ++d) {
        UIL_LIST_HEAD_T one;
        UIL_ListInit(&one);
        ret = UIL_EnumeratePathStart(disks[d], &one);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Enumerate vlun {%u} disk {%u} path list fail. ret {%d}.", vlunId,
                    disks[d], ret);
            // A disk that cannot be listed is logged and skipped. The call can still return
            // success, so success does not prove the list complete.
            INTF_UIL_EnumeratePathEnd(&one);
            continue;
        }
        while (!UIL_ListEmpty(&one)) {
            UIL_LIST_HEAD_T *n = one.next;
            UIL_ListDel(n);
            UIL_ListAddTail(n, &work);
        }
    }
    // Earlier returns leave the caller's head untouched. Nodes still linked from a former call
    // would be lost here, so they have to be released first.
    UIL_ListInit(head);
    for (UIL_LIST_HEAD_T *n = work.next; n != &work; n = n->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(n);
        auto *node = static_cast<UIL_PATH_RELIABILITY_INFO_T *>(malloc(sizeof(UIL_PATH_RELIABILITY_INFO_T)));
        if (node == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Alloc for path reliability fail");
            FreeNodes(head);
            INTF_UIL_EnumeratePathEnd(&work);
            return MPI_RET_NO_MEMORY;
        }
        *node = path->stReliability;
        node->uiPathId = path->uiPathId;
        // Linking has to follow the structure copy, which also overwrites stList with the source's
        // links.
        UIL_ListAddTail(&node->stList, head);
    }
    INTF_UIL_EnumeratePathEnd(&work);
    return MPI_RET_OK;
}

void INTF_UIL_EnumeratePathReliabilityInfoEnd(UIL_LIST_HEAD_T *head)
{
    // A zero-filled head that was never initialised has a null next and is skipped.
    if (head != nullptr && head->next != nullptr) {
        FreeNodes(head);
    }
}

// A character outside the three ranges gives 0, just like '0', so callers cannot tell bad input
// from a real zero.
uint8_t UIL_HexCharToValue(char c)
{
    if (c >= '0' && c <= '9') {
        return static_cast<uint8_t>(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return static_cast<uint8_t>(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return static_cast<uint8_t>(c - 'A' + 10);
    }
    return 0;
}

// '2' and '9' give 2 * 16 + 9 = 41, or 0x29; the largest result, 15 * 16 + 15 = 255, still fits
// the byte.
uint8_t UIL_HexPairToByte(char high, char low)
{
    return static_cast<uint8_t>(UIL_HexCharToValue(high) * 16 + UIL_HexCharToValue(low));
}

// Fills para before the request is sent, so the caller can log it even when the request fails;
// earlier failures leave it alone. No operation-log line is written here.
int32_t INTF_UIL_SetPhyPathIoUnknownError(uint32_t phyPathId, const char *errorText, uint8_t opCode,
                                          uint8_t ratio, uint32_t count, UIL_OPER_LOG_PARA_T *para)
{
    if (errorText == nullptr || para == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Para pointer can't be null");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_COMMON_ST rec;
    UIL_OPER_LOG_PARA_T own;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK || !PathIdText(&own, phyPathId)) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    *para = own;
    VXIOC_COMMON_PHYPATH_ERROR_ST &data = rec.unData.stPhyPathError;
    data.uiPhyPathId = phyPathId;
    data.uiOpCode = opCode;
    data.uiRatio = ratio;
    data.uiCount = count;
    /* Only the text up to its end is read: a short text gives 0 for what it lacks. */
    char text[kErrorTextLen] = {};
    std::memcpy(text, errorText, strnlen(errorText, kErrorTextLen));
    // "0002032900" gives 0x00, 0x02, 0x03, 0x29 and 0x00. A lone digit counts as the high one: "2"
    // gives 0x20.
    data.uiDriverStaut = UIL_HexPairToByte(text[0], text[1]);
    data.uiScsiStatus = UIL_HexPairToByte(text[2], text[3]);
    data.uiSenseKey = UIL_HexPairToByte(text[4], text[5]);
    data.uiAsc = UIL_HexPairToByte(text[6], text[7]);
    data.uiAscq = UIL_HexPairToByte(text[8], text[9]);
    rec.uiSubCmd = VXIOC_COMMON_SET_PHYPATH_IO_ERROR;
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiPhyPathId = %u", data.uiPhyPathId);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiOpCode = 0x%02x", data.uiOpCode);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiRatio = 0x%02x", data.uiRatio);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiCount = %u", data.uiCount);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiDriverStaut = 0x%02x", data.uiDriverStaut);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiScsiStatus = 0x%02x", data.uiScsiStatus);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiSenseKey = 0x%02x", data.uiSenseKey);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiAsc = 0x%02x", data.uiAsc);
    UIL_LOG(KLS_LOG_INFO, "stCommonIoData.stPhyPathData.uiAscq = 0x%02x", data.uiAscq);
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set path {%u} io unknownerror fail. ret {%d}.", phyPathId, ret);
    }
    return ret;
}
