// The vlun information requests: aggregate, TwinSite and migration information of a vlun, and
// the summary of a vlun (also of one being removed).
#include <cstring>

#include "kls_print.h"
#include "vlm_ioctl.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"
#include "lpm_ioctl.h"
#include "vlm_aggre.h"

namespace {

constexpr uint32_t VLM_FILE_NO = 150;
constexpr uint32_t VLM_TW_AUTO_MODE_NONE = 8;

// Any caller may send these queries as often as it likes: their lines are rate-limited.
#define VLM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG_RATELIMITED(KLS_MOD_VLM, VLM_FILE_NO, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Gives back what a successful lookup took: the vlun reference and the tracking item. The second
// step needs just the serial number saved in the caller's stRef, so it can follow the dereference
// without touching the vlun.
void PutVLun(VLM_VLUN_T *pstVLun, MPI_REF_T *pstRef)
{
    INTF_VLM_VLunDeference(pstVLun);
    MPI_Ref_PutItem(pstRef->uiSno);
}

// Answers with the defaults instead of one vlun's values. The two flags are tested separately, so
// a request may ask for both in one call; the result is MPI_RET_OK whatever the getters return.
MPI_RESULT_E GetCommonTwInfo(VXIOC_DATA_TW_INFO_ST *pstRec)
{
    if ((pstRec->uiFlags & VXIOC_TW_FLAG_DEFAULT_MASTER) != 0) {
        (void)VLM_INTF_AggreGetDefaultMasterSN(pstRec->szMasterSn);
    }
    if ((pstRec->uiFlags & VXIOC_TW_FLAG_DEFAULT_AUTO_MODE) != 0) {
        // Set before the getter runs: its result is ignored, so this is the value reported if it
        // writes nothing.
        pstRec->uiAutoWorkMode = VLM_TW_AUTO_MODE_NONE;
        (void)VLM_INTF_AggreGetDefaultTwAutoMode(&pstRec->uiAutoWorkMode);
    }
    return MPI_RET_OK;
}

// Looks the vlun up, copies its TwinSite settings into the record under the vlun's spin lock, then
// releases the vlun. Failures after the lookup set eRet and fall through, so the unlock and
// PutVLun run on every such path.
MPI_RESULT_E GetVlunTwInfo(VXIOC_DATA_TW_INFO_ST *pstRec)
{
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(pstRec->uiVlunId, &stRef);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_INFO, "no found vlun {%u}.", pstRec->uiVlunId);
        return MPI_RET_NOT_EXIST;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // The aggregate pointer is read, checked and used within one hold of the lock. It must not be
    // kept after the lock is left.
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstVLun->ucType != VLM_VLUN_TYPE_TW) {
        VLM_IOCTL_LOG(KLS_LOG_WARN, "vlun id {%u} is not tw lun.", pstRec->uiVlunId);
        eRet = MPI_RET_NOT_EXIST;
    } else if (pstAggre == nullptr || pstAggre->pPrivate == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_INFO, "no found vlun {%u} tw info.", pstRec->uiVlunId);
        eRet = MPI_RET_NOT_EXIST;
    } else {
        pstRec->ucWorkMode = VLM_INTF_TWGetWorkMode(pstAggre);
        pstRec->uiAutoWorkMode = VLM_INTF_TWGetAutoWorkMode(pstAggre);
        const char *pcLb = VLM_INTF_TWGetLoadBalanceMode(pstAggre);
        // The field is zeroed and at most its size less one is copied, so a longer mode name is
        // cut and the text stays terminated.
        std::memset(pstRec->szLbMode, 0, sizeof(pstRec->szLbMode));
        std::memcpy(pstRec->szLbMode, pcLb, strnlen(pcLb, sizeof(pstRec->szLbMode) - 1));
        std::memcpy(pstRec->szMasterSn, VLM_INTF_TWGetMasterArraySn(pstAggre), sizeof(pstRec->szMasterSn));
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    PutVLun(pstVLun, &stRef);
    return eRet;
}

}  // namespace

// Reports the type, the member count and the member ids of a vlun. The vlun's spin lock is not
// held here because the listing takes it itself.
MPI_RESULT_E VLM_IoctlGetAggreInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_AGGRE_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(pstRec->uiVlunId, &stRef);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_INFO, "no found vlun {%u}.", pstRec->uiVlunId);
        return MPI_RET_NOT_EXIST;
    }
    pstRec->ucVlunType = VLM_INTF_AggreGetVlunType(pstVLun);
    LPM_DISK_T *apstDisks[VLM_MAX_MEMBER_DISKS] = {};
    int32_t iCount = 0;
    MPI_REF_T stDiskRef{};
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, VLM_MAX_MEMBER_DISKS, &iCount, &stDiskRef);
    pstRec->ucDiskCount = static_cast<uint8_t>(iCount);
    for (int32_t i = 0; i < iCount; ++i) {
        pstRec->auiDiskId[i] = pstVLun->pstOps->pfnGetIdByDisk(apstDisks[i]);
    }
    // The ids are read through the disks, so the remove locks are left after the loop, and the
    // vlun, whose operations record the release uses, goes last.
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stDiskRef);
    PutVLun(pstVLun, &stRef);
    return MPI_RET_OK;
}

