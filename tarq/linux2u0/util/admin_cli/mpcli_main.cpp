// vxadmin_plus: the administration program. It shuts itself out while a non-disruptive upgrade
// holds its lock, refuses to be the seventeenth instance, and runs one command from its arguments
// or the commands typed at its prompt.
#include <cstdio>

#include "mpcli_shell.h"
#include "mpi_usr.h"
#include "uil_init.h"

int main(int argc, char **argv)
{
    uint8_t result = 0;
    INTF_UIL_CliStartHook();
    if (INTF_UIL_AcquireCliLock() == MPI_RET_OK && MPCLI_Init(argc, argv) == MPI_RET_OK) {
        if (INTF_UIL_CliLimitCheck() != MPI_RET_OK) {
            (void)fputs("system is busy now, please try again later!\n", stdout);
            (void)fflush(stdout);
        } else {
            result = MPCLI_Run(argc, argv);
        }
        MPCLI_Fini();
    }
    INTF_UIL_CliEndHook();
    return result == 1 ? 0 : 1;
}
