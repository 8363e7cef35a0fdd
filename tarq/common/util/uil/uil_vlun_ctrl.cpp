// The summary of one vlun and the vlun control requests.
#include "uil_vlun_ctrl.h"

#include <cstring>

#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

// Every request here follows one pattern: clear a fixed-size record, set the vlun id or name in
// it, pass it through INTF_UIA_Ioctl and turn the outcome into a return code. For the summary,
// this function fetches the raw record and INTF_UIL_GetVLunInfoStart copies it into a structure
// without memory of its own, which leaves INTF_UIL_GetVLunInfoEnd nothing to release. The codes
// for a refused request differ: queries and the suspension return UIL_VLUN_REQUEST_FAIL, device
// control and the capacity reset MPI_RET_IOCTL_FAIL. No state is kept between calls.
int32_t UIL_GetIocVLunInfo(uint32_t vlunId, VXIOC_DATA_VLUN_INFO_ST *rec)
{
    if (rec == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The whole record goes out with the request, so the caller's old bytes are cleared before the
    // id is set.
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    rec->uiVlunId = vlunId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_VLUN_INFO, rec, sizeof(*rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry vlun info by ioctl fail, vlun id {%u}.", vlunId);
        return UIL_VLUN_REQUEST_FAIL;
    }
    // The summary has room for two disk ids and its users index by this count: 2 passes, 3 is
    // refused. The record is already filled at that point, so the return code has to be checked.
    if (rec->uiDiskCount > 2) {
        UIL_LOG(KLS_LOG_ERROR, "Disk id's num {%u} is over max {%d} supported by Varnex.",
                rec->uiDiskCount, 2);
        return MPI_RET_OVER_MAX;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetVLunInfoStart(uint32_t vlunId, UIL_VLUN_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of vlun detail info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // The answer goes to a local record first, so a failed request leaves the caller's summary as
    // it was.
    VXIOC_DATA_VLUN_INFO_ST rec;
    const int32_t ret = UIL_GetIocVLunInfo(vlunId, &rec);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // Clears the members that get no value below, such as the list links; these stay null until
    // the summary is put on a list.
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    info->uiVlunId = rec.uiVlunId;
    info->ucVlunType = rec.ucVlunType;
    info->bIsPeLun = rec.bIsPeLun;
    info->uiDiskCount = rec.uiDiskCount;
    // The count is the size of the source field, so a record field that outgrew its target makes
    // the copy fail instead of overrunning it. After such a failure the summary is only partly
    // filled.
    if (memcpy_s(info->szWwn, sizeof(info->szWwn), rec.szWwn, sizeof(rec.szWwn)) != EOK ||
        memcpy_s(info->szArraySn, sizeof(info->szArraySn), rec.szArraySn,
                 sizeof(rec.szArraySn)) != EOK ||
        memcpy_s(info->uiDiskId, sizeof(info->uiDiskId), rec.auiDiskId, sizeof(rec.auiDiskId)) !=
            EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memcpy_s failed.");
        return MPI_RET_FAIL;
    }
    info->uiHoldOnRemain = rec.uiHoldOnRemain;
    info->uiHoldOnTime = rec.uiHoldOnTime;
    return MPI_RET_OK;
}

void INTF_UIL_GetVLunInfoEnd(UIL_VLUN_INFO_T *info)
{
    (void)info;
}

int32_t INTF_UIL_GetVlunIdByDiskName(const char *name, VXIOC_DATA_DISK_INFO_ST *rec)
{
    if (name == nullptr || rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input pointer of disk detail info is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // The request has its own record so that the caller's is not used as a send buffer and stays
    // unchanged on failure.
    VXIOC_DATA_DISK_INFO_ST req;
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    /* The name and its NUL within 33 bytes; a longer name is never read past them. */
    const size_t len = strnlen(name, UIL_VLUN_DEV_NAME_MAX + 1);
    if (len > UIL_VLUN_DEV_NAME_MAX ||
        memcpy_s(req.szDeviceName, UIL_VLUN_DEV_NAME_MAX + 1, name, len + 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memcpy_s failed.");
        return MPI_RET_FAIL;
    }
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_DISK_INFO_BY_NAME, &req, sizeof(req)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "The DISK whose name is %s does not exist.", VX_ESC(name));
        return UIL_VLUN_REQUEST_FAIL;
    }
    // Nothing else is copied back; the other fields of rec hold whatever the caller had put there.
    rec->uiVlunId = req.uiVlunId;
    return MPI_RET_OK;
}

int32_t INTF_UIL_CtrlIOSus(const char *origin, uint32_t vlunId, int32_t timeMs)
{
    (void)origin;
    /* The command line multiplies seconds by 1000: a wrapped product must not reach the driver,
     * which reads the word as a signed time. */
    if (timeMs < 0) {
        // For example, 3000000 seconds times 1000 wraps to -1294967296 in 32 bits and is stopped
        // here. Zero is allowed, as it ends a suspension.
        UIL_LOG(KLS_LOG_ERROR, "Invalid io suspension time {%d} for vlun id {%u}.", timeMs, vlunId);
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_VLUN_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    rec.uiVlunId = vlunId;
    rec.uiHoldOnTime = static_cast<uint32_t>(timeMs);
    if (INTF_UIA_Ioctl(VXIOC_CMD_CTRL_IO_SUSPENSION, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry vlun info by ioctl fail, vlun id {%u}.", vlunId);
        return UIL_VLUN_REQUEST_FAIL;
    }
    return MPI_RET_OK;
}

// Two results are kept apart: whether the request got through, and what the driver made of the
// operation. Only when the request got through does the caller see the driver's own result.
int32_t INTF_UIL_VlunDevCtl(const char *text, uint32_t vlunId, int32_t op)
{
    VXIOC_DATA_VLUN_DEV_CTL_ST rec;
    (void)memset_s(&rec, sizeof(rec), 0, sizeof(rec));
    // Without a text the cleared field goes out as an empty string.
    if (text != nullptr) {
        /* The text and its NUL within the 33-byte field, read no further. */
        const size_t len = strnlen(text, sizeof(rec.acText));
        // A length equal to the field size means no NUL was found in it. With 32 characters, 33
        // bytes are copied; with 33, nothing is copied and the error code is set directly, so both
        // failures share the branch below.
        const int err = len < sizeof(rec.acText)
                            ? memcpy_s(rec.acText, sizeof(rec.acText), text, len + 1)
                            : BOUNDED_ERANGE_AND_RESET;
        if (err != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "Copy vlun str fail, ret{%d}.", err);
            return MPI_RET_IOCTL_FAIL;
        }
    }
    rec.uiVLunId = vlunId;
    rec.iOp = op;
    // Preset to a failure, so that a request which returns without a result being written does not
    // read as success.
    rec.iResult = MPI_RET_FAIL;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_VLUN_DEV_CTL, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Send vlun dev ctl fail, ret{%d}.", ret);
        return MPI_RET_IOCTL_FAIL;
    }
    return rec.iResult;
}

int32_t INTF_UIL_VlunResetCapacity(uint32_t vlunId)
{
    VXIOC_DATA_VLUN_INFO_ST rec;
    (void)memset_s(&rec, sizeof(rec), 0, sizeof(rec));
    // The id is the only field set; the request borrows the vlun summary record and reads nothing
    // back from it.
    rec.uiVlunId = vlunId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_RESET_CAPACITY, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "reset vlun{%u} capacity fail.", vlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    return MPI_RET_OK;
}
