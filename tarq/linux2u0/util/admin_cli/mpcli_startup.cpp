// Start and end of the administration program's shell: the program name, the SIGINT handler,
// the management library and the terminal association.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_iostat_run.h"
#include "mpcli_shell.h"
#include "mpcli_term.h"
#include "mpi_usr.h"
#include "uil_init.h"
#include "uil_term.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

char *g_mpcliProgramName = nullptr;
struct sigaction g_mpcliOldSigint;
bool g_mpcliSigintSaved = false;

void PrintFlush(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void FreeProgramName(void)
{
    free(g_mpcliProgramName);
    g_mpcliProgramName = nullptr;
}

void RestoreSigint(void)
{
    if (!g_mpcliSigintSaved) {
        return;
    }
    g_mpcliSigintSaved = false;
    if (sigaction(SIGINT, &g_mpcliOldSigint, nullptr) != 0) {
        PrintFlush("Unable to set the signal, exit\n");
    }
}

}  // namespace

void *MPCLI_ZMalloc(int32_t size)
{
    return UIL_ZMalloc(size);
}

const char *MPCLI_GetProgramName(void)
{
    return g_mpcliProgramName;
}

void MPCLI_ControlC(int sig)
{
    (void)sig;
    /* Only async-signal-safe calls here: the signal may come in the middle of any stdio or heap
     * call. The kernel releases the lock, the control device and the memory at the exit. */
    if (MPCLI_GetIostatRunCount() == 0) {
        UIL_UnInitDeviceInSignal();
        (void)!write(STDOUT_FILENO, "\n", 1);
        _exit(0);
    }
    MPCLI_DecIostatRunCount();
}

int32_t MPCLI_Init(int argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || argc <= 0) {
        UIL_LOG(KLS_LOG_ERROR, "Parameter error: argv = %p, argc = %d", (void *)argv, argc);
        return MPI_RET_FAIL;
    }
    const size_t len = strlen(argv[0]);
    g_mpcliProgramName = static_cast<char *>(MPCLI_ZMalloc((int32_t)(len + 1)));
    if (g_mpcliProgramName == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Program malloc fail, CLI exit");
        return MPI_RET_FAIL;
    }
    if (strncpy_s(g_mpcliProgramName, len + 1, argv[0], len) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        FreeProgramName();
        return MPI_RET_FAIL;
    }
    g_mpcliProgramName[len] = '\0';

    /* Installed once: the handler stays in place for every later SIGINT. */
    struct sigaction stAction;
    (void)memset(&stAction, 0, sizeof(stAction));
    stAction.sa_handler = MPCLI_ControlC;
    (void)sigemptyset(&stAction.sa_mask);
    stAction.sa_flags = SA_RESTART;
    g_mpcliSigintSaved = sigaction(SIGINT, &stAction, &g_mpcliOldSigint) == 0;
    if (!g_mpcliSigintSaved) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Set SIGINT fail");
    }

    const int started = INTF_UIL_Init();
    if (started != MPI_RET_OK) {
        /* A trace log that cannot be opened has been named with its cause: the device node was
         * never looked for, so nothing is said of it. */
        if (started != UIL_RET_TRACE_LOG_FAIL) {
            PrintFlush("Unable to detect Varnex device node, exit\n");
        }
        RestoreSigint();
        FreeProgramName();
        return MPI_RET_FAIL;
    }
    if (MPCLI_CLIAssociationInit() != MPI_RET_OK) {
        PrintFlush("Unable to init the resource for cli association, exit\n");
        FreeProgramName();
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void MPCLI_Fini(void)
{
    FreeProgramName();
    MPCLI_CLIAssociationFini();
    INTF_UIL_Fini();
    RestoreSigint();
}
