// Host-wide path settings: I/O retry count and delay, faulty and idle path check intervals,
// failback delay, I/O suspension time (also per array and vlun), the pending-delete period of
// obsolete paths and the performance record switch.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage_text.h"
#include "mpi_usr.h"
#include "uil_array_switch.h"
#include "uil_cfg_handler.h"
#include "uil_cfg_setter.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

// Typed words become checked host settings here, each stored through a library setter and reported
// through the shared set frame. The single-value commands for check intervals and failback go
// through RunHostWide, while the retry pair, the obsolete path period and the performance record
// build their own log record. The suspension time is the one command that takes a scope and goes
// through MPCLI_RunScoped. In each command the values are checked before the setter is called, so
// refused input leaves the configuration unchanged.
constexpr uint32_t kEventIoRetry = 0x53415108;
constexpr uint32_t kEventFaultyInterval = 0x53415125;
constexpr uint32_t kEventIdleInterval = 0x53415126;
constexpr uint32_t kEventFailback = 0x53415106;
constexpr uint32_t kEventHoldon = 0x53415107;
constexpr uint32_t kEventObsolete = 0x53415169;
constexpr uint32_t kEventPerfRecord = 0x53415163;
// In hours: 365 * 24, one year. The range in the help text below repeats this number and has to
// follow it.
constexpr uint32_t kPerfDurationMax = 8760;

// The short texts answer a wrong form or word count, the long ones a value that is out of range.
constexpr const char *kShortIoRetry =
    MPCLI_MSG_INVALID_USAGE "           -- set ioretry=<number> ioretrydelay=<time>\n";
constexpr const char *kLongIoRetry = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E34;
constexpr const char *kShortFaulty =
    MPCLI_MSG_INVALID_USAGE "    -- set faulty_path_check_interval=<time>\n";
constexpr const char *kLongFaulty = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E36;
constexpr const char *kShortIdle = MPCLI_MSG_INVALID_USAGE "    -- set idle_path_check_interval=<time>\n";
constexpr const char *kLongIdle = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E37;
constexpr const char *kShortFailback = MPCLI_MSG_INVALID_USAGE "    --set failbackdelaytime=<time>\n";
constexpr const char *kLongFailback = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E32;
// The one text for every refusal of this command, whether the value or the scope word is wrong.
constexpr const char *kUsageHoldon = "Error: Invalid input!\n Usage:\n    -- " MPCLI_USAGE_E33;
constexpr const char *kLongObsolete = MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E67;
constexpr const char *kShortPerf =
    MPCLI_MSG_INVALID_USAGE "    -- set performance_record={on|off} [duration=<time>]\n";
/* The help text of the row, with a full stop in its last line. */
constexpr const char *kLongPerf =
    MPCLI_MSG_INVALID_USAGE
    "set performance_record={on|off} [duration=<time>]\n"
    "                                       --  set the status of performance record function.\n"
    "                                       --  performance_record:\n"
    "                                       --  Default is \"off\".\n"
    "                                       --  duration:\n"
    "                                       --  time is in the range 0-8760, unit is hour.\n"
    "                                       --  Default is " VX_UCFG_DEFAULT_PERFORMANCE_RECORD_DURATION ". which indicates recording performance "
    "statistics all the time.\n";
constexpr const char *kMsgPerfOn =
    "The command fails to be executed because the performance statistics function is on.\n";

// The form RunHostWide calls. A library function with another result type needs a small wrapper,
// as the next two functions show.
typedef int32_t (*HOST_SETTER_FN)(const char *origin, const char *value);

// Gives the library call the int32_t result that HOST_SETTER_FN requires.
int32_t SetFaulty(const char *origin, const char *value)
{
    return (int32_t)INTF_UIL_SetFaultPathCheckInterval(origin, value);
}

int32_t SetIdle(const char *origin, const char *value)
{
    return (int32_t)INTF_UIL_SetIdlePathCheckInterval(origin, value);
}

