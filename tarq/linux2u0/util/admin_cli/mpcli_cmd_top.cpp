// The top command table: the verbs of the administration program.
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_help.h"

// Maps each verb to the function that handles it; "help" and "?" share one. The usage texts are
// empty at this level, and MPCLI_TOP_ROWS must grow with the table.
const MPCLI_OPTION_T g_mpcliTopOption[MPCLI_TOP_ROWS] = {
    {"help", "", MPCLI_Help, 1},
    {"?", "", MPCLI_Help, 1},
    {"show", "", MPCLI_Show, 1},
    {"set", "", MPCLI_Set, 1},
    {"start", "", MPCLI_Start, 1},
    {"clear", "", MPCLI_Clear, 1},
    {"add", "", MPCLI_Add, 1},
    {"del", "", MPCLI_Del, 1},
    {"genprkey", "", MPCLI_GenPRKey, 1},
    {"check", "", MPCLI_Check, 1},
    {"stop", "", MPCLI_Stop, 1},
    {"restore", "", MPCLI_Restore, 1},
};
