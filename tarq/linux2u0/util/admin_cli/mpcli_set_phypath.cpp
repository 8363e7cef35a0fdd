// Physical path state from the command line: "set phypathnormal" returns a degraded physical path
// to the normal I/O state, "set pathstate" enables or disables one. Each checks the path first and
// writes one operation-log line once the path has been looked at.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_state_cmds.h"
#include "mpi_usr.h"
#include "uil_object_query.h"
#include "uil_path_state.h"
#include "uil_phypath_query.h"
#include "uil_tpg_query.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Events are told apart by id alone, since LogPath writes each of them with the same origin and
// verb.
constexpr uint32_t kEventPhyPathNormal = 0x53415113;
constexpr uint32_t kEventPathEnable = 0x5341510A;
constexpr uint32_t kEventPathDisable = 0x5341510B;
// The I/O state number that goes into the log record as text, so szValue reads "19"; the driver
// call itself is given the state by name.
constexpr uint32_t kIoStateNormal = 19;
// These two give local names to the setter codes that need extra advice: the last usable path on a
// disable, and a disabled path on a recovery.
constexpr int32_t kResultLastPath = MPI_RET_NOT_ALLOWED;
constexpr int32_t kResultDisabled = MPI_RET_WRONG_STATE;

constexpr const char *kUsageNormal =
    MPCLI_MSG_INVALID_USAGE "           -- set phypathnormal path_id=<ID>\n";
constexpr const char *kUsageState =
    MPCLI_MSG_INVALID_USAGE "           -- set pathstate={enable|disable} path_id=<ID>\n";
constexpr const char *kNormalQuestion =
    "Please check whether the fault has been rectified. If the fault persists and you forcibly "
    "recover the path, the performance may be decreased. \nAre you sure you want to continue? "
    "[y,n]: ";
constexpr const char *kDisabledGuidance =
    "A disabled path cannot be recovered by this command. Please run the set pathstate command to "
    "clear the status of the path first.";

// Any value other than 1 is logged as a disable, so callers must pass exactly 1 for an enable.
uint32_t StateEvent(uint8_t enable) { return enable == 1 ? kEventPathEnable : kEventPathDisable; }

void LogPath(const char *userInput, uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para)
{
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, result, para);
}

/* The single id of "path_id=<ID>" (the word is cut in place). */
bool TakePathId(char *word, uint32_t *pathId)
{
    // The output holds one id, which is why the limit is 1 and the count must come back as exactly
    // 1; a list or an empty value fails and the caller shows its usage text.
    uint32_t count = 0;
    return MPCLI_ParseIdList(word, "path_id", pathId, 1, &count, MPCLI_ID_KIND_PATH) && count == 1;
}

}  // namespace

