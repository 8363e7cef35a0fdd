// Start tables of the kernel modules and the driver module's entry: the rows run in order at
// load, the rows done are undone in reverse when one fails, and every row is stopped at unload.
#ifndef SHELL_EXT_ACTION_H
#define SHELL_EXT_ACTION_H

#include <cstdint>

#include "mpi.h"

constexpr uint32_t SHELL_ACTION_NAME_LEN = 128;

struct SHELL_MODULE_ACTION_T {
    char acName[SHELL_ACTION_NAME_LEN];
    MPI_RESULT_E (*pfnStart)();  // 1024 means started
    void (*pfnStop)();
};

constexpr uint32_t SHELL_EXT_ACTION_COUNT = 13;
// The result of a load whose start row failed.
constexpr int32_t SHELL_EXT_LOAD_FAILED = -11;

extern const SHELL_MODULE_ACTION_T g_shellExtAction[SHELL_EXT_ACTION_COUNT];

// Runs the start routines of rows 0 to uiCount-1 in order: 0, or -11 after the rows before the
// failing one were undone.
int32_t SHELL_EXT_RunActions(const SHELL_MODULE_ACTION_T *pstTable, uint32_t uiCount);
// Runs the stop routines of rows n-1 down to 0.
void SHELL_EXT_RollbackAction(const SHELL_MODULE_ACTION_T *pstTable, uint32_t uiCount);

// The module's entry and exit (init_module and cleanup_module).
int32_t SHELL_EXT_Init();
void SHELL_EXT_Exit();

#endif
