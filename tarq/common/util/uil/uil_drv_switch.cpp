// Thin driver requests behind array-wide and driver-wide switches: LUN trespass, the end of a
// disk's I/O suspension, the reliability switch, the existence of an array, the takeover-check
// flag, and the common-request settings the driver has no handler for.
#include <cstring>

#include "uil_array_switch.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// The two key names select the object type in the trespass request and also appear in its error
// line.
constexpr char kArrayKey[] = "array_id";
constexpr char kVlunKey[] = "vlun_id";
constexpr char kReliabilityOn[] = "path reliabilityenable: on";
constexpr char kReliabilityOff[] = "path reliabilityenable: off";

/* An id text: leading blanks, then only decimal digits, within 32 bits. */
bool ReadIdText(const char *text, uint32_t *id)
{
    if (text == nullptr) {
        return false;
    }
    // Only blanks in front are skipped: "  12" gives 12, while "12 " is refused because the
    // trailing blank is no digit. A text of blanks alone is refused too.
    while (*text == ' ') {
        ++text;
    }
    if (*text == '\0') {
        return false;
    }
    uint64_t value = 0;
    for (; *text != '\0'; ++text) {
        if (*text < '0' || *text > '9') {
            return false;
        }
        value = value * 10 + static_cast<uint64_t>(*text - '0');
        // Tested after each digit, so the 64-bit value cannot overflow however long the text is.
        // 4294967295 is accepted and 4294967296 refused. The caller's id is written only once the
        // whole text has passed.
        if (value > UINT32_MAX) {
            return false;
        }
    }
    *id = static_cast<uint32_t>(value);
    return true;
}

