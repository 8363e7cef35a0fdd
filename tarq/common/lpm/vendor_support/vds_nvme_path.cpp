// The NVMe driver's reports built on the inquire-path answer: path attach (its path part), the
// sundry fields, the TPG name, TPG start duration, physical path attributes, status,
// description and I/O delay, and the array capability.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "vds_nvme_cmd.h"
#include "vds_nvme_driver.h"
#include "lpm_reliab.h"
#include "lpm_status_report.h"
#include "lpm_array_capability.h"
#include "lpm_phypath_status.h"

// Sends the inquire-path command down a path and turns byte offsets of the answer into fields of
// the path and its physical path. Report functions pair the same build function with a handler and
// pass both to the sender. Synchronous handlers have run by the time the report returns and give
// back a result code; asynchronous ones run later from the command's completion and can only store
// or log. Handlers look at the result code first, then at the length the answer states, and only
// then read fields. Fields shared with other physical path users are written under the arrays list
// lock.
#define VDS_PATH_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 206, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {
constexpr uint32_t VDS_NVME_MODULE_ROOM = 40;   // bytes 4-43

// Byte 80 is the low half and byte 81 the high half, and bit 0x20 is cleared whatever the array
// reports. With byte 80 = 0x31 and byte 81 = 0x02 the word is 0x0231, stored as 0x0211.
uint32_t CapabilityWord(const uint8_t *pucData)
{
    return ((static_cast<uint32_t>(pucData[81]) << 8) | pucData[80]) & ~0x20u;
}

// True means the caller must stop. The test uses the length held in the answer's first two bytes,
// which the sender has already cut down to the bytes that arrived for read commands, so passing it
// covers both the claim and the real data.
bool PathAnswerShort(const uint8_t *pucData, const char *pcWhat)
{
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_PATH_MIN_LEN) {
        VDS_PATH_LOG(KLS_LOG_WARN, "get %s fail with len{%u}.", pcWhat, uiLen);
        return true;
    }
    return false;
}
}  // namespace

// Both names are located before anything is written, so a module text without the '-' or the
// closing space leaves the path's old vendor and product in place.
MPI_RESULT_E VDS_NvmeParseModuleToVenderProduct(LPM_PATH_T *pstPath, const uint8_t *pucModule,
                                                uint32_t uiRoom)
{
    // The vendor (at most 8 characters), a '-', the product (at most 16) and a space.
    uint32_t uiDash = 0;
    // The room test stands before the byte read so that no byte past uiRoom is touched. Index 8 is
    // still examined because an 8-character vendor has its '-' there.
    while (uiDash < 9 && uiDash < uiRoom && pucModule[uiDash] != '-' && pucModule[uiDash] != 0) {
        ++uiDash;
    }
    // The loop can end at the limit, at the end of the room, on a zero byte or on the '-'; only
    // the last is a valid vendor end.
    if (uiDash >= 9 || uiDash >= uiRoom || pucModule[uiDash] != '-') {
        return MPI_RET_FAIL;
    }
    // The product starts right after the '-', and the scan may reach uiDash + 17, which is where
    // the space stands after a full 16-character product.
    uint32_t uiSpace = uiDash + 1;
    while (uiSpace <= uiDash + 17 && uiSpace < uiRoom && pucModule[uiSpace] != ' ' &&
           pucModule[uiSpace] != 0) {
        ++uiSpace;
    }
    if (uiSpace > uiDash + 17 || uiSpace >= uiRoom || pucModule[uiSpace] != ' ') {
        return MPI_RET_FAIL;
    }
    // Clearing both arrays first keeps the tail of a longer earlier name from showing behind a
    // shorter new one.
    std::memset(pstPath->aucVendorId, 0, sizeof(pstPath->aucVendorId));
    std::memset(pstPath->aucProductId, 0, sizeof(pstPath->aucProductId));
    std::memcpy(pstPath->aucVendorId, pucModule, uiDash);
    // For "ABC-XY " the dash is at 3 and the space at 6, so 3 vendor bytes and 6 - 3 - 1 = 2
    // product bytes are copied.
    std::memcpy(pstPath->aucProductId, pucModule + uiDash + 1, uiSpace - uiDash - 1);
    return MPI_RET_OK;
}

