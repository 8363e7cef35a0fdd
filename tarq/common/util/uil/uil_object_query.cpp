// The records of one array and one vlun, read from the driver, and the path I/O state names.
#include "uil_object_query.h"

#include <cstring>

#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

struct IoStateRow {
    const char *name;
    uint32_t state;
};

const IoStateRow g_uilIoStateTable[] = {
    {"VXIOC_PATH_IO_NORMAL", 19},          {"VXIOC_PATH_IO_FAILBACK", 20},
    {"VXIOC_PATH_IO_BUSY", 21},            {"VXIOC_PATH_IO_UNKNOWN", 22},
    {"VXIOC_PATH_IO_NOT_STEDAY", 23},      {"VXIOC_PATH_IO_TIMEOUT", 24},
    {"VXIOC_PATH_IO_HIGHLATENCY", 25},     {"VXIOC_PATH_IO_SENSITIVE_DELAYED", 26},
    {"VXIOC_PATH_IO_POTENTIAL_FAULT", 27},
};

}  // namespace

void UIL_TransArrayInfo(UIL_ARRAY_INFO_T *info, const VXIOC_DATA_ARRAY_INFO_ST *rec)
{
    if (info == nullptr || rec == nullptr) {
        return;
    }
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    UIL_ListInit(&info->stTpgList);
    info->uiArrayId = rec->uiArrayId;
    if (memcpy_s(info->szArraySn, sizeof(info->szArraySn), rec->szArraySn,
                 sizeof(rec->szArraySn)) != EOK ||
        memcpy_s(info->szArrayName, sizeof(info->szArrayName), rec->szArrayName,
                 sizeof(rec->szArrayName)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    UIL_StrEraseZero(info->szArrayName, sizeof(info->szArrayName));
    if (memcpy_s(info->szVendorId, sizeof(info->szVendorId), rec->szVendorId,
                 sizeof(rec->szVendorId)) != EOK ||
        memcpy_s(info->szProductId, sizeof(info->szProductId), rec->szProductId,
                 sizeof(rec->szProductId)) != EOK ||
        memcpy_s(info->szRevisionId, sizeof(info->szRevisionId), rec->szRevisionId,
                 sizeof(rec->szRevisionId)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    char driver[sizeof(rec->szVendorDriverName) + 1] = {0};
    (void)memcpy_s(driver, sizeof(driver), rec->szVendorDriverName, sizeof(rec->szVendorDriverName));
    UIL_TransVendorDriverNamePrint(driver, info->szVendorDriverName,
                                   sizeof(info->szVendorDriverName) - 1);
    info->bIsQgwDevice = rec->bIsQgwDevice;
    info->uiLunTrespass = rec->uiLunTrespass;
    info->uiIoRetryDelay = rec->uiIoRetryDelay;
    info->uiIoRetryTimes = rec->uiIoRetryTimes;
    info->uiIoCanHoldon = rec->uiIoCanHoldon;
    info->uiIoHoldonTime = rec->uiIoHoldonTime;
    info->bArrayChanged = rec->bArrayChanged;
    info->uiCapability = rec->uiCapability;
    info->bSingleTpgMode = rec->bSingleTpgMode;
    info->ucIntfVersionMajor = rec->ucIntfVersionMajor;
    info->ucIntfVersionMinor = rec->ucIntfVersionMinor;
    info->bLunPathNotRedundant = rec->bLunPathNotRedundant;
}

int32_t INTF_UIL_GetArrayInfoStart(uint32_t arrayId, UIL_ARRAY_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "%s.", "The input array buffer is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_ARRAY_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return UIL_ARRAY_INFO_FAIL;
    }
    rec.uiArrayId = arrayId;
    const int ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_ARRAY_INFO, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get Array {%u} info fail. Ret {%d}.", arrayId, ret);
        return UIL_ARRAY_INFO_FAIL;
    }
    UIL_TransArrayInfo(info, &rec);
    return MPI_RET_OK;
}

void INTF_UIL_GetArrayInfoEnd(UIL_ARRAY_INFO_T *info)
{
    /* No TPG node is attached yet. */
    (void)info;
}

int32_t UIL_GetIocVLunInfo(uint32_t vlunId, VXIOC_DATA_VLUN_INFO_ST *rec)
{
    if (rec == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    rec->uiVlunId = vlunId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_VLUN_INFO, rec, sizeof(*rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Querry vlun info by ioctl fail, vlun id {%u}.", vlunId);
        return 1;
    }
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
    VXIOC_DATA_VLUN_INFO_ST rec;
    const int32_t ret = UIL_GetIocVLunInfo(vlunId, &rec);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return MPI_RET_FAIL;
    }
    info->uiVlunId = rec.uiVlunId;
    info->ucVlunType = rec.ucVlunType;
    info->bIsPeLun = rec.bIsPeLun;
    info->uiDiskCount = rec.uiDiskCount;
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

MPI_RESULT_E UIL_PathSzIostateToUInt(const char *name, uint32_t *state)
{
    if (state != nullptr) {
        *state = 0;
    }
    if (name == nullptr || state == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    for (const IoStateRow &row : g_uilIoStateTable) {
        if (strcmp(row.name, name) == 0) {
            *state = row.state;
            return MPI_RET_OK;
        }
    }
    return MPI_RET_INVALID_PARAM;
}