/* A zeroed common request of one sub-command; false (logged) when it cannot be cleared. */
bool ZeroCommon(VXIOC_DATA_COMMON_ST *req, uint32_t subCmd)
{
    if (memset_s(req, sizeof(*req), 0, sizeof(*req)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    // Set after the clearing, which would otherwise wipe it; callers then fill the one union
    // member their sub-command uses.
    req->uiSubCmd = subCmd;
    return true;
}

int32_t SendCommon(VXIOC_DATA_COMMON_ST *req)
{
    return INTF_UIA_Ioctl(VXIOC_CMD_COMMON, req, sizeof(*req));
}

/* The takeover-check request of one operation; false when the record cannot be cleared. */
bool SendTakeover(uint32_t operation, VXIOC_DATA_TAKEOVER_SWITCH_ST *rec, int32_t *ret)
{
    // Two outcomes are kept apart: the return value says whether the request was sent at all, and
    // ret holds the transport's answer. When this returns false, ret is unchanged.
    if (memset_s(rec, sizeof(*rec), 0, sizeof(*rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    rec->uiOperation = operation;
    *ret = INTF_UIA_Ioctl(VXIOC_CMD_TAKEOVER_SWITCH, rec, sizeof(*rec));
    return true;
}

}  // namespace

// Moves from the key to an object type, from the text to an id, records both for the operation log
// and then asks the driver. The answer combines the transport's code with the result word in the
// record.
int32_t INTF_UIL_StartRebalancelun(const char *origin, const char *key, const char *idText,
                                   UIL_OPER_LOG_PARA_T *para)
{
    (void)origin;
    VXIOC_DATA_LUN_TRESPASS_ST req;
    UIL_OPER_LOG_PARA_T own;
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK ||
        memset_s(&own, sizeof(own), 0, sizeof(own)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    // The default for a null key or one that matches neither name; the object id then stays 0 and
    // idText is not read.
    req.uiObjectType = VXIOC_TRESPASS_ALL;
    // The comparison covers only the length of the name, so a key that merely begins with
    // "array_id" or "vlun_id" matches as well.
    if (key != nullptr && (strncmp(key, kArrayKey, strlen(kArrayKey)) == 0 ||
                           strncmp(key, kVlunKey, strlen(kVlunKey)) == 0)) {
        req.uiObjectType =
            strncmp(key, kArrayKey, strlen(kArrayKey)) == 0 ? VXIOC_TRESPASS_ARRAY : VXIOC_TRESPASS_VLUN;
        /* A text that is no id would otherwise name array or vlun 0. */
        if (!ReadIdText(idText, &req.uiObjectId)) {
            UIL_LOG(KLS_LOG_ERROR, "Invalid %s {%s} for lun trespass.",
                    VX_ESC(req.uiObjectType == VXIOC_TRESPASS_ARRAY ? kArrayKey : kVlunKey),
                    VX_ESC(idText != nullptr ? idText : "NULL"));
            // Returns before para is filled, so the caller's log record stays as it was when the
            // id is refused.
            return MPI_RET_INVALID_PARAM;
        }
    }
    own.uiObjType = req.uiObjectType;
    own.uiObjId = req.uiObjectId;
    /* The command line logs the operation from this record whatever the driver answers. */
    if (para != nullptr) {
        *para = own;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_START_LUN_TRESPASS, &req, sizeof(req));
    // The driver writes its own result into the request record, so a successful transport call
    // alone does not mean success. Both 0 and 1024 in this word count as no error.
    const int32_t word = static_cast<int32_t>(req.uiResult);
    if (ret == MPI_RET_OK && (word == 0 || word == MPI_RET_OK)) {
        return MPI_RET_OK;
    }
    /* The driver's own code when it sent one, else the transport's. */
    const int32_t result = word != 0 && word != MPI_RET_OK ? word : ret;
    UIL_LOG(KLS_LOG_ERROR, "IOCTL start lun trespass fail. ret is {%d}.", result);
    return result;
}

// The id is not checked against known disks here; each failure, whatever its code, comes back as
// 1030 with a warning in the trace log.
int32_t INTF_UIL_TurnOffIoSuspension(uint32_t diskId)
{
    UIL_LOG(KLS_LOG_INFO, "Turnoff IO suspension: disk ID is %u.", diskId);
    VXIOC_DATA_VALUE_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    rec.uiValue = diskId;
    if (INTF_UIA_Ioctl(VXIOC_CMD_TURN_OFF_IO_SUSPENSION, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Turnoff IO suspension time for ID{%u} failed.", diskId);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetReliabilityEnable(char *buf, uint32_t size)
{
    VXIOC_DATA_VALUE_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_RELIABILITY_ENABLE, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query reliability enable fail");
        // The transport's code is passed on unchanged, and buf has not been touched at this point.
        return ret;
    }
    const char *text = rec.uiValue == 0 ? kReliabilityOff : kReliabilityOn;
    // The terminator is copied too, so buf needs 28 bytes for the "off" text and 27 for "on". A
    // smaller size makes memcpy_s fail and gives 1030 instead of a cut text.
    if (memcpy_s(buf, size, text, strlen(text) + 1) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Asks for the array's information only to see whether the request succeeds; the record returned
// is thrown away.
int32_t INTF_UIL_ArrayIDIsExist(uint32_t arrayId)
{
    VXIOC_DATA_ARRAY_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return MPI_RET_FAIL;
    }
    rec.uiArrayId = arrayId;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_ARRAY_INFO, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get Array {%u} info fail. Ret {%d}.", arrayId, ret);
        // Each failed request is reported this way, so the caller cannot tell an unknown array
        // from a transport error; the logged code can.
        return UIL_ARRAY_ID_UNKNOWN;
    }
    return MPI_RET_OK;
}

void INTF_UIL_SetCommonTakeoverCheckSwitch(void)
{
    VXIOC_DATA_TAKEOVER_SWITCH_ST rec;
    int32_t ret = MPI_RET_OK;
    // If the record could not be cleared, SendTakeover has already logged it, and ret must not be
    // judged.
    if (SendTakeover(VXIOC_TAKEOVER_SWITCH_RAISE, &rec, &ret) && ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set common takeover check flag failed, Ret {%d}.", ret);
    }
}

void INTF_UIL_GetCommonTakeoverCheckSwitch(uint8_t *flag)
{
    if (flag == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input parameter is null");
        return;
    }
    VXIOC_DATA_TAKEOVER_SWITCH_ST rec;
    int32_t ret = MPI_RET_OK;
    // On each failure path the function returns without writing the flag, so the caller should
    // give it a starting value before the call.
    if (!SendTakeover(VXIOC_TAKEOVER_SWITCH_GET, &rec, &ret)) {
        return;
    }
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get common takeover check flag failed, Ret {%d}.", ret);
        return;
    }
    *flag = rec.ucRequested;
}

int32_t INTF_UIL_SetLunTresPassDelayTime(uint64_t unused, uint32_t delay)
{
    (void)unused;
    VXIOC_DATA_COMMON_ST req;
    if (!ZeroCommon(&req, VXIOC_COMMON_SET_TRESPASS_DELAY)) {
        return MPI_RET_FAIL;
    }
    // The 32-bit delay is widened into a 64-bit field of the record. The first parameter has no
    // influence on the request.
    req.unData.stTrespassDelay.ullDelay = delay;
    const int32_t ret = SendCommon(&req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR,
                "IOCTL set kernel Error Test  luntrespassdelaytime fail. ret {%d}.", ret);
        return ret;
    }
    UIL_LOG(KLS_LOG_INFO, "IOCTL set kernel Error Test luntrespassdelaytime success. ret {%d}.",
            ret);
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetBusyDelayTime(uint32_t busyTime)
{
    VXIOC_DATA_COMMON_ST req;
    if (!ZeroCommon(&req, VXIOC_COMMON_SET_BUSY_DELAY)) {
        return MPI_RET_FAIL;
    }
    // Sent as the plain 32-bit value, with no limit applied here. A failure returns the
    // transport's code unchanged.
    req.unData.uiValue = busyTime;
    const int32_t ret = SendCommon(&req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Error Test setbusydelaytime  fail. ret {%d}.", ret);
        return ret;
    }
    UIL_LOG(KLS_LOG_INFO, "%s.", "IOCTL set kernel  setbusydelaytime success");
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetArrayCapability(uint32_t arrayId, uint32_t capability)
{
    VXIOC_DATA_COMMON_ST req;
    if (!ZeroCommon(&req, VXIOC_COMMON_SET_ARRAY_CAPABILITY)) {
        return MPI_RET_FAIL;
    }
    // This sub-command uses a two-field member of the union, so both the array and its capability
    // must be set before sending.
    req.unData.stArrayCapability.uiArrayId = arrayId;
    req.unData.stArrayCapability.uiCapability = capability;
    const int32_t ret = SendCommon(&req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set array capability by IOCTL failed. ret {%d}.", ret);
        // Unlike the neighbouring setters, a failure gives this fixed code; the transport's own
        // one appears only in the log line.
        return MPI_RET_IOCTL_FAIL;
    }
    UIL_LOG(KLS_LOG_INFO, "Set array(%u) capability(%u) by IOCTL succ.", arrayId, capability);
    return MPI_RET_OK;
}

int32_t INTF_UIL_SetPotentialSwitch(uint8_t on)
{
    VXIOC_DATA_COMMON_ST req;
    if (!ZeroCommon(&req, VXIOC_COMMON_SET_POTENTIAL_SWITCH)) {
        return MPI_RET_FAIL;
    }
    // Uses the one-byte union member; the other payload bytes stay zero from the clearing.
    req.unData.ucSwitch = on;
    const int32_t ret = SendCommon(&req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Error Test SetPotentialSwitch  fail. ret {%d}.",
                ret);
        return ret;
    }
    UIL_LOG(KLS_LOG_INFO, "%s.", "IOCTL set kernel  SetPotentialSwitch success");
    return MPI_RET_OK;
}
