// Driver control requests: each fills its record, sends it through the transport and reports a
// failure as a trace-log line.
#include "uil_drv_ctrl.h"

#include <sys/random.h>

#include <cstdio>
#include <cstring>

#include "uil_oper_log.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

namespace {

// The press test sends the controller type and the error test the path disconnect type; both pair
// it with the create opcode.
constexpr uint32_t kAlarmTypeController = 1;
constexpr uint32_t kAlarmTypePathDisconnect = 2;
constexpr uint32_t kAlarmOpcodeCreate = 1;
constexpr uint32_t kAlarmCtrlIdBase = 49; /* controller 0 is sent as 49, controller 1 as 50 */

/* Serial numbers of the alarm test records; the hooks are not meant to run in parallel. */
uint32_t g_uilPressTestSerial = 0;
uint32_t g_uilErrorTestSerial = 0;

/* A cleared common request with its sub-command; false (condition line) when it cannot be
 * cleared. */
bool InitCommon(VXIOC_DATA_COMMON_ST &req, uint32_t subCmd)
{
    // The whole record is cleared, union included, because a setter fills just one member of
    // unData and the full sizeof(req) bytes are sent. Without this, leftover stack bytes would
    // travel with the request.
    if (memset_s(&req, sizeof(req), 0, sizeof(req)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    req.uiSubCmd = subCmd;
    return true;
}

// Every common request shares one ioctl code, so the driver tells them apart by uiSubCmd alone; it
// must be set before this call. Internal linkage keeps this helper separate from the one of the
// same name in uil_drv_switch.cpp.
int32_t SendCommon(VXIOC_DATA_COMMON_ST &req)
{
    return INTF_UIA_Ioctl(VXIOC_CMD_COMMON, &req, sizeof(req));
}

/* A common request carrying one 32-bit value at byte 8: the transport's result, 1030 when the
 * record cannot be cleared. */
int32_t SendCommonValue(uint32_t subCmd, uint32_t value)
{
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, subCmd)) {
        return MPI_RET_FAIL;
    }
    req.unData.uiValue = value;
    return SendCommon(req);
}

// Here the ioctl code itself selects the operation, so the record carries no sub-command, just the
// 32-bit value.
int32_t SendValue(uint64_t code, uint32_t value)
{
    VXIOC_DATA_VALUE_ST rec;
    rec.uiValue = value;
    return INTF_UIA_Ioctl(code, &rec, sizeof(rec));
}

/* The alarm record of the test hooks, its serial number taken from counter. false (and the
 * counter moved on) when the serial text does not fit its 8 bytes. */
bool FillAlarmTest(VXIOC_DATA_ALARM_INFO_ST &alarm, uint32_t &counter)
{
    // The binary serial takes the counter before the increment and the text takes it after: with
    // the counter at 0, uiSerial is 0 and szHostSerial is "1".
    alarm.uiSerial = counter;
    ++counter;
    // Seven digits and the terminator fill the 8 bytes, so 9999999 is the last number that fits;
    // at 10000000 sprintf_s returns -1.
    if (sprintf_s(alarm.szHostSerial, sizeof(alarm.szHostSerial), "%u", counter) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return false;
    }
    return true;
}

}  // namespace

// Has no result to hand back, so a refused update shows up just in the trace log and the caller
// carries on.
void INTF_UIL_UpdateHostinfo(void)
{
    VXIOC_DATA_COMMON_ST req;
    (void)memset_s(&req, sizeof(req), 0, sizeof(req));
    req.uiSubCmd = VXIOC_COMMON_UPDATE_HOST_INFO;
    const int32_t ret = SendCommon(req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Update Host info fail, Ret={%d}.", ret);
    }
}

// The request carries no value of its own: everything after the sub-command stays zero, and a
// failure is logged but not returned.
void INTF_UIL_SetKernelLogSwitch(void)
{
    VXIOC_DATA_COMMON_ST req;
    (void)memset_s(&req, sizeof(req), 0, sizeof(req));
    req.uiSubCmd = VXIOC_COMMON_SET_LOG_SWITCH;
    const int32_t ret = SendCommon(req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel log switch fail. ret {%d}.", ret);
    }
}

