// Start and end of the interactive terminal: history, line buffers, insert mode and command tree
// are made once when the command line starts and released once when it ends.
#include "uil_cmd_tree.h"
#include "uil_term.h"
#include "uil_term_history.h"

int32_t UIL_CLIAssociationInit(void)
{
    UIL_InitHistory();
    UIL_ResetCmdLine();
    if (UIL_GetInsertMode() != 1) {
        UIL_ToggleInsertMode();
    }
    /* Without a command tree Tab simply finds nothing. */
    INTF_UIL_CmdTreeInit();
    return MPI_RET_OK;
}

int32_t UIL_CLIAssociationFini(void)
{
    UIL_FreeHistory();
    if (INTF_UIL_UnInitDevice() == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "recover termios failed");
    }
    INTF_UIL_CmdTreeFini();
    return MPI_RET_OK;
}
