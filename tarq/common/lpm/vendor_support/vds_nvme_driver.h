// The NVMe vendor driver: its slots, the handlers of the inquire-path and inquire-namespace
// answers, the error actions and the view answers.
#ifndef VDS_NVME_DRIVER_H
#define VDS_NVME_DRIVER_H

#include <cstdint>

#include "lpm_topology.h"
#include "mpi.h"
#include "vds_driver.h"
#include "vds_vendor_data.h"

// Answer gates: more than 631 valid bytes for every path report, 648 with the view versions;
// 44 for path attach and 224 for every other namespace report.
constexpr uint32_t VDS_NVME_PATH_MIN_LEN = 632;
constexpr uint32_t VDS_NVME_PATH_TPG_NAME_LEN = 160;
constexpr uint32_t VDS_NVME_PATH_VIEW_LEN = 648;
// Path attach reads the WWN at bytes 4 to 19 and the two mark bytes 40 and 41, so this lower gate
// is enough for it.
constexpr uint32_t VDS_NVME_NS_ATTACH_LEN = 44;
// Covers the fixed namespace fields: the last of them, the short LUN name, starts at byte 96 and
// is 128 bytes long, so it ends at 224.
constexpr uint32_t VDS_NVME_NS_MIN_LEN = 224;
// Gate for the alignment fields at bytes 224 to 231, which VDS_NvmeSyncReportDiskBasicInfo reads
// when the path version is above 2.9.
constexpr uint32_t VDS_NVME_NS_ALIGN_LEN = 234;
// The slice fields are bytes 496 and 497, so 498 valid bytes are the least that hold both. It is
// tested when the path version is above 2.18.
constexpr uint32_t VDS_NVME_NS_SLICE_LEN = 498;

// TPG id of a digit-coded byte ('1' is TPG 0); above 31 is no valid id.
inline uint32_t VDS_NvmeDigitTpg(uint8_t ucByte)
{
    // The subtraction is unsigned, so a byte below '1' wraps to a huge value and one upper-bound
    // test rejects both ends. '3' (0x33) gives 2, while '0' (0x30) gives 0xFFFFFFFF. The caller
    // must make that test before using the result as an index.
    return static_cast<uint32_t>(ucByte) - 0x31u;
}

