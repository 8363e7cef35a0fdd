// The verb "set" and its table: a set word is key=value (or a bare key for the sub-commands that
// take their arguments in the following words), found in the table by its key.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_state_cmds.h"
#include "mpcli_twinsite.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_usage.h"
#include "mpcli_verb_common.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

// Sends a "set" command to its handler by the key of its first argument. MPCLI_Set takes the key
// from key=value, or the whole word if there is none, has MPCLI_CheckTypeInvlaid judge it, and
// passes key, words and table to MPCLI_ExecuteParameter. Despite its name, MPCLI_CheckTypeInvlaid
// returns true for an acceptable word. Keys in g_mpcliSetNoValueOption must stand bare, while keys
// that match none of its entries pass with or without a value.
bool MPCLI_CheckTypeInvlaid(const char *key, const char *word)
{
    if (key == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcString");
        return false;
    }
    if (word == nullptr) {
        (void)fputs(MPCLI_MSG_NEED_MORE, stdout);
        (void)fflush(stdout);
        MPCLI_PrintUsage();
        return false;
    }
    for (uint32_t i = 0; i < MPCLI_SET_NO_VALUE_ROWS; ++i) {
        const char *entry = g_mpcliSetNoValueOption[i];
        // The comparison covers the length of key, so a leading part such as "twin" matches
        // "twinsite" too, and the first match decides. The word is then compared over its own
        // length: "twinsite" passes, but "twinsite=1" differs at the ninth character and is
        // refused.
        if (strncmp(key, entry, strlen(key)) == 0) {
            return strncmp(word, entry, strlen(word)) == 0;
        }
    }
    return true;
}

uint8_t MPCLI_Set(uint32_t argc, char **argv)
{
    // Has to come first, because argv[1] is used below without another test.
    if (!MPCLI_VerbHasSubWord(argc, argv)) {
        return 0;
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    const char *word = argv[1];
    // "workingmode=0" gives the key "workingmode". Where no key can be split off, the word itself
    // becomes the key, which is how "twinsite" with its arguments in later words finds its row;
    // "default" goes that way directly.
    if (strcmp(word, "default") == 0 ||
        !MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey))) {
        // A word longer than the buffer is cut to fit, not refused, so the table is then searched
        // with the shortened key.
        if (strncpy_s(acKey, sizeof(acKey), word, sizeof(acKey) - 1) != EOK) {
            UIL_LOG_CONDITION("(iErrno != EOK)");
            return 0;
        }
    }
    if (!MPCLI_CheckTypeInvlaid(acKey, word)) {
        (void)fputs(MPCLI_MSG_NOT_SUPPORTED, stdout);
        (void)fflush(stdout);
        MPCLI_PrintUsage();
        return 0;
    }
    // The words move up by one, so the verb drops out and the key=value word, still whole, comes
    // first: "set workingmode=0" is passed on with a count of 1.
    return MPCLI_ExecuteParameter(acKey, argc - 1, argv + 1, MPCLI_SET_ROWS, g_mpcliSetOption);
}

// The closing nullptr lies outside MPCLI_SET_NO_VALUE_ROWS, so the loop in MPCLI_CheckTypeInvlaid
// does not reach it. A new bare key needs that constant raised and its own row in
// g_mpcliSetOption.
const char *const g_mpcliSetNoValueOption[MPCLI_SET_NO_VALUE_ROWS + 1] = {
    "remote_controller", "phypathnormal", "twinsite", nullptr};

