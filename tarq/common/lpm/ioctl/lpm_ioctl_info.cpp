// Information records of one topology object: an array, a disk (by id or by device name), a
// logical path, a physical path, a TPG name; and the check of the host's reservation key.
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_inflight.h"
#include "lpm_ioctl.h"
#include "lpm_path.h"
#include "lpm_path_enable.h"
#include "lpm_phypath.h"
#include "lpm_phypath_status.h"
#include "vds_driver.h"
#include "vx_escape.h"

// Any caller may send these queries as often as it likes: their lines are rate-limited.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_LPM, 64, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

// The protocol number that selects the SCSI capability mask in DiskCapability; any other
// ucProtocol value there selects the NVMe mask.
constexpr uint8_t LPM_PROTOCOL_SCSI = 0;
constexpr const char *LPM_PR_KEY_NAME = "pr_key";
constexpr const char *LPM_SECRET_SHOWN = "******";

// Exactly uiBytes bytes of the object's field (NULs included).
void CopyBytes(char *pcDst, const char *pcSrc, uint32_t uiBytes)
{
    std::memcpy(pcDst, pcSrc, uiBytes);
}

// uiBytes bytes followed by a written NUL.
void CopyBytesNul(char *pcDst, const char *pcSrc, uint32_t uiBytes)
{
    // The terminator lands at index uiBytes, so the destination must hold uiBytes + 1 bytes: a
    // 16-byte source needs a 17-byte record field.
    std::memcpy(pcDst, pcSrc, uiBytes);
    pcDst[uiBytes] = '\0';
}

uint32_t DiskState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

// A disk can already be found by id or by name while it is still in the allocated or initialising
// state. Both disk queries use this test to refuse such a disk instead of reporting it. The state
// is read once, so both comparisons judge the same value even if it changes meanwhile.
bool DiskNotAttached(LPM_DISK_T *pstDisk)
{
    const uint32_t uiState = DiskState(pstDisk);
    return uiState == QRV_DISK_ALLOC || uiState == QRV_DISK_INIT;
}

// The capability of a disk's array for the disk's protocol; 1 when the array is not found.
uint32_t DiskCapability(LPM_DISK_T *pstDisk)
{
    // The reference keeps the array alive while its masks are read. It must be given back on the
    // path that found the array, and there is nothing to give back when the lookup returns null.
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstDisk->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return 1;
    }
    // A disk without a vendor driver is treated as SCSI.
    const bool bNvme = pstDisk->pstVendorDriver != nullptr &&
                       pstDisk->pstVendorDriver->ucProtocol != LPM_PROTOCOL_SCSI;
    LPM_ReadLockForArraysListRwLock();
    // Only the mask of the disk's own protocol is joined with the common extension mask. With an
    // extension of 0x10, a SCSI mask of 0x03 and an NVMe mask of 0x04, a SCSI disk gets 0x13 and
    // an NVMe disk 0x14, while LPM_IoctlArrayCapability would give 0x17 for the array as a whole.
    const uint32_t uiCap =
        pstArray->capabilityExt | (bNvme ? pstArray->nvmeCapability : pstArray->scsiCapability);
    LPM_UnLockForArraysListRwLock();
    LPM_ArrayDeference(pstArray, &stRef);
    return uiCap;
}

// The reservation key as the programs show it: its eight bytes read as one big-endian number.
uint64_t KeyToNumber(const uint8_t *pucKey)
{
    uint64_t ullKey = 0;
    for (uint32_t i = 0; i < 8; ++i) {
        // The shift binds tighter than the OR, so each step moves the earlier bytes up by eight
        // bits and puts the next one at the bottom. The key bytes 00 00 00 00 00 00 12 34 give
        // 0x1234, whatever the byte order of the host.
        ullKey = ullKey << 8 | pucKey[i];
    }
    return ullKey;
}

