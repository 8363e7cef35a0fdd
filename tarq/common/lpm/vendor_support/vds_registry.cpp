// The vendor support registry: the registered drivers, found by the protocol byte of a path, and
// the start and stop of the "vds" row of the path manager.
#include <cstring>

#include "kls_print.h"
#include "vds_driver.h"

// Keeps the vendor drivers in one linked list guarded by a spin lock and finds them by protocol
// byte. INTF_VDS_DriverInit has to come first, since it resets the list and prepares the lock
// before it brings up the SCSI and NVMe drivers; INTF_VDS_DriverFini takes them down in reverse.
// Apart from that, two build functions pick a command builder by type from a table per protocol,
// without touching the list or the lock.
#define VDS_REG_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 200, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// The head points at itself, which is the empty list, so a walk ends at once even before
// INTF_VDS_DriverInit has run.
USI_LIST_T g_vdsDriverList = {&g_vdsDriverList, &g_vdsDriverList};
MPI_SPINLOCK_T g_vdsDriverLock;

namespace {
// The caller holds g_vdsDriverLock. Only node addresses are compared, so the record's own links
// are not read and may still be unset.
bool DriverIsListed(const VDS_DRIVER_T *pstDriver)
{
    for (USI_LIST_T *pstNode = g_vdsDriverList.pstNext; pstNode != &g_vdsDriverList;
         pstNode = pstNode->pstNext) {
        if (pstNode == &pstDriver->stList) {
            return true;
        }
    }
    return false;
}
}  // namespace

void INTF_VDS_DriverRegister(VDS_DRIVER_T *pstDriver)
{
    MPI_SpinLockEnter(&g_vdsDriverLock);
    // Linking a record twice would corrupt the list: the second registration is refused.
    bool bListed = DriverIsListed(pstDriver);
    if (!bListed) {
        // Adding at the tail means that of two different records with the same protocol, the
        // lookup returns the one registered first.
        USI_ListAddTail(&pstDriver->stList, &g_vdsDriverList);
    }
    MPI_SpinLockLeave(&g_vdsDriverLock);
    if (bListed) {
        VDS_REG_LOG(KLS_LOG_WARN, "vendor driver{%x} is registered already.", pstDriver->ucProtocol);
    }
}

void INTF_VDS_DriverUnRegister(VDS_DRIVER_T *pstDriver)
{
    MPI_SpinLockEnter(&g_vdsDriverLock);
    if (DriverIsListed(pstDriver)) {
        USI_ListDelInit(&pstDriver->stList);
    }
    MPI_SpinLockLeave(&g_vdsDriverLock);
}

// The pointer is handed out after the lock is released and without a reference, so the record must
// stay valid while the caller uses it.
VDS_DRIVER_T *INTF_VDS_DriverLookup(uint8_t ucProtocol)
{
    VDS_DRIVER_T *pstFound = nullptr;
    MPI_SpinLockEnter(&g_vdsDriverLock);
    for (USI_LIST_T *pstNode = g_vdsDriverList.pstNext; pstNode != &g_vdsDriverList;
         pstNode = pstNode->pstNext) {
        VDS_DRIVER_T *pstDriver = USI_LIST_ENTRY(pstNode, VDS_DRIVER_T, stList);
        if (pstDriver->ucProtocol == ucProtocol) {
            pstFound = pstDriver;
            break;
        }
    }
    MPI_SpinLockLeave(&g_vdsDriverLock);
    if (pstFound == nullptr) {
        VDS_REG_LOG(KLS_LOG_WARN, "Getting vendor driver{%x} fail.", ucProtocol);
    }
    return pstFound;
}

MPI_RESULT_E INTF_VDS_ScsiDriverInit()
{
    INTF_VDS_DriverRegister(&g_vdsScsiDriver);
    return MPI_RET_OK;
}

void INTF_VDS_ScsiDriverFini()
{
    INTF_VDS_DriverUnRegister(&g_vdsScsiDriver);
}

MPI_RESULT_E INTF_VDS_DriverInit()
{
    USI_ListInit(&g_vdsDriverList);
    MPI_RESULT_E eRet = MPI_SpinLockRankedInitialize(&g_vdsDriverLock, VDS_DRIVER_LOCK_RANK);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    eRet = INTF_VDS_ScsiDriverInit();
    if (eRet != MPI_RET_OK) {
        MPI_SpinLockDestroy(&g_vdsDriverLock);
        return eRet;
    }
    eRet = INTF_VDS_NvmeDriverInit();
    if (eRet != MPI_RET_OK) {
        // The lock is destroyed last, because unregistering the SCSI driver still takes it.
        INTF_VDS_ScsiDriverFini();
        MPI_SpinLockDestroy(&g_vdsDriverLock);
        return eRet;
    }
    return MPI_RET_OK;
}

void INTF_VDS_DriverFini()
{
    INTF_VDS_NvmeDriverFini();
    INTF_VDS_ScsiDriverFini();
    MPI_SpinLockDestroy(&g_vdsDriverLock);
}

namespace {
VLM_CMD_T *BuildWithType(const VDS_BUILD_CMDS_T &stTable, uint32_t uiType, LPM_PATH_T *pstPath,
                         void *pArg)
{
    if (uiType >= VDS_BUILD_CMD_TYPE_COUNT) {
        VDS_REG_LOG(KLS_LOG_FATAL, "in param invalid type{%d}.", static_cast<int32_t>(uiType));
        return nullptr;
    }
    // An empty slot gives null without a log, unlike a type out of range.
    if (stTable.apfnBuild[uiType] == nullptr) {
        return nullptr;
    }
    return stTable.apfnBuild[uiType](pstPath, pArg);
}
}  // namespace

VLM_CMD_T *VDS_ScsiBuildSpecificCmdWithType(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg)
{
    return BuildWithType(g_vdsBuildCmds, uiType, pstPath, pArg);
}

VLM_CMD_T *VDS_NvmeBuildSpecificCmdWithType(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg)
{
    return BuildWithType(g_vdsNvmeBuildCmds, uiType, pstPath, pArg);
}