/* Host-wide steps from the record on: the value checked by its item, the setter, the result. */
uint8_t RunHostWide(uint32_t argc, char **argv, const char *item, uint32_t eventId,
                    HOST_SETTER_FN setter, const char *shortUsage, const char *longUsage)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acValue[MPCLI_VALUE_LEN] = {0};
    // argv[0] is used without a check here, so callers must have made sure that there is a first
    // word.
    if (!MPCLI_TakeValue(argv[0], acValue)) {
        MPCLI_PrintText(shortUsage);
        return 0;
    }
    // item is the configuration name and can differ from the typed keyword:
    // faulty_path_check_interval is checked as "failpath_check_interval".
    if (!INTF_UIL_CheckCfgValid(item, acValue)) {
        MPCLI_PrintText(longUsage);
        return 0;
    }
    // Recorded before the setter, so a failed copy ends the command with the setting unchanged.
    if (!MPCLI_SetOperValue(&para, acValue)) {
        return 0;
    }
    return MPCLI_HostWideResult(setter(MPCLI_ORIGIN, acValue), eventId, acInput, &para);
}

// Tells two mistakes apart: no word at all gives the need-more message and the usage summary, two
// or more words give the short usage of this command. Exactly one word goes on.
uint8_t SetCheckInterval(uint32_t argc, char **argv, const char *item, uint32_t eventId,
                         HOST_SETTER_FN setter, const char *shortUsage, const char *longUsage)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    if (argc >= 2) {
        MPCLI_PrintText(shortUsage);
        return 0;
    }
    return RunHostWide(argc, argv, item, eventId, setter, shortUsage, longUsage);
}

}  // namespace

// Takes both values in one command, retry count first and delay second, and hands them to the
// library in a single call.
uint8_t MPCLI_SetIoRetryConf(uint32_t argc, char **argv)
{
    if (argc != 2 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(kShortIoRetry);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acRetry[MPCLI_VALUE_LEN] = {0};
    char acDelay[MPCLI_VALUE_LEN] = {0};
    char acDelayKey[MPCLI_KEY_BUF_LEN] = {0};
    /* The second word must name the delay, as the usage shows it. */
    if (!MPCLI_TakeValue(argv[0], acRetry) || !MPCLI_TakeValue(argv[1], acDelay) ||
        !MPCLI_GetStringFromEqual(argv[1], acDelayKey, MPCLI_PART_KEY, sizeof(acDelayKey)) ||
        strcmp(acDelayKey, "ioretrydelay") != 0) {
        MPCLI_PrintText(kShortIoRetry);
        return 0;
    }
    // Both values are checked before either is set, so a good count with a bad delay changes
    // nothing.
    if (!INTF_UIL_CheckCfgValid("ioretry", acRetry) || !INTF_UIL_CheckCfgValid("ioretrydelay", acDelay)) {
        MPCLI_PrintText(kLongIoRetry);
        return 0;
    }
    // The record has one value field for two settings, so they are joined: retry 3 and delay 5 are
    // logged as "3;5". Each part may have up to 64 characters, so the pair can be too long for the
    // field; a result of -1 then ends the command before the setter.
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%s;%s", acRetry,
                   acDelay) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return 0;
    }
    return MPCLI_HostWideResult(INTF_UIL_SetIoRetryConf(MPCLI_ORIGIN, acRetry, acDelay),
                                kEventIoRetry, acInput, &para);
}

uint8_t MPCLI_SetFaultyPathCheckInterval(uint32_t argc, char **argv)
{
    return SetCheckInterval(argc, argv, "failpath_check_interval", kEventFaultyInterval, SetFaulty,
                            kShortFaulty, kLongFaulty);
}

uint8_t MPCLI_SetIdlePathCheckInterval(uint32_t argc, char **argv)
{
    return SetCheckInterval(argc, argv, "idlepath_check_interval", kEventIdleInterval, SetIdle,
                            kShortIdle, kLongIdle);
}

// Any word count other than one gives the short usage, so an empty command does not print the
// usage summary as the interval commands do.
uint8_t MPCLI_SetFailbackTime(uint32_t argc, char **argv)
{
    if (argc != 1 || argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(kShortFailback);
        return 0;
    }
    return RunHostWide(argc, argv, "failbackdelaytime", kEventFailback, INTF_UIL_SetFailbackTime,
                       kShortFailback, kLongFailback);
}

// argv[0] is the value and an optional argv[1] the scope. Without a scope word the setter is
// called once, for the common scope.
uint8_t MPCLI_SetHoldonTime(uint32_t argc, char **argv)
{
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    // The value is checked before MPCLI_RunScoped, so the array question is not asked for a value
    // that would be refused anyway. The || order matters: acValue is checked only after it has
    // been filled.
    if (argc >= 3 || !MPCLI_TakeValue(argv[0], acValue) ||
        !INTF_UIL_CheckCfgValid("iosuspensiontime", acValue)) {
        MPCLI_PrintText(kUsageHoldon);
        return 0;
    }
    return MPCLI_RunScoped(argc, argv, acValue, kEventHoldon, INTF_UIL_SetIoHoldonTime, kUsageHoldon);
}

