// Path degradation thresholds of the host: one word "<keyword>=<value>", checked by its item, set
// through its reliability setter (file and driver), one operation-log line and one result line.
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_state_cmds.h"
#include "mpcli_usage_text.h"
#include "mpi_usr.h"
#include "uil_reliab_setting.h"
#include "uil_usercfg_items.h"

namespace {

// Each public command here only picks a constant row and hands it to SetDegrade, which does the
// work for the whole table. The row supplies the configuration item that checks the value, the
// event id, two refusal texts and the setter to call. Control runs from word count to value, item
// check, log record, setter and finally MPCLI_HostWideResult, which writes the operation log and
// prints the outcome. A refusal before the setter returns 0, so nothing has been changed and no
// operation-log line is written here. The rows are read-only, and the record and buffers live on
// the stack of one call.
typedef int32_t (*DEGRADE_SETTER_FN)(const char *origin, const char *value);
// The setter form that also gets the log record. It has to fill in the value itself, because
// SetDegrade skips MPCLI_SetOperValue on this branch.
typedef int32_t (*DEGRADE_PARA_SETTER_FN)(const char *origin, const char *value,
                                           UIL_OPER_LOG_PARA_T *para);

// One threshold command. Exactly one of setter and paraSetter is set in a row: SetDegrade tests
// paraSetter first and otherwise calls setter without a null check, so a row with neither would
// call through a null pointer.
struct DegradeRow {
    const char *key;         /* the common item */
    // Kept in the row because the ids do not follow one sequence: the tod rows use 0x53415128 to
    // 0x5341512a, the ftod rows 0x53415176 to 0x53415178.
    uint32_t eventId;
    // Printed when the word count or the "<keyword>=<value>" form is wrong.
    const char *shortUsage;
    // Printed when the form is right but the item check refuses the value, so the user sees the
    // description of the setting.
    const char *longUsage;
    DEGRADE_SETTER_FN setter;
    DEGRADE_PARA_SETTER_FN paraSetter; /* fills the record itself */
};

// Joins adjacent literals at compile time, so word must be a string literal, not a variable.
// "ied_time=<time>" becomes the invalid input heading followed by an indented line "--set
// ied_time=<time>".
#define DEGRADE_SHORT(word) MPCLI_MSG_INVALID_USAGE "            --set " word "\n"

const DegradeRow kTodTime = {"tod_time", 0x53415128, DEGRADE_SHORT("tod_time=<time>"),
                             MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E44,
                             INTF_UIL_SetTimeOutDegradedTime, nullptr};
// The only row with a paraSetter; its plain setter stays null.
const DegradeRow kTodThreshold = {"tod_threshold", 0x53415129,
                                  DEGRADE_SHORT("tod_threshold=<number>"),
                                  MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E45, nullptr,
                                  INTF_UIL_SetTimeOutDegradedThreshold};
// The item is spelled "tod_recover_time" but the typed word is "tod_recovery_time". The key goes
// to INTF_UIL_CheckCfgValid and the usage goes to the user, so the two spellings must not be
// merged.
const DegradeRow kTodRecovery = {"tod_recover_time", 0x5341512a,
                                 DEGRADE_SHORT("tod_recovery_time=<time>"),
                                 MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E46,
                                 INTF_UIL_SetTimeOutDegradedRecoveryTime, nullptr};
// The item prefix "ftod" stands for the typed prefix "frequent_tod" in this row and the next two.
const DegradeRow kFtodTime = {"ftod_time", 0x53415176, DEGRADE_SHORT("frequent_tod_time=<time>"),
                              MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E47,
                              INTF_UIL_SetFrequentTimeoutDegradeTime, nullptr};
const DegradeRow kFtodThreshold = {"ftod_threshold", 0x53415177,
                                   DEGRADE_SHORT("frequent_tod_threshold=<number>"),
                                   MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E48,
                                   INTF_UIL_SetFrequentTimeoutDegradeThreshold, nullptr};
const DegradeRow kFtodRecovery = {"ftod_recover_time", 0x53415178,
                                  DEGRADE_SHORT("frequent_tod_recovery_time=<time>"),
                                  MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E49,
                                  INTF_UIL_SetFrequentTimeoutDegradeRecovery, nullptr};
const DegradeRow kIedTime = {"ied_time", 0x5341512b, DEGRADE_SHORT("ied_time=<time>"),
                             MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E50,
                             INTF_UIL_SetIntermittentErrorTime, nullptr};
const DegradeRow kIedMinIo = {"ied_min_io", 0x5341512c, DEGRADE_SHORT("ied_min_io=<number>"),
                              MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E51,
                              INTF_UIL_SetIntermittentErrorMinIOCount, nullptr};
// The usage asks for a ratio here, while the other thresholds with a plain setter take a number or
// a time. The item check alone decides what is accepted.
const DegradeRow kIedThreshold = {"ied_threshold", 0x5341512d,
                                  DEGRADE_SHORT("ied_threshold=<ratio>"),
                                  MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E52,
                                  INTF_UIL_SetIntermittentErrorThreshold, nullptr};
const DegradeRow kIedRecovery = {"ied_recover_time", 0x5341512e,
                                 DEGRADE_SHORT("ied_recovery_time=<time>"),
                                 MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E53,
                                 INTF_UIL_SetIntermittentErrorRecovery, nullptr};
const DegradeRow kIfdTime = {"ifd_time", 0x5341512f, DEGRADE_SHORT("ifd_time=<time>"),
                             MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E54,
                             INTF_UIL_SetIntermittentFaultTime, nullptr};
const DegradeRow kIfdThreshold = {"ifd_threshold", 0x53415130,
                                  DEGRADE_SHORT("ifd_threshold=<number>"),
                                  MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E55,
                                  INTF_UIL_SetIntermittentFaultThreshold, nullptr};
const DegradeRow kIfdRecovery = {"ifd_recover_time", 0x53415131,
                                 DEGRADE_SHORT("ifd_recovery_time=<time>"),
                                 MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E56,
                                 INTF_UIL_SetIntermittentFaultRecovery, nullptr};
const DegradeRow kHldTime = {"hld_time", 0x53415134, DEGRADE_SHORT("hld_time=<time>"),
                             MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E57,
                             INTF_UIL_SetHighLatencyDegradeTime, nullptr};
const DegradeRow kHldThreshold = {"hld_threshold", 0x53415135,
                                  DEGRADE_SHORT("hld_threshold=<time>"),
                                  MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E58,
                                  INTF_UIL_SetHighLatencyDegradeThreshold, nullptr};
const DegradeRow kHldRecovery = {"hld_recover_time", 0x53415136,
                                 DEGRADE_SHORT("hld_recovery_time=<time>"),
                                 MPCLI_MSG_INVALID_USAGE MPCLI_USAGE_E59,
                                 INTF_UIL_SetHighLatencyDegradeRecovery, nullptr};
/* The two sensitive-delay rows word their refusal apart from their help text. */
const DegradeRow kSddThreshold = {
    "sdd_threshold", 0x53415160, DEGRADE_SHORT("sdd_threshold=<time>"),
    MPCLI_MSG_INVALID_USAGE
    "set sdd_threshold=<time>               --  set sensitive delayed degraded threshold.\n"
    "                                       --  time is in the range 0~60000, unit is ms.\n"
    "                                       --  Default is " VX_UCFG_DEFAULT_SDD_THRESHOLD ".\n",
    INTF_UIL_SetSensitiveDelayedThreshold, nullptr};
// The text gives 1 as the lowest time, where the threshold above may be 0, and 2592000 s as the
// highest, which is 30 days (30 * 86400). It only informs: INTF_UIL_CheckCfgValid enforces the
// range, so a changed limit has to be changed in both places. The default is spliced in as a
// literal.
const DegradeRow kSddRecovery = {
    "sdd_recover_time", 0x53415161, DEGRADE_SHORT("sdd_recovery_time=<time>"),
    MPCLI_MSG_INVALID_USAGE
    "set sdd_recovery_time=<time>           --  set sensitive delayed degraded recovery time.\n"
    "                                       --  time is in the range 1~2592000, unit is s.\n"
    "                                       --  Default is " VX_UCFG_DEFAULT_SDD_RECOVER_TIME ".\n",
    INTF_UIL_SetSensitiveDelayedRecoverTime, nullptr};

// Runs one row. Returns the handler result: 1 when the setter reports MPI_RET_OK, 0 for a refusal
// or failure.
uint8_t SetDegrade(uint32_t argc, char **argv, const DegradeRow &row)
{
    // The setting is host-wide, so a second word such as a scope is refused instead of being
    // ignored.
    if (argc != 1 || argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(row.shortUsage);
        return 0;
    }
    // 65 bytes, the size MPCLI_TakeValue passes on as its limit; a smaller buffer here would be
    // overrun.
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_TakeValue(argv[0], acValue)) {
        MPCLI_PrintText(row.shortUsage);
        return 0;
    }
    // Checked under the item name from the row, not under the keyword the user typed. The setter
    // is reached only with an accepted value.
    if (!INTF_UIL_CheckCfgValid(row.key, acValue)) {
        MPCLI_PrintText(row.longUsage);
        return 0;
    }
    // Zeroed before use because a setter or MPCLI_SetOperValue fills only part of it, and the
    // whole record goes to the operation log.
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    int32_t code;
    if (row.paraSetter != nullptr) {
        code = row.paraSetter(MPCLI_ORIGIN, acValue, &para);
    } else {
        // The value is recorded before the setter runs. If the copy fails, the command ends with
        // the setting unchanged, so there is no change without a complete log record.
        if (!MPCLI_SetOperValue(&para, acValue)) {
            return 0;
        }
        code = row.setter(MPCLI_ORIGIN, acValue);
    }
    // The typed words are collected after the setter because only the operation-log line needs
    // them.
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    return MPCLI_HostWideResult(code, row.eventId, acInput, &para);
}

}  // namespace