// Fills the whole disk record from a disk on which the caller already holds a reference; it takes
// no reference on the disk and releases none. DiskCapability takes and leaves the arrays-list lock
// by itself, so this must not be called with that lock held.
void FillDiskInfo(VXIOC_DATA_DISK_INFO_ST *pstRecord, LPM_DISK_T *pstDisk)
{
    pstRecord->uiCapability = DiskCapability(pstDisk);
    pstRecord->uiDiskState = DiskState(pstDisk);
    pstRecord->uiArrayId = pstDisk->uiArrayId;
    pstRecord->uiDiskId = pstDisk->uiDiskId;
    pstRecord->uiNumOfTpgs = pstDisk->uiNumOfTpgs;
    VDS_DRIVER_T *pstVds = pstDisk->pstVendorDriver;
    // Both the driver and its callback are optional, and the two TPG ids are written only when the
    // callback exists. It hands back the work id before the owner id, the reverse of the order in
    // which they are stored below, so the arguments must not be swapped.
    if (pstVds != nullptr && pstVds->GetVendorData != nullptr) {
        uint32_t uiWork = 0;
        uint32_t uiOwner = 0;
        uint32_t uiMirror = 0;
        uint32_t uiValid = 0;
        pstVds->GetVendorData(pstDisk, &uiValid, &uiWork, &uiOwner, &uiMirror);
        pstRecord->uiOwnerTpgId = uiOwner;
        pstRecord->uiWorkTpgId = uiWork;
    }
    // Capacity in bytes: 2097152 sectors of 512 bytes give 1073741824.
    pstRecord->ullCapacity = pstDisk->ullSectors * pstDisk->ulBlockSize;
    pstRecord->uiSpecialLun = pstDisk->uiSpecialLun;
    pstRecord->uiSpecialLunAttr = pstDisk->uiSpecialLunAttr;
    pstRecord->uiVlunId = LPM_IoctlVlunIdOfDisk(pstDisk);
    // The command count has a meaning only for a disk that carries a vlun, so it is asked for only
    // when the id is a real one.
    if (pstRecord->uiVlunId != VXIOC_NO_VLUN_ID) {
        pstRecord->uiVlunCmdCount = LPM_IoctlVlunCmdCount(pstDisk);
    }
    // The lengths of these copies come from the record's fields, so each source field on the disk
    // must be at least as long as its target. No terminator is added: the text ends in a NUL only
    // if the copied bytes contain one.
    CopyBytes(pstRecord->szDiskAlias, pstDisk->szDiskAlias, sizeof(pstRecord->szDiskAlias));
    CopyBytes(pstRecord->szVendorId, pstDisk->aucVendorId, sizeof(pstRecord->szVendorId));
    CopyBytes(pstRecord->szProductId, pstDisk->aucProductId, sizeof(pstRecord->szProductId));
    CopyBytes(pstRecord->szRevisionId, pstDisk->aucRevisionId, sizeof(pstRecord->szRevisionId));
    CopyBytes(pstRecord->szSn, pstDisk->aucSn, sizeof(pstRecord->szSn));
    CopyBytes(pstRecord->szArrayName, pstDisk->szArrayName, sizeof(pstRecord->szArrayName));
    CopyBytes(pstRecord->szArraySn, pstDisk->aucArraySn, sizeof(pstRecord->szArraySn));
    // The driver name here is a fixed constant, not the name kept in the array as in the array and
    // physical path records.
    LPM_IoctlCopyText(pstRecord->szVenDriverName, sizeof(pstRecord->szVenDriverName),
                      LPM_IOCTL_VENDOR_DRIVER, sizeof(pstRecord->szVenDriverName));
    LPM_IoctlCopyText(pstRecord->szDeviceName, sizeof(pstRecord->szDeviceName), pstDisk->szDeviceName,
                      LPM_DEVICE_NAME_LEN - 1);
    // Read once into a local so that bPrRegistered and uiLockState describe the same moment, even
    // if the reservation state changes while the record is being filled.
    const uint32_t uiLockState = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState));
    pstRecord->bPrRegistered = uiLockState == QRV_PR_REGISTER ? 1 : 0;
    pstRecord->ullLockKey = KeyToNumber(pstDisk->ucLockKey);
    pstRecord->uiLockState = uiLockState;
    pstRecord->uiLockType = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockType));
    pstRecord->ucAPTPL = pstDisk->ucAPTPL;
    pstRecord->bWwnChanged = pstDisk->bWwnChanged;
    pstRecord->iDevLunId = pstDisk->uiDevLunId;
    pstRecord->bDevLunIdValid = pstDisk->bDevLunIdValid;
    // Starts zeroed, so a member the summary call does not set is reported as zero.
    LPM_DISK_PATH_SUMMARY_T stSummary{};
    LPM_IoctlGetDiskPathState(pstDisk, &stSummary);
    pstRecord->bHasNormalPath = stSummary.bHasNormalPath;
    pstRecord->bHasDegradedPath = stSummary.bHasDegradedPath;
    pstRecord->uiPathCount = stSummary.uiPathCount;
    pstRecord->uiUsablePathCount = stSummary.uiUsableCount;
}

}  // namespace