// A request without payload: the sub-command alone triggers the message. 1030 means nothing was
// sent, any other code comes from the transport.
int32_t INTF_UIL_PrintVXStartedInfo(void)
{
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, VXIOC_COMMON_PRINT_STARTED)) {
        return MPI_RET_FAIL;
    }
    const int32_t ret = SendCommon(req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL Print Varnex started info fail. ret {%d}.", ret);
    }
    return ret;
}

int32_t INTF_UIL_PrintKernelKeyData(uint32_t value)
{
    const int32_t ret = SendCommonValue(VXIOC_COMMON_PRINT_KEY_DATA, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL Print Kernel key data fail. ret {%d}.", ret);
    }
    return ret;
}

int32_t INTF_UIL_SetKernelLogLevel(uint32_t level)
{
    const int32_t ret = SendCommonValue(VXIOC_COMMON_SET_KERNEL_LOG_LEVEL, level);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel log level to {%u} fail. ret {%d}.", level, ret);
    }
    return ret;
}

int32_t INTF_UIL_SetVxSwitch(uint8_t on)
{
    // The switch travels in the one-byte union member, not in the 32-bit uiValue, which is why
    // this setter builds its record itself instead of calling SendCommonValue.
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, VXIOC_COMMON_SET_VX_SWITCH)) {
        return MPI_RET_FAIL;
    }
    // The byte goes out as given; it is not reduced to 0 or 1 here.
    req.unData.ucSwitch = on;
    const int32_t ret = SendCommon(req);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set vx switch to {%u} fail. ret {%d}.",
                static_cast<unsigned>(on), ret);
    }
    return ret;
}

int32_t INTF_UIL_SetAlarmSwitch(uint32_t on)
{
    const int32_t ret = SendCommonValue(VXIOC_COMMON_SET_ALARM_SWITCH, on);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set alarm switch to {%u} fail.", on);
    }
    return ret;
}

int32_t INTF_UIL_SetArrayInterfaceVXVersion(uint32_t version)
{
    const int32_t ret = SendCommonValue(VXIOC_COMMON_SET_INTF_VERSION, version);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Error Test fail. ret {%d}.", ret);
    }
    return ret;
}

int32_t INTF_UIL_SetScsi2ToScsi3(const char *origin, uint8_t on)
{
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, VXIOC_COMMON_SET_SCSI2_TO_SCSI3)) {
        // This early return skips the operation log as well, since no request was made.
        return MPI_RET_FAIL;
    }
    req.unData.ucSwitch = on;
    const int32_t ret = SendCommon(req);
    // A failure does not return here: the operation log entry below must be written for both
    // outcomes, with 1 for success and 0 for failure.
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set scsi2 to scsi3 %u fail. ret {%d}.",
                static_cast<unsigned>(on), ret);
    }
    /* The event's text takes no parameter. */
    INTF_UIL_WriteOperLog(origin, "set", "", UIL_OPER_EVENT_SCSI2_TO_SCSI3,
                          ret == MPI_RET_OK ? 1 : 0, nullptr);
    return ret;
}

int32_t INTF_UIL_SetFastRecover(uint32_t value)
{
    const int32_t ret = SendValue(VXIOC_CMD_SET_FAST_RECOVER, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "IOCTL set fast recover to {%u} fail.", value);
    }
    return ret;
}

int32_t INTF_UIL_StartMemory(uint32_t value)
{
    const int32_t ret = SendValue(VXIOC_CMD_START_MEMORY, value);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Start memory test fail");
    }
    return ret;
}

int32_t UIL_SendDriverRequest67(uint32_t value)
{
    return SendValue(VXIOC_CMD_REQUEST_67, value);
}

int32_t UIL_SendDriverRequest6A(uint32_t value)
{
    return SendValue(VXIOC_CMD_REQUEST_6A, value);
}

