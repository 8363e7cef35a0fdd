// Start and stop row of the helper library.
#include "bal_digest.h"
#include "mpi_log.h"

#define MPI_LOG_MODULE KLS_MOD_BAL
#define MPI_LOG_FILE_NO 2

MPI_RESULT_E INTF_BAL_Init()
{
    MPI_LOG(KLS_LOG_DEBUG, "%s.", "BAL initialized");
    return MPI_RET_OK;
}

void INTF_BAL_Fini()
{
    MPI_LOG(KLS_LOG_DEBUG, "%s.", "BAL exited");
}