// Shared by the full attach handler and the sundry-only report. Fields are stored as they are
// parsed: an unknown port type ends the parse after the version, capability and special LUN bits
// are set, but before the WWNs and descriptions are touched.
MPI_RESULT_E VDS_NvmeParsePathSundryInfo(LPM_PATH_T *pstPath, const uint8_t *pucData)
{
    if (PathAnswerShort(pucData, "path sundry inf")) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    pstPath->aucArrayVersion[0] = pucData[140];
    pstPath->aucArrayVersion[2] = pucData[142];
    pstPath->capability[0] = CapabilityWord(pucData);
    pstPath->capability[1] = 0x5000000;
    // The bit is added with OR, so special LUN flags set earlier stay.
    pstPath->uiSpecialLun |= 0x4000000;
    uint32_t uiWwnWidth = 0;
    // Byte 124 decides both the stored port type and how many WWN characters are meaningful: 1
    // gives type 6's counterpart 1 with 16 characters, 2 gives type 6 with 80. Any other value
    // stores 7 and fails, since no width is known for it.
    if (pucData[124] == 1) {
        pstPath->ucPathPortType = 1;
        uiWwnWidth = 16;
    } else if (pucData[124] == 2) {
        pstPath->ucPathPortType = 6;
        uiWwnWidth = 80;
    } else {
        pstPath->ucPathPortType = 7;
        VDS_PATH_LOG(KLS_LOG_ERROR, "get path type{%x} fail.", pucData[124]);
        return MPI_RET_INVALID_PARAM;
    }
    // The two WWN fields lie 80 bytes apart (364 and 444), so the widest text, 80 characters, ends
    // exactly where the initiator's begins.
    VDS_NvmeCopyText(pstPath->szTargetWWN, sizeof(pstPath->szTargetWWN), pucData + 364, uiWwnWidth);
    VDS_NvmeCopyText(pstPath->szInitiatorWWN, sizeof(pstPath->szInitiatorWWN), pucData + 444,
                     uiWwnWidth);
    pstPath->bPowerPlaneFlag = pucData[127];
    VDS_NvmeCopyText(pstPath->szFrameIdDesc, sizeof(pstPath->szFrameIdDesc), pucData + 164,
                     LPM_FRAME_DESC_LEN);
    VDS_NvmeCopyText(pstPath->szPortLocationDesc, sizeof(pstPath->szPortLocationDesc),
                     pucData + 236, LPM_PORT_LOCATION_DESC_LEN);
    VDS_PATH_LOG(KLS_LOG_DEBUG,
                 "get private path success, infter{0x%x, 0x%x} mark{0x%x, 0x%x} conf{0x%x, 0x%x, 0x%x, 0x%x, 0x%x}.",
                 pucData[140], pucData[142], pucData[80], pucData[81], pucData[124], pucData[125],
                 pucData[126], pucData[127], pucData[128]);
    VDS_PATH_LOG(KLS_LOG_DEBUG, "get private path success, wwn{%s, %s}.", pstPath->szInitiatorWWN,
                 pstPath->szTargetWWN);
    return MPI_RET_OK;
}

