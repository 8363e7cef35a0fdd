// The NVMe driver's reports built on the inquire-namespace answer: path attach, TPG information,
// the own-work-TPG check, the disk refresh (with its path half), disk basic information,
// capacity, LUN WWN checks, the special-LUN update and the disk/path match.
#include <cstring>

#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_ascii_string.h"
#include "vds_nvme_cmd.h"
#include "vds_nvme_driver.h"
#include "vds_tpg_group.h"
#include "lbs.h"
#include "lpm_ping_done.h"
#include "lpm_ping_identity.h"
#include "lpm_reliab.h"
#include "vlm_aggre.h"

// __VA_OPT__ puts the comma in only when arguments follow the format, so a plain text message such
// as the one for a path without a disk compiles as well as one with values.
#define VDS_NS_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 207, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The WWN takes bytes 4 to 19 of the namespace answer, right at offset 4 in each handler that
// reads it.
constexpr uint32_t VDS_NS_WWN_BYTES = 16;

// The answer carries its own valid length in its first two bytes. That length, not the size of the
// buffer, decides which fields may be read: with a gate of 224, a length of 223 is short and 224
// passes. Call it only after the command result was OK.
bool NsAnswerShort(const uint8_t *pucData, uint32_t uiMin)
{
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < uiMin) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq ns fail with len{%u}.", uiLen);
        return true;
    }
    return false;
}

// The LUN name: the long one when bytes 238-239 say it is there, else the short one. The field
// is cleared first, so a short name never keeps the tail of an older long one.
void CopyLunName(char *pcTo, uint32_t uiRoom, const uint8_t *pucData)
{
    // The two bytes at 238 are used just as a yes or no; the copy below takes the full field width
    // and not this value.
    if (VDS_Le16(pucData + 238) != 0) {
        VDS_NvmeCopyText(pcTo, uiRoom, pucData + 240, 256);
    } else {
        VDS_NvmeCopyText(pcTo, uiRoom, pucData + 96, 128);
    }
    // Termination is forced here, so it holds whatever the copy left in the last byte. uiRoom must
    // be at least 1, or the index would wrap.
    pcTo[uiRoom - 1] = '\0';
}

// A block size of 0 or not a power of two cannot be a device's: the old capacity stays.
bool SetCapacity(LPM_DISK_T *pstDisk, const uint8_t *pucData)
{
    uint64_t ullBlocks = VDS_Le64(pucData + 24);
    uint32_t uiBlockSize = VDS_Le32(pucData + 32);
    // A power of two shares no bit with its predecessor: 4096 & 4095 is 0, but 520 & 519 is 512,
    // so 520 is refused. Zero needs its own test because 0 & 0xFFFFFFFF is also 0 and would pass.
    if (uiBlockSize == 0 || (uiBlockSize & (uiBlockSize - 1)) != 0) {
        VDS_NS_LOG(KLS_LOG_WARN, "disk{%u} get invalid block size{%u}, capacity kept.",
                   pstDisk->uiDiskId, uiBlockSize);
        return false;
    }
    // Both values change under one hold of the lock, so a reader that takes it cannot combine the
    // new sector count with the old block size. Callers must not hold this lock already.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->ullSectors = ullBlocks;
    pstDisk->ulBlockSize = uiBlockSize;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return true;
}

bool PathVersionAbove(const LPM_PATH_T *pstPath, uint8_t ucMajor, uint8_t ucMinor)
{
    return VDS_PathVersionAbove(pstPath, ucMajor, ucMinor);
}

}  // namespace

// ---- path attach ----------------------------------------------------------------------------------------

MPI_RESULT_E VDS_NvmeSyncHandleNsInfoInPath(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                            void *pOut, MPI_RESULT_E eResult)
{
    (void)pOut;
    // The result is tested before the data is touched, because the bytes have no meaning after a
    // failed command.
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    if (NsAnswerShort(pucData, VDS_NVME_NS_ATTACH_LEN)) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    // The conversion result is held back until the end: a WWN that cannot be converted still fails
    // the attach, but the two marks below are stored either way.
    MPI_RESULT_E eRet = LPM_AsciiToString(pucData + 4, VDS_NS_WWN_BYTES, pstPath->aucSn,
                                          sizeof(pstPath->aucSn), 0);
    // Keeps the top byte of the old value and replaces the lower 24 bits with the one mark byte.
    // An old 0x12000034 with a new mark of 5 becomes 0x12000005.
    pstPath->uiSpecialLun = (pstPath->uiSpecialLun & 0xFF000000u) | pucData[40];
    pstPath->uiSpecialLunAttr = pucData[41];
    VDS_NS_LOG(KLS_LOG_DEBUG, "get private ns success, wwn{%s} mark{0x%x, 0x%x}.", pstPath->aucSn,
               pucData[40], pucData[41]);
    return eRet;
}

