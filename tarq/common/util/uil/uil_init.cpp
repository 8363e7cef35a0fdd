// Start and exit of the management library for one process, its five log paths, and the
// administration program's instance limit and lock wrappers.
#include "uil_init.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#include "mpi_usr.h"
#include "mpi_usr_local.h"
#include "uil_trace_log.h"
#include "uil_usercfg_file.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "util_uia_ioctl.h"

// The five paths are empty strings until UIL_InitLogFilePaths fills them, so the getters below
// return an empty path before that.
char g_uilAlarmInfoLogFile[UIL_LOG_PATH_LEN] = {0};
char g_uilOperLogFile[UIL_LOG_PATH_LEN] = {0};
char g_uilTraceLogFile[UIL_LOG_PATH_LEN] = {0};
char g_uilAlarmTimeLogFile[UIL_LOG_PATH_LEN] = {0};
char g_uilEventLogFile[UIL_LOG_PATH_LEN] = {0};

namespace {

struct UilLogPathRow {
    char *path;
    const char *name;
    const char *failMsg;
};

// Each row points at one of the buffers above, so writing through the row sets the global path.
const UilLogPathRow g_uilLogPathTable[] = {
    {g_uilAlarmInfoLogFile, "alarm_info_log", "Get UIL alarm log file failed."},
    {g_uilOperLogFile, "oper_log", "Get UIL oper log file failed."},
    {g_uilTraceLogFile, "cli_uil_log.txt", "Get UIL trace log file failed."},
    {g_uilAlarmTimeLogFile, "alarm_time_log.txt", "Get UIL alarm time log file failed."},
    {g_uilEventLogFile, "event_log", "Get UIL event log file failed."},
};

const UIL_CFG_STORE_OPS_T g_uilDefaultCfgStore = {UIL_CfgInit, UIL_CfgFini};
// Only the pointer is kept, so a table handed to UIL_SetCfgStoreOps must outlive its use here.
std::atomic<const UIL_CFG_STORE_OPS_T *> g_uilCfgStore{&g_uilDefaultCfgStore};
std::atomic<uint32_t (*)(void)> g_uilCliCount{UIA_GetCliProcessCount};

void PrintFlush(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

}  // namespace

void UIL_SetCfgStoreOps(const UIL_CFG_STORE_OPS_T *ops)
{
    g_uilCfgStore.store(ops != nullptr ? ops : &g_uilDefaultCfgStore);
}

void UIL_SetCliCountHook(uint32_t (*fn)(void))
{
    g_uilCliCount.store(fn != nullptr ? fn : UIA_GetCliProcessCount);
}

// Stops at the first path that cannot be built or does not fit with its NUL. Rows before it stay
// filled.
int UIL_InitLogFilePaths(void)
{
    for (const UilLogPathRow &row : g_uilLogPathTable) {
        const char *built = MPI_GetFilePathByType(MPI_FILE_TYPE_LOG, row.name);
        if (built == nullptr || strcpy_s(row.path, UIL_LOG_PATH_LEN, built) != EOK) {
            (void)printf("%s\n", row.failMsg);
            (void)fflush(stdout);
            return MPI_RET_FAIL;
        }
    }
    return MPI_RET_OK;
}

int INTF_UIL_InitLogFilePaths(void)
{
    return UIL_InitLogFilePaths();
}

const char *UIL_GetTraceLogFilePath(void)
{
    return g_uilTraceLogFile;
}

const char *UIL_GetEventLogFilePath(void)
{
    return g_uilEventLogFile;
}

// The paths come first because the trace log needs its own, and the configuration store is set up
// before the control device is opened. A failure at the device undoes the store.
int INTF_UIL_Init(void)
{
    if (UIL_InitLogFilePaths() != MPI_RET_OK) {
        PrintFlush("UIL log path init failed.\n");
        return MPI_RET_FAIL;
    }
    // Root opens the trace log once and closes it at once, just to find out whether it can be
    // opened. Other users skip this test.
    if (UIL_IsRoot()) {
        FILE *fp = UIL_OpenTraceLog();
        if (fp == nullptr) {
            // Saved before printing, since the output calls may change errno.
            const int err = errno;
            PrintFlush("UIL trace log init fail.\n");
            /* Said here and not logged: the log is the file that failed. */
            (void)fprintf(stderr, "%s: %s\n", g_uilTraceLogFile, UTIL_FixedOpenCause(err));
            (void)fflush(stderr);
            return UIL_RET_TRACE_LOG_FAIL;
        }
        (void)fclose(fp);
    }
    // Loaded once, so the start and the clean-up after a device failure use the same table even if
    // it is replaced in between.
    const UIL_CFG_STORE_OPS_T *store = g_uilCfgStore.load();
    if (store->pfnInit() != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.\n", "uil cfg init fail");
        return MPI_RET_FAIL;
    }
    if (UIA_OpenCtrlDevice() == MPI_RET_OK) {
        return MPI_RET_OK;
    }
    UIL_LOG(KLS_LOG_ERROR, "%s.\n", "UIA init fail");
    store->pfnFini();
    return MPI_RET_FAIL;
}

// Undoes INTF_UIL_Init in reverse order. The store table is loaded afresh, so it should not be
// replaced between the two calls.
void INTF_UIL_Fini(void)
{
    UIA_CloseCtrlDevice();
    g_uilCfgStore.load()->pfnFini();
}

int INTF_UIL_CliLimitCheck(void)
{
    // The limit is inclusive: a count equal to UIL_CLI_MAX_PROCESS still passes, and one more is
    // refused.
    if (g_uilCliCount.load()() <= UIL_CLI_MAX_PROCESS) {
        return MPI_RET_OK;
    }
    UIL_LOG(KLS_LOG_ERROR, "%s.\n", "system is busy!");
    return MPI_RET_FAIL;
}

int INTF_UIL_AcquireCliLock(void)
{
    return UIA_AcquireCliLock();
}

void INTF_UIL_CliStartHook(void)
{
    UIA_CliStartHook();
}

void INTF_UIL_CliEndHook(void)
{
    UIA_CliEndHook();
}
