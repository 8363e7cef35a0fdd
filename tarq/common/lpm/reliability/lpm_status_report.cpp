// Physical path status reports: every 60 s the array is asked, through an active logic path, for
// the status page of each active physical path; the TwinSite priority and power plane id of the
// answer are kept on the physical path and pushed to its disks and logic paths.
#include "lpm_status_report.h"

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath.h"
#include "vds_driver.h"

// Lines written from a helper carry the name of the routine that applies the report.
#define LPM_REPORT_LOG(level, fmt, ...)                                                              \
    KLS_LogPrint(KLS_MOD_LPM, 61, static_cast<uint32_t>(__LINE__), (level), pcFunc, fmt __VA_OPT__(, ) \
                 __VA_ARGS__)

namespace {

// Reads the stored value of a physical-path attribute under the arrays list lock, and stores a
// new one only once the push to the objects that use it succeeded, so that a failed push is
// tried again with the next report.
template <class Log>
void ApplyAttr(uint32_t LPM_PHYPATH_T::*puiField, MPI_RESULT_E (*pfnPush)(uint32_t, uint32_t), uint32_t uiId,
               uint32_t uiValue, Log fnLog)
{
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath == nullptr) {
        fnLog(0, 0);
        return;
    }
    LPM_WriteLockForArraysListRwLock();
    const uint32_t uiOld = pstPhyPath->*puiField;
    LPM_UnLockForArraysListRwLock();
    if (uiOld == uiValue) {
        fnLog(1, uiOld);
    } else {
        fnLog(2, uiOld);
        if (pfnPush(uiId, uiValue) == MPI_RET_OK) {
            LPM_WriteLockForArraysListRwLock();
            pstPhyPath->*puiField = uiValue;
            LPM_UnLockForArraysListRwLock();
        } else {
            fnLog(3, uiOld);
        }
    }
    LPM_PhyPathDeference(pstPhyPath, &stRef);
}

}  // namespace

int32_t LPM_INTF_PingUpdatePotentialFaultStatus(LPM_PHYPATH_T *pstPhyPath)
{
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_ACTIVE) {
        return 3001;
    }
    MPI_REF_T stRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupWithStateById_2(pstPhyPath->uiPhyPathId, QRV_PATH_ACTIVE, &stRef);
    if (pstPath == nullptr) {
        return 3001;
    }
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = nullptr;
    (void)LPM_INTF_DiskLookupByPath(pstPath, &stDiskRef, &pstDisk);
    if (pstDisk != nullptr) {
        VDS_DRIVER_T *pstDriver = pstDisk->pstVendorDriver;
        if (pstDriver != nullptr && pstDriver->AsyncReportPhypathStatus != nullptr) {
            pstDriver->AsyncReportPhypathStatus(pstPath);
        }
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    }
    LPM_INTF_PathDeference(pstPath, &stRef);
    return 3001;
}

void INTF_LPM_PingUpdateTwPriority(uint32_t uiPhyPathId, uint32_t uiPriority)
{
    const char *pcFunc = __func__;
    ApplyAttr(&LPM_PHYPATH_T::twPriority, INTF_LPM_UpdateDisksTwPriorityByPypath, uiPhyPathId, uiPriority,
              [&](int iWhat, uint32_t uiOld) {
                  if (iWhat == 0) {
                      LPM_REPORT_LOG(KLS_LOG_ERROR, "lookup for physical path{%u} fail.", uiPhyPathId);
                  } else if (iWhat == 1) {
                      LPM_REPORT_LOG(KLS_LOG_DEBUG, "physical path{%u} twinsite priority {%u} is same.", uiPhyPathId,
                                     uiPriority);
                  } else if (iWhat == 2) {
                      LPM_REPORT_LOG(KLS_LOG_INFO, "physical path{%u} twinsite priority need change to {%u} from {%u}.",
                                     uiPhyPathId, uiPriority, uiOld);
                  } else {
                      LPM_REPORT_LOG(KLS_LOG_WARN,
                                     "update twinsite priority {%u} to disks reported from phypath {%u} failed.",
                                     uiPriority, uiPhyPathId);
                  }
              });
}

void INTF_LPM_PingUpdatePowerPlaneIdAttr(uint32_t uiPhyPathId, uint32_t uiPlaneId)
{
    const char *pcFunc = __func__;
    ApplyAttr(&LPM_PHYPATH_T::uiPowerPlaneId, INTF_LPM_UpdatePathPowerPlaneIdByPhypath, uiPhyPathId, uiPlaneId,
              [&](int iWhat, uint32_t uiOld) {
                  if (iWhat == 0) {
                      LPM_REPORT_LOG(KLS_LOG_ERROR, "lookup for physical path{%u} fail.", uiPhyPathId);
                  } else if (iWhat == 1) {
                      LPM_REPORT_LOG(KLS_LOG_DEBUG, "physical path{%u} power plane id {%u} is same.", uiPhyPathId,
                                     uiPlaneId);
                  } else if (iWhat == 2) {
                      LPM_REPORT_LOG(KLS_LOG_INFO, "physical path{%u} power plane id need change to {%u} from {%u}.",
                                     uiPhyPathId, uiPlaneId, uiOld);
                  } else {
                      LPM_REPORT_LOG(KLS_LOG_WARN,
                                     "update power plane id {%u} to logical path reported from phypath {%u} failed.",
                                     uiPlaneId, uiPhyPathId);
                  }
              });
}