// Runs in a fixed order: parse the words, fill the log record, refuse unsuitable paths, ask the
// user, then set the state. The return value is 1 when the command was dealt with, which includes
// a declined question and a disabled path, and 0 on usage errors, refusals and internal errors.
uint8_t MPCLI_SetPhyPathNormal(uint32_t argc, char **argv)
{
    uint32_t pathId = 0xFFFFFFFF;
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    if (argc != 2 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(kUsageNormal);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    // The typed text must be saved before TakePathId runs, because that call cuts argv[1] in place
    // and the log would otherwise get a damaged command line.
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    if (!TakePathId(argv[1], &pathId)) {
        MPCLI_PrintText(kUsageNormal);
        return 0;
    }
    // The record gets its id and target state before the path is looked up, so a refusal is logged
    // with the same details as a success.
    para.uiObjId = pathId;
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%u",
                   kIoStateNormal) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return 0;
    }
    UIL_PATH_INFO_T path = {};
    // Holds a printf format, not a finished text. Each message assigned below has exactly one %u
    // for the path id, and a new one must keep to that.
    const char *refusal = nullptr;
    if (INTF_UIL_GetPhyPathInfo(pathId, &path) != MPI_RET_OK) {
        refusal = "The path whose ID is %u does not exist.\n";
    } else if (path.pcStateText != nullptr && strcmp(path.pcStateText, "Fault") == 0) {
        // A missing state text skips both comparisons, so such a path is judged by its LUN count
        // alone.
        refusal = "The state of the path %u is fault and cannot be set to normal.\n";
    } else if (path.pcStateText != nullptr && strcmp(path.pcStateText, "Disable") == 0) {
        refusal = "The state of the path %u is disable and cannot be set to normal.\n";
    } else if (path.uiLunNum == 0) {
        // A path that is known but carries no LUN is reported with the same words as an unknown
        // id.
        refusal = "The path whose ID is %u does not exist.\n";
    }
    if (refusal != nullptr) {
        LogPath(acInput, kEventPhyPathNormal, 0, &para);
        (void)printf(refusal, pathId);
        (void)fflush(stdout);
        return 0;
    }
    // The question comes after the refusals, so the user is asked only about a path that can be
    // recovered. Saying no leaves the path as it is, writes no operation-log record and still
    // returns 1.
    if (!MPCLI_GetUserConfirm(kNormalQuestion)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        return 1;
    }
    const int32_t code = INTF_UIL_SetPhyPathIoState(MPCLI_ORIGIN, pathId, "VXIOC_PATH_IO_NORMAL", &para);
    if (code == MPI_RET_OK) {
        LogPath(acInput, kEventPhyPathNormal, 1, &para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    // Logged before the code is examined, so both kinds of failure leave one failed record,
    // including the one that returns 1 with guidance.
    LogPath(acInput, kEventPhyPathNormal, 0, &para);
    if (code == kResultDisabled) {
        MPCLI_PrintText(kDisabledGuidance);
        return 1;
    }
    MPCLI_PrintInternalError();
    return 0;
}

// Answers with three codes. MPI_RET_OK means go on with the checks, MPI_RET_FAIL means refused
// with the message already printed, and MPI_RET_NOT_EXIST lets an enable pass although the array
// has no disk.
int32_t MPCLI_CheckArraySupportPathState(const UIL_PATH_INFO_T *path, uint8_t enable)
{
    UIL_ARRAY_INFO_T array = {};
    const int32_t code = INTF_UIL_GetArrayInfoStart(path->uiArrayId, &array);
    if (code == MPI_RET_OK) {
        // Version 0.0 is taken as an array that reports no interface version. The result is kept
        // in a local so that the array info can be released before either return.
        const bool unreported = array.ucIntfVersionMajor == 0 && array.ucIntfVersionMinor == 0;
        INTF_UIL_GetArrayInfoEnd(&array);
        if (unreported) {
            MPCLI_PrintText("The disk array of this version does not support this function.\n");
            return MPI_RET_FAIL;
        }
        return MPI_RET_OK;
    }
    /* A disabled path of an array without LUNs may come back without the controller test. */
    if (code == UIL_ARRAY_INFO_NO_DISK && path->bPhyPathEnable == 0 && enable == 1) {
        // Needs both conditions: the path is disabled now and the request is an enable. Disabling
        // a path of such an array falls through to the "does not exist" message.
        return MPI_RET_NOT_EXIST;
    }
    (void)printf("The disk array whose ID is %u does not exist.\n", path->uiArrayId);
    (void)fflush(stdout);
    return MPI_RET_FAIL;
}

// Prints its own reason for every refusal, so the caller has only the log record left to write.
// Tests run from path to port type to array to controller, each relying on data the earlier one
// fetched or approved.
bool MPCLI_CheckPhyPathStateSettable(uint32_t pathId, uint8_t enable)
{
    UIL_PATH_INFO_T path = {};
    if (INTF_UIL_GetPhyPathInfo(pathId, &path) != MPI_RET_OK) {
        (void)printf("The path whose ID is %u does not exist.\n", pathId);
        (void)fflush(stdout);
        return false;
    }
    if (path.uiPortType == UIL_PORT_TYPE_ISCSI || path.uiPortType == UIL_PORT_TYPE_ROCE) {
        (void)printf("%s an %s path is not supported.\n", enable == 1 ? "Enabling" : "Disabling",
                     path.uiPortType == UIL_PORT_TYPE_ISCSI ? "iSCSI" : "RoCE");
        (void)fflush(stdout);
        return false;
    }
    const int32_t support = MPCLI_CheckArraySupportPathState(&path, enable);
    // Must be tested before the general failure check below, which would otherwise turn this
    // permitted case into a silent refusal.
    if (support == MPI_RET_NOT_EXIST) {
        return true;
    }
    if (support != MPI_RET_OK) {
        return false;
    }
    // The controller state matters only for an enable; a path may be disabled whatever its
    // controller is doing.
    if (enable == 0) {
        return true;
    }
    UIL_CTRL_INFO_T ctrl = {};
    if (INTF_UIL_GetTpgInfo(path.uiArrayId, path.uiTpgId, &ctrl) != MPI_RET_OK) {
        (void)printf("The controller whose ID is %u does not exist.\n", path.uiTpgId);
        (void)fflush(stdout);
        return false;
    }
    if (ctrl.uiTpgState == 0) {
        MPCLI_PrintText("The path cannot be enabled since the controller is in the disabled state.\n");
        return false;
    }
    return true;
}

// Expects a path that MPCLI_CheckPhyPathStateSettable has accepted. The record starts zeroed and
// is handed to the setter, so any object details in it can only come from there.
bool MPCLI_SetPhyPathStateSuccess(uint32_t pathId, uint8_t enable, const char *userInput)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return false;
    }
    const int32_t code = INTF_UIL_SetPhyPathState(MPCLI_ORIGIN, pathId, enable, &para);
    if (code == MPI_RET_OK) {
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        if (enable == 0) {
            MPCLI_PrintText("After a host is restarted, the path that is disabled can be "
                            "automatically enabled. Otherwise, you need to manually enable the "
                            "path.\n");
        }
        LogPath(userInput, StateEvent(enable), 1, &para);
        return true;
    }
    LogPath(userInput, StateEvent(enable), 0, &para);
    (void)printf(enable == 1 ? "Enable path {%u} failed.\n" : "Disable path {%u} failed.\n", pathId);
    // The advice follows the general failure line, so a refused last path shows both.
    if (code == kResultLastPath) {
        (void)fputs("Please ensure that it has an available backup path to keep the continuity of "
                    "application.\n",
                    stdout);
    }
    (void)fflush(stdout);
    return false;
}

