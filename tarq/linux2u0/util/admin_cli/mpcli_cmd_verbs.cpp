// The verbs start, clear, add, del, check, stop and restore with their tables.
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_state_cmds.h"
#include "mpcli_object_cmds.h"
#include "mpcli_usage.h"
#include "mpcli_verb_common.h"

// Runs the second word of a command such as "start migration" by pairing the verb with its own row
// table and handing both to a shared sub-word dispatcher, whose code is returned unchanged. Clear
// and restore go through MPCLI_DispatchSubWord, the other verbs through MPCLI_DispatchSubWordCopy.
// The help verb searches these same tables and prints a row's second field, so one row serves both
// running a sub-command and explaining it.
uint8_t MPCLI_Start(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWordCopy(argc, argv, MPCLI_START_ROWS, g_mpcliStartOption);
}

uint8_t MPCLI_Clear(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWord(argc, argv, MPCLI_CLEAR_ROWS, g_mpcliClearOption);
}

uint8_t MPCLI_Add(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWordCopy(argc, argv, MPCLI_ADD_ROWS, g_mpcliAddOption);
}

uint8_t MPCLI_Del(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWordCopy(argc, argv, MPCLI_DEL_ROWS, g_mpcliDelOption);
}

uint8_t MPCLI_Check(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWordCopy(argc, argv, MPCLI_CHECK_ROWS, g_mpcliCheckOption);
}

uint8_t MPCLI_Stop(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWordCopy(argc, argv, MPCLI_STOP_ROWS, g_mpcliStopOption);
}

uint8_t MPCLI_Restore(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWord(argc, argv, MPCLI_RESTORE_ROWS, g_mpcliRestoreOption);
}

// The row count in mpcli_dispatch.h must change together with the rows. Too many rows do not
// compile, but too few leave a zeroed row whose NULL keyword would reach strcmp during a search.
const MPCLI_OPTION_T g_mpcliStartOption[MPCLI_START_ROWS] = {
    {"pathcheck", MPCLI_USAGE_E70, MPCLI_StartPhyPathCheck, 1},
    {"iosuspension", MPCLI_USAGE_E72, MPCLI_StartIOSus, 1},
    {"diskdriverupdate", "", MPCLI_StartDiskDriverUpdate, 1},
    {"rebalancelun", MPCLI_USAGE_E71, MPCLI_StartRebalancelun, 1},
    {"migration", MPCLI_USAGE_E25, MPCLI_StartMigration, 1},
};

const MPCLI_OPTION_T g_mpcliClearOption[MPCLI_CLEAR_ROWS] = {
    {"obsolete_path", MPCLI_USAGE_E74, MPCLI_ClearObsoletePath, 1},
    {"path_statistic", MPCLI_USAGE_E78, MPCLI_ClearPathStatistic, 1},
    {"vxconfig", MPCLI_USAGE_E73, MPCLI_ClearVxconfig, 1},
    {"io_count", MPCLI_USAGE_E75, MPCLI_ClearIoCount, 1},
};

const MPCLI_OPTION_T g_mpcliAddOption[MPCLI_ADD_ROWS] = {
    {"supportarraylist", MPCLI_USAGE_E22, MPCLI_AddSupportArrayList, 1},
};

const MPCLI_OPTION_T g_mpcliDelOption[MPCLI_DEL_ROWS] = {
    {"supportarraylist", MPCLI_USAGE_E23, MPCLI_DelSupportArrayList, 1},
    {"vlun", MPCLI_USAGE_E24, MPCLI_DelVlun, 1},
};

const MPCLI_OPTION_T g_mpcliCheckOption[MPCLI_CHECK_ROWS] = {
    {"status", MPCLI_USAGE_E76, MPCLI_CheckStatus, 1},
};

// "iosuspension" is also a row of the start table; the verb's table decides which handler the word
// reaches.
const MPCLI_OPTION_T g_mpcliStopOption[MPCLI_STOP_ROWS] = {
    {"iosuspension", MPCLI_USAGE_E68, MPCLI_StopIOSus, 1},
};

const MPCLI_OPTION_T g_mpcliRestoreOption[MPCLI_RESTORE_ROWS] = {
    {"vlun", MPCLI_USAGE_E79, MPCLI_RestoreVlun, 1},
};