// Attach needs both answers. The namespace inquiry gives the WWN and the LUN marks, the path
// inquiry the rest, and the second is sent only if the first was accepted. Any error becomes
// MPI_RET_FAIL, with the original code kept in the log. Fields set by the first answer are not
// undone when the second fails.
MPI_RESULT_E VDS_NvmeSynReportPathAttachInfo(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, nullptr,
                                                   VDS_NvmeBuildPrvInqNsCmd,
                                                   VDS_NvmeSyncHandleNsInfoInPath);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "get inq ns fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                      VDS_NvmeSyncHandlePathAllInfo);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "get inq path fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// ---- TPG information ------------------------------------------------------------------------------------

MPI_RESULT_E VDS_NvmeParseTpgInfoByInqNsCmd(VDS_VENDOR_DISK_DATA_T *pstRecord,
                                            const uint8_t *pucData)
{
    if (NsAnswerShort(pucData, VDS_NVME_NS_MIN_LEN)) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    // The record is built in a local and copied out in one step at the end. Each early return
    // below therefore leaves the caller's record, perhaps still valid from an earlier answer,
    // untouched.
    VDS_VENDOR_DISK_DATA_T stNew;
    std::memset(&stNew, 0, sizeof(stNew));
    // The ids are single digit-coded bytes: '2' gives TPG 1. An empty byte wraps to 0xFFFFFFCF and
    // fails the range check, so work and owner TPG are both mandatory.
    stNew.uiWorkTpgId = VDS_NvmeDigitTpg(pucData[60]);
    stNew.uiOwnerTpgId = VDS_NvmeDigitTpg(pucData[72]);
    if (stNew.uiWorkTpgId > LPM_MAX_TPG_ID || stNew.uiOwnerTpgId > LPM_MAX_TPG_ID) {
        return MPI_RET_OVER_MAX;
    }
    VDS_NvmeCopyText(stNew.szWorkTpgName, VDS_TPG_NAME_ROOM, pucData + 64, VDS_TPG_NAME_LEN);
    VDS_NvmeCopyText(stNew.szOwnerTpgName, VDS_TPG_NAME_ROOM, pucData + 76, VDS_TPG_NAME_LEN);
    // The mirror TPG is optional and a zero byte means there is none. That must be tested before
    // the conversion, since a converted zero byte would be over the maximum and fail the whole
    // parse.
    stNew.uiMirrorTpgId = VDS_TPG_ID_NONE;
    if (pucData[84] != 0) {
        stNew.uiMirrorTpgId = VDS_NvmeDigitTpg(pucData[84]);
        // A mirror byte that is present but out of range rejects the whole answer, work and owner
        // ids included.
        if (stNew.uiMirrorTpgId > LPM_MAX_TPG_ID) {
            return MPI_RET_OVER_MAX;
        }
        VDS_NvmeCopyText(stNew.szMirrorTpgName, VDS_TPG_NAME_ROOM, pucData + 88, VDS_TPG_NAME_LEN);
    }
    // This mark is what lets a later VDS_NvmeSyncReportTpgInfo call skip the command.
    stNew.uiValid = 1;
    *pstRecord = stNew;
    return MPI_RET_OK;
}

namespace {
// pOut is the record that VDS_NvmeSyncReportTpgInfo passed through the send, so the cast below
// relies on that pairing of handler and sender.
MPI_RESULT_E VDS_NvmeSyncHandleNsTpgInfo(LPM_PATH_T *pstPath, const uint8_t *pucData, void *pOut,
                                         MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_NS_MIN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    // The length was tested above, so a failure here means a TPG id out of range.
    if (VDS_NvmeParseTpgInfoByInqNsCmd(static_cast<VDS_VENDOR_DISK_DATA_T *>(pOut), pucData) !=
        MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    // A path without a disk is no error here: the record is already filled, and just the trespass
    // setting, which belongs to the disk, is left out.
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk != nullptr) {
        // Bit 1 of byte 41 is the trespass flag: 0x02 gives 1, 0x01 gives 0.
        LPM_INTF_FailoverSetSupportTrespass(pstDisk, (pucData[41] >> 1) & 1);
    }
    return MPI_RET_OK;
}
}  // namespace

