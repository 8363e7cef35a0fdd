// The LUN trespass start requests: rebuild the path sets of one disk, the disks of a vlun, of an
// array or of every array with the owner TPG preferred, and clear the delays so that the next
// minute check may trespass at once.
#include "lbs.h"
#include "lbs_log.h"
#include "lpm_disk.h"

namespace {

// Reduces a request for one disk, a vlun, an array or everything to the same per-disk step. The
// array and all-disk requests share one walk over a referenced list of disks, told apart by
// kAnyArray, while the vlun request fetches its member disks itself. The management entry picks
// the scope by object type and hands the outcome back inside the request record.
constexpr uint32_t kFileNo = 68;
constexpr uint32_t kVlunMembersMax = 2;
constexpr uint32_t kAnyArray = 0xFFFFFFFF;

// Runs the disk start on every disk (of one array unless kAnyArray): 1024 when one matched,
// 1057 when none did, 1037 without memory for the list.
MPI_RESULT_E LBS_TrespassDisksOf(uint32_t uiArrayId, uint32_t *puiMatched)
{
    *puiMatched = 0;
    uint32_t uiCount = LPM_INTF_DisksGetAllCount();
    if (uiCount == 0) {
        return MPI_RET_ARRAY_NOT_EXIST;
    }
    // The list is sized from a count read before the lookup, so the lookup gets the same number as
    // its limit and uiFound tells how many entries were filled.
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_MemAlloc(uiCount * sizeof(LPM_DISK_T *), 0));
    if (ppstDisks == nullptr) {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Allocate disk memory fail");
        return MPI_RET_NO_MEMORY;
    }
    MPI_REF_T stRef = {"LBS_TrespassDisksOf", __LINE__, 0};
    uint32_t uiFound = 0;
    LPM_INTF_DisksLookupAll(ppstDisks, uiCount, &uiFound, &stRef);
    for (uint32_t i = 0; i < uiFound; ++i) {
        if (uiArrayId == kAnyArray || ppstDisks[i]->uiArrayId == uiArrayId) {
            (void)LPM_StartLunTrespassByDisk(ppstDisks[i]);
            (*puiMatched)++;
        }
        // The reference goes back for disks of other arrays too, since the lookup referenced them
        // all under stRef.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    // The size has to repeat the allocation, so it uses uiCount and not uiFound.
    MPI_MemFree(ppstDisks, uiCount * sizeof(LPM_DISK_T *));
    // This tests the disks found, not those matched: with 3 disks, none of the wanted array, it
    // returns MPI_RET_OK and *puiMatched stays 0. The array request has to check the match count
    // itself.
    return uiFound == 0 ? MPI_RET_ARRAY_NOT_EXIST : MPI_RET_OK;
}

}  // namespace

int32_t LPM_StartLunTrespassByDisk(LPM_DISK_T *pstDisk)
{
    LBS_LPM_LOG(kFileNo, KLS_LOG_INFO, "disk {%u} start to update pathset and lun trespass.",
                pstDisk->uiDiskId);
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1, 1);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    LPM_INTF_FailoverSetHadActiveIO(pstDisk, 1);
    // MPI_RET_OK aside, the state matters here: QRV_PATH_IO_NORMAL is neither of the two states
    // that exclude a delay, so both the timeout and the sensitive delay become 0. The third delay,
    // iTwStopToNormalTresspassDelayTime, is left as it is.
    LPM_INTF_FailoverSetRemainTime(pstDisk, 0, QRV_PATH_IO_NORMAL);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    return 0;
}

MPI_RESULT_E LPM_StartLunTrespassByVLunid(uint32_t uiVlunId)
{
    LPM_DISK_T *apstDisks[kVlunMembersMax] = {};
    uint32_t uiCount = 0;
    MPI_REF_T stRef = {"LPM_StartLunTrespassByVLunid", __LINE__, 0};
    MPI_RESULT_E eRet = LBS_VLunMemberDisks(uiVlunId, apstDisks, kVlunMembersMax, &uiCount, &stRef);
    if (eRet != MPI_RET_OK) {
        return MPI_RET_NOT_EXIST;
    }
    for (uint32_t i = uiCount; i > 0; --i) {
        (void)LPM_StartLunTrespassByDisk(apstDisks[i - 1]);
        LPM_INTF_DiskDeference(apstDisks[i - 1], &stRef);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_StartLunTrespassByArrayid(uint32_t uiArrayId)
{
    uint32_t uiMatched = 0;
    MPI_RESULT_E eRet = LBS_TrespassDisksOf(uiArrayId, &uiMatched);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    return uiMatched != 0 ? MPI_RET_OK : MPI_RET_ARRAY_NOT_EXIST;
}

MPI_RESULT_E LPM_StartLunTrespassByCommon()
{
    uint32_t uiMatched = 0;
    MPI_RESULT_E eRet = LBS_TrespassDisksOf(kAnyArray, &uiMatched);
    if (eRet == MPI_RET_ARRAY_NOT_EXIST) {
        return MPI_RET_FAIL;
    }
    return eRet;
}

MPI_RESULT_E LPM_IoctlStartLunTrespass(void *pRecord)
{
    auto *pstReq = static_cast<VXIOC_DATA_LUN_TRESPASS_ST *>(pRecord);
    if (pstReq == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    LBS_LPM_LOG(kFileNo, KLS_LOG_INFO, "User ioctl start lun trespass. tpye {%u} id{%u}", pstReq->uiObjectType,
                pstReq->uiObjectId);
    MPI_RESULT_E eRet;
    if (pstReq->uiObjectType == VXIOC_TRESPASS_ALL) {
        eRet = LPM_StartLunTrespassByCommon();
    } else if (pstReq->uiObjectType == VXIOC_TRESPASS_ARRAY) {
        eRet = LPM_StartLunTrespassByArrayid(pstReq->uiObjectId);
    } else {
        // Any type other than all or array is taken as a vlun id.
        eRet = LPM_StartLunTrespassByVLunid(pstReq->uiObjectId);
    }
    // The outcome travels in the record: an unknown vlun gives uiResult MPI_RET_NOT_EXIST while
    // the call itself returns MPI_RET_OK.
    pstReq->uiResult = static_cast<uint32_t>(eRet);
    return MPI_RET_OK;
}
