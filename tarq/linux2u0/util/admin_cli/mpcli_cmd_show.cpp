// The verb "show" and its table: the views.
#include "mpcli_dispatch.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_iostat.h"
#include "mpcli_object_cmds.h"
#include "mpcli_show_array.h"
#include "mpcli_show_event.h"
#include "mpcli_show_path.h"
#include "mpcli_show_switch.h"
#include "mpcli_show_version.h"
#include "mpcli_show_vlun.h"
#include "mpcli_show_vxconfig.h"
#include "mpcli_usage.h"
#include "mpcli_verb_common.h"

// Hands the words of "show" and the table below to MPCLI_DispatchSubWord, which makes the choice,
// so this code decides nothing beyond the rows. Adding a view means adding a row with its
// sub-word, usage text and handler, and raising MPCLI_SHOW_ROWS to match.
uint8_t MPCLI_Show(uint32_t argc, char **argv)
{
    return MPCLI_DispatchSubWord(argc, argv, MPCLI_SHOW_ROWS, g_mpcliShowOption);
}

// The usage macros of vlun and iostat join into one string each, so a row has a single usage text
// however many forms the command has. A row count below MPCLI_SHOW_ROWS would leave zero-filled
// entries.
const MPCLI_OPTION_T g_mpcliShowOption[MPCLI_SHOW_ROWS] = {
    {"version", MPCLI_USAGE_E04, MPCLI_ShowVersion, 1},
    {"array", MPCLI_USAGE_E05, MPCLI_ShowArray, 1},
    {"path", MPCLI_USAGE_E06, MPCLI_ShowPath, 1},
    {"vlun", MPCLI_USAGE_E07 MPCLI_USAGE_E08 MPCLI_USAGE_E09, MPCLI_ShowVLun, 1},
    {"iostat", MPCLI_USAGE_E10 MPCLI_USAGE_E11, MPCLI_ShowIostateById, 1},
    {"supportarraylist", MPCLI_USAGE_E14, MPCLI_ShowSupportArrayList, 1},
    {"vxconfig", MPCLI_USAGE_E12, MPCLI_ShowVxConfig, 1},
    {"event", MPCLI_USAGE_E13, MPCLI_ShowEvent, 1},
    {"alarmenable", MPCLI_USAGE_E15, MPCLI_ShowAlarmEnable, 1},
    {"path_reliability_enable", MPCLI_USAGE_E16, MPCLI_ShowReliabilityEnable, 1},
    {"workerstate", MPCLI_USAGE_E17, MPCLI_ShowWorker, 1},
    {"io_count", MPCLI_USAGE_E18, MPCLI_ShowIoCount, 1},
    {"io_latency", MPCLI_USAGE_E19, MPCLI_ShowIoLatency, 1},
    {"io_latency_threshold", MPCLI_USAGE_E20, MPCLI_ShowIOLatencyThreshold, 1},
    {"shortest_iopath", MPCLI_USAGE_E21, MPCLI_ShowAlignmentEnable, 1},
};