MPI_RESULT_E VDS_NvmeSyncReportTpgInfo(LPM_PATH_T *pstPath, VDS_VENDOR_DISK_DATA_T *pstRecord,
                                       uint8_t ucSkipIfKnown)
{
    // Both values are compared with exactly 1, so any other non-zero ucSkipIfKnown still sends the
    // command.
    if (ucSkipIfKnown == 1 && pstRecord->uiValid == 1) {
        return MPI_RET_OK;
    }
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, pstRecord,
                                                   VDS_NvmeBuildPrvInqNsCmd,
                                                   VDS_NvmeSyncHandleNsTpgInfo);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "get inq ns fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// ---- own-work-TPG check --------------------------------------------------------------------------------------

void VDS_NvmeAsyncHandleNsOwnWorkSame(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult)
{
    // The order of the two tests matters: the length is read from the answer only when the command
    // succeeded.
    if (eResult != MPI_RET_OK || NsAnswerShort(pucData, VDS_NVME_NS_MIN_LEN)) {
        return;
    }
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk == nullptr) {
        VDS_NS_LOG(KLS_LOG_WARN, "find not disk in path.");
        return;
    }
    // Only the owner is range-checked. The recovery below runs when the work byte equals the owner
    // byte, so the check then covers the work TPG too.
    uint32_t uiOwner = VDS_NvmeDigitTpg(pucData[72]);
    if (uiOwner > LPM_MAX_TPG_ID) {
        return;
    }
    // The coded bytes are compared directly, as equal bytes mean equal ids. Equality means the LUN
    // is back on its owner TPG, so the check state returns to idle and no further check is
    // scheduled.
    if (pucData[60] == pucData[72]) {
        MPI_AtomicSet(&pstDisk->stOwnerWorkCheckState, QRV_OWN_WORK_CHECK_IDLE);
        LPM_INTF_ReliabilityQuickRecoverFromFailback(pstDisk, uiOwner);
        return;
    }
    // The log shows the raw coded bytes, so 0x31 here stands for TPG 0 and 0x32 for TPG 1.
    VDS_NS_LOG(KLS_LOG_INFO, "work tpg{0x%x} not switch to owner tpg{0x%x},then disk{%u} will retry check.",
               pucData[60], pucData[72], pstDisk->uiDiskId);
    // The check state is not reset in this branch, because the check goes on with another attempt.
    VDS_TryScheduleNextCheckingOwnWorkTpg(pstDisk);
}

// MPI_RET_OK says the inquiry was sent, not that work and owner TPG agree. The handler decides
// that and either starts the recovery or asks for another check.
MPI_RESULT_E VDS_NvmeAsyncReportOwnWorkTpg(LPM_DISK_T *pstDisk)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInDisk(pstDisk, nullptr, VDS_NvmeBuildPrvInqNsCmd,
                                                    VDS_NvmeAsyncHandleNsOwnWorkSame);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "async inq ns cmd for tpginfo fail with ret{%d}.", eRet);
    }
    return eRet;
}

// ---- disk refresh ---------------------------------------------------------------------------------------------

void VDS_NvmeUpdateArrayTpgNamesByInqNsCmd(uint32_t uiArrayId,
                                           const VDS_VENDOR_DISK_DATA_T *pstRecord,
                                           const uint8_t *pucData)
{
    // The lookup gives a reference that keeps the array usable through stRef. Every way out after
    // the null test must reach LPM_ArrayDeference, which is why the loop uses continue and not
    // return.
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return;
    }
    // Pairs each id with the offset of its name in the answer, the same 64 and 76 that
    // VDS_NvmeParseTpgInfoByInqNsCmd uses. The two places must change together. The mirror name is
    // not carried over to the array.
    const struct {
        uint32_t uiId;
        uint32_t uiOffset;
    } astNames[2] = {{pstRecord->uiWorkTpgId, 64}, {pstRecord->uiOwnerTpgId, 76}};
    for (const auto &stName : astNames) {
        // The id indexes aacTpgName below, so an id over the maximum must be skipped before the
        // entry is formed.
        if (stName.uiId > LPM_MAX_TPG_ID) {
            continue;
        }
        // The name in the answer may fill its whole field with no terminator. The extra zero byte
        // makes it a proper string for the compare and the log.
        char acNew[VDS_TPG_NAME_LEN + 1] = {};
        std::memcpy(acNew, pucData + stName.uiOffset, VDS_TPG_NAME_LEN);
        char *pcEntry = pstArray->aacTpgName[stName.uiId];
        // The refresh may bring the same names again and again; an unchanged one is left alone and
        // takes no write lock.
        if (std::strncmp(acNew, pcEntry, VDS_TPG_NAME_LEN) == 0) {
            continue;
        }
        VDS_NS_LOG(KLS_LOG_INFO, "tpg id{%u} update tpg name {%s} form old name {%.16s}.",
                   stName.uiId, acNew, pcEntry);
        LPM_WriteLockForArraysListRwLock();
        // The entry is cleared over its full width before the copy, so the shorter new name leaves
        // no tail of the old one behind and stays terminated.
        std::memset(pcEntry, 0, LPM_TPG_NAME_LEN + 1);
        std::memcpy(pcEntry, acNew, VDS_TPG_NAME_LEN);
        LPM_UnLockForArraysListRwLock();
    }
    // Dropped last, because pcEntry points into the array and is used up to the end of the loop.
    LPM_ArrayDeference(pstArray, &stRef);
}

