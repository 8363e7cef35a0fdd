// The record of one array, read from the driver.
#include "uil_object_query.h"

#include <cstring>

#include "util_bounded.h"
#include "util_uia_ioctl.h"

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