uint8_t MPCLI_SetPhyPathState(uint32_t argc, char **argv)
{
    uint32_t pathId = 0xFFFFFFFF;
    uint8_t enable = 1;
    if (argc != 2 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(kUsageState);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    // Saved ahead of parsing for the same reason as in MPCLI_SetPhyPathNormal: the id word is cut
    // while it is read.
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acValue[MPCLI_VALUE_LEN] = {0};
    // For "pathstate=disable path_id=3" this yields enable 0 and pathId 3. The checks stop at the
    // first failure, so the id word is left uncut when the state word is bad.
    if (!MPCLI_TakeValue(argv[0], acValue) || !UIL_ConvertStateStrToBool(acValue, &enable) ||
        !TakePathId(argv[1], &pathId)) {
        MPCLI_PrintText(kUsageState);
        return 0;
    }
    if (!MPCLI_CheckPhyPathStateSettable(pathId, enable)) {
        // The setter has not run on this branch, so the id and the wanted state are filled in by
        // hand; otherwise the failed record would name no path.
        para.uiObjId = pathId;
        para.uiParam = enable;
        LogPath(acInput, StateEvent(enable), 0, &para);
        return 0;
    }
    return MPCLI_SetPhyPathStateSuccess(pathId, enable, acInput) ? 1 : 0;
}