// ---- slots of 6.123 ----
MPI_RESULT_E VDS_NvmeSynReportPathAttachInfo(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeSyncReportPathSundryInfo(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeSyncReportTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName);
// With ucSkipIfKnown equal to 1 and a record whose uiValid is 1, this returns OK without sending a
// command. So uiValid must be initialised before the call. A failed parse leaves the record as it
// was.
MPI_RESULT_E VDS_NvmeSyncReportTpgInfo(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstRecord,
                                       uint8_t ucSkipIfKnown);
// The return value tells whether the send worked. The outcome of the check itself comes later, in
// VDS_NvmeAsyncHandleNsOwnWorkSame.
MPI_RESULT_E VDS_NvmeAsyncReportOwnWorkTpg(LPM_DISK_T *pstDisk);
MPI_RESULT_E VDS_NvmeAsyncReportTpgStartDuration(LPM_PATH_T *pstPath, uint32_t uiRetries);
// Sends two commands, one per inquiry, and returns nothing: a failed send is logged and the fields
// its answer would have refreshed keep their old values.
void VDS_NvmeAsyncReportDiskInfo(LPM_DISK_T *pstDisk);
// Needs both inquiries to succeed. On MPI_RET_FAIL the structure may already be partly filled, so
// use it only after MPI_RET_OK.
MPI_RESULT_E VDS_NvmeSyncReportDiskBasicInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath);
// Has no result to test: after a failure the disk keeps its old sector count and block size, and
// the log is the one sign of it.
void VDS_NvmeSyncReportDiskCapacity(LPM_DISK_T *pstDisk);
// Returns 1 when the WWN in the answer differs from the one stored in the path. If the command
// fails, the path's stored bWwnInconsistent comes back instead.
uint8_t VDS_NvmeSyncReportDiskWwnChange(LPM_PATH_T *pstPath);
void VDS_NvmeAsyncReportDiskWwnChange(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeAsyncReportDiskSpecial(LPM_PATH_T *pstPath);
// This is not a pure test: a disk with no paths takes over the LUN id of the path it is matched
// with.
MPI_RESULT_E VDS_NvmeDiskMatchAttachPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeSyncReportPhypathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority);
void VDS_NvmeAsyncReportPhypathStatus(LPM_PATH_T *pstPath);
void VDS_NvmeAsyncReportPhypathDescription(LPM_PATH_T *pstPath);
void VDS_NvmeAsyncReportPhypathIoDelayInfo(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeAsyncReportArrayCapability(LPM_PATH_T *pstPath);
// On MPI_RET_OK the activation is finished later by the answer handler. On any other result the
// caller has to finish it.
MPI_RESULT_E VDS_NvmeHandlePathTestDoneActive(LPM_PATH_T *pstPath);

// ---- answer handlers (called by the sends; tests call them with prepared answers) ----
MPI_RESULT_E VDS_NvmeSyncHandleNsInfoInPath(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                            void *pOut, MPI_RESULT_E eResult);
MPI_RESULT_E VDS_NvmeSyncHandlePathAllInfo(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           void *pOut, MPI_RESULT_E eResult);
MPI_RESULT_E VDS_NvmeParseModuleToVenderProduct(LPM_PATH_T *pstPath, const uint8_t *pucModule,
                                                uint32_t uiRoom);
MPI_RESULT_E VDS_NvmeParsePathSundryInfo(LPM_PATH_T *pstPath, const uint8_t *pucData);
// Checks the answer's length itself and writes the record as a whole on success, so a failure
// leaves the caller's record unchanged.
MPI_RESULT_E VDS_NvmeParseTpgInfoByInqNsCmd(VDS_VENDOR_DISK_DATA_T *pstRecord,
                                            const uint8_t *pucData);
void VDS_NvmeAsyncHandleNsOwnWorkSame(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleTpgStart(LPM_PATH_T *pstPath, const uint8_t *pucData, MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleDiskInfoWithNs(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                       MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleDiskInfoWithPath(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                         MPI_RESULT_E eResult);
// Does no length check: the caller must pass an answer that passed the 224-byte gate, and the
// record parsed from that same answer, because the ids come from the record and the names from the
// raw bytes.
void VDS_NvmeUpdateArrayTpgNamesByInqNsCmd(uint32_t uiArrayId,
                                           const VDS_VENDOR_DISK_DATA_T *pstRecord,
                                           const uint8_t *pucData);
// Reads bytes 40 and 41 without a length check, so the caller gates the answer first. It takes the
// disk lock itself and must be entered without it.
void VDS_NvmeUpdateLunSpecialWithNs(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk,
                                    const uint8_t *pucData);
void VDS_NvmeAsyncHandleLunSpecialByInqNsCmd(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                             MPI_RESULT_E eResult);
// pcWwn must have room for LPM_DISK_SN_LEN + 1 characters, since that size is assumed and not
// passed. The flag is written on failure too; the text is not written when the answer is too
// short.
MPI_RESULT_E VDS_NvmeCheckDiskWwnIsChange(LPM_PATH_T *pstPath, uint8_t *pucFlag,
                                          const uint8_t *pucData, char *pcWwn);
// Reports to the LPM layer on failure as well as on success, so a request whose command failed is
// still completed.
void VDS_NvmeAsyncHandleDiskWwnChange(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandlePathTestActiveDone(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandlePhypathStatus(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandlePhypathDescription(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandlePhypathIoDelay(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                       MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleArrayCapability(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                        MPI_RESULT_E eResult);

// ---- slots of 6.124 ----
void VDS_NvmeAsyncFailoverWorkTpg(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeSyncReportArrayConformation(LPM_PATH_T *pstPath, uint8_t *pucValue);
MPI_RESULT_E VDS_NvmeSyncReportArrayErrConsult(LPM_PATH_T *pstPath, LPM_ARRAY_T *pstArray);
void VDS_NvmeAsyncReportArrayErrConsult(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeAsyncReportHostInfoSwitchStatus(LPM_PATH_T *pstPath);
QRV_ACT_T VDS_NvmeStatusToAction(uint32_t uiStatus);
void VDS_NvmeParseSpecificCmdErr(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T *peAction);
QRV_ACT_T VDS_NvmeParseTestCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd);
int32_t VDS_NvmeParseTestCmdErrToPingAction(LPM_PRIVATE_CMD_T *pstCmd, QRV_ACT_T eAction);
QRV_ACT_T VDS_NvmeHandleInternalCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd);
QRV_ACT_T VDS_NvmeHandleVhbaCmdErrToAction(LPM_PRIVATE_CMD_T *pstCmd);
MPI_RESULT_E VDS_NvmeHandleClusterForNewPath(LPM_PATH_T *pstPath);
void VDS_NvmeHandleClusterForSuccCmd(LPM_PRIVATE_CMD_T *pstCmd);
MPI_RESULT_E VDS_NvmeHandleClusterForErrCmd(LPM_PRIVATE_CMD_T *pstCmd, void *pErrCtx);
MPI_RESULT_E VDS_NvmeAsyncUpdateAllView(LPM_PATH_T *pstPath);
MPI_RESULT_E VDS_NvmeAsyncReportView(LPM_PATH_T *pstPath, uint32_t uiViewType,
                                     uint32_t uiStartIndex);
MPI_RESULT_E VDS_NvmeAnalysisLbaByCdb(const uint8_t *pucCmd, uint32_t uiLen, uint64_t *pullOffset);
void VDS_NvmeAsyncInqViewVersionDone(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                     MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleShardViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                   MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleVnodeViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                   MPI_RESULT_E eResult);
void VDS_NvmeAsyncHandleUnitViews(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                  MPI_RESULT_E eResult);

#endif
