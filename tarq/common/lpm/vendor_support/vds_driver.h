// Vendor support drivers: one routine table per transport (SCSI, NVMe) that the path manager
// calls for everything it asks of an array, the table of command builders per transport, and the
// registry that finds a driver by the protocol byte of a path.
#ifndef VDS_DRIVER_H
#define VDS_DRIVER_H

#include <cstdint>

#include "lpm_topology.h"
#include "mpi.h"
#include "usi.h"

struct VLM_CMD_T;
struct LPM_PRIVATE_CMD_T;
struct VDS_VENDOR_DISK_DATA_T;
struct VDS_DISK_BASIC_INFO_T;

constexpr uint8_t VDS_PROTOCOL_SCSI = 0;
constexpr uint8_t VDS_PROTOCOL_NVME = 1;
constexpr uint32_t VDS_DRIVER_SLOT_COUNT = 42;
constexpr uint32_t VDS_BUILD_CMD_TYPE_COUNT = 8;

// Command types of the builder tables (slot 30).
enum VDS_BUILD_CMD_TYPE_E : uint32_t {
    VDS_BUILD_PATH_TEST = 0,
    VDS_BUILD_PHYPATH_TEST = 1,
    VDS_BUILD_PATH_ALARM = 2,
    VDS_BUILD_TPG_ALARM = 3,
    VDS_BUILD_COM_TAKEOVER_ALARM = 4,
    VDS_BUILD_HOST_INFO = 5,
    VDS_BUILD_SEND_STREAM = 6,
    VDS_BUILD_RECEIVE_STREAM = 7,
};

// View types of slot 41.
enum VDS_VIEW_TYPE_E : uint32_t {
    VDS_VIEW_SHARD = 0,
    VDS_VIEW_VNODE = 1,
    VDS_VIEW_UNIT = 2,
};

// One builder: (logical path, argument whose meaning depends on the type) -> command or null.
typedef VLM_CMD_T *(*VDS_BUILD_CMD_PF)(LPM_PATH_T *pstPath, void *pArg);

struct VDS_BUILD_CMDS_T {
    VDS_BUILD_CMD_PF apfnBuild[VDS_BUILD_CMD_TYPE_COUNT];
};

