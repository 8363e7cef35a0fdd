// Start and stop of the configuration store: user configuration items, host information, the
// two sections loaded from the main file or its backup.
#include "kcf_internal.h"

namespace {

constexpr uint32_t KCF_FILE_NO = KCF_FILE_NO_INIT;

void KCF_ShowTable()
{
    if (g_stKCFTable.stCommon.iCount == 0) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Common section is empty");
        return;
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Common section is as follow");
    if (g_stKCFTable.stVendors.iCount == 0) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_WARN, "%s.", "Vendor section is empty");
        return;
    }
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Vendor section is as follow");
}

// Everything a start has built: both sections with every entry either file added, the host
// record and the user configuration items.
void KCF_UndoStart()
{
    KCF_SectionClear(&g_stKCFTable.stCommon);
    KCF_SectionClear(&g_stKCFTable.stVendors);
    MPI_SpinLockDestroy(&g_stKCFTable.stCommon.stLock);
    MPI_SpinLockDestroy(&g_stKCFTable.stVendors.stLock);
    KCF_HostInfoFini();
    KCF_FiniUserCfg();
}

}  // namespace

KCF_TABLE_T g_stKCFTable;
int32_t g_iKCFInitFlag;
const char *const g_pszKCFConfPath = VX_CONF_FILE_PATH;
const char *const g_pszKCFConfBakPath = VX_CONF_BAK_FILE_PATH;

MPI_RESULT_E INTF_KCF_Init()
{
    // Checked before anything is prepared, so a second start cannot reset live lists.
    KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "KCF initializing");
    if (g_iKCFInitFlag == 1) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_DEBUG, "%s.", "Table had been initialized");
        return MPI_RET_OK;
    }
    MPI_RESULT_E enRet = KCF_InitUserCfg();
    if (enRet != MPI_RET_OK) {
        KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "%s.", "Init user cfg failed");
        return enRet;
    }
    enRet = KCF_HostInfoInit();
    if (enRet != MPI_RET_OK) {
        KCF_FiniUserCfg();
        return enRet;
    }
    KCF_SectionInit(&g_stKCFTable.stCommon);
    KCF_SectionInit(&g_stKCFTable.stVendors);

    enRet = KCF_TabelFill(g_pszKCFConfPath);
    if (enRet != MPI_RET_OK) {
        // What the main file did add stays in front, so its values still win the lookups.
        KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "Fill table form source configrure file fail {%d}.",
                enRet);
        enRet = KCF_TabelFill(g_pszKCFConfBakPath);
        if (enRet != MPI_RET_OK) {
            KCF_LOG(KCF_FILE_NO, KLS_LOG_ERROR, "Fill table from bak configure file fail {%d}.",
                    enRet);
            KCF_UndoStart();
            return enRet;
        }
    }
    (void)KCF_HostInfoFill();
    KCF_ShowTable();
    g_iKCFInitFlag = 1;
    return MPI_RET_OK;
}

void INTF_KCF_Fini()
{
    KCF_LOG(KCF_FILE_NO, KLS_LOG_INFO, "%s.", "KCF exited");
    if (g_iKCFInitFlag != 1) {
        return;
    }
    KCF_UndoStart();
    g_iKCFInitFlag = 0;
}