// Fills the path from one answer in stages: serial number, vendor and product, sundry fields, TPG
// id, then location and power data. A failing stage returns at once and keeps what earlier stages
// stored, so the caller must not treat the path as complete unless the result is MPI_RET_OK.
MPI_RESULT_E VDS_NvmeSyncHandlePathAllInfo(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           void *pOut, MPI_RESULT_E eResult)
{
    (void)pOut;
    // This test has to come first: the sender calls the handler with a null pucData when the
    // command could not be built or sent.
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    if (PathAnswerShort(pucData, "inq path")) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    std::memset(pstPath->aucArraySn, 0, sizeof(pstPath->aucArraySn));
    std::memcpy(pstPath->aucArraySn, pucData + 44, LPM_ARRAY_SN_LEN);
    // One byte more than the module field, zero-filled, so the text ends in a zero for the log
    // even when all 40 bytes are used.
    char acModule[VDS_NVME_MODULE_ROOM + 1] = {};
    std::memcpy(acModule, pucData + 4, VDS_NVME_MODULE_ROOM);
    if (VDS_NvmeParseModuleToVenderProduct(pstPath, pucData + 4, VDS_NVME_MODULE_ROOM) != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "parse inq path vendor/product fail, module{%s}.", acModule);
        return MPI_RET_FAIL;
    }
    VDS_PATH_LOG(KLS_LOG_DEBUG, "get inq path success, arraysn{%s} module{%s} vdipid{%s,%s}.",
                 pstPath->aucArraySn, acModule, pstPath->aucVendorId, pstPath->aucProductId);
    // The sundry parser's different error codes are folded into a plain MPI_RET_FAIL here.
    if (VDS_NvmeParsePathSundryInfo(pstPath, pucData) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    uint32_t uiTpgId = VDS_NvmeDigitTpg(pucData[148]);
    // The id is checked in a local variable before it is stored, so an out-of-range digit never
    // reaches pstPath->uiTpgId. The log shows the raw byte, not the converted value.
    if (uiTpgId > LPM_MAX_TPG_ID) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "parse path tpg id fail, tpgid{%x}.", pucData[148]);
        return MPI_RET_FAIL;
    }
    pstPath->bIsQgwDevice = 0;
    pstPath->uiTpgId = uiTpgId;
    pstPath->auiPortLocation[0] = pucData[197];  // board type
    pstPath->auiPortLocation[1] = pucData[196];  // board id
    pstPath->auiPortLocation[2] = pucData[216];  // port id
    pstPath->auiPortLocation[3] = pucData[161];  // frame type
    // Byte 196 is kept twice, here and in auiPortLocation[1]; a change to one offset needs the
    // same change to the other.
    pstPath->uiBoardId = pucData[196];
    pstPath->uiFrameId = pucData[160];
    pstPath->uiCodeStreamLen = 8;
    VDS_NvmeCopyText(pstPath->szBoardDesc, sizeof(pstPath->szBoardDesc), pucData + 200, 16);
    VDS_NvmeCopyText(pstPath->szPortDesc, sizeof(pstPath->szPortDesc), pucData + 220, 16);
    std::memcpy(pstPath->aucArrayWWN, pucData + 64, LPM_ARRAY_WWN_LEN);
    // Only the lowest bit of byte 120 counts; 0x03 gives 1 and 0x02 gives 0.
    pstPath->uiSharedCardFlag = pucData[120] & 1;
    pstPath->uiPowerPlaneId = pucData[128];
    VDS_PATH_LOG(KLS_LOG_DEBUG, "get private path success, curTpg{%x}.", uiTpgId);
    return MPI_RET_OK;
}

namespace {
MPI_RESULT_E VDS_NvmeSyncHandleSundryInfo(LPM_PATH_T *pstPath, const uint8_t *pucData, void *pOut,
                                          MPI_RESULT_E eResult)
{
    (void)pOut;
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    return VDS_NvmeParsePathSundryInfo(pstPath, pucData);
}

// Uses its own minimum length instead of PathAnswerShort, because it needs the answer only as far
// as the name at byte 152. The buffer behind pOut must hold VDS_TPG_NAME_LEN + 1 characters; a
// null pOut skips the copy and still succeeds.
MPI_RESULT_E VDS_NvmeSyncHandlePathTpgName(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           void *pOut, MPI_RESULT_E eResult)
{
    (void)pstPath;
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_PATH_TPG_NAME_LEN) {
        VDS_PATH_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    if (pOut != nullptr) {
        VDS_NvmeCopyText(static_cast<char *>(pOut), VDS_TPG_NAME_LEN + 1, pucData + 152,
                         VDS_TPG_NAME_LEN);
    }
    return MPI_RET_OK;
}

// pOut must point to a uint32_t, which receives the priority translated from byte 126; the
// translation's own return value does not affect the result. The shared card flag and power plane
// id go straight into the path.
MPI_RESULT_E VDS_NvmeSyncHandlePhypathSpecialAttr(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                                  void *pOut, MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    if (PathAnswerShort(pucData, "inq path")) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    (void)VDS_TranslateTwPriority(static_cast<uint32_t *>(pOut), pucData[126]);
    pstPath->uiSharedCardFlag = pucData[120] & 1;
    pstPath->uiPowerPlaneId = pucData[128];
    return MPI_RET_OK;
}
}  // namespace

// The handler writes into pstPath before the send returns, so the fields are ready on MPI_RET_OK.
// Every failure, whatever its code, comes back as MPI_RET_FAIL.
MPI_RESULT_E VDS_NvmeSyncReportPathSundryInfo(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, nullptr,
                                                   VDS_NvmeBuildPrvInqPathCmd,
                                                   VDS_NvmeSyncHandleSundryInfo);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "get inq path fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// The id is the one already stored in the path, not one read from this answer, and it is handed