// The caller's own record is passed on rather than a copy, so it must be filled before the call
// and stay valid until it returns.
int32_t UIL_SendDriverRequest65(VXIOC_DATA_VALUE64_ST *record)
{
    return INTF_UIA_Ioctl(VXIOC_CMD_REQUEST_65, record, sizeof(*record));
}

// The answer lands directly in the caller's record. There is no return value, so a caller cannot
// learn of a failure from this call itself.
void UIL_GetPathSpecificationInfo(VXIOC_DATA_PATH_SPEC_ST *pstInfo)
{
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_PATH_SPEC, pstInfo, sizeof(*pstInfo)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get path size failed");
    }
}

int32_t UIL_GetWorkerInfo(VXIOC_DATA_WORKER_INFO_ST *record, uint32_t size)
{
    if (record == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return MPI_RET_INVALID_PARAM;
    }
    /* The driver writes back as many entries as are wanted: the record must hold them. */
    const uint32_t wanted = record->uiWanted;
    // The limit is tested before the size macro is used, so the multiplication below works on at
    // most 30 entries and cannot wrap around to a small size.
    if (wanted > VXIOC_WORKER_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "Workers' size {%u} is over max {%d} supported by Varnex.", wanted,
                static_cast<int>(VXIOC_WORKER_MAX));
        return MPI_RET_INVALID_PARAM;
    }
    // For 2 wanted entries the buffer needs 10 + 54 x 2 = 118 bytes, for the maximum of 30 it
    // needs 1630. A larger buffer is accepted, and its full size is passed to the transport.
    if (size < VXIOC_WORKER_INFO_SIZE(wanted)) {
        UIL_LOG(KLS_LOG_ERROR, "Workers' buffer {%u} is smaller than {%u}.", size,
                VXIOC_WORKER_INFO_SIZE(wanted));
        return MPI_RET_INVALID_PARAM;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_WORKER_INFO, record, static_cast<int32_t>(size));
    // The reported count is checked again after the call because callers would use it to walk the
    // entries. The check runs whatever the transport returned, so a count above 30 gives 1025 even
    // when ret holds another code.
    if (record->uiCount > VXIOC_WORKER_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "Workers' size {%u} is over max {%d} supported by Varnex.",
                record->uiCount, static_cast<int>(VXIOC_WORKER_MAX));
        return MPI_RET_OVER_MAX;
    }
    return ret;
}

int32_t INTF_UIL_GetAlignEnable(UIL_ALIGN_ENABLE_INFO_T *info)
{
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "alignInfo is NULL");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_ALIGNMENT_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "init the ioctlAlignEnableInfo failed by memset_s");
        return MPI_RET_FAIL;
    }
    // The transport's own code is dropped here: callers get 1030 for each kind of failure and must
    // look in the trace log for the cause.
    if (INTF_UIA_Ioctl(VXIOC_CMD_GET_ALIGNMENT, &rec, sizeof(rec)) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Query alignment enable fail");
        return MPI_RET_FAIL;
    }
    // The level counts only while the switch is on. With uiEnable 1 and uiLevel 0 the texts are
    // "shortest_iopath: on" and "level: tpg"; with uiEnable 0 the level reads "level: --" whatever
    // uiLevel holds.
    const char *sw = rec.uiEnable != 0 ? "shortest_iopath: on" : "shortest_iopath: off";
    const char *level = rec.uiEnable == 0 ? "level: --" : rec.uiLevel != 0 ? "level: port"
                                                                              : "level: tpg";
    // The texts are copied one after the other, so after a 1030 from here szSwitch may already be
    // filled; use both only on 1024.
    if (strcpy_s(info->szSwitch, sizeof(info->szSwitch), sw) != EOK ||
        strcpy_s(info->szLevel, sizeof(info->szLevel), level) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_UIL_SendHostPRKey(const char *key, uint32_t len)
{
    if (key == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s\n", "Get pr_key from vx.conf fail.");
        return;
    }
    VXIOC_DATA_PR_KEY_ST rec;
    // The copy is bounded by the field, so a len above its size fails and nothing is sent rather
    // than a shortened key. A shorter key is followed by zeros from the clearing, so its length
    // need not be sent separately.
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK ||
        memcpy_s(rec.szPrKey, sizeof(rec.szPrKey), key, len) != EOK) {
        UIL_LOG_CONDITION("(errnoRet != EOK)");
        return;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_CMP_HOST_PR_KEY, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "send user pr_key by Ioctl fail, Ret={%d}.", ret);
    }
}

