// Start and exit of the management library, its log file paths, and the administration program's
// instance limit and lock wrappers.
#ifndef UIL_INIT_H
#define UIL_INIT_H

#include <stdint.h>

#define UIL_LOG_PATH_LEN 120
#define UIL_CLI_MAX_PROCESS 16
#define UIL_RET_TRACE_LOG_FAIL 26 /* INTF_UIL_Init: a root process cannot open the trace log */

#ifdef __cplusplus
extern "C" {
#endif

/* The five log paths (literal system paths; opened through the root prefix). */
extern char g_uilAlarmInfoLogFile[UIL_LOG_PATH_LEN];
extern char g_uilOperLogFile[UIL_LOG_PATH_LEN];
extern char g_uilTraceLogFile[UIL_LOG_PATH_LEN];
extern char g_uilAlarmTimeLogFile[UIL_LOG_PATH_LEN];
extern char g_uilEventLogFile[UIL_LOG_PATH_LEN];

int UIL_InitLogFilePaths(void); /* 1024, or 1030 after printing which path failed */
int INTF_UIL_InitLogFilePaths(void);
const char *UIL_GetTraceLogFilePath(void);
const char *UIL_GetEventLogFilePath(void);

/* 1024; 1030 on failure; 26 when a root process cannot open the trace log. */
int INTF_UIL_Init(void);
void INTF_UIL_Fini(void);

int INTF_UIL_CliLimitCheck(void); /* 1024 when at most 16 administration programs run */
int INTF_UIL_AcquireCliLock(void);
void INTF_UIL_CliStartHook(void);
void INTF_UIL_CliEndHook(void);

/* The user configuration store as library start and exit see it: UIL_CfgInit and UIL_CfgFini
 * unless a test puts its own in their place. */
typedef struct {
    int (*pfnInit)(void); /* 1024 or 1030 */
    void (*pfnFini)(void);
} UIL_CFG_STORE_OPS_T;
/* NULL restores the default; the record must outlive its use. */
void UIL_SetCfgStoreOps(const UIL_CFG_STORE_OPS_T *ops);

/* Source of the administration program count; NULL restores UIA_GetCliProcessCount. */
void UIL_SetCliCountHook(uint32_t (*fn)(void));

#ifdef __cplusplus
}
#endif

#endif
