// Path policy commands for the host, an array or chosen vluns: working mode, load-balance
// algorithm, LUN trespass, load-balance I/O threshold and the maximum I/O retry time.
#include <cstdio>
#include <cstring>

#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage_text.h"
#include "mpi_usr.h"
#include "uil_cfg_setter.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

constexpr uint32_t kEventWorkingMode = 0x53415101;
constexpr uint32_t kEventLbPolicy = 0x53415103;
constexpr uint32_t kEventLunTrespass = 0x53415104;
constexpr uint32_t kEventLbIoThreshold = 0x53415124;
constexpr uint32_t kEventIoRetryTimeout = 0x53415127;

constexpr const char *kUsageWorkingMode =
    MPCLI_MSG_INVALID_USAGE
    "    -- set workingmode={0|1} [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
constexpr const char *kUsageLbPolicy =
    MPCLI_MSG_INVALID_USAGE
    "    -- set loadbalancemode={round-robin|min-queue-depth|min-task} "
    "[array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";
constexpr const char *kUsageLunTrespass =
    MPCLI_MSG_INVALID_USAGE
    "    -- set luntrespass={on|off} [array_id=<ID>|vlun_id={<ID>|<ID1,ID2,...>|[ID1-ID2]}]\n";
constexpr const char *kUsageLbIoThreshold = MPCLI_MSG_INVALID_USAGE "    -- " MPCLI_USAGE_E35;
constexpr const char *kUsageIoRetryTimeout = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E38;

/* lb_io_threshold and max_io_retry_timeout: at most a scope word, a value the item accepts. */
uint8_t SetNumberScoped(uint32_t argc, char **argv, const char *item, uint32_t eventId,
                        MPCLI_OBJ_SETTER_FN setter, const char *usage)
{
    // Has to come first, since argv[0] is read right after it without another null check.
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    // The value is checked against the rule of the named configuration item before any scope is
    // handled, so a bad number is answered with the usage text and never reaches the setter.
    if (argc >= 3 || !MPCLI_TakeValue(argv[0], acValue) || !INTF_UIL_CheckCfgValid(item, acValue)) {
        MPCLI_PrintText(usage);
        return 0;
    }
    return MPCLI_RunScoped(argc, argv, acValue, eventId, setter, usage);
}

}  // namespace

// Stricter than its siblings: the first word is compared whole and then still goes through the
// value and item checks, so the setter receives exactly "0" or "1".
uint8_t MPCLI_SetLbController(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    /* The whole word: "workingmode=01" names a valid number but is not a working mode. */
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (argc > 2 ||
        (strcmp(argv[0], "workingmode=0") != 0 && strcmp(argv[0], "workingmode=1") != 0) ||
        !MPCLI_TakeValue(argv[0], acValue) || !INTF_UIL_CheckCfgValid("workingmode", acValue)) {
        MPCLI_PrintText(kUsageWorkingMode);
        return 0;
    }
    return MPCLI_RunScoped(argc, argv, acValue, kEventWorkingMode, INTF_UIL_SetLbController,
                           kUsageWorkingMode);
}

// Sets the policy for one object and logs the outcome under the same event id either way. With
// single equal to 1 it also prints the result; otherwise printing is left to the caller, which
// words it per object. If the record cannot be zeroed it returns MPI_RET_FAIL before the setter is
// called.
int32_t MPCLI_SetLbPolicyForEach(const char *objKey, const char *idText, const char *value,
                                 const char *userInput, uint8_t single)
{
    /* Every object gets a fresh record. */
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return MPI_RET_FAIL;
    }
    const uint32_t code = INTF_UIL_SetLbPolicy(MPCLI_ORIGIN, value, objKey, idText, &para);
    if (code == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, kEventLbPolicy, 1, &para);
        if (single == 1) {
            MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        }
        return MPI_RET_OK;
    }
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, kEventLbPolicy, 0, &para);
    if (single == 1) {
        // The last argument is 0 for a lone object here and 1 in the list loop of
        // MPCLI_SetLbPolicy.
        MPCLI_PrintResultByCode((int32_t)code, idText, 0);
    }
    return (int32_t)code;
}