// Moves the LUN marks from the answer to the path, then to the disk, and tells the aggregation
// layer about the change. Bit 0 of the attribute takes part in a two-step update: the disk gets
// the new value of that bit only when the transition call returns 1.
void VDS_NvmeUpdateLunSpecialWithNs(LPM_PATH_T *pstPath, LPM_DISK_T *pstDisk,
                                    const uint8_t *pucData)
{
    pstPath->uiSpecialLun = (pstPath->uiSpecialLun & 0xFF000000u) | pucData[40];
    pstPath->uiSpecialLunAttr = pucData[41];
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // The old values are read under the same lock hold that overwrites them, so the transition
    // call gets exactly the pair that was replaced.
    uint32_t uiOldLun = pstDisk->uiSpecialLun;
    uint32_t uiOldAttr = pstDisk->uiSpecialLunAttr;
    pstDisk->uiSpecialLun = pstPath->uiSpecialLun;
    // All bits are new except bit 0, which stays old for now. With an old attribute of 0x1 and a
    // new one of 0x2 the disk holds 0x3 here, and 0x2 once the transition is accepted.
    pstDisk->uiSpecialLunAttr = (pstPath->uiSpecialLunAttr & ~1u) | (uiOldAttr & 1u);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    // Called with the disk lock released, and given both old and new values. For any result but 1
    // the disk keeps its old bit 0, so the next answer shows the same difference and the
    // transition is tried again.
    if (VLM_INTF_AggreOnLineTrans(pstDisk->pstVLun, uiOldLun, pstPath->uiSpecialLun, uiOldAttr,
                                  pstPath->uiSpecialLunAttr, pstDisk) == 1) {
        MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
        // Starts from the disk's current attribute and not from the value written above, as the
        // lock was open in between and other bits may have changed.
        pstDisk->uiSpecialLunAttr = (pstDisk->uiSpecialLunAttr & ~1u) | (pstPath->uiSpecialLunAttr & 1u);
        MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    }
}

// The namespace half of the disk refresh. The disk and the length are checked first, and then each
// group of fields is updated by itself, so a group that cannot be used does not hold back the
// others.
void VDS_NvmeAsyncHandleDiskInfoWithNs(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                       MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return;
    }
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk == nullptr) {
        VDS_NS_LOG(KLS_LOG_WARN, "find not disk in path.");
        return;
    }
    if (NsAnswerShort(pucData, VDS_NVME_NS_MIN_LEN)) {
        return;
    }
    VDS_VENDOR_DISK_DATA_T stRecord;
    // stRecord is not initialised, so it may be used only when the parse succeeded. An answer with
    // bad TPG ids still refreshes the name, the capacity and the LUN marks below.
    if (VDS_NvmeParseTpgInfoByInqNsCmd(&stRecord, pucData) == MPI_RET_OK) {
        VDS_UpdateTpgInfoInDisk(pstDisk, pstPath, &stRecord);
        VDS_NvmeUpdateArrayTpgNamesByInqNsCmd(pstDisk->uiArrayId, &stRecord, pucData);
    }
    LPM_INTF_FailoverSetSupportTrespass(pstDisk, (pucData[41] >> 1) & 1);
    // The LUN id, its valid mark and the name change together. CopyLunName clears the name before
    // it fills it, and the lock keeps that empty moment from readers that take it.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->uiDevLunId = static_cast<int32_t>(VDS_Le32(pucData + 20));
    pstDisk->bDevLunIdValid = 1;
    CopyLunName(pstDisk->szDiskAlias, sizeof(pstDisk->szDiskAlias), pucData);
    // Released here because SetCapacity and VDS_NvmeUpdateLunSpecialWithNs both take the same lock
    // themselves.
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    (void)SetCapacity(pstDisk, pucData);
    VDS_NvmeUpdateLunSpecialWithNs(pstPath, pstDisk, pucData);
    VDS_NS_LOG(KLS_LOG_DEBUG, "get inquiry ns success, ncap{%llu}.",
               static_cast<unsigned long long>(pstDisk->ullSectors));
}