// Uses the general item setter, so the item name in the check and in the set call must stay the
// same.
uint8_t MPCLI_SetObsoletePathClearDelaytime(uint32_t argc, char **argv)
{
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (argc != 1 || argv == nullptr || argv[0] == nullptr || !MPCLI_TakeValue(argv[0], acValue) ||
        !INTF_UIL_CheckCfgValid("obsolete_path_clear_delaytime", acValue)) {
        MPCLI_PrintText(kLongObsolete);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    UIL_OPER_LOG_PARA_T para;
    // The record must be zeroed first and filled second; the other way round would wipe the value.
    if (!MPCLI_ZeroOperPara(&para) || !MPCLI_SetOperValue(&para, acValue)) {
        return 0;
    }
    const int code = INTF_UIL_SetCommonHandler("obsolete_path_clear_delaytime", acValue, "");
    return MPCLI_HostWideResult(code, kEventObsolete, acInput, &para);
}

// Reads "performance_record={on|off}" and an optional "duration=<time>". For "duration=24" it
// stores 24, without a second word 0, which the help text describes as recording all the time. The
// outputs count only when the result is true, since *on may be written before a later word is
// refused.
bool MPCLI_CheckPerfRecordArgv(uint32_t argc, char **argv, uint8_t *on, uint32_t *duration)
{
    if ((argc != 1 && argc != 2) || argv == nullptr || argv[0] == nullptr || on == nullptr ||
        duration == nullptr) {
        return false;
    }
    char acWord[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_TakeValue(argv[0], acWord) || !UIL_ConvertStrToBool(acWord, on)) {
        return false;
    }
    // acWord is used again for the duration, so the switch word is cleared out of it first.
    if (memset_s(acWord, sizeof(acWord), 0, sizeof(acWord)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    *duration = 0;
    if (argc == 1 || argv[1] == nullptr) {
        return true;
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    // The digits are checked before the conversion because strtoul also gives 0 for text without a
    // number, and 0 is a valid duration here.
    if (!MPCLI_GetStringFromEqual(argv[1], acKey, MPCLI_PART_KEY, sizeof(acKey)) ||
        strcmp(acKey, "duration") != 0 || !MPCLI_TakeValue(argv[1], acWord) || !MPCLI_IsNum(acWord)) {
        return false;
    }
    /* At most 9 digits after optional blanks and "+": always within 32 bits. */
    *duration = (uint32_t)strtoul(acWord, nullptr, 10);
    // Only the form has been checked; the limit of 8760 is left to the caller.
    return true;
}

// Switches the record on or off. Turning it on first asks the driver for the current state;
// turning it off skips that question.
uint8_t MPCLI_SetPerformanceRecord(uint32_t argc, char **argv)
{
    if ((argc != 1 && argc != 2) || argv == nullptr) {
        MPCLI_PrintText(kShortPerf);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    uint8_t on = 0;
    uint32_t duration = 0;
    // duration is compared only after the words were accepted. 8760 passes and 8761 gets the long
    // usage.
    if (!MPCLI_CheckPerfRecordArgv(argc, argv, &on, &duration) || duration > kPerfDurationMax) {
        MPCLI_PrintText(kLongPerf);
        return 0;
    }
    if (on == 1) {
        /* A record in progress keeps its own duration and start time. */
        VXIOC_DATA_PERF_RECORD_ST rec = {};
        // Without the driver state it is unknown whether a record is running, so the command stops
        // instead of starting one.
        if (INTF_UIL_GetDriverPerfRecordInfo(&rec) != MPI_RET_OK) {
            MPCLI_PrintInternalError();
            return 0;
        }
        // Leaves before the setter and MPCLI_HostWideResult, so this case writes no operation-log
        // line here.
        if (rec.ucEnable == 1) {
            MPCLI_PrintText(kMsgPerfOn);
            return 1;
        }
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // The record splits the command: the switch goes into uiParam and the duration into szValue.
    // On for 24 hours is logged as 1 and "24".
    para.uiParam = on;
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%u", duration) ==
        -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return 0;
    }
    // The cast to int32_t keeps the value, since duration is at most 8760 by now.
    const int32_t code = INTF_UIL_SetPerfRecord(MPCLI_ORIGIN, on == 1, (int32_t)duration);
    return MPCLI_HostWideResult(code, kEventPerfRecord, acInput, &para);
}