// The entry points share one signature and differ only in the row. A new threshold needs a row and
// an entry point like these; SetDegrade stays as it is.
uint8_t MPCLI_SetTimeOutDegradeTime(uint32_t argc, char **argv) { return SetDegrade(argc, argv, kTodTime); }
uint8_t MPCLI_SetTimeOutDegradeThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kTodThreshold);
}
uint8_t MPCLI_SetTimeOutDegradeRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kTodRecovery);
}
uint8_t MPCLI_SetFrequentTimeoutDegradeTime(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kFtodTime);
}
uint8_t MPCLI_SetFrequentTimeoutDegradeThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kFtodThreshold);
}
uint8_t MPCLI_SetFrequentTimeoutDegradeRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kFtodRecovery);
}
uint8_t MPCLI_SetInterErrorDegradeTime(uint32_t argc, char **argv) { return SetDegrade(argc, argv, kIedTime); }
uint8_t MPCLI_SetInterErrorDegradeMinIOCount(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kIedMinIo);
}
uint8_t MPCLI_SetInterErrorDegradeThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kIedThreshold);
}
uint8_t MPCLI_SetInterErrorDegradeRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kIedRecovery);
}
uint8_t MPCLI_SetInterFaultDegradeTime(uint32_t argc, char **argv) { return SetDegrade(argc, argv, kIfdTime); }
uint8_t MPCLI_SetInterFaultDegradeThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kIfdThreshold);
}
uint8_t MPCLI_SetInterFaultDegradeRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kIfdRecovery);
}
uint8_t MPCLI_SetHighLatencyDegradeTime(uint32_t argc, char **argv) { return SetDegrade(argc, argv, kHldTime); }
uint8_t MPCLI_SetHighLatencyDegradeThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kHldThreshold);
}
uint8_t MPCLI_SetHighLatencyDegradeRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kHldRecovery);
}
// For this row and the next, the refusal text is written out in the row itself, so a change to the
// shared usage texts does not reach them.
uint8_t MPCLI_SetSensitiveDelayedThreshold(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kSddThreshold);
}
uint8_t MPCLI_SetSensitiveDelayedRecovery(uint32_t argc, char **argv)
{
    return SetDegrade(argc, argv, kSddRecovery);
}
