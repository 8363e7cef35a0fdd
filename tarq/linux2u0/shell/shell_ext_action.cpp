// Running a start table in order, with the rollback of the rows already started.
#include "kls_print.h"
#include "shell_ext_action.h"

#define SHELL_EXT_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_SHEL_EXT, 190, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// Row names are fixed-width fields: printed within their width even without a terminator.
constexpr int SHELL_ACTION_NAME_SHOWN = static_cast<int>(SHELL_ACTION_NAME_LEN);

}  // namespace

int32_t SHELL_EXT_RunActions(const SHELL_MODULE_ACTION_T *pstTable, uint32_t uiCount)
{
    for (uint32_t i = 0; i < uiCount; ++i) {
        const SHELL_MODULE_ACTION_T &stRow = pstTable[i];
        SHELL_EXT_LOG(KLS_LOG_INFO, "begin excute action[%.*s]", SHELL_ACTION_NAME_SHOWN,
                      stRow.acName);
        if (stRow.pfnStart() != MPI_RET_OK) {
            SHELL_EXT_LOG(KLS_LOG_ERROR, "action excute failed.[%.*s]", SHELL_ACTION_NAME_SHOWN,
                          stRow.acName);
            SHELL_EXT_RollbackAction(pstTable, i);
            return SHELL_EXT_LOAD_FAILED;
        }
    }
    return 0;
}

void SHELL_EXT_RollbackAction(const SHELL_MODULE_ACTION_T *pstTable, uint32_t uiCount)
{
    SHELL_EXT_LOG(KLS_LOG_INFO, "actoin rollback [%d-->%d]", static_cast<int32_t>(uiCount), 0);
    for (uint32_t j = uiCount; j > 0; --j) {
        const SHELL_MODULE_ACTION_T &stRow = pstTable[j - 1];
        SHELL_EXT_LOG(KLS_LOG_INFO, "begin rollback action[%.*s]", SHELL_ACTION_NAME_SHOWN,
                      stRow.acName);
        stRow.pfnStop();
    }
}