// The path half of the disk refresh: it takes the array name, the version and the capability bits
// from the inquire-path answer. It has its own, higher length gate, as that answer keeps the array
// name at byte 552.
void VDS_NvmeAsyncHandleDiskInfoWithPath(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                         MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return;
    }
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk == nullptr) {
        VDS_NS_LOG(KLS_LOG_WARN, "find not disk in path.");
        return;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_PATH_MIN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        return;
    }
    // The array name is kept twice, in the disk and in the array, each under its own lock. The
    // disk lock is released before the array list lock is taken, so the two are not nested here.
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    VDS_NvmeCopyText(pstDisk->szArrayName, sizeof(pstDisk->szArrayName), pucData + 552,
                     LPM_ARRAY_NAME_LEN);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
    // An array that is not found costs just its own copy of the name; the path and the disk are
    // still updated below.
    if (pstArray != nullptr) {
        LPM_WriteLockForArraysListRwLock();
        VDS_NvmeCopyText(pstArray->szArrayName, sizeof(pstArray->szArrayName), pucData + 552,
                         LPM_ARRAY_NAME_LEN);
        LPM_UnLockForArraysListRwLock();
        LPM_ArrayDeference(pstArray, &stRef);
    }
    // Elements 0 and 2 come from bytes 144 and 146; element 1 is left as it was.
    pstPath->aucArrayVersion[0] = pucData[144];
    pstPath->aucArrayVersion[2] = pucData[146];
    // Joins two bytes, the one at 81 being the high one, and masks out bit 5. Bytes 0x21 and 0x01
    // at 80 and 81 give 0x0121 and are stored as 0x0101. This has to come before the disk update,
    // which is handed the path.
    pstPath->capability[0] = ((static_cast<uint32_t>(pucData[81]) << 8) | pucData[80]) & ~0x20u;
    LPM_PingUpdateDiskCapability(pstDisk, pstPath);
}

void VDS_NvmeAsyncReportDiskInfo(LPM_DISK_T *pstDisk)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInDisk(pstDisk, nullptr, VDS_NvmeBuildPrvInqNsCmd,
                                                    VDS_NvmeAsyncHandleDiskInfoWithNs);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "sync send inquiry ns cmd for disk info fail with ret{%d}.", eRet);
    }
    // Sent whatever became of the first command, so one failed send costs half of the refresh and
    // not all of it. Each answer goes to its own handler.
    eRet = INTF_VDS_NvmeAsyncCmdInDisk(pstDisk, nullptr, VDS_NvmeBuildPrvInqPathCmd,
                                       VDS_NvmeAsyncHandleDiskInfoWithPath);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "sync send inquiry path cmd for disk info fail with ret{%d}.", eRet);
    }
}

// A narrow form of the disk refresh that updates the LUN marks and nothing else, through the same
// helper, so both ways follow the same two-step rule for bit 0.
void VDS_NvmeAsyncHandleLunSpecialByInqNsCmd(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                             MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK || NsAnswerShort(pucData, VDS_NVME_NS_MIN_LEN)) {
        return;
    }
    LPM_DISK_T *pstDisk = LPM_PathGetDisk(pstPath);
    if (pstDisk == nullptr) {
        VDS_NS_LOG(KLS_LOG_WARN, "find not disk in path.");
        return;
    }
    VDS_NvmeUpdateLunSpecialWithNs(pstPath, pstDisk, pucData);
}

// Goes through the given path, while VDS_NvmeAsyncReportDiskInfo hands the send a disk. The result
// covers the send; the marks change later, in the handler.
MPI_RESULT_E VDS_NvmeAsyncReportDiskSpecial(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqNsCmd,
                                                    VDS_NvmeAsyncHandleLunSpecialByInqNsCmd);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "async inq ns cmd for lun special fail with ret{%d}.", eRet);
    }
    return eRet;
}