// out even if the command then fails. Only the name comes from the array.
MPI_RESULT_E VDS_NvmeSyncReportTpgId(LPM_PATH_T *pstPath, uint32_t *puiTpgId, char *pcTpgName)
{
    *puiTpgId = pstPath->uiTpgId;
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, pcTpgName,
                                                   VDS_NvmeBuildPrvInqPathCmd,
                                                   VDS_NvmeSyncHandlePathTpgName);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "get inq path fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void VDS_NvmeAsyncHandleTpgStart(LPM_PATH_T *pstPath, const uint8_t *pucData, MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK || PathAnswerShort(pucData, "inq path")) {
        return;
    }
    // The duration is the 64-bit little-endian value in bytes 528-535.
    LPM_ReliabilityHandleCurrTpgStartDuration(pstPath, VDS_Le64(pucData + 528));
}

// uiRetries has no effect. MPI_RET_OK means only that the command was handed over; a failed or
// short answer later ends silently in the handler without an update.
MPI_RESULT_E VDS_NvmeAsyncReportTpgStartDuration(LPM_PATH_T *pstPath, uint32_t uiRetries)
{
    (void)uiRetries;
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                                    VDS_NvmeAsyncHandleTpgStart);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "async inq path cmd for tpg start fail with ret{%d}.", eRet);
    }
    return eRet;
}

// puiPriority travels through the sender as pOut and is filled by the handler, so it must stay
// valid during this call only.
MPI_RESULT_E VDS_NvmeSyncReportPhypathSpecialAttr(LPM_PATH_T *pstPath, uint32_t *puiPriority)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, puiPriority,
                                                   VDS_NvmeBuildPrvInqPathCmd,
                                                   VDS_NvmeSyncHandlePhypathSpecialAttr);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "get inquiry path fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void VDS_NvmeAsyncHandlePhypathStatus(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK || PathAnswerShort(pucData, "inq path")) {
        return;
    }
    // Only the values 0, 1 and 2 are passed on; with 3 or more the earlier fault status stays,
    // while priority and power plane are still updated.
    if (pucData[125] < 3) {
        LPM_INTF_ReliabilityUpdatePotentialFaultStatus(pstPath->uiPathId, pucData[125]);
    }
    // Preset to the invalid priority so that the update below gets a defined value even if the
    // translation stores nothing.
    uint32_t uiPriority = VDS_TW_PRIORITY_INVALID;
    (void)VDS_TranslateTwPriority(&uiPriority, pucData[126]);
    INTF_LPM_PingUpdateTwPriority(pstPath->uiPathId, uiPriority);
    INTF_LPM_PingUpdatePowerPlaneIdAttr(pstPath->uiPathId, pucData[128]);
}

// A send failure is only logged, so the caller cannot tell that no status update will follow.
void VDS_NvmeAsyncReportPhypathStatus(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                                    VDS_NvmeAsyncHandlePhypathStatus);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "async inq path cmd for tpginfo fail with ret{%d}.", eRet);
    }
}