// Joins the masks of both protocols with the extension mask, since an array, unlike a disk, is not
// tied to one protocol. A null array yields 1, the same fallback as in DiskCapability. It takes no
// lock itself: the callers here hold the arrays-list read lock around it.
uint32_t LPM_IoctlArrayCapability(const LPM_ARRAY_T *pstArray)
{
    if (pstArray == nullptr) {
        return 1;
    }
    return pstArray->scsiCapability | pstArray->nvmeCapability | pstArray->capabilityExt;
}

// The record is both input and output: uiArrayId selects the array and the other fields are filled
// from it. When the id is unknown the call fails before anything in the record is written.
MPI_RESULT_E LPM_IoctlGetArrayInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_ARRAY_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstRecord->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    CopyBytes(pstRecord->szArrayName, pstArray->szArrayName, sizeof(pstRecord->szArrayName));
    CopyBytes(pstRecord->szVendorId, pstArray->aucVendorId, sizeof(pstRecord->szVendorId));
    CopyBytes(pstRecord->szProductId, pstArray->aucProductId, sizeof(pstRecord->szProductId));
    CopyBytes(pstRecord->szRevisionId, pstArray->aucRevisionId, sizeof(pstRecord->szRevisionId));
    CopyBytes(pstRecord->szArraySn, pstArray->aucArraySn, sizeof(pstRecord->szArraySn));
    CopyBytes(pstRecord->szVendorDriverName, pstArray->szVenDriverName,
              sizeof(pstRecord->szVendorDriverName));
    pstRecord->bSingleTpgMode = pstArray->bIsSingleTpgMode;
    pstRecord->uiLunTrespass = pstArray->bLunTrespass;
    pstRecord->uiIoRetryDelay = pstArray->uiIoRetryDelay;
    pstRecord->uiIoRetryTimes = pstArray->uiIoRetryTimes;
    (void)LPM_INTF_HoldOnIoctlGetArrayInfo(pstRecord, pstArray);
    pstRecord->bArrayChanged = pstArray->bIsArrayChanged;
    // Capability and interface version are read under one hold of the list lock, so they belong
    // together. The lock is left before the array reference is dropped.
    LPM_ReadLockForArraysListRwLock();
    pstRecord->uiCapability = LPM_IoctlArrayCapability(pstArray);
    pstRecord->ucIntfVersionMajor = pstArray->aucIntfVersion[0];
    pstRecord->ucIntfVersionMinor = pstArray->aucIntfVersion[1];
    LPM_UnLockForArraysListRwLock();
    pstRecord->bIsQgwDevice = pstArray->bIsQgwDevice;
    pstRecord->bLunPathNotRedundant = pstArray->lunPathNotRedundantFlag;
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetDiskInfo(void *pRecord)
{
    return LPM_IoctlDoGetDiskInfo(static_cast<VXIOC_DATA_DISK_INFO_ST *>(pRecord));
}