// ---- disk basic information and capacity -----------------------------------------------------------------------

namespace {
MPI_RESULT_E VDS_NvmeSyncDiskBasicByInqPath(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                            void *pOut, MPI_RESULT_E eResult)
{
    (void)pstPath;
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_PATH_MIN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq path fail with len{%u}.", uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    auto *pstInfo = static_cast<VDS_DISK_BASIC_INFO_T *>(pOut);
    VDS_NvmeCopyText(pstInfo->szArrayName, sizeof(pstInfo->szArrayName), pucData + 552,
                     LPM_ARRAY_NAME_LEN);
    // Counted from the copied text, so it is the real length of the name and not the width of the
    // field in the answer.
    pstInfo->uiArrayNameLen = static_cast<uint32_t>(std::strlen(pstInfo->szArrayName));
    return MPI_RET_OK;
}

// Reads the answer in stages that depend on the path's version. Up to 2.9 the name and LUN id are
// all there is; above it the alignment fields follow; above 2.18 the slice fields too. Each stage
// has its own length gate, tested just before its bytes are read.
MPI_RESULT_E VDS_NvmeSyncDiskBasicByInqNs(LPM_PATH_T *pstPath, const uint8_t *pucData, void *pOut,
                                          MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_NS_MIN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq ns fail with len{%u}.", uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    auto *pstInfo = static_cast<VDS_DISK_BASIC_INFO_T *>(pOut);
    CopyLunName(pstInfo->szDiskName, sizeof(pstInfo->szDiskName), pucData);
    pstInfo->uiDevLunId = VDS_Le32(pucData + 20);
    pstInfo->bDevLunIdValid = 1;
    // Cleared before the version tests, so an older array returns OK with zeros here and not with
    // whatever the caller's structure held.
    pstInfo->hashFactor = 0;
    pstInfo->domainid = 0;
    pstInfo->granularity = 0;
    pstInfo->skipStep = 0;
    pstInfo->sliceSizeShiftInByte = 0;
    pstInfo->sliceIdShift = 0;
    if (!PathVersionAbove(pstPath, 2, 9)) {
        return MPI_RET_OK;
    }
    // An answer of 230 bytes is fine for version 2.9 but fails here for a later one. The name and
    // LUN id are filled by then, yet the whole report counts as failed.
    if (uiLen < VDS_NVME_NS_ALIGN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN,
                   "Failed to parse AA alignment factor, because the len of inq ns is {%u}.", uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    pstInfo->hashFactor = VDS_Le32(pucData + 224);
    pstInfo->domainid = VDS_Le16(pucData + 228);
    pstInfo->granularity = pucData[230];
    pstInfo->skipStep = pucData[231];
    // Versions above 2.9 and up to 2.18 do not send the slice values, so fixed ones are used and
    // the answer needs no more than 234 bytes.
    if (!PathVersionAbove(pstPath, 2, 18)) {
        pstInfo->sliceSizeShiftInByte = 26;
        pstInfo->sliceIdShift = 8;
        return MPI_RET_OK;
    }
    // On this failure the alignment fields are already set while both slice fields are still 0, so
    // the structure must not be used.
    if (uiLen < VDS_NVME_NS_SLICE_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN,
                   "Failed to parse sliceSizeShiftInByte and sliceIdShift, because the len of inq ns is {%u}.",
                   uiLen);
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    pstInfo->sliceSizeShiftInByte = pucData[496];
    pstInfo->sliceIdShift = pucData[497];
    return MPI_RET_OK;
}

MPI_RESULT_E VDS_NvmeSyncHandleDiskCapacity(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                            void *pOut, MPI_RESULT_E eResult)
{
    (void)pstPath;
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    // pOut is the disk itself, passed by VDS_NvmeSyncReportDiskCapacity, so the disk need not be
    // looked up through the path.
    auto *pstDisk = static_cast<LPM_DISK_T *>(pOut);
    uint32_t uiLen = VDS_Le16(pucData);
    if (uiLen < VDS_NVME_NS_MIN_LEN) {
        VDS_NS_LOG(KLS_LOG_WARN, "get inq ns fail with len{%u}.", uiLen);
        return MPI_RET_FAIL;
    }
    // A refused block size is turned into a failure so that the sender logs it too; the disk keeps
    // its old capacity.
    if (!SetCapacity(pstDisk, pucData)) {
        return MPI_RET_FAIL;
    }
    VDS_NS_LOG(KLS_LOG_INFO, "get inquiry ns success, ncap{%llu}.",
               static_cast<unsigned long long>(pstDisk->ullSectors));
    return MPI_RET_OK;
}
}  // namespace

// Fills one structure from two answers: the array name from the path inquiry, then the LUN name,
// id and layout values from the namespace inquiry. The second is not sent when the first failed.
MPI_RESULT_E VDS_NvmeSyncReportDiskBasicInfo(VDS_DISK_BASIC_INFO_T *pstInfo, LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, pstInfo,
                                                   VDS_NvmeBuildPrvInqPathCmd,
                                                   VDS_NvmeSyncDiskBasicByInqPath);
    if (eRet == MPI_RET_OK) {
        eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, pstInfo, VDS_NvmeBuildPrvInqNsCmd,
                                          VDS_NvmeSyncDiskBasicByInqNs);
    }
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "get disk basic fail with ret{%d}.", eRet);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void VDS_NvmeSyncReportDiskCapacity(LPM_DISK_T *pstDisk)
{
    // The disk is passed twice: once to choose where the command goes, and once as the output that
    // the handler fills.
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInDisk(pstDisk, nullptr, pstDisk,
                                                   VDS_NvmeBuildPrvInqNsCmd,
                                                   VDS_NvmeSyncHandleDiskCapacity);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "sync inquiry ns for lun capacity fail with ret{%d}.", eRet);
    }
}