// Does its own scope handling instead of using MPCLI_RunScoped, because each object of a list gets
// its own setter call, log record and result line. The value is validated once, before the scope
// is taken.
uint8_t MPCLI_SetLbPolicy(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (argc >= 3 || !MPCLI_TakeValue(argv[0], acValue) ||
        !INTF_UIL_CheckCfgValid("loadbalancemode", acValue)) {
        MPCLI_PrintText(kUsageLbPolicy);
        return 0;
    }
    MPCLI_SCOPE_T scope;
    const MPCLI_SCOPE_RESULT_E taken = MPCLI_TakeScope(argc, argv, &scope, kUsageLbPolicy);
    // MPCLI_SCOPE_STOP_DONE ends the command as dealt with and any other stop ends it as failed.
    // From here on the scope is held, and each exit that follows a successful take has to pass
    // through MPCLI_FreeScope.
    if (taken != MPCLI_SCOPE_GO) {
        return taken == MPCLI_SCOPE_STOP_DONE ? 1 : 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acId[MPCLI_ID_TEXT_LEN] = {0};
    uint8_t result = 1;
    // This branch also covers a count of 0 and reads puiIds[0] in that case too, so a scope that
    // says go must hold at least one entry.
    if (scope.uiCount <= 1) {
        if (UIL_itoa((int32_t)scope.puiIds[0], acId, 10, sizeof(acId)) == nullptr) {
            UIL_LOG_CONDITION("(NULL == pcRet)");
            result = 0;
        } else {
            // The comparison gives 1 or 0, so for a single object the setter's outcome becomes the
            // command's return value.
            result = MPCLI_SetLbPolicyForEach(scope.acKey, acId, acValue, acInput, 1) == MPI_RET_OK;
        }
        MPCLI_FreeScope(&scope);
        return result;
    }
    // Only the vlun key is shortened for the message; any other key is printed as it stands.
    const char *kind = strcmp(scope.acKey, MPCLI_KEY_VLUN_ID) == 0 ? "vlun" : scope.acKey;
    // A refused object does not stop the loop or change the result. With ids 3, 5 and 7 where 5 is
    // refused, 3 and 7 print success, 5 prints its own result, and the command still returns 1.
    for (uint32_t i = 0; i < scope.uiCount; ++i) {
        if (UIL_itoa((int32_t)scope.puiIds[i], acId, 10, sizeof(acId)) == nullptr) {
            UIL_LOG_CONDITION("(NULL == pcRet)");
            result = 0;
            // Leaves the loop rather than the function so that the scope is still freed. Objects
            // handled before this point keep their new policy.
            break;
        }
        const int32_t code = MPCLI_SetLbPolicyForEach(scope.acKey, acId, acValue, acInput, 0);
        if (code == MPI_RET_OK) {
            (void)printf("Succeeded in executing the command for %s %s.\n", kind, acId);
            (void)fflush(stdout);
        } else {
            MPCLI_PrintResultByCode(code, acId, 1);
        }
    }
    MPCLI_FreeScope(&scope);
    return result;
}

// Turns the on/off word into a flag and then into "1" or "0", because the setter takes the digit
// form and not the typed word.
uint8_t MPCLI_SetLunTrespass(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    uint8_t on = 0;
    if (argc >= 3 || !MPCLI_TakeValue(argv[0], acValue) || !UIL_ConvertStrToBool(acValue, &on)) {
        MPCLI_PrintText(kUsageLunTrespass);
        return 0;
    }
    char acSwitch[MPCLI_SWITCH_LEN] = {0};
    // The literals are two bytes long with their terminator, and the copy length is the size of
    // the buffer. It stays inside them only while MPCLI_SWITCH_LEN is no more than 2.
    if (memcpy_s(acSwitch, sizeof(acSwitch), on == 1 ? "1" : "0", sizeof(acSwitch)) != EOK) {
        return 0;
    }
    return MPCLI_RunScoped(argc, argv, acSwitch, kEventLunTrespass, INTF_UIL_SetLUNTrespass,
                           kUsageLunTrespass);
}

// The item name picks the validation rule, while the setter decides what is changed; the two must
// belong together.
uint8_t MPCLI_SetLBIOThreshold(uint32_t argc, char **argv)
{
    return SetNumberScoped(argc, argv, "lb_io_threshold", kEventLbIoThreshold,
                           INTF_UIL_SetLbIOThreshold, kUsageLbIoThreshold);
}

uint8_t MPCLI_SetIoRetryTimeOut(uint32_t argc, char **argv)
{
    // The value is validated as "io_timeout", a different name from the max_io_retry_timeout word
    // that the user types.
    return SetNumberScoped(argc, argv, "io_timeout", kEventIoRetryTimeout,
                           INTF_UIL_SetIoRetryTimeOut, kUsageIoRetryTimeout);
}