MPI_RESULT_E VLM_IoctlGetTWInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_TW_INFO_ST *>(pRecord);
    // Any non-zero flags select the defaults, and uiVlunId is then not looked at; zero flags
    // select the vlun named by uiVlunId.
    return pstRec->uiFlags != 0 ? GetCommonTwInfo(pstRec) : GetVlunTwInfo(pstRec);
}

// Copies the two migration flags into the record under the vlun's lock. The checks on the
// aggregate and its private data come first, so the copying call, whose result is dropped, has no
// null pointer to fail on.
MPI_RESULT_E VLM_IoctlGetMigrateInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_MIGRATE_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupForSafe(pstRec->uiVlunId, &stRef);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_INFO, "no found vlun {%u}.", pstRec->uiVlunId);
        return MPI_RET_NOT_EXIST;
    }
    MPI_RESULT_E eRet = MPI_RET_OK;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstVLun->ucType != VLM_VLUN_TYPE_MIGRATE) {
        VLM_IOCTL_LOG(KLS_LOG_WARN, "vlun id {%u} is not migrate lun.", pstRec->uiVlunId);
        eRet = MPI_RET_NOT_EXIST;
    } else if (pstAggre == nullptr || pstAggre->pPrivate == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_INFO, "no found vlun {%u} migrate info.", pstRec->uiVlunId);
        eRet = MPI_RET_NOT_EXIST;
    } else {
        (void)VLM_INTF_MigrateGetPteInfo(pstAggre, &pstRec->bDstIsPrior, &pstRec->bRollBack);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    PutVLun(pstVLun, &stRef);
    return eRet;
}

MPI_RESULT_E VLM_IoctlGetVLunInfo(void *pRecord)
{
    auto *pstRec = static_cast<VXIOC_DATA_VLUN_INFO_ST *>(pRecord);
    MPI_REF_T stRef{};
    // A vlun being removed still answers.
    VLM_VLUN_T *pstVLun = INTF_VLM_VLunLookupWithStatus(pstRec->uiVlunId, &stRef, 0);
    if (pstVLun == nullptr) {
        VLM_IOCTL_LOG(KLS_LOG_ERROR, "LPM can't find vlun id {%u}.", pstRec->uiVlunId);
        return MPI_RET_IOCTL_FAIL;
    }
    pstRec->bIsPeLun = pstVLun->bIsPeLun;
    MPI_RESULT_E eRet = MPI_RET_OK;
    // Read once, so the tests below all judge the same value.
    const uint32_t uiType = pstVLun->ucType;
    if (uiType == VLM_VLUN_TYPE_COMMON) {
        // For a common vlun the lower layer fills the record and its result is returned; the type
        // is set even if that call fails.
        eRet = INTF_LPM_IoctlGetVLunInfo(pstRec);
        pstRec->ucVlunType = static_cast<uint8_t>(VLM_VLUN_TYPE_COMMON);
    } else if (uiType == VLM_VLUN_TYPE_TW || uiType == VLM_VLUN_TYPE_MIGRATE) {
        // An aggregated vlun reports its own serial in the WWN field and leaves the array serial
        // blank.
        std::memcpy(pstRec->szWwn, pstVLun->aucSn, sizeof(pstRec->szWwn));
        std::memset(pstRec->szArraySn, 0, sizeof(pstRec->szArraySn));
        pstRec->ucVlunType = VLM_INTF_AggreGetVlunType(pstVLun);
        LPM_DISK_T *apstDisks[VLM_MAX_MEMBER_DISKS] = {};
        int32_t iCount = 0;
        MPI_REF_T stDiskRef{};
        // While a vlun is being removed this lists no members, so such a vlun answers with a disk
        // count of 0 and both hold-on values 0.
        VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, VLM_MAX_MEMBER_DISKS, &iCount, &stDiskRef);
        pstRec->uiDiskCount = static_cast<uint32_t>(iCount);
        pstRec->uiHoldOnTime = 0;
        pstRec->uiHoldOnRemain = 0;
        // The first member whose suspension clock is not running tells; else the last one.
        for (int32_t i = 0; i < iCount; ++i) {
            pstVLun->pstOps->pfnGetHoldOnTimeInfoForCmd(apstDisks[i], &pstRec->uiHoldOnTime,
                                                        &pstRec->uiHoldOnRemain);
            if (pstRec->uiHoldOnRemain == 0) {
                break;
            }
        }
        // A separate loop, because the one above may stop early while the ids of all listed
        // members are wanted. With remaining times 5, 0 and 7 it stops at the second member, yet
        // three ids are stored.
        for (int32_t i = 0; i < iCount; ++i) {
            pstRec->auiDiskId[i] = pstVLun->pstOps->pfnGetIdByDisk(apstDisks[i]);
        }
        VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stDiskRef);
    } else {
        // Other types are refused, but still pass through PutVLun below.
        eRet = MPI_RET_IOCTL_FAIL;
    }
    PutVLun(pstVLun, &stRef);
    return eRet;
}