// ---- LUN WWN checks ------------------------------------------------------------------------------------------------

namespace {
MPI_RESULT_E VDS_NvmeSyncHandleDiskWwnChange(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                             void *pOut, MPI_RESULT_E eResult)
{
    if (eResult != MPI_RET_OK) {
        return eResult;
    }
    if (NsAnswerShort(pucData, VDS_NVME_NS_MIN_LEN)) {
        return MPI_RET_BUFFER_TOO_SMALL;
    }
    char acWwn[LPM_DISK_SN_LEN + 1] = {};
    // A conversion error returns before the compare, so a half-converted WWN cannot be taken for a
    // change.
    MPI_RESULT_E eRet = LPM_AsciiToString(pucData + 4, VDS_NS_WWN_BYTES, acWwn, sizeof(acWwn), 0);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "Failed to get the disk wwn form pucResult,iRet [%d].", eRet);
        return eRet;
    }
    // aucSn was filled at path attach from the same bytes with the same conversion, which is what
    // makes the two texts comparable.
    if (std::strncmp(acWwn, pstPath->aucSn, LPM_DISK_SN_LEN) != 0) {
        VDS_NS_LOG(KLS_LOG_ERROR, "path{%u} wwn is inconsistent: old wwn{%s}, new wwn{%s}",
                   pstPath->uiPathId, pstPath->aucSn, acWwn);
        *static_cast<uint8_t *>(pOut) = 1;
    }
    return MPI_RET_OK;
}
}  // namespace

uint8_t VDS_NvmeSyncReportDiskWwnChange(LPM_PATH_T *pstPath)
{
    // Starts from the state stored in the path, so a failed command or a short answer reports the
    // last known state and does not invent a change.
    uint8_t ucFlag = pstPath->bWwnInconsistent;
    MPI_RESULT_E eRet = INTF_VDS_NvmeSyncCmdInPath(pstPath, nullptr, &ucFlag,
                                                   VDS_NvmeBuildPrvInqNsCmd,
                                                   VDS_NvmeSyncHandleDiskWwnChange);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "sync send idns cmd for lun capacity fail with ret{%d}.", eRet);
    }
    return ucFlag;
}

MPI_RESULT_E VDS_NvmeCheckDiskWwnIsChange(LPM_PATH_T *pstPath, uint8_t *pucFlag,
                                          const uint8_t *pucData, char *pcWwn)
{
    // With a short answer there is nothing to compare: the flag gets the stored state, pcWwn stays
    // as the caller prepared it, and the failure is returned.
    if (VDS_Le16(pucData) < VDS_NVME_NS_MIN_LEN) {
        *pucFlag = pstPath->bWwnInconsistent;
        return MPI_RET_FAIL;
    }
    // The room is taken as LPM_DISK_SN_LEN + 1, which is what both callers in this driver declare.
    MPI_RESULT_E eRet = LPM_AsciiToString(pucData + 4, VDS_NS_WWN_BYTES, pcWwn, LPM_DISK_SN_LEN + 1, 0);
    *pucFlag = std::strncmp(pcWwn, pstPath->aucSn, LPM_DISK_SN_LEN) == 0 ? 0 : 1;
    return eRet;
}