MPI_RESULT_E LPM_IoctlDoGetDiskInfo(VXIOC_DATA_DISK_INFO_ST *pstRecord)
{
    // Kept in a local because FillDiskInfo writes the record's uiDiskId again.
    const uint32_t uiDiskId = pstRecord->uiDiskId;
    MPI_REF_T stRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(uiDiskId, &stRef);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", uiDiskId);
        return MPI_RET_FAIL;
    }
    // The disk was found, so its reference is held here and must be released before failing.
    if (DiskNotAttached(pstDisk)) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM find disk by id {%u}, but disk attach not success.", uiDiskId);
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        return MPI_RET_FAIL;
    }
    FillDiskInfo(pstRecord, pstDisk);
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

// Looks a disk up by its device name but returns only the vlun id and, when there is a vlun, its
// command count. The other disk fields are not filled here, unlike in the query by id.
MPI_RESULT_E LPM_IoctlGetDiskInfoByName(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_DISK_INFO_ST *>(pRecord);
    // The name is read within its field; one that fills the field is cut at its last byte, so
    // neither the lookup nor the log reads past the record.
    char szName[sizeof(pstRecord->szDeviceName)];
    LPM_IoctlCopyText(szName, sizeof(szName) - 1, pstRecord->szDeviceName, sizeof(szName) - 1);
    szName[sizeof(szName) - 1] = '\0';
    uint8_t ucFound = 0;
    MPI_REF_T stRef{};
    // Success is judged by the returned pointer alone; ucFound is passed because the lookup takes
    // it and is not read afterwards.
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupByDeviceName(szName, &ucFound, &stRef, 1);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by name {%s}.", VX_ESC(szName));
        return MPI_RET_FAIL;
    }
    if (DiskNotAttached(pstDisk)) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "LPM find disk by id {%s}, but disk attach not success.",
                      VX_ESC(szName));
        LPM_INTF_DiskDeference(pstDisk, &stRef);
        return MPI_RET_FAIL;
    }
    pstRecord->uiVlunId = LPM_IoctlVlunIdOfDisk(pstDisk);
    if (pstRecord->uiVlunId != VXIOC_NO_VLUN_ID) {
        pstRecord->uiVlunCmdCount = LPM_IoctlVlunCmdCount(pstDisk);
    }
    LPM_INTF_DiskDeference(pstDisk, &stRef);
    return MPI_RET_OK;
}