int32_t INTF_UIL_GetRegisterHostInfo(VXIOC_DATA_REG_HOST_INFO_ST *out)
{
    // The answer is received in a local record so that the caller's one is written only after the
    // length check has passed.
    VXIOC_DATA_REG_HOST_INFO_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_REG_HOST_INFO, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "query register host infor fail by IOCTL. ret {%d}.", ret);
        return MPI_RET_FAIL;
    }
    // The length comes from the driver. Refusing a value above the maximum here keeps a caller
    // that uses it as a bound from running past the address field.
    if (rec.uiHostIpLen > VXIOC_HOST_IP_MAX) {
        UIL_LOG(KLS_LOG_ERROR, "Host IP's length {%u} is over max {%d} supported by Varnex.",
                rec.uiHostIpLen, static_cast<int>(VXIOC_HOST_IP_MAX));
        return MPI_RET_FAIL;
    }
    // A null out is noticed only at this point, after the driver has been asked; the result is
    // 1030 as for the other failures.
    if (out == nullptr || memcpy_s(out, sizeof(*out), &rec, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetVersion(UIL_VERSION_INFO_T *versions)
{
    if (versions == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The input version is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // The software text is a constant and is written before the driver is asked, so a caller that
    // gets UIL_VERSION_QUERY_FAIL still has a valid szSoftware. The driver and product texts are
    // not written in that case.
    if (snprintf_s(versions->szSoftware, UIL_VERSION_TEXT_LEN, UIL_VERSION_TEXT_LEN - 1, "%s",
                   UIL_SOFTWARE_VERSION) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_VERSION_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return MPI_RET_FAIL;
    }
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_VERSION, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Query VX version fail by IOCTL. ret {%d}.", ret);
        return UIL_VERSION_QUERY_FAIL;
    }
    // Minor is padded to two digits and build to three: 31, 2 and 48 give "31.02.048", the same
    // form as the software version text.
    if (snprintf_s(versions->szDriver, UIL_VERSION_TEXT_LEN, UIL_VERSION_TEXT_LEN - 1,
                   "%u.%02u.%03u", rec.uiMajor, rec.uiMinor, rec.uiBuild) == -1 ||
        snprintf_s(versions->szProduct, UIL_VERSION_TEXT_LEN, UIL_VERSION_TEXT_LEN - 1, "%s",
                   UIL_PRODUCT_VERSION) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Sends a burst of UIL_PRESS_TEST_SENDS controller alarms from one request record, each with a
// fresh serial number. The serial counter lives on between calls, so a second run continues where
// the first stopped.
int32_t INTF_UIL_SetArrayInterfacePressTest(uint32_t selector)
{
    if (selector > 1) {
        UIL_LOG(KLS_LOG_ERROR, "tpg id {%u} is wrong.", selector);
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, VXIOC_COMMON_SET_ALARM_INFO)) {
        return MPI_RET_FAIL;
    }
    // This is a reference into the request, so filling the alarm changes the very bytes that
    // SendCommon sends; no copy back is needed.
    VXIOC_DATA_ALARM_INFO_ST &alarm = req.unData.stAlarm;
    alarm.uiAlarmType = kAlarmTypeController;
    alarm.uiOpcode = kAlarmOpcodeCreate;
    alarm.uiCtrlId = kAlarmCtrlIdBase + selector;
    int32_t ret = 0;
    for (uint32_t i = 0; i < UIL_PRESS_TEST_SENDS; ++i) {
        // Runs inside the loop so that each send has its own serial. If the text no longer fits,
        // the burst ends with 0, which is neither success (1024) nor a transport code.
        if (!FillAlarmTest(alarm, g_uilPressTestSerial)) {
            return 0;
        }
        ret = SendCommon(req);
        // A failed send is logged and the loop goes on. The next send overwrites ret, so an
        // earlier failure is visible only in the trace log.
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Press Test fail. ret {%d}.", ret);
        }
    }
    return ret;
}

// Unlike the press test, the serial is taken once before the loop, so all UIL_ERROR_TEST_SENDS
// records are identical; the counter moves by one per call.
int32_t INTF_UIL_SetArrayInterfaceErrorTest(uint32_t value)
{
    VXIOC_DATA_COMMON_ST req;
    if (!InitCommon(req, VXIOC_COMMON_SET_ALARM_INFO)) {
        return MPI_RET_FAIL;
    }
    VXIOC_DATA_ALARM_INFO_ST &alarm = req.unData.stAlarm;
    alarm.uiAlarmType = kAlarmTypePathDisconnect;
    alarm.uiOpcode = kAlarmOpcodeCreate;
    // The value is passed on as the path id without a range check.
    alarm.uiPhyPathId = value;
    if (!FillAlarmTest(alarm, g_uilErrorTestSerial)) {
        return 0;
    }
    int32_t ret = 0;
    for (uint32_t i = 0; i < UIL_ERROR_TEST_SENDS; ++i) {
        ret = SendCommon(req);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "IOCTL set kernel Error Test fail. ret {%d}.", ret);
        }
    }
    return ret;
}

