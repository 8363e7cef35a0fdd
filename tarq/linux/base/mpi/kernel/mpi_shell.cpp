// Shell commands through khost's user-mode helper.
#include "khost/umh.h"
#include "mpi_log.h"
#include "mpi_shell.h"

// Runs a command line by handing it as one argument to bash with -c, so bash itself parses pipes
// and quoting. The environment is fixed to the three entries built here, and any nonzero helper
// result becomes MPI_RET_FAIL.
#define MPI_LOG_MODULE KLS_MOD_MPI
#define MPI_LOG_FILE_NO 40

MPI_RESULT_E MPI_ExecuteShell(const char *pcCommand, uint32_t uiWait)
{
    if (pcCommand == nullptr) {
        return MPI_RET_FAIL;
    }
    // Wait modes up to MPI_SHELL_WAIT_PROC are passed on unchanged as the helper's wait argument.
    if (uiWait > MPI_SHELL_WAIT_PROC) {
        MPI_LOG(KLS_LOG_ERROR, "ExecuteShell flag error, flag:%d", static_cast<int>(uiWait));
        return MPI_RET_FAIL;
    }
    char acShell[] = "/bin/bash";
    char acOption[] = "-c";
    char acHome[] = "HOME=/";
    char acTerm[] = "TERM=linux";
    char acPath[] = "PATH=/sbin:/usr/sbin:/bin:/usr/bin";
    char *apcArgv[] = {acShell, acOption, const_cast<char *>(pcCommand), nullptr};
    char *apcEnvp[] = {acHome, acTerm, acPath, nullptr};

    int iRet = kh::call_usermodehelper(acShell, apcArgv, apcEnvp, static_cast<int>(uiWait));
    if (iRet != 0) {
        MPI_LOG(KLS_LOG_ERROR, "call_usermodehelper fail:%d", iRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}