// Resolves three objects in turn: the disk, the logical path on that disk, and the physical path
// beneath it. Each step depends on the one before, and each failure releases just the references
// taken so far. The success path releases all three in the reverse order of their lookup.
MPI_RESULT_E LPM_IoctlGetPathInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PATH_INFO_ST *>(pRecord);
    MPI_REF_T stDiskRef{};
    LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupById(pstRecord->uiDiskId, &stDiskRef);
    if (pstDisk == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find disk by id {%u}.", pstRecord->uiDiskId);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stPathRef{};
    LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(pstDisk, pstRecord->uiPathId, &stPathRef);
    if (pstPath == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_DEBUG, "LPM can't find path by id {%u}.", pstRecord->uiPathId);
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        return MPI_RET_FAIL;
    }
    MPI_REF_T stPhyRef{};
    // A logical path carries the id of its physical path, so the same number finds both.
    // LPM_IoctlGetOustandingIOByPhyPath uses this in the other direction.
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstPath->uiPathId, &stPhyRef);
    if (pstPhyPath == nullptr) {
        LPM_INTF_PathDeference(pstPath, &stPathRef);
        LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
        return MPI_RET_FAIL;
    }
    pstRecord->uiArrayId = pstDisk->uiArrayId;
    // The TPG object linked to the path has precedence; the id stored in the path itself serves
    // only while no TPG is linked.
    pstRecord->uiTpgId = pstPath->pstTpg != nullptr ? pstPath->pstTpg->uiTpgId : pstPath->uiTpgId;
    pstRecord->uiPathState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stPathState));
    pstRecord->uiLunState = static_cast<uint32_t>(MPI_AtomicRead(&pstPath->stLunState));
    (void)LPM_INTF_ReliabilityIoctlGetPathInfo(pstRecord, pstPath, pstPhyPath);
    // Written explicitly so that the caller's own input in these fields does not come back as if
    // it were an answer.
    pstRecord->uiZero1 = 0;
    pstRecord->uiPortType = pstPhyPath->ucPhyPathPortType;
    pstRecord->uiZero2 = 0;
    pstRecord->uiSpecialLun = pstPath->uiSpecialLun;
    pstRecord->uiHostId = pstPath->uiHostId;
    pstRecord->uiChannelId = pstPath->uiChannelId;
    pstRecord->uiTgtId = pstPath->uiTgtId;
    pstRecord->ullPLunId = pstPath->ullPLunId;
    // The physical path and the logical path have separate enable switches, and both are reported:
    // a path may be enabled for this disk while the physical path under it is disabled.
    pstRecord->bPhyPathEnable = pstPhyPath->bIsPhyPathEnable;
    pstRecord->bPathEnable = pstPath->bIsPathEnable;
    CopyBytes(pstRecord->szArrayName, pstDisk->szArrayName, sizeof(pstRecord->szArrayName));
    CopyBytes(pstRecord->szInitiatorWWN, pstPath->szInitiatorWWN, sizeof(pstRecord->szInitiatorWWN));
    CopyBytes(pstRecord->szTargetWWN, pstPath->szTargetWWN, sizeof(pstRecord->szTargetWWN));
    LPM_IoctlCopyText(pstRecord->szVenDriverName, sizeof(pstRecord->szVenDriverName),
                      LPM_IOCTL_VENDOR_DRIVER, sizeof(pstRecord->szVenDriverName));
    // Each of these record fields must have room for one byte more than the length passed, for the
    // terminator.
    CopyBytesNul(pstRecord->szFrameDesc, pstPath->szFrameIdDesc, LPM_FRAME_DESC_LEN);
    CopyBytesNul(pstRecord->szPortLocationDesc, pstPath->szPortLocationDesc, LPM_PORT_LOCATION_DESC_LEN);
    LPM_ReadLockForArraysListRwLock();
    // A physical path may have no array; the capability is then 1.
    pstRecord->uiCapability = LPM_IoctlArrayCapability(pstPhyPath->pstArray);
    LPM_UnLockForArraysListRwLock();
    std::memcpy(pstRecord->aucDeviceTag, pstPath->aucDeviceTag, sizeof(pstRecord->aucDeviceTag));
    pstRecord->bWwnChanged = pstDisk->bWwnChanged;
    pstRecord->uiSharedCardFlag = pstPath->uiSharedCardFlag;
    LPM_PhyPathDeference(pstPhyPath, &stPhyRef);
    LPM_INTF_PathDeference(pstPath, &stPathRef);
    LPM_INTF_DiskDeference(pstDisk, &stDiskRef);
    return MPI_RET_OK;
}

// Adds up the I/O in flight on one physical path by visiting each disk returned by the lookup and
// finding the logical path that runs over it. The cost therefore grows with the number of disks,
// not with the number of LUNs on this path. It allocates with GFP_KERNEL and may sleep, so it must
// not be called under a spinlock.
void LPM_IoctlGetOustandingIOByPhyPath(LPM_PHYPATH_T *pstPhyPath, VXIOC_DATA_PHYPATH_INFO_ST *pstRecord)
{
    // Room for one pointer per possible disk. The size is kept because the release at the end
    // needs the same number.
    const uint32_t uiBytes = LPM_MAX_DISK_NUM * static_cast<uint32_t>(sizeof(LPM_DISK_T *));
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "%s.", "Alloc memory for disks pointer group fail");
        return;
    }
    // Summed in a local: the physical path's own field is shared by concurrent requests.
    uint32_t uiSum = 0;
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    // Takes a reference on the disks it returns, with stRef serving the whole batch; the loop must
    // hand back each one with that same stRef.
    LPM_INTF_DisksLookupAll(ppstDisks, LPM_MAX_DISK_NUM, &uiCount, &stRef);
    for (uint32_t i = 0; i < uiCount; ++i) {
        MPI_REF_T stPathRef{};
        LPM_PATH_T *pstPath = LPM_INTF_PathLookupByIdOfDisk(ppstDisks[i], pstPhyPath->uiPhyPathId, &stPathRef);
        if (pstPath != nullptr) {
            // Disks without a path over this physical path add nothing: with 4 requests on the
            // first disk, no path on the second and 2 requests on the third, the sum is 6.
            uiSum += static_cast<uint32_t>(LPM_PathInFlightIo(pstPath));
            LPM_INTF_PathDeference(pstPath, &stPathRef);
        }
        // Outside the path check on purpose: a disk's reference has to be dropped whether or not
        // it uses this physical path.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    MPI_MemFree(ppstDisks, uiBytes);
    pstRecord->uiOutstandingIo = uiSum;
}

