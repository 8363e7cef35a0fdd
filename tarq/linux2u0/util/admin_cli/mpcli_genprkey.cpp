// "genprkey": a new persistent reservation key for a cluster, printed on the terminal.
#include "mpcli_config_cmds.h"
#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage.h"
#include "uil_drv_ctrl.h"

uint8_t MPCLI_GenPRKey(uint32_t argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc >= 2) {
        MPCLI_PrintText("Error: Invalid input!\n Usage:\n    -- genprkey\n");
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    return INTF_UIL_GenClusterKey(acInput) ? 1 : 0;
}