// The descriptions are first copied into the path and then, under the write lock, into its
// physical path, from where they are spread to the other paths.
void VDS_NvmeAsyncHandlePhypathDescription(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           MPI_RESULT_E eResult)
{
    LPM_PHYPATH_T *pstPhyPath = pstPath->pstPhyPath;
    // The physical path is tested before any use, as a path may have none attached.
    if (eResult != MPI_RET_OK || pstPhyPath == nullptr) {
        return;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    // The length is tested here rather than by PathAnswerShort because a short answer must also
    // raise the try counter, which needs the write lock.
    if (uiLen < VDS_NVME_PATH_MIN_LEN) {
        LPM_WriteLockForArraysListRwLock();
        pstPhyPath->uiDescInquiryTryCount++;
        LPM_UnLockForArraysListRwLock();
        VDS_PATH_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        return;
    }
    VDS_NvmeCopyText(pstPath->szFrameIdDesc, sizeof(pstPath->szFrameIdDesc), pucData + 164,
                     LPM_FRAME_DESC_LEN);
    VDS_NvmeCopyText(pstPath->szPortLocationDesc, sizeof(pstPath->szPortLocationDesc),
                     pucData + 236, LPM_PORT_LOCATION_DESC_LEN);
    VDS_PATH_LOG(KLS_LOG_INFO,
                 "Inquiring C9 support path{%u} frame id description {%s}. Port location description {%s}.",
                 pstPath->uiPathId, pstPath->szFrameIdDesc, pstPath->szPortLocationDesc);
    LPM_WriteLockForArraysListRwLock();
    // The copies take the size of the physical path's arrays, so the path's arrays must be at
    // least as large.
    std::memcpy(pstPhyPath->szFrameIdDesc, pstPath->szFrameIdDesc, sizeof(pstPhyPath->szFrameIdDesc));
    std::memcpy(pstPhyPath->szPortLocationDesc, pstPath->szPortLocationDesc,
                sizeof(pstPhyPath->szPortLocationDesc));
    LPM_UnLockForArraysListRwLock();
    // Called after the lock is released, once the physical path holds both new texts.
    LPM_UpdatePhypathDescriptionToAllPath(pstPhyPath);
}

void VDS_NvmeAsyncReportPhypathDescription(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                                    VDS_NvmeAsyncHandlePhypathDescription);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "async inq path cmd for tpginfo fail with ret{%d}.", eRet);
    }
}

// Reads the count from bytes 536-543 and the delay from bytes 544-551. Without a physical path
// there is nowhere to keep them and the answer is dropped.
void VDS_NvmeAsyncHandlePhypathIoDelay(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                       MPI_RESULT_E eResult)
{
    LPM_PHYPATH_T *pstPhyPath = pstPath->pstPhyPath;
    if (eResult != MPI_RET_OK || pstPhyPath == nullptr || PathAnswerShort(pucData, "inq path")) {
        return;
    }
    uint64_t ullCount = VDS_Le64(pucData + 536);
    uint64_t ullDelay = VDS_Le64(pucData + 544);
    // Without capability bit 0x10 the figures are logged but not stored, and bIoDelayValid keeps
    // its former value.
    if ((LPM_INTF_GetArrayCapabilityByPathId(pstPath->uiPathId) & 0x10) != 0) {
        // The high-latency rule compares the array's current counters with its baselines; the
        // shown figures keep their own copy.
        LPM_WriteLockForArraysListRwLock();
        pstPhyPath->ullArrayCurCount = ullCount;
        pstPhyPath->ullArrayCurDelay = ullDelay;
        // The shown count keeps the low 32 bits only, so 0x100000005 is shown as 5, while
        // ullArrayCurCount above holds the full value. Storing all five fields under one lock
        // keeps count and delay from the same answer together.
        pstPhyPath->uiIoDelayCount = static_cast<uint32_t>(ullCount);
        pstPhyPath->ullIoDelay = ullDelay;
        pstPhyPath->bIoDelayValid = 1;
        LPM_UnLockForArraysListRwLock();
    }
    VDS_PATH_LOG(KLS_LOG_DEBUG, "Get phypath{%u} io delay(%llu)/count(%llu).", pstPath->uiPathId,
                 static_cast<unsigned long long>(ullDelay), static_cast<unsigned long long>(ullCount));
}

void VDS_NvmeAsyncReportPhypathIoDelayInfo(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                                    VDS_NvmeAsyncHandlePhypathIoDelay);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "async inq path cmd fail with ret{%d}.", eRet);
    }
}

void VDS_NvmeAsyncHandleArrayCapability(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                        MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK || PathAnswerShort(pucData, "inq path")) {
        return;
    }
    pstPath->aucArrayVersion[0] = pucData[144];
    pstPath->aucArrayVersion[2] = pucData[146];
    pstPath->capability[0] = CapabilityWord(pucData);
    // Must follow the assignments above, since the update receives nothing but the path and has to
    // find the new version and capability there.
    INTF_LPM_ArrayUpdateCapability(pstPath);
}

// The returned code covers the sending only; the capability changes later, when the handler runs.
MPI_RESULT_E VDS_NvmeAsyncReportArrayCapability(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                                    VDS_NvmeAsyncHandleArrayCapability);
    if (eRet != MPI_RET_OK) {
        VDS_PATH_LOG(KLS_LOG_ERROR, "async inq path cmd for tpginfo fail with ret{%d}.", eRet);
    }
    return eRet;
}
