// Least forms of the routines the scheduler calls from driver parts that are not built yet:
// task routines that find nothing to do, due-time routines that find no object needing their
// task, reliability start rows that succeed, and the built-in sensitive-delay threshold.
#include "lpm_ping_pending.h"

#include <atomic>

#include "bal_sgl.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_pending.h"
#include "lpm_phypath.h"
#include "lpm_tpg.h"
#include "vds_pending.h"

// ---- command layer, failover, hold-on --------------------------------------------------------------

namespace {

std::atomic<uint8_t> g_ucPingIoPerf{0};

// Runs fn on every logical path carrying the physical path id, each held during the call.
template <class Fn>
void ForEachPathOfId(uint32_t uiPhyPathId, Fn fn)
{
    constexpr uint32_t uiRoom = 4096;
    auto **ppstPaths = static_cast<LPM_PATH_T **>(MPI_ZMemAlloc(uiRoom * sizeof(LPM_PATH_T *), kh::GFP_KERNEL));
    if (ppstPaths == nullptr) {
        return;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    LPM_INTF_PathsLookupById(uiPhyPathId, ppstPaths, uiRoom, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        fn(ppstPaths[i]);
        LPM_INTF_PathDeference(ppstPaths[i], &stRef);
    }
    MPI_MemFree(ppstPaths, uiRoom * sizeof(LPM_PATH_T *));
}

}  // namespace

void LPM_CmdReplaceActionCode(LPM_ERR_ACTION_T *pstAction, VLM_CMD_T *pstCmd)
{
    (void)pstCmd;
    (void)pstAction;
}

// ---- physical path status ----------------------------------------------------------------------------

void LPM_INTF_PhyPathStatusSetAndSynchronizeToLogicPath(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                         uint32_t uiState, uint8_t ucPortType)
{
    (void)ucPortType;
    LPM_INTF_PhyPathStatusSet(uiPhyPathId, ucLinkDown == 1 ? LPM_PHYPATH_STATUS_FAILED : LPM_PHYPATH_STATUS_ACTIVE);
    LPM_LINKDOWN_SYNC_T stSync = {uiPhyPathId, ucLinkDown};
    ForEachPathOfId(uiPhyPathId, [&](LPM_PATH_T *pstPath) {
        (void)LPM_INTF_PathSyncLinkdown(pstPath, &stSync);
        (void)LPM_INTF_PathSetState(pstPath, uiState, 1);
    });
}

void LPM_SynAllDiskLogicPathFlagForPhyPathstatusChange(uint32_t uiPhyPathId, uint8_t ucLinkDown,
                                                        uint32_t uiState, uint8_t ucPortType)
{
    (void)uiState;
    (void)ucPortType;
    LPM_LINKDOWN_SYNC_T stSync = {uiPhyPathId, ucLinkDown};
    ForEachPathOfId(uiPhyPathId, [&](LPM_PATH_T *pstPath) { (void)LPM_INTF_PathSyncLinkdown(pstPath, &stSync); });
    if (ucLinkDown == 0) {
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_RECOVER_FAILBACK);
        LPM_INTF_PingNeedUpdateTaskTime(LPM_PING_TASK_RECOVER_NOT_STEADY);
    }
}

// ---- reliability and link test -------------------------------------------------------------------------

// ---- SCSI inquiry helpers, failover countdown, views -----------------------------------------------