int32_t INTF_UIL_StartDiskDriverUpdate(uint64_t value)
{
    (void)value;
    UIL_LOG(KLS_LOG_ERROR, "%s", "This function is only for Windows OS\n");
    return MPI_RET_FAIL;
}

bool INTF_UIL_GenClusterKey(const char *command)
{
    // Room for the 20 digits that the format produces plus the terminator: 19 + 2 = 21 bytes.
    char key[UIL_CLUSTER_KEY_DIGITS + 2];
    if (memset_s(key, sizeof(key), 0, sizeof(key)) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        return false;
    }
    /* A reservation key must not be guessable from the time it was made. */
    uint32_t random[2] = {0, 0};
    // Anything other than the full 8 bytes counts as failure, so a key is never built from the
    // zeros the array started with.
    if (getrandom(random, sizeof(random), 0) != static_cast<ssize_t>(sizeof(random))) {
        UIL_LOG(KLS_LOG_ERROR, "%s\n", "get random fail.");
        return false;
    }
    // Each number is padded to ten digits, so the text has 20 digits whatever the values. Without
    // the padding, small numbers would give a shorter key.
    if (snprintf_s(key, sizeof(key), UIL_CLUSTER_KEY_DIGITS + 1, "%010u%010u", random[0],
                   random[1]) == -1) {
        UIL_LOG_CONDITION("iErrno == -1");
        return false;
    }
    // Drops the twentieth digit. With 7 and 42 the text "00000000070000000042" becomes
    // "0000000007000000004", and the step below turns it into "1000000007000000004".
    key[UIL_CLUSTER_KEY_DIGITS] = '\0';
    if (key[0] == '0') {
        key[0] = '1';
    }
    (void)printf("%s\n", key);
    (void)fflush(stdout);
    /* The key is a secret of the cluster: the trace log keeps only its last digits. */
    char masked[sizeof(key)];
    (void)memcpy_s(masked, sizeof(masked), key, sizeof(key));
    // Masks the first 15 of 19 digits, as i + 4 < 19 holds up to i = 14. The key
    // "1000000007000000004" is logged as fifteen stars followed by "0004".
    for (uint32_t i = 0; i + UIL_CLUSTER_KEY_SHOWN < UIL_CLUSTER_KEY_DIGITS; ++i) {
        masked[i] = '*';
    }
    UIL_LOG(KLS_LOG_INFO, "Generate pr key {%s} execute succeed.", VX_ESC(masked));
    // The operation log receives the command text and the success flag but not the key.
    INTF_UIL_WriteOperLog("CLI", "set", command, UIL_OPER_EVENT_GEN_PR_KEY, 1, nullptr);
    return true;
}
