// The vlun operations record the path manager hands with every vlun it creates: the command
// layer starts and ends commands, the hold-on and cluster-lock services answer for the vlun, and
// the disk routines give the vlun manager what it needs to know of each member disk.
#include <cstdio>

#include "lpm_cmd.h"
#include "lpm_disk.h"
#include "lpm_disk_cfg.h"
#include "lpm_holdon.h"
#include "lpm_lock.h"
#include "lpm_path.h"
#include "lpm_pm.h"
#include "vlm_vlun.h"

VLM_VLUN_OPS_T g_stLPMVLunOps = [] {
    VLM_VLUN_OPS_T stOps{};
    snprintf(stOps.acName, sizeof(stOps.acName), "%s", "QRV-LPM");
    stOps.pfnStart = LPM_INTF_CmdVLunOpsStart;
    stOps.pfnDirectSendRw = INTF_LPM_VlunDirectSendRwCmd;
    stOps.pfnAbort = LPM_INTF_CmdVLunOpsAbort;
    stOps.pfnVLunInit = LPM_INTF_CmdVLunOpsVLunInit;
    stOps.pfnDiskIsReserved = LPM_INTF_LockDiskIsReserved;
    stOps.pfnCmdConstructor = LPM_INTF_CmdVLunOpsConstructor;
    stOps.pfnCmdDestructor = LPM_INTF_CmdVLunOpsDestructor;
    stOps.pfnExecuteForEachOfDevice = LPM_INTF_PathExecuteForEachOfDevice;
    stOps.pfnExecuteForEachInPathSet = LPM_INTF_PathExecuteForEachInPathSet;
    stOps.pfnTurnOffHoldOn = LPM_INTF_HoldOnExcuteTurnOffPend;
    stOps.pfnTurnOnHoldOn = LPM_INTF_HoldOnExcuteTurnOnPend;
    stOps.pfnGetSnByDisk = LPM_INTF_DiskGetSnByDisk;
    stOps.pfnGetIdByDisk = LPM_INTF_DiskGetIDByDisk;
    stOps.pfnGetPathCount = INTF_LPM_DiskGetPathCount;
    stOps.pfnGetClusterData = LPM_INTF_LockGetVLunClusterData;
    stOps.pfnSetClusterData = LPM_INTF_LockSetVLunClusterData;
    stOps.pfnSetDeviceName = LPM_INTF_DiskSetDeviceName;
    stOps.pfnSyncDataForDisk = LPM_INTF_SyncDataforDisk;
    stOps.pfnGetDiskPriority = LPM_INTF_GetDiskPriority;
    stOps.pfnGetDiskArraySn = LPM_INTF_GetDiskArraySn;
    stOps.pfnGetSpecialLunAttr = LPM_INTF_GetDiskSpecialLunAttr;
    stOps.pfnCtrlDiskHoldOnForCmd = LPM_INTF_CtrlDiskHoldonForCmd;
    stOps.pfnGetDiskCmdCnt = LPM_INTF_GetDiskCmdCnt;
    stOps.pfnGetHoldOnTimeInfoForCmd = LPM_INTF_GetDiskHoldonTimeInfoForCmd;
    stOps.pfnGetSpecialLunType = LPM_INTF_GetDiskSpecialLunType;
    stOps.pfnHandleDiskRemoveLock = LPM_INTF_HandleDiskRemoveLock;
    stOps.pfnDiskProcessCluster = LPM_INTF_DiskProcessCluster;
    stOps.pfnDiskSetAllConfig = LPM_INTF_DiskSetAllConfig;
    stOps.pfnSetVLunCtxOfDisk = LPM_INTF_SetVLunCtxOfDisk;
    stOps.pfnGetDiskTwPriority = INTF_LPM_GetDiskTwPriority;
    return stOps;
}();
