// The conversions of the driver's logical and physical path records into the library's path
// record. Text fields are read within their widths in the driver record and always end in NUL.
#include "uil_path_info.h"

#include <cstring>

#include "util_bounded.h"

namespace {

/* width bytes of the driver field into a record field at least one byte wider, terminated. */
bool CopyText(char *to, size_t toSize, const char *from, size_t width)
{
    // The strict comparison keeps a byte for the terminator: a 17-byte target takes at most 16
    // bytes. All width bytes are read whatever they hold, so width must not exceed the driver's
    // field.
    if (toSize <= width || memcpy_s(to, toSize, from, width) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    // The driver's field may be full and carry no NUL of its own, so the end is set by hand.
    to[width] = '\0';
    return true;
}

/* The driver name read within its field, as the programs show it. */
void CopyVendorDriverName(char *to, uint32_t toSize, const char *from, size_t width)
{
    char name[129] = {0};
    // At most 128 bytes are taken, so the zero-filled last byte of name stays as its terminator
    // even when the driver's field is full.
    const size_t len = strnlen(from, width < sizeof(name) - 1 ? width : sizeof(name) - 1);
    (void)memcpy_s(name, sizeof(name), from, len);
    UIL_TransVendorDriverNamePrint(name, to, toSize - 1);
}

// The accepted values are 9, 11 and 12; state 10 lies between them but is not usable, so a range
// test would be wrong.
bool UsableState(uint32_t state)
{
    return state == UIL_PATH_STATE_INIT || state == UIL_PATH_STATE_ACTIVE ||
           state == UIL_PATH_STATE_ACTIVE_CHECKING;
}

// Returns false at the first text that cannot be copied, and the caller then stops with the record
// partly filled.
bool FillLogicalTexts(UIL_PATH_INFO_T *info, const VXIOC_DATA_PATH_INFO_ST *rec)
{
    UIL_GetPrintableInitiatorWwn(info->szInitiatorWwn, sizeof(info->szInitiatorWwn),
                                 rec->szInitiatorWWN, sizeof(rec->szInitiatorWWN), rec->uiPortType,
                                 rec->uiHostId);
    UIL_GetPrintableTargetWwn(info->szTargetWwn, sizeof(info->szTargetWwn), rec->szTargetWWN,
                              sizeof(rec->szTargetWWN), rec->uiPortType, rec->uiTgtId);
    info->uiArrayId = rec->uiArrayId;
    if (!CopyText(info->szArrayName, sizeof(info->szArrayName), rec->szArrayName,
                  sizeof(rec->szArrayName))) {
        return false;
    }
    UIL_StrEraseZero(info->szArrayName, sizeof(info->szArrayName));
    info->uiTpgId = rec->uiTpgId;
    return CopyText(info->szDevName, sizeof(info->szDevName),
                    reinterpret_cast<const char *>(rec->aucDeviceTag), sizeof(rec->aucDeviceTag)) &&
           CopyText(info->szFrameIdDesc, sizeof(info->szFrameIdDesc), rec->szFrameDesc,
                    sizeof(info->szFrameIdDesc) - 1) &&
           CopyText(info->szPortLocationDesc, sizeof(info->szPortLocationDesc),
                    rec->szPortLocationDesc, sizeof(info->szPortLocationDesc) - 1);
}

// Leaves the state text and the links at zero: the text is known only after the enable flag is
// set, and the links belong to whoever lists the record.
void FillReliability(UIL_PATH_RELIABILITY_INFO_T *rel, const VXIOC_DATA_PATH_INFO_ST *rec)
{
    rel->uiPathId = rec->uiPathId;
    rel->pcIoStateName = UIL_PathIoStateName(rec->uiIoState);
    rel->uiCmdSuccessCount = rec->uiCmdSuccess;
    rel->uiCmdBusyCount = rec->uiCmdBusy;
    rel->uiCmdTimeoutCount = rec->uiCmdTimeout;
    rel->uiCmdUnknownErrorCount = rec->uiCmdUnknownError;
    rel->uiPhyPathFailedCount = rec->uiPhyPathFailed;
    rel->ullReserved = rec->uiZero1;
    rel->uiReserved = rec->uiZero2;
    rel->bFailback = rec->bFailback;
    rel->bTimeoutCountResetOn = rec->bTimeoutResetOn;
    rel->uiIoCount = rec->uiSDInFlight;
}

// The order of the tests sets the priority: a disabled path shows "Disable" even when its state is
// unusable, and a fault hides any degradation. It reads bPathEnable from info, so that field must
// be filled beforehand.
const char *LogicalStateText(const UIL_PATH_INFO_T *info, const VXIOC_DATA_PATH_INFO_ST *rec)
{
    if (info->bPathEnable == 0) {
        return UIL_PATH_TEXT_DISABLE;
    }
    if (rec->bWwnChanged == 1 || !UsableState(rec->uiPathState)) {
        return UIL_PATH_TEXT_FAULT;
    }
    // A scratch record that only carries the text pointer out; the text itself must live outside
    // it, as tmp ends with this function.
    UIL_PATH_INFO_T tmp;
    UIL_ConvertPathIoStateToPrintName(rec->uiIoState, &tmp);
    return tmp.pcStateText;
}

/* Both conversions start from a zero-filled record, links included. */
bool ClearForConversion(UIL_PATH_INFO_T *info, const void *rec)
{
    if (info == nullptr || rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return false;
    }
    // This wipes the links too, so a record must be converted before it is put on a list, not
    // while it is on one.
    if (memset_s(info, sizeof(*info), 0, sizeof(*info)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return true;
}

}  // namespace

// A failed text copy returns early and leaves pcStateText null, so readers of the record have to
// allow for that.
void UIL_TransPathInfo(UIL_PATH_INFO_T *info, const VXIOC_DATA_PATH_INFO_ST *rec)
{
    if (!ClearForConversion(info, rec) || !FillLogicalTexts(info, rec)) {
        return;
    }
    info->uiPathId = rec->uiPathId;
    info->bPhyPathEnable = rec->bPhyPathEnable;
    info->bPathEnable = rec->bPathEnable;
    CopyVendorDriverName(info->szVendorDriverName, sizeof(info->szVendorDriverName),
                         rec->szVenDriverName, sizeof(rec->szVenDriverName));
    info->uiCapability = rec->uiCapability;
    FillReliability(&info->stReliability, rec);
    info->uiSharedCard = rec->uiSharedCardFlag;
    info->uiPortType = rec->uiPortType;
    info->uiSpecialLun = rec->uiSpecialLun;
    info->uiHostId = rec->uiHostId;
    info->uiChannelId = rec->uiChannelId;
    info->uiTargetId = rec->uiTgtId;
    info->ullLunId = rec->ullPLunId;
    info->uiLunState = rec->uiLunState;
    // Has to come after bPathEnable is set: on the zero-filled record each path would read as
    // "Disable". The next line shares the pointer with the reliability part, which is later copied
    // out alone.
    info->pcStateText = LogicalStateText(info, rec);
    info->stReliability.pcStateText = info->pcStateText;
}

// Fills no reliability part and no working path count; both stay zero. A failed text copy ends the
// conversion there, with the later fields still zero.
void UIL_TransPhyPathInfo(UIL_PATH_INFO_T *info, const VXIOC_DATA_PHYPATH_INFO_ST *rec)
{
    if (!ClearForConversion(info, rec)) {
        return;
    }
    info->uiPathId = rec->uiPhyPathId;
    UIL_GetPrintableInitiatorWwn(info->szInitiatorWwn, sizeof(info->szInitiatorWwn),
                                 rec->szInitiatorWWN, UIL_PATH_PORT_FIELD_LEN, rec->uiPortType,
                                 rec->uiHostNo);
    UIL_GetPrintableTargetWwn(info->szTargetWwn, sizeof(info->szTargetWwn), rec->szTargetWWN,
                              UIL_PATH_PORT_FIELD_LEN, rec->uiPortType, rec->uiTgtId);
    info->uiArrayId = rec->uiArrayId;
    if (!CopyText(info->szArrayName, sizeof(info->szArrayName), rec->szArrayName,
                  sizeof(rec->szArrayName))) {
        return;
    }
    UIL_StrEraseZero(info->szArrayName, sizeof(info->szArrayName));
    info->uiTpgId = rec->uiTpgId;
    info->bPhyPathEnable = rec->bPhyPathEnable;
    // Only the position in the array tells these five values apart, so the indexes must follow the
    // driver's order.
    info->uiBoardType = rec->auiPortLocation[0];
    info->uiBoardId = rec->auiPortLocation[1];
    info->uiPortId = rec->auiPortLocation[2];
    info->uiFrameType = rec->auiPortLocation[3];
    info->uiFrameId = rec->auiPortLocation[4];
    info->uiSharedCard = rec->uiSharedCardFlag;
    // The widths come from the targets, giving at most 16, 16, 32 and 128 characters; longer
    // driver texts are cut. Each driver field must be at least that wide, because that many bytes
    // are read.
    if (!CopyText(info->szBoardDesc, sizeof(info->szBoardDesc), rec->szBoardDesc,
                  sizeof(info->szBoardDesc) - 1) ||
        !CopyText(info->szPortDesc, sizeof(info->szPortDesc), rec->szPortDesc,
                  sizeof(info->szPortDesc) - 1) ||
        !CopyText(info->szFrameIdDesc, sizeof(info->szFrameIdDesc), rec->szFrameDesc,
                  sizeof(info->szFrameIdDesc) - 1) ||
        !CopyText(info->szPortLocationDesc, sizeof(info->szPortLocationDesc),
                  rec->szPortLocationDesc, sizeof(info->szPortLocationDesc) - 1)) {
        return;
    }
    CopyVendorDriverName(info->szVendorDriverName, sizeof(info->szVendorDriverName),
                         rec->szVenDriverName, sizeof(info->szVendorDriverName) - 1);
    info->uiCapability = rec->uiCapability;
    info->uiLunNum = rec->uiLunNum;
    info->uiBusyPathNum = rec->uiBusyPathNum;
    info->ulPhyPathIoState = rec->uiIoState;
    info->uiPortType = rec->uiPortType;
    // The shown step and the actual step are separate driver values, so the two texts can differ;
    // a value outside 100 to 106 leaves its text empty.
    UIL_ConvertCheckStateToPrintName(rec->uiCheckStepShow, info->szCheckState,
                                     sizeof(info->szCheckState));
    UIL_ConvertCheckStateToPrintName(rec->uiCheckStep, info->szCheckStep, sizeof(info->szCheckStep));
    info->ucIntfVersionMajor = rec->ucIntfMajor;
    info->ucIntfVersionMinor = rec->ucIntfMinor;
    info->ullIoRetryCount = rec->ullRetryCount;
    info->ullFailCount = rec->ullFailCount;
    info->ullLatencyHigh = rec->ullMaxDelay;
    info->ullLatencyLow = rec->ullMinDelay;
    info->ullLatencyAvg = rec->ullAvgDelay;
    info->uiOutstandingIo = rec->uiOutstandingIo;
    // The state text is set last, so it is still null after any early return.
    // INTF_UIL_StartPhyPathCheck tests for null before comparing it with "Normal".
    UIL_ConvertPhyPathStateToPrintName(info, rec);
}