// Each row ties a key to its usage text and handler; neighbouring usage macros, as for twinsite,
// join into one string. Rows beyond MPCLI_SET_ROWS do not compile, while too few would leave
// zero-filled rows at the end.
const MPCLI_OPTION_T g_mpcliSetOption[MPCLI_SET_ROWS] = {
    {"phypathnormal", MPCLI_USAGE_E27, MPCLI_SetPhyPathNormal, 1},
    {"workingmode", MPCLI_USAGE_E29, MPCLI_SetLbController, 1},
    {"loadbalancemode", MPCLI_USAGE_E30, MPCLI_SetLbPolicy, 1},
    {"luntrespass", MPCLI_USAGE_E31, MPCLI_SetLunTrespass, 1},
    {"failbackdelaytime", MPCLI_USAGE_E32, MPCLI_SetFailbackTime, 1},
    {"pathstate", MPCLI_USAGE_E26, MPCLI_SetPhyPathState, 1},
    {"tpgstate", MPCLI_USAGE_E28, MPCLI_SetTpgState, 1},
    {"iosuspensiontime", MPCLI_USAGE_E33, MPCLI_SetHoldonTime, 1},
    {"ioretry", MPCLI_USAGE_E34, MPCLI_SetIoRetryConf, 1},
    {"lb_io_threshold", MPCLI_USAGE_E35, MPCLI_SetLBIOThreshold, 1},
    {"max_io_retry_timeout", MPCLI_USAGE_E38, MPCLI_SetIoRetryTimeOut, 1},
    {"hld_time", MPCLI_USAGE_E57, MPCLI_SetHighLatencyDegradeTime, 1},
    {"hld_threshold", MPCLI_USAGE_E58, MPCLI_SetHighLatencyDegradeThreshold, 1},
    {"hld_recovery_time", MPCLI_USAGE_E59, MPCLI_SetHighLatencyDegradeRecovery, 1},
    {"io_latency_threshold", MPCLI_USAGE_E42, MPCLI_SetIOLatencyThreshold, 1},
    {"faulty_path_check_interval", MPCLI_USAGE_E36, MPCLI_SetFaultyPathCheckInterval, 1},
    {"idle_path_check_interval", MPCLI_USAGE_E37, MPCLI_SetIdlePathCheckInterval, 1},
    {"tod_time", MPCLI_USAGE_E44, MPCLI_SetTimeOutDegradeTime, 1},
    {"tod_threshold", MPCLI_USAGE_E45, MPCLI_SetTimeOutDegradeThreshold, 1},
    {"tod_recovery_time", MPCLI_USAGE_E46, MPCLI_SetTimeOutDegradeRecovery, 1},
    {"frequent_tod_time", MPCLI_USAGE_E47, MPCLI_SetFrequentTimeoutDegradeTime, 1},
    {"frequent_tod_threshold", MPCLI_USAGE_E48, MPCLI_SetFrequentTimeoutDegradeThreshold, 1},
    {"frequent_tod_recovery_time", MPCLI_USAGE_E49, MPCLI_SetFrequentTimeoutDegradeRecovery, 1},
    {"ied_time", MPCLI_USAGE_E50, MPCLI_SetInterErrorDegradeTime, 1},
    {"ied_min_io", MPCLI_USAGE_E51, MPCLI_SetInterErrorDegradeMinIOCount, 1},
    {"ied_threshold", MPCLI_USAGE_E52, MPCLI_SetInterErrorDegradeThreshold, 1},
    {"ied_recovery_time", MPCLI_USAGE_E53, MPCLI_SetInterErrorDegradeRecovery, 1},
    {"ifd_time", MPCLI_USAGE_E54, MPCLI_SetInterFaultDegradeTime, 1},
    {"ifd_threshold", MPCLI_USAGE_E55, MPCLI_SetInterFaultDegradeThreshold, 1},
    {"ifd_recovery_time", MPCLI_USAGE_E56, MPCLI_SetInterFaultDegradeRecovery, 1},
    {"sdd_threshold", MPCLI_USAGE_E60, MPCLI_SetSensitiveDelayedThreshold, 1},
    {"sdd_recovery_time", MPCLI_USAGE_E61, MPCLI_SetSensitiveDelayedRecovery, 1},
    {"remote_controller", MPCLI_USAGE_E62, MPCLI_SetRemoteController, 1},
    {"stop_iosuspension", "", MPCLI_SetStopIoSuspension, 1},
    {"twinsite", MPCLI_USAGE_E64 MPCLI_USAGE_E65 MPCLI_USAGE_E69 MPCLI_USAGE_E66,
     MPCLI_SetTwinSite, 1},
    {"alarmenable", MPCLI_USAGE_E39, MPCLI_SetAlarmEnable, 1},
    {"path_reliability_enable", MPCLI_USAGE_E40, MPCLI_SetReliabilityEnable, 1},
    {"performance_record", MPCLI_USAGE_E63, MPCLI_SetPerformanceRecord, 1},
    {"obsolete_path_clear_delaytime", MPCLI_USAGE_E67, MPCLI_SetObsoletePathClearDelaytime, 1},
    {"shortest_iopath", MPCLI_USAGE_E43, MPCLI_SetAlignmentEnable, 1},
};
