// The NVMe vendor driver record (protocol byte 1) with its 42 slots, and its registration.
#include "vds_nvme_driver.h"

#include "vds_tpg_group.h"
#include "vds_vendor_data.h"

// Describes the NVMe driver to the vendor layer as one global record of function pointers, which
// Init registers and Fini takes out again. The lambda runs once, when the global is initialized,
// so the record must not be registered from code that may run before that. Registration passes the
// address of the record, and other code then reaches the NVMe routines through its slots.
VDS_DRIVER_T g_vdsNvmeDriver = [] {
    // The braces zero the record, so a slot that is not assigned below is null rather than
    // undefined.
    VDS_DRIVER_T d{};
    d.ucProtocol = VDS_PROTOCOL_NVME;
    d.ReportPathBasicInfo = VDS_NvmeSynReportPathAttachInfo;                 // 1
    d.ReportPathSundryInfo = VDS_NvmeSyncReportPathSundryInfo;               // 2
    d.ReportTpgId = VDS_NvmeSyncReportTpgId;                                 // 3
    d.ReportTpgInfo = VDS_NvmeSyncReportTpgInfo;                             // 4
    d.AsyncReportOwnWorkTpg = VDS_NvmeAsyncReportOwnWorkTpg;                 // 5
    d.AsyncFailoverWorkTpg = VDS_NvmeAsyncFailoverWorkTpg;                   // 6
    // This slot only writes a log line; it starts no failover and has no result to report that.
    d.AsyncReportTpgStartDuration = VDS_NvmeAsyncReportTpgStartDuration;     // 7
    d.IsInOwnTpgGroup = VDS_IsInOwnTpgGroup;                                 // 8
    d.GetTheOtherTpgIDInGroup = VDS_GetTheOtherTpgIDInGroup;                 // 9
    d.AsyncReportDiskInfo = VDS_NvmeAsyncReportDiskInfo;                     // 10
    d.ReportDiskBasicInfo = VDS_NvmeSyncReportDiskBasicInfo;                 // 11
    d.ReportDiskCapacity = VDS_NvmeSyncReportDiskCapacity;                   // 12
    d.ReportDiskWwnChange = VDS_NvmeSyncReportDiskWwnChange;                 // 13
    d.AsyncReportDiskWwnChange = VDS_NvmeAsyncReportDiskWwnChange;           // 14
    d.AsyncReportDiskSpecial = VDS_NvmeAsyncReportDiskSpecial;               // 15
    d.DiskAttach = VDS_DiskAttach;                                           // 16
    d.DiskDetach = VDS_DiskDetach;                                           // 17
    d.DiskMatchAttachPath = VDS_NvmeDiskMatchAttachPath;                     // 18
    d.GetVendorData = VDS_GetVendorData;                                     // 19
    d.ReportPhypathSpecialAttr = VDS_NvmeSyncReportPhypathSpecialAttr;       // 20
    d.AsyncReportPhypathStatus = VDS_NvmeAsyncReportPhypathStatus;           // 21
    d.AsyncReportPhypathDescription = VDS_NvmeAsyncReportPhypathDescription; // 22
    d.AsyncReportPhypathIoDelayInfo = VDS_NvmeAsyncReportPhypathIoDelayInfo; // 23
    // Left null on purpose, so a caller must test this slot before calling it.
    d.ReportArrayUUID = nullptr;                                             // 24: SCSI only
    // Answers OK with the value 0 without sending a command.
    d.ReportArrayConformation = VDS_NvmeSyncReportArrayConformation;         // 25
    d.ReportArrayErrConsult = VDS_NvmeSyncReportArrayErrConsult;             // 26
    d.AsyncReportArrayErrConsult = VDS_NvmeAsyncReportArrayErrConsult;       // 27
    d.AsyncReportArrayCapability = VDS_NvmeAsyncReportArrayCapability;       // 28
    // Reports that nothing was done, which callers must not confuse with OK.
    d.AsyncReportHostInfoSwitchStatus = VDS_NvmeAsyncReportHostInfoSwitchStatus;  // 29
    d.BuildSpecificCmdWithType = VDS_NvmeBuildSpecificCmdWithType;           // 30
    d.ParseSpecificCmdErr = VDS_NvmeParseSpecificCmdErr;                     // 31
    d.ParseTestCmdErrToAction = VDS_NvmeParseTestCmdErrToAction;             // 32
    // Takes an action as input, such as the one slot 32 returns for the same command.
    d.ParseTestCmdErrToPingAction = VDS_NvmeParseTestCmdErrToPingAction;     // 33
    // Besides choosing an action, this slot may mark the path of the command as failed.
    d.HandleInternalCmdErrToAction = VDS_NvmeHandleInternalCmdErrToAction;   // 34
    d.HandleVhbaCmdErrToAction = VDS_NvmeHandleVhbaCmdErrToAction;           // 35
    d.HandlePathTestDoneActive = VDS_NvmeHandlePathTestDoneActive;           // 36
    // Slots 37 to 39 do nothing for NVMe; those with a result return OK.
    d.HandleClusterForNewPath = VDS_NvmeHandleClusterForNewPath;             // 37
    d.HandleClusterForSuccCmd = VDS_NvmeHandleClusterForSuccCmd;             // 38
    d.HandleClusterForErrCmd = VDS_NvmeHandleClusterForErrCmd;               // 39
    d.AsyncUpdateAllView = VDS_NvmeAsyncUpdateAllView;                       // 40
    d.AsyncReportView = VDS_NvmeAsyncReportView;                             // 41
    d.AnalysisLbaByCdb = VDS_NvmeAnalysisLbaByCdb;                           // 42
    return d;
}();

MPI_RESULT_E INTF_VDS_NvmeDriverInit()
{
    // The record is handed over by address, so changing a slot later would change the registered
    // driver too.
    INTF_VDS_DriverRegister(&g_vdsNvmeDriver);
    return MPI_RET_OK;
}

void INTF_VDS_NvmeDriverFini()
{
    // Uses the same address as the registration.
    INTF_VDS_DriverUnRegister(&g_vdsNvmeDriver);
}