void VDS_NvmeAsyncHandleDiskWwnChange(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                      MPI_RESULT_E eResult)
{
    char acWwn[LPM_DISK_SN_LEN + 1] = {};
    uint8_t ucFlag = pstPath->bWwnInconsistent;
    // Starts as a failure, so when the command itself failed the call below gets MPI_RET_FAIL and
    // an empty WWN.
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    if (eResult == MPI_RET_OK) {
        eRet = VDS_NvmeCheckDiskWwnIsChange(pstPath, &ucFlag, pucData, acWwn);
    }
    // Reached on every outcome, because this call is what hands the result back to the LPM layer.
    LPM_AsyncGetLunWwnDoHandle(0, pstPath, eRet, acWwn);
}

void VDS_NvmeAsyncReportDiskWwnChange(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqNsCmd,
                                                    VDS_NvmeAsyncHandleDiskWwnChange);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "async inq ns cmd for lun wwn fail with ret{%d}.", eRet);
    }
}

// Last step of a path activation after a good path test: the WWN is checked once more and the
// result goes to the ping code.
void VDS_NvmeAsyncHandlePathTestActiveDone(LPM_PATH_T *pstPath, const uint8_t *pucData,
                                           MPI_RESULT_E eResult)
{
    // Without a usable answer the activation goes on with the stored state of the path.
    uint8_t ucFlag = pstPath->bWwnInconsistent;
    if (eResult == MPI_RET_OK) {
        char acWwn[LPM_DISK_SN_LEN + 1] = {};
        if (VDS_NvmeCheckDiskWwnIsChange(pstPath, &ucFlag, pucData, acWwn) != MPI_RET_OK) {
            VDS_NS_LOG(KLS_LOG_WARN, "%s.", "ascii change to string failed");
        }
    }
    // Must run whatever the answer was, since VDS_NvmeHandlePathTestDoneActive has already told
    // its caller that the handler will finish the activation.
    LPM_PingTURPathPostDoneActiveDoHandle(pstPath, ucFlag);
}

MPI_RESULT_E VDS_NvmeHandlePathTestDoneActive(LPM_PATH_T *pstPath)
{
    MPI_RESULT_E eRet = INTF_VDS_NvmeAsyncCmdInPath(pstPath, nullptr, VDS_NvmeBuildPrvInqNsCmd,
                                                    VDS_NvmeAsyncHandlePathTestActiveDone);
    if (eRet != MPI_RET_OK) {
        VDS_NS_LOG(KLS_LOG_ERROR, "async inq path id{%u} cmd for path test fail with ret{%d}.",
                   pstPath->uiPathId, eRet);
        // Nothing was sent, so nothing will finish the activation: the caller must do it.
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// ---- disk and path match ---------------------------------------------------------------------------------------------

MPI_RESULT_E VDS_NvmeDiskMatchAttachPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    // The missing driver is tested first, because the protocol is read through that pointer.
    // Without a driver there is no protocol to compare, which counts as a mismatch.
    if (pstDisk->pstVendorDriver == nullptr ||
        pstPath->ucProtocol != pstDisk->pstVendorDriver->ucProtocol) {
        VDS_NS_LOG(KLS_LOG_DEBUG, "find an existed disk{%u} for path{0x%p} but protocol is not match.",
                   pstDisk->uiDiskId, static_cast<void *>(pstPath));
        return MPI_RET_WRONG_STATE;
    }
    if (pstPath->ullPLunId == pstDisk->ullPLunId) {
        return MPI_RET_OK;
    }
    // With no paths attached, nothing still relies on the disk's old LUN id, so it takes the
    // path's. A disk with id 5 and no paths accepts a path with id 7 and becomes 7; with one path
    // attached the same call returns MPI_RET_WRONG_STATE and the disk stays 5.
    if (pstDisk->uiNumOfPaths == 0) {
        pstDisk->ullPLunId = pstPath->ullPLunId;
        return MPI_RET_OK;
    }
    VDS_NS_LOG(KLS_LOG_WARN, "find an existed disk{%u} for path{0x%p} but plunid is not match.",
               pstDisk->uiDiskId, static_cast<void *>(pstPath));
    return MPI_RET_WRONG_STATE;
}