// Fills the record of one physical path chosen by uiPhyPathId. The reference taken by the lookup
// is held through the helper calls and dropped only after the last field has been copied.
MPI_RESULT_E LPM_IoctlGetPhyPathInfo(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_PHYPATH_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(pstRecord->uiPhyPathId, &stRef);
    if (pstPhyPath == nullptr) {
        return MPI_RET_FAIL;
    }
    pstRecord->uiArrayId = pstPhyPath->uiArrayId;
    pstRecord->uiTpgId = pstPhyPath->uiTpgId;
    pstRecord->uiState = pstPhyPath->uiPhyPathState;
    // An active physical path is not reported as such at once: its logical paths decide the final
    // status. Any other state is reported as stored.
    if (pstRecord->uiState == LPM_PHYPATH_STATUS_ACTIVE) {
        pstRecord->uiState = INTF_LPM_PhypathGetStatusByLogicPath(pstPhyPath);
    }
    pstRecord->uiLunNum = pstPhyPath->uiLunNum;
    pstRecord->uiPortType = pstPhyPath->ucPhyPathPortType;
    pstRecord->ullRetryCount = pstPhyPath->ullRetryCount;
    LPM_IoctlGetOustandingIOByPhyPath(pstPhyPath, pstRecord);
    (void)LPM_INTF_ReliabilityIoctlGetPhyPathInfo(pstRecord, pstPhyPath);
    LPM_ARRAY_T *pstArray = pstPhyPath->pstArray;
    // Cleared first because the copy below happens only when the path has an array, and its length
    // is a constant of its own rather than the size of the field.
    std::memset(pstRecord->szVenDriverName, 0, sizeof(pstRecord->szVenDriverName));
    if (pstArray != nullptr) {
        CopyBytes(pstRecord->szArrayName, pstArray->szArrayName, sizeof(pstRecord->szArrayName));
        CopyBytes(pstRecord->szVenDriverName, pstArray->szVenDriverName, LPM_VENDOR_DRIVER_NAME_LEN);
    }
    CopyBytesNul(pstRecord->szInitiatorWWN, pstPhyPath->szInitiatorWWN, LPM_PHYPATH_PORT_NAME_LEN);
    CopyBytesNul(pstRecord->szTargetWWN, pstPhyPath->szTargetWWN, LPM_PHYPATH_PORT_NAME_LEN);
    LPM_ReadLockForArraysListRwLock();
    // pstArray may be null here, which gives a capability of 1.
    pstRecord->uiCapability = LPM_IoctlArrayCapability(pstArray);
    LPM_UnLockForArraysListRwLock();
    pstRecord->bPhyPathEnable = pstPhyPath->bIsPhyPathEnable;
    std::memcpy(pstRecord->auiPortLocation, pstPhyPath->auiPortLocation, sizeof(pstRecord->auiPortLocation));
    CopyBytesNul(pstRecord->szBoardDesc, pstPhyPath->szLocationName1, 16);
    CopyBytesNul(pstRecord->szPortDesc, pstPhyPath->szLocationName2, 16);
    pstRecord->ucIntfMajor = pstPhyPath->aucIntfVersion[0];
    pstRecord->ucIntfMinor = pstPhyPath->aucIntfVersion[1];
    CopyBytesNul(pstRecord->szFrameDesc, pstPhyPath->szFrameIdDesc, LPM_FRAME_DESC_LEN);
    CopyBytesNul(pstRecord->szPortLocationDesc, pstPhyPath->szPortLocationDesc, LPM_PORT_LOCATION_DESC_LEN);
    pstRecord->uiHostNo = pstPhyPath->uiHostId;
    pstRecord->uiTgtId = pstPhyPath->uiTgtId;
    pstRecord->uiSharedCardFlag = pstPhyPath->uiSharedCardFlag;
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlGetTpgName(void *pRecord)
{
    auto *pstRecord = static_cast<VXIOC_DATA_TPG_INFO_ST *>(pRecord);
    // The id comes from the request and indexes the array's name table, so it is checked before
    // anything is looked up. The largest accepted value is LPM_TPG_ID_COUNT - 1. The local ensures
    // that the value checked is the one used as the index.
    const uint32_t uiTpgId = pstRecord->uiTpgId;
    if (uiTpgId >= LPM_TPG_ID_COUNT) {
        return MPI_RET_FAIL;
    }
    MPI_REF_T stRef{};
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstRecord->uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_FAIL;
    }
    LPM_ReadLockForArraysListRwLock();
    // Copies the full fixed length, with no terminator added. The list lock is held so that the
    // name is read under the same protection as the array's other guarded fields.
    std::memcpy(pstRecord->unOut.szName, pstArray->aacTpgName[uiTpgId], VXIOC_TPG_NAME_LEN);
    LPM_UnLockForArraysListRwLock();
    LPM_ArrayDeference(pstArray, &stRef);
    return MPI_RET_OK;
}