// The 42 slots, in table order (slot numbers count from 1). Synchronous slots answer when done;
// asynchronous ones return 1024 when their commands went out and apply the answers later.
struct VDS_DRIVER_T {
    uint8_t ucProtocol;  // the lookup key: 0 SCSI, 1 NVMe
    USI_LIST_T stList;   // registry links
    MPI_RESULT_E (*ReportPathBasicInfo)(LPM_PATH_T *pstPath);                                 // 1
    MPI_RESULT_E (*ReportPathSundryInfo)(LPM_PATH_T *pstPath);                                // 2
    MPI_RESULT_E (*ReportTpgId)(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);    // 3
    MPI_RESULT_E (*ReportTpgInfo)(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstVendor,
                                  uint8_t ucSkipIfKnown);                                     // 4
    MPI_RESULT_E (*AsyncReportOwnWorkTpg)(LPM_DISK_T *pstDisk);                               // 5
    void (*AsyncFailoverWorkTpg)(LPM_PATH_T *pstPath);                                        // 6
    MPI_RESULT_E (*AsyncReportTpgStartDuration)(LPM_PATH_T *pstPath, uint32_t uiRetries);     // 7
    uint8_t (*IsInOwnTpgGroup)(LPM_PATH_T *pstPath, uint32_t uiOwner, uint32_t uiWork,
                               uint32_t uiMirror);                                            // 8
    uint32_t (*GetTheOtherTpgIDInGroup)(uint32_t uiTpgId);                                    // 9
    void (*AsyncReportDiskInfo)(LPM_DISK_T *pstDisk);                                         // 10
    MPI_RESULT_E (*ReportDiskBasicInfo)(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath); // 11
    void (*ReportDiskCapacity)(LPM_DISK_T *pstDisk);                                          // 12
    uint8_t (*ReportDiskWwnChange)(LPM_PATH_T *pstPath);                                      // 13
    void (*AsyncReportDiskWwnChange)(LPM_PATH_T *pstPath);                                    // 14
    MPI_RESULT_E (*AsyncReportDiskSpecial)(LPM_PATH_T *pstPath);                              // 15
    MPI_RESULT_E (*DiskAttach)(LPM_DISK_T *pstDisk);                                          // 16
    void (*DiskDetach)(LPM_DISK_T *pstDisk);                                                  // 17
    MPI_RESULT_E (*DiskMatchAttachPath)(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);            // 18
    void (*GetVendorData)(LPM_DISK_T *pstDisk, uint32_t *puiValid, uint32_t *puiWork,
                          uint32_t *puiOwner, uint32_t *puiMirror);                           // 19
    MPI_RESULT_E (*ReportPhypathSpecialAttr)(LPM_PATH_T *pstPath, uint32_t *puiOut);          // 20
    void (*AsyncReportPhypathStatus)(LPM_PATH_T *pstPath);                                    // 21
    void (*AsyncReportPhypathDescription)(LPM_PATH_T *pstPath);                               // 22
    void (*AsyncReportPhypathIoDelayInfo)(LPM_PATH_T *pstPath);                               // 23
    MPI_RESULT_E (*ReportArrayUUID)(LPM_PATH_T *pstPath, uint8_t *pucArrayWwn);               // 24
    MPI_RESULT_E (*ReportArrayConformation)(LPM_PATH_T *pstPath, uint8_t *pucValue);          // 25
    MPI_RESULT_E (*ReportArrayErrConsult)(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray);        // 26
    void (*AsyncReportArrayErrConsult)(LPM_PATH_T *pstPath);                                  // 27
    MPI_RESULT_E (*AsyncReportArrayCapability)(LPM_PATH_T *pstPath);                          // 28
    MPI_RESULT_E (*AsyncReportHostInfoSwitchStatus)(LPM_PATH_T *pstPath);                     // 29
    VLM_CMD_T *(*BuildSpecificCmdWithType)(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg); // 30
    void (*ParseSpecificCmdErr)(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction);              // 31
    QRV_ACT_T (*ParseTestCmdErrToAction)(LPM_PRIVATE_CMD_T *pstCmd);                          // 32
    int32_t (*ParseTestCmdErrToPingAction)(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T eAction);     // 33
    QRV_ACT_T (*HandleInternalCmdErrToAction)(LPM_PRIVATE_CMD_T *pstCmd);                     // 34
    QRV_ACT_T (*HandleVhbaCmdErrToAction)(LPM_PRIVATE_CMD_T *pstCmd);                         // 35
    MPI_RESULT_E (*HandlePathTestDoneActive)(LPM_PATH_T *pstPath);                            // 36
    MPI_RESULT_E (*HandleClusterForNewPath)(LPM_PATH_T *pstPath);                             // 37
    void (*HandleClusterForSuccCmd)(LPM_PRIVATE_CMD_T *pstCmd);                               // 38
    MPI_RESULT_E (*HandleClusterForErrCmd)(LPM_PRIVATE_CMD_T *pstCmd, void *pErrCtx);         // 39
    MPI_RESULT_E (*AsyncUpdateAllView)(LPM_PATH_T *pstPath);                                  // 40
    MPI_RESULT_E (*AsyncReportView)(LPM_PATH_T *pstPath, uint32_t uiViewType,
                                    uint32_t uiStartIndex);                                   // 41
    MPI_RESULT_E (*AnalysisLbaByCdb)(const uint8_t *pucCmd, uint32_t uiLen,
                                     uint64_t *pullOffset);                                   // 42
};

extern VDS_DRIVER_T g_vdsScsiDriver;
extern VDS_DRIVER_T g_vdsNvmeDriver;
extern const VDS_BUILD_CMDS_T g_vdsBuildCmds;
extern const VDS_BUILD_CMDS_T g_vdsNvmeBuildCmds;

// ---- registry --------------------------------------------------------------------------------------

extern USI_LIST_T g_vdsDriverList;
extern MPI_SPINLOCK_T g_vdsDriverLock;
constexpr uint16_t VDS_DRIVER_LOCK_RANK = 99;

// Row "vds" of the path manager's start table: registers SCSI then NVMe (rolling back on failure).
MPI_RESULT_E INTF_VDS_DriverInit();
// Unregisters NVMe, then SCSI, and destroys the lock.
void INTF_VDS_DriverFini();
MPI_RESULT_E INTF_VDS_ScsiDriverInit();
void INTF_VDS_ScsiDriverFini();
MPI_RESULT_E INTF_VDS_NvmeDriverInit();
void INTF_VDS_NvmeDriverFini();
void INTF_VDS_DriverRegister(VDS_DRIVER_T *pstDriver);
void INTF_VDS_DriverUnRegister(VDS_DRIVER_T *pstDriver);
// The registered driver of that protocol byte, or null (logged).
VDS_DRIVER_T *INTF_VDS_DriverLookup(uint8_t ucProtocol);

// Slot 30 of each driver: the transport's builder of that type, null for a type above 7.
VLM_CMD_T *VDS_ScsiBuildSpecificCmdWithType(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg);
VLM_CMD_T *VDS_NvmeBuildSpecificCmdWithType(uint32_t uiType, LPM_PATH_T *pstPath, void *pArg);

#endif
