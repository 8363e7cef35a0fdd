// "start diskdriverupdate": the disk driver is updated only on another platform; here it fails.
#include "mpcli_config_cmds.h"
#include "mpi_usr.h"

uint8_t MPCLI_StartDiskDriverUpdate(uint32_t argc, char **argv)
{
    (void)argc;
    (void)argv;
    UIL_LOG(KLS_LOG_ERROR, "%s", "This function is only for Windows OS");
    return 0;
}