// Reads the host's reservation key from the configuration into pcKey, which must have room for
// VXIOC_PR_KEY_LEN bytes. The buffer is zeroed first, so bytes the lookup leaves unwritten compare
// as NULs. Whatever error the lookup returns, the caller sees only MPI_RET_FAIL.
MPI_RESULT_E LPM_GetPRKeyValue(char *pcKey)
{
    std::memset(pcKey, 0, VXIOC_PR_KEY_LEN);
    uint32_t uiLen = 0;
    return INTF_KCF_CommonLookup(LPM_PR_KEY_NAME, pcKey, VXIOC_PR_KEY_LEN, &uiLen) == MPI_RET_OK
               ? MPI_RET_OK
               : MPI_RET_FAIL;
}

// Compares the configured key with the one in the request. The return value tells only whether the
// configured key could be read: a mismatch also returns MPI_RET_OK and shows up in the log alone.
MPI_RESULT_E LPM_IoctlCmpHostPRKey(void *pRecord)
{
    const auto *pstRecord = static_cast<const VXIOC_DATA_PR_KEY_ST *>(pRecord);
    char szKey[VXIOC_PR_KEY_LEN];
    if (LPM_GetPRKeyValue(szKey) != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_WARN, "Lookup {%s} from KCF fail. TARQ will work abnormally at cluster status.",
                      LPM_PR_KEY_NAME);
        return MPI_RET_FAIL;
    }
    // The key is a secret: the log shows that it was found, never its value.
    LPM_IOCTL_LOG(KLS_LOG_INFO, "Lookup the parameter {%s} from KCF directly {%s}.", LPM_PR_KEY_NAME,
                  LPM_SECRET_SHOWN);
    // The comparison ends at the first NUL or after VXIOC_PR_KEY_LEN bytes, so a key that fills
    // its field needs no terminator, and bytes behind a terminator do not count.
    if (std::strncmp(szKey, pstRecord->szPrKey, VXIOC_PR_KEY_LEN) != 0) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "The {%s} of kernel and user is inconsistent.", LPM_PR_KEY_NAME);
    } else {
        LPM_IOCTL_LOG(KLS_LOG_INFO, "The {%s} of kernel and user is consistent.", LPM_PR_KEY_NAME);
    }
    return MPI_RET_OK;
}
