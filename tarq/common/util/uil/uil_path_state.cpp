// Path state requests: common sub-commands 24, 25, 26 and 41, judged by the transport's result
// and the result word the driver writes back.
#include "uil_path_state.h"

#include <cstring>

#include "../../inc/vxioc_common.h"
#include "uil_logic_path.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// Preset for the converted state, so the variable is defined before the lookup runs.
constexpr uint32_t kIoStateNormal = 19;

/* Clears the local parameter record and the request; false (condition line) on failure. */
bool InitRecords(UIL_OPER_LOG_PARA_T &local, VXIOC_DATA_COMMON_ST &req)
{
    // Fields a request does not use reach the driver as 0, and the result word starts as 0. The
    // second clear runs only if the first succeeded; on false neither record may be used.
    if (memset_s(&local, sizeof(local), 0, sizeof(local)) != EOK ||
        memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return true;
}

bool ConvertState(const char *name, uint32_t &state)
{
    state = kIoStateNormal;
    // The callers return at once on false, so an unknown name reaches neither the driver nor the
    // caller's parameter record.
    if (UIL_PathSzIostateToUInt(name, &state) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input path iostate string is invalid");
        return false;
    }
    return true;
}

/* The parameter record to the caller, then the request to the driver. */
int32_t Send(const UIL_OPER_LOG_PARA_T &local, UIL_OPER_LOG_PARA_T *para, VXIOC_DATA_COMMON_ST &req)
{
    // The caller may pass null if it keeps no operation log. Copying before the ioctl means the
    // parameters are there even when the request then fails, so a failed operation can be logged
    // with its values.
    if (para != nullptr) {
        (void)memcpy_s(para, sizeof(*para), &local, sizeof(local));
    }
    return INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
}

bool FormatValue(UIL_OPER_LOG_PARA_T &local, const char *fmt, uint32_t value)
{
    // The count is one less than the field, which leaves room for the terminator. With -1 the
    // callers give up before the request is sent.
    if (snprintf_s(local.szValue, sizeof(local.szValue), sizeof(local.szValue) - 1, fmt, value) ==
        -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return false;
    }
    return true;
}

}  // namespace

int32_t INTF_UIL_SetPhyPathIoState(const char *origin, uint32_t phyPathId, const char *state,
                                   UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    uint32_t ioState = 0;
    // Checked before anything else, so on an invalid name para is left untouched.
    if (!ConvertState(state, ioState)) {
        return MPI_RET_INVALID_PARAM;
    }
    UIL_OPER_LOG_PARA_T local;
    VXIOC_DATA_COMMON_ST req;
    if (!InitRecords(local, req)) {
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_PHYPATH_IOSTATE_SET;
    req.unData.stPathState.uiId = phyPathId;
    req.unData.stPathState.uiIoState = ioState;
    // The log record names the physical path as the object and carries the number of the state,
    // not the name the caller gave.
    local.uiObjId = phyPathId;
    if (!FormatValue(local, "%u", ioState)) {
        return MPI_RET_FAIL;
    }
    const int32_t ret = Send(local, para, req);
    /* The driver writes its word back only with 1024: an unanswered request keeps the word 0,
     * which must not be handed on as a result. */
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set phy path {%u} to iostate {%s} fail. ret {%d}.",
                phyPathId, VX_ESC(state), ret);
        return ret;
    }
    // The request was answered, so this word is the driver's own verdict. Anything but 1024 is a
    // refusal and is returned as it is.
    if (req.iResult != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set phy path {%u} to iostate {%s} fail. ret {%d}.",
                phyPathId, VX_ESC(state), req.iResult);
        return req.iResult;
    }
    UIL_LOG(KLS_LOG_INFO, "Set phypath {%u} iostate to {%s} execute succeed.", phyPathId,
            VX_ESC(state));
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetPathIoState(uint32_t vlunId, uint32_t pathId, const char *state,
                                UIL_OPER_LOG_PARA_T *para)
{
    uint32_t ioState = 0;
    if (!ConvertState(state, ioState)) {
        return MPI_RET_INVALID_PARAM;
    }
    UIL_OPER_LOG_PARA_T local;
    VXIOC_DATA_COMMON_ST req;
    if (!InitRecords(local, req)) {
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_PATH_IOSTATE_SET;
    // A logical path is addressed by two numbers: uiId takes the vlun and uiPathId the path within
    // it. The physical-path requests fill uiId alone.
    req.unData.stPathState.uiId = vlunId;
    req.unData.stPathState.uiPathId = pathId;
    req.unData.stPathState.uiIoState = ioState;
    // The logged object is the path; the vlun id travels only in the request.
    local.uiObjId = pathId;
    if (!FormatValue(local, "%u", ioState)) {
        return MPI_RET_FAIL;
    }
    const int32_t ret = Send(local, para, req);
    // The outcome rests on the transport's result alone; the word in the request is not consulted
    // here.
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set vlun {%u} path {%u} to iostate {%s} fail. ret {%d}.",
                vlunId, pathId, VX_ESC(state), ret);
        return ret;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetPhyPathState(const char *origin, uint32_t phyPathId, uint8_t enable,
                                 UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    UIL_OPER_LOG_PARA_T local;
    VXIOC_DATA_COMMON_ST req;
    if (!InitRecords(local, req)) {
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_SET_PHYPATH_STATE;
    req.unData.stPathState.uiId = phyPathId;
    req.unData.stPathState.ucEnable = enable;
    local.uiObjId = phyPathId;
    // The switch is logged as a number in uiParam, while szValue stays empty from the clearing. No
    // text is formatted, so this request has no formatting failure.
    local.uiParam = enable;
    const int32_t ret = Send(local, para, req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set physical path {%u} to {%u} fail. ret {%d}.", phyPathId,
                static_cast<unsigned>(enable), ret);
        return ret;
    }
    // Read only after the transport succeeded. This one word is singled out as a refusal; with any
    // other word the call returns MPI_RET_OK.
    if (req.iResult == MPI_RET_NOT_ALLOWED) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set physical path {%u} to {%u} fail. ret {%d}.", phyPathId,
                static_cast<unsigned>(enable), req.iResult);
        return MPI_RET_NOT_ALLOWED;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_ClearObsoletePath(const char *origin, int32_t phyPathId,
                                   UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    UIL_OPER_LOG_PARA_T local;
    VXIOC_DATA_COMMON_ST req;
    if (!InitRecords(local, req)) {
        return MPI_RET_FAIL;
    }
    req.uiSubCmd = VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH;
    // The id is signed in the interface but unsigned in the request: -1 goes out as 4294967295,
    // while the log text below keeps it as "-1".
    req.unData.stPathState.uiId = static_cast<uint32_t>(phyPathId);
    // The path is logged as text in szValue and uiObjId stays 0, unlike in the other requests,
    // which name their object there.
    if (snprintf_s(local.szValue, sizeof(local.szValue), sizeof(local.szValue) - 1, "%d",
                   phyPathId) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return MPI_RET_FAIL;
    }
    const int32_t ret = Send(local, para, req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL clear path {%d} fail. stCommonIoData.iRet {%d}.", phyPathId,
                req.iResult);
        return ret;
    }
    // For this sub-command 0 is the word for success, not 1024 as for the I/O state of a physical
    // path. Any other word is the reason for the refusal and goes to the caller unchanged.
    if (req.iResult != 0) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL clear path {%d} fail. stCommonIoData.iRet {%d}.", phyPathId,
                req.iResult);
        return req.iResult;
    }
    return MPI_RET_OK;
}
