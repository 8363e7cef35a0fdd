// TwinSite pairs: one LUN served by two arrays at once. The driver elects the master array from
// the arrays' TwinSite priorities, derives the automatic working mode, keeps the preferred member
// group by path health and spreads commands over the two arrays by round-robin or split size.
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kls_print.h"
#include "lpm_topology.h"
#include "vlm_aggre.h"
#include "vlm_log.h"
#include "vlm_vlun.h"
#include "vx_escape.h"

namespace {

// Turns the TwinSite priorities and path classes of an aggregate's two member disks into one
// choice: the disk that takes the next command. The results build on each other in a fixed order:
// priorities give the master serial, the serial gives the member order, the working mode is then
// resolved, and from these comes the prior group that command selection reads. A change at one
// stage therefore needs the later ones run again in that order. The state lies in the
// VLM_TW_INFO_T record behind pPrivate and in the aggregate's member and group arrays. The common
// layer enters through g_vlmTwDriver, while the setters change the record under the vlun lock and
// rebuild the group where their change affects it.
constexpr uint32_t VLM_FILE_NO = 151;
constexpr uint32_t VLM_SECTOR_SIZE = 512;

// Gives null both for a missing aggregate and for one whose private record is not created yet, so
// callers need a single test.
VLM_TW_INFO_T *VLM_TwInfo(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre != nullptr ? static_cast<VLM_TW_INFO_T *>(pstAggre->pPrivate) : nullptr;
}

// Unlike VLM_TwInfo this reads pstAggre without a test, so the caller must have one.
VLM_VLUN_OPS_T *VLM_TwOps(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->pstOps : nullptr;
}

// The result is never null, so callers can hand it straight to the string functions. An unknown
// serial becomes an empty string, and two unknown serials therefore compare as equal.
const char *VLM_TwArraySn(VLM_VLUN_OPS_T *pstOps, LPM_DISK_T *pstDisk)
{
    if (pstOps == nullptr || pstDisk == nullptr || pstOps->pfnGetDiskArraySn == nullptr) {
        return "";
    }
    const char *pcSn = pstOps->pfnGetDiskArraySn(pstDisk);
    return pcSn != nullptr ? pcSn : "";
}

// A missing disk or a missing callback reads the same as a disk that reports no priority.
uint32_t VLM_TwPriority(VLM_VLUN_OPS_T *pstOps, LPM_DISK_T *pstDisk)
{
    if (pstOps == nullptr || pstDisk == nullptr || pstOps->pfnGetDiskTwPriority == nullptr) {
        return VLM_TW_PRIORITY_NONE;
    }
    return pstOps->pfnGetDiskTwPriority(pstDisk);
}

bool VLM_TwSnEqual(const char *pcA, const char *pcB)
{
    return std::strncmp(pcA, pcB, VLM_TW_SN_LEN) == 0;
}

// strncpy writes no terminator when the serial fills all VLM_TW_SN_LEN characters; the zero left
// by the memset ends it then. pcSn must not point into aucMasterSn, because the memset would wipe
// it before the copy.
void VLM_TwSetMasterSn(VLM_TW_INFO_T *pstTw, const char *pcSn)
{
    std::memset(pstTw->aucMasterSn, 0, sizeof(pstTw->aucMasterSn));
    std::strncpy(pstTw->aucMasterSn, pcSn, VLM_TW_SN_LEN);
}

uint32_t VLM_TwVLunId(VLM_AGGRE_INFO_T *pstAggre)
{
    return pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->uiVLunId : VLM_VLUN_ID_NONE;
}

// Equal priorities: the greater array serial number as unsigned bytes; member 1 on a tie.
void VLM_SetTwMasterSnByDefaultStrategy(VLM_AGGRE_INFO_T *pstAggre, VLM_TW_INFO_T *pstTw, VLM_VLUN_OPS_T *pstOps)
{
    // The choice rests on the serials and not on the slots, so it stays the same after the members
    // are swapped: of two serials that differ only in a last digit of 3 and 7, the one with 7 wins
    // in either order.
    const char *pcSn0 = VLM_TwArraySn(pstOps, pstAggre->apstMembers[0]);
    const char *pcSn1 = VLM_TwArraySn(pstOps, pstAggre->apstMembers[1]);
    // strncmp compares as unsigned char.
    VLM_TwSetMasterSn(pstTw, std::strncmp(pcSn0, pcSn1, VLM_TW_SN_LEN) > 0 ? pcSn0 : pcSn1);
}

// The greater number wins: priorities 2 and 5 make member 1's array the master. The caller has
// already dealt with equal values, so the second choice means that member 1 is strictly greater.
void VLM_SetTwMasterSnByPriorityStrategy(VLM_AGGRE_INFO_T *pstAggre, VLM_TW_INFO_T *pstTw, VLM_VLUN_OPS_T *pstOps,
                                         uint32_t uiPri0, uint32_t uiPri1)
{
    LPM_DISK_T *pstMaster = uiPri0 > uiPri1 ? pstAggre->apstMembers[0] : pstAggre->apstMembers[1];
    VLM_TwSetMasterSn(pstTw, VLM_TwArraySn(pstOps, pstMaster));
}

// Writes only the serial; the members keep their slots until AGGRE_UpdateMemberByMasterSn runs. A
// lone member's array becomes master whatever its priority, and with no members the former serial
// stays.
void AGGRE_UpdateMasterSnByTwPriority(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (pstTw == nullptr) {
        return;
    }
    VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
    LPM_DISK_T *pstM0 = pstAggre->apstMembers[0];
    LPM_DISK_T *pstM1 = pstAggre->apstMembers[1];
    if (pstM0 != nullptr && pstM1 != nullptr) {
        uint32_t uiPri0 = VLM_TwPriority(pstOps, pstM0);
        uint32_t uiPri1 = VLM_TwPriority(pstOps, pstM1);
        if (uiPri0 == uiPri1) {
            VLM_SetTwMasterSnByDefaultStrategy(pstAggre, pstTw, pstOps);
        } else {
            VLM_SetTwMasterSnByPriorityStrategy(pstAggre, pstTw, pstOps, uiPri0, uiPri1);
        }
    } else if (pstM0 != nullptr || pstM1 != nullptr) {
        VLM_TwSetMasterSn(pstTw, VLM_TwArraySn(pstOps, pstM0 != nullptr ? pstM0 : pstM1));
    }
}

// Member 0 is always on the master array.
void AGGRE_UpdateMemberByMasterSn(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    // Ordering needs both members. A lone member stays in the slot it has, which may be slot 1, so
    // other code must look for the filled slot and not assume slot 0.
    if (pstTw == nullptr || pstAggre->apstMembers[0] == nullptr || pstAggre->apstMembers[1] == nullptr) {
        return;
    }
    VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
    // Tested first so that two members with the same serial are not swapped back and forth on each
    // call.
    if (VLM_TwSnEqual(VLM_TwArraySn(pstOps, pstAggre->apstMembers[0]), pstTw->aucMasterSn)) {
        return;
    }
    if (VLM_TwSnEqual(VLM_TwArraySn(pstOps, pstAggre->apstMembers[1]), pstTw->aucMasterSn)) {
        // The prior group holds disk pointers taken from the earlier order, which is why the
        // master setter and the automatic mode update rebuild it after this swap.
        LPM_DISK_T *pstTmp = pstAggre->apstMembers[0];
        pstAggre->apstMembers[0] = pstAggre->apstMembers[1];
        pstAggre->apstMembers[1] = pstTmp;
        return;
    }
    // Reached when neither member is on the master array, for instance when the user's chosen
    // array has left the pair. The order stays as it was.
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "wrong array sn [%s] for tw %u", VX_ESC(pstTw->aucMasterSn),
            VLM_TwVLunId(pstAggre));
}

// Read the result by the code and not by the name: 1 means that at least one member reports a
// priority, and the getters then hand out the automatic mode.
uint8_t VLM_IsTwNotSupportWorkingmodeAuto(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
    for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
        if (pstDisk != nullptr && VLM_TwPriority(pstOps, pstDisk) != VLM_TW_PRIORITY_NONE) {
            return 1;
        }
    }
    return 0;
}

// Both arrays may serve together only if they report the same real priority: {3,3} gives 1, {3,4}
// gives 0, and two members without a priority give 0 although they are equal.
uint8_t VLM_CheckTwWorkingmodeAutoAA(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
    uint32_t uiPri0 = VLM_TwPriority(pstOps, pstAggre->apstMembers[0]);
    uint32_t uiPri1 = VLM_TwPriority(pstOps, pstAggre->apstMembers[1]);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "vlun TWPriority is {%u,%u}.", uiPri0, uiPri1);
    return uiPri0 == uiPri1 && uiPri0 != VLM_TW_PRIORITY_NONE ? 1 : 0;
}

// Must run before the prior group is rebuilt, because VLM_IsTwWorkingmodeAA reads the
// ucAutoWorkMode set here.
void VLM_UpdateTWAutoWorkMode(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (pstTw == nullptr) {
        return;
    }
    if (pstTw->ucWorkMode != VLM_TW_MODE_AUTO) {
        pstTw->ucAutoWorkMode = VLM_TW_AUTO_NONE;
    } else if (pstAggre->ucMemberCount == 1) {
        pstTw->ucAutoWorkMode = VLM_TW_AUTO_MASTER;
    } else if (pstAggre->ucMemberCount == 2) {
        pstTw->ucAutoWorkMode = VLM_CheckTwWorkingmodeAutoAA(pstAggre) == 1 ? VLM_TW_AUTO_BOTH : VLM_TW_AUTO_MASTER;
    } else {
        pstTw->ucAutoWorkMode = VLM_TW_AUTO_NONE;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "set twinsite vlun {%u} auto workmode {%u}.",
            VLM_TwVLunId(pstAggre), static_cast<uint32_t>(pstTw->ucAutoWorkMode));
}

// The caller has emptied the group beforehand, so the early return for members without a path
// leaves a count of 0, and selection then falls back on the vlun's pstDiskCtx.
void VLM_TWUpdateDiskPriorGroupForSamePriority(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiClass)
{
    if (uiClass == VLM_DISK_PRIORITY_NO_PATH) {
        return;
    }
    // A count of 2 is what sends each command through the load balancing in VLM_TWSelectFromBoth.
    // Otherwise member 0 stands alone, which is the master's disk once the members are ordered.
    if (VLM_IsTwWorkingmodeAA(pstAggre) == 1) {
        pstAggre->apstPriorGroup[0] = pstAggre->apstMembers[0];
        pstAggre->apstPriorGroup[1] = pstAggre->apstMembers[1];
        pstAggre->ucPriorGroupCount = 2;
    } else {
        pstAggre->apstPriorGroup[0] = pstAggre->apstMembers[0];
        pstAggre->ucPriorGroupCount = 1;
    }
}

bool VLM_TwWwnChanged(LPM_DISK_T *pstDisk)
{
    return pstDisk != nullptr && pstDisk->bWwnChanged != 0;
}

// A member whose stream has not reached its threshold keeps the next command.
bool VLM_TwStreamRunning(LPM_DISK_T *pstDisk)
{
    // With a threshold of 4, counts 1 to 3 keep the disk, while 0 and anything from 4 up let the
    // round-robin move on. A negative count becomes a huge number in the cast and also moves on.
    int32_t iCount = MPI_AtomicRead(&pstDisk->stLBStreamCount);
    return iCount != 0 && static_cast<uint64_t>(iCount) < pstDisk->ulLBStreamThreshold;
}

// uiIndex must be 0 or 1, since the exclusive or with 1 turns one into the other. Only the given
// member's flag is tested.
uint32_t VLM_TwOtherIfWwnChanged(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiIndex)
{
    if (VLM_TwWwnChanged(pstAggre->apstMembers[uiIndex])) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "the disk(index: %u) wwn has changed.", uiIndex);
        return uiIndex ^ 1u;
    }
    return uiIndex;
}

// A master set by the user is kept and only the order is refreshed. The election has to come first
// because the ordering compares the members with the serial it writes. Callers hold the vlun lock.
void VLM_TwElectAndOrder(VLM_AGGRE_INFO_T *pstAggre, VLM_TW_INFO_T *pstTw)
{
    if (pstTw->bMasterSetByUser != 1) {
        AGGRE_UpdateMasterSnByTwPriority(pstAggre);
    }
    AGGRE_UpdateMemberByMasterSn(pstAggre);
}

// The TwinSite record of a vlun with the vlun lock held, or none with the DEBUG line.
VLM_AGGRE_INFO_T *VLM_TwLockedAggre(VLM_VLUN_T *pstVLun)
{
    // Taken before pstAggreInfo is read, so the record and its type are checked under the same
    // lock that protects their later use. On success the lock stays held and the caller must leave
    // it on each of its return paths.
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    if (pstAggre == nullptr || pstAggre->ucType != VLM_VLUN_TYPE_TW || VLM_TwInfo(pstAggre) == nullptr) {
        // A null result means the lock is already released, so the caller just returns.
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "vlun id {%u} is not tw lun.", pstVLun->uiVLunId);
        return nullptr;
    }
    return pstAggre;
}

}  // namespace

uint8_t VLM_IsTwWorkingmodeAuto(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "vlun AggreInfo is NULL");
        return 0;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (pstTw == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "%s..", "vlun TWInfo is NULL");
        return 0;
    }
    return pstTw->ucWorkMode == VLM_TW_MODE_AUTO ? 1 : 0;
}

// Both arrays serve in balance mode, or in auto mode once VLM_UpdateTWAutoWorkMode has resolved it
// to both. Priority mode gives 0 whatever ucAutoWorkMode holds.
uint8_t VLM_IsTwWorkingmodeAA(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "vlun AggreInfo is NULL");
        return 0;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (pstTw == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "%s..", "vlun TWInfo is NULL");
        return 0;
    }
    return pstTw->ucWorkMode == VLM_TW_MODE_BALANCE ||
                   (pstTw->ucWorkMode == VLM_TW_MODE_AUTO && pstTw->ucAutoWorkMode == VLM_TW_AUTO_BOTH)
               ? 1
               : 0;
}

static MPI_RESULT_E VLM_TWCreate(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_VLUN_T *pstVLun = pstAggre->pstVLun;
    // A repeated create keeps the existing record with its modes and any user-set master, elects
    // and orders again, and counts as success.
    if (pstAggre->pPrivate != nullptr) {
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        VLM_TwElectAndOrder(pstAggre, VLM_TwInfo(pstAggre));
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "TWInfo is not NULL for VlunID{%u}.", pstVLun->uiVLunId);
        return MPI_RET_OK;
    }
    // A GFP_KERNEL allocation may sleep, so it has to happen before the spin lock is taken.
    auto *pstTw = static_cast<VLM_TW_INFO_T *>(MPI_ZMemAlloc(sizeof(VLM_TW_INFO_T), kh::GFP_KERNEL));
    if (pstTw == nullptr) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_ERROR, "alloc TWInfo VlunID{%u} failed.", pstVLun->uiVLunId);
        return MPI_RET_FAIL;
    }
    // The zeroed memory already means an empty master serial and no user-set master, so the first
    // election below is free to choose. Only the defaults that need setting by name follow.
    pstTw->ucWorkMode = VLM_TW_MODE_AUTO;
    pstTw->ucAutoWorkMode = VLM_TW_AUTO_NONE;
    pstTw->ucLbMode = VLM_TW_LB_ROUND_ROBIN;
    pstTw->uiSplitShift = VLM_TW_DEFAULT_SPLIT_SHIFT;
    pstTw->ucRRIndex = VLM_TW_RR_NONE;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    // Must come before the election, which finds the record through pPrivate. Since it is stored
    // under the lock, the setters see either no record or one with its defaults filled in.
    pstAggre->pPrivate = pstTw;
    VLM_TwElectAndOrder(pstAggre, pstTw);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return MPI_RET_OK;
}

// The size must match the one allocated in VLM_TWCreate. Resetting the pointer makes a second
// clear do nothing and lets a later create allocate afresh.
static void VLM_TWClear(VLM_AGGRE_INFO_T *pstAggre)
{
    if (pstAggre->pPrivate != nullptr) {
        MPI_MemFree(pstAggre->pPrivate, sizeof(VLM_TW_INFO_T));
        pstAggre->pPrivate = nullptr;
    }
}

// Packs the filled slots to the front of the caller's array, so a lone member in slot 1 is
// returned at index 0. At most iMax entries are written.
static void VLM_TWGetAllUsefulDisks(VLM_AGGRE_INFO_T *pstAggre, LPM_DISK_T **ppstDisks, int32_t iMax,
                                    int32_t *piCount)
{
    *piCount = 0;
    for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
        if (pstDisk != nullptr && *piCount < iMax) {
            ppstDisks[(*piCount)++] = pstDisk;
        }
    }
}

static void VLM_TWUpdateDiskPriorGroup(VLM_AGGRE_INFO_T *pstAggre)
{
    // Emptied first, so that the paths which choose nothing leave an empty group and no stale disk
    // pointers.
    pstAggre->ucPriorGroupCount = 0;
    pstAggre->apstPriorGroup[0] = nullptr;
    pstAggre->apstPriorGroup[1] = nullptr;
    LPM_DISK_T *pstM0 = pstAggre->apstMembers[0];
    LPM_DISK_T *pstM1 = pstAggre->apstMembers[1];
    // True when exactly one slot is filled; that disk is taken without asking for its path class.
    if ((pstM0 == nullptr) != (pstM1 == nullptr)) {
        pstAggre->apstPriorGroup[0] = pstM0 != nullptr ? pstM0 : pstM1;
        pstAggre->ucPriorGroupCount = 1;
    } else if (pstM0 != nullptr && VLM_TwInfo(pstAggre) != nullptr) {
        // From here the vlun's pstOps and its pfnGetDiskPriority must be set, as they are called
        // directly.
        VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
        uint32_t uiClass0 = pstOps->pfnGetDiskPriority(pstM0);
        uint32_t uiClass1 = pstOps->pfnGetDiskPriority(pstM1);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "vlun %u, priority1=%lu, priority2=%lu",
                VLM_TwVLunId(pstAggre), static_cast<unsigned long>(uiClass0), static_cast<unsigned long>(uiClass1));
        // The lower class is the better one and outranks both the working mode and the master:
        // with classes 1 and 2 member 0 serves alone, even in balance mode. Only equal classes
        // leave the choice to the mode.
        if (uiClass0 != uiClass1) {
            pstAggre->apstPriorGroup[0] = uiClass0 < uiClass1 ? pstM0 : pstM1;
            pstAggre->ucPriorGroupCount = 1;
        } else {
            VLM_TWUpdateDiskPriorGroupForSamePriority(pstAggre, uiClass0);
        }
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "updated diskset,now %d,g1=%p,g2=%p ",
            static_cast<int32_t>(pstAggre->ucPriorGroupCount), static_cast<void *>(pstAggre->apstPriorGroup[0]),
            static_cast<void *>(pstAggre->apstPriorGroup[1]));
}

static LPM_DISK_T *VLM_TWSelectFromBoth(VLM_AGGRE_INFO_T *pstAggre, uint64_t ullOffset)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (pstTw == nullptr) {
        return nullptr;
    }
    if (VLM_IsTwWorkingmodeAA(pstAggre) != 1) {
        return pstAggre->apstMembers[0];
    }
    if (pstTw->ucLbMode == VLM_TW_LB_SPLIT_SIZE) {
        // Bytes become sectors, sectors become stripes, and the stripe's lowest bit picks the
        // member. With a shift of 8, offset 1048576 is sector 2048 and stripe 8, so member 0;
        // offset 1179648 is sector 2304 and stripe 9, so member 1.
        uint32_t uiIndex = static_cast<uint32_t>(((ullOffset / VLM_SECTOR_SIZE) >> pstTw->uiSplitShift) & 1u);
        uiIndex = VLM_TwOtherIfWwnChanged(pstAggre, uiIndex);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG,
                "there are %d disks in diskset ,selected %d . split size is:%u*512byte",
                static_cast<int32_t>(pstAggre->ucPriorGroupCount), static_cast<int32_t>(uiIndex), pstTw->uiSplitShift);
        return pstAggre->apstMembers[uiIndex];
    }
    if (pstTw->ucLbMode == VLM_TW_LB_ROUND_ROBIN) {
        uint32_t uiIndex = 0;
        // The range test must stay first because it guards the array index: ucRRIndex holds
        // VLM_TW_RR_NONE until a first disk has been chosen.
        if (pstTw->ucRRIndex <= 1 && pstAggre->apstMembers[pstTw->ucRRIndex] != nullptr &&
            VLM_TwStreamRunning(pstAggre->apstMembers[pstTw->ucRRIndex])) {
            uiIndex = pstTw->ucRRIndex;
            LPM_DISK_T *pstDisk = pstAggre->apstMembers[uiIndex];
            KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG,
                    "use original disk %d because of getting Threshold %lu is less than default %lu.",
                    static_cast<int32_t>(uiIndex),
                    static_cast<unsigned long>(MPI_AtomicRead(&pstDisk->stLBStreamCount)),
                    static_cast<unsigned long>(pstDisk->ulLBStreamThreshold));
        } else {
            // The first command goes to member 0; after that each finished stream moves to the
            // other member, 0 to 1 and 1 to 0.
            uiIndex = pstTw->ucRRIndex == VLM_TW_RR_NONE ? 0u : (pstTw->ucRRIndex ^ 1u);
        }
        uiIndex = VLM_TwOtherIfWwnChanged(pstAggre, uiIndex);
        // Stored after the possible switch for a changed wwn, so the next stream check looks at
        // the member that really got this command.
        pstTw->ucRRIndex = static_cast<uint8_t>(uiIndex);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG,
                "there are %d disks in diskset ,selected %d algorithm {round-robin}.",
                static_cast<int32_t>(pstAggre->ucPriorGroupCount), static_cast<int32_t>(uiIndex));
        return pstAggre->apstMembers[uiIndex];
    }
    return pstAggre->apstMembers[0];
}

// The size of the prior group decides how a candidate is found; the wwn check after the switch
// then covers candidates from all three sources. The result is null if no disk can be offered.
static LPM_DISK_T *VLM_TWSelectDiskForCmd(VLM_AGGRE_INFO_T *pstAggre, uint64_t ullOffset)
{
    LPM_DISK_T *pstCand = nullptr;
    switch (pstAggre->ucPriorGroupCount) {
    case 1:
        pstCand = pstAggre->apstPriorGroup[0];
        break;
    case 0:
        // An empty group means no members or no member with a path, and the vlun's own disk is
        // tried instead.
        pstCand = pstAggre->pstVLun != nullptr ? pstAggre->pstVLun->pstDiskCtx : nullptr;
        break;
    case 2:
        pstCand = VLM_TWSelectFromBoth(pstAggre, ullOffset);
        break;
    default:
        break;
    }
    if (pstCand == nullptr || !VLM_TwWwnChanged(pstCand)) {
        return pstCand;
    }
    // Replaces a disk whose wwn has changed with the other member. A candidate from pstDiskCtx
    // need not be a member, in which case the first filled slot is taken.
    for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
        if (pstDisk != nullptr && pstDisk != pstCand) {
            return pstDisk;
        }
    }
    return nullptr;
}

// The vlun may become a common one when fewer than two members remain and the new LUN type no
// longer carries the TwinSite member bit; the other arguments play no part.
static uint8_t VLM_TWCanTransToCommon(VLM_AGGRE_INFO_T *pstAggre, uint32_t uiOldLun, uint32_t uiNewLun,
                                      uint32_t uiOldAttr, uint32_t uiNewAttr)
{
    (void)uiOldLun;
    (void)uiOldAttr;
    (void)uiNewAttr;
    return pstAggre->ucMemberCount < 2 && (uiNewLun & VLM_SPECIAL_LUN_TW_MEMBER) == 0 ? 1 : 0;
}

// The entries are matched by position, so their order must follow the fields of
// VLM_AGGRE_DRIVER_T.
VLM_AGGRE_DRIVER_T g_vlmTwDriver = {
    VLM_TWGetAllUsefulDisks, VLM_TWUpdateDiskPriorGroup, VLM_TWSelectDiskForCmd,
    VLM_TWCreate,            VLM_TWClear,                VLM_TWCanTransToCommon,
};

// Asks the disks and not the private record, so it also works before VLM_TWCreate has run. One
// member with the bit is enough.
uint8_t VLM_INTF_IsTwLun(VLM_AGGRE_INFO_T *pstAggre, VLM_VLUN_OPS_T *pstOps)
{
    if (pstAggre == nullptr || pstOps == nullptr || pstOps->pfnGetSpecialLunType == nullptr) {
        return 0;
    }
    for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
        if (pstDisk != nullptr && (pstOps->pfnGetSpecialLunType(pstDisk) & VLM_SPECIAL_LUN_TW_MEMBER) != 0) {
            return 1;
        }
    }
    return 0;
}

void INTF_VLM_AggreUpdateTwAutoWorkingmode(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "vlun is NULL");
        return;
    }
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    VLM_AGGRE_INFO_T *pstAggre = pstVLun->pstAggreInfo;
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    // pPrivate is an untyped pointer, so the vlun's type has to be tested before pstTw is read. A
    // vlun in balance or priority mode is left untouched.
    if (pstVLun->ucType == VLM_VLUN_TYPE_TW && pstTw != nullptr && pstTw->ucWorkMode == VLM_TW_MODE_AUTO &&
        pstVLun->pstOps != nullptr) {
        // These three steps depend on each other: the group takes member 0 as the master's disk
        // and reads the automatic mode, so ordering and mode must both be settled first.
        VLM_TwElectAndOrder(pstAggre, pstTw);
        VLM_UpdateTWAutoWorkMode(pstAggre);
        VLM_TWUpdateDiskPriorGroup(pstAggre);
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
}

void VLM_INTF_TWSetMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    if (pstVLun == nullptr || pcValue == nullptr) {
        return;
    }
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    // The text must match exactly, including case; anything else leaves the mode as it was.
    if (std::strcmp(pcValue, "balance") == 0) {
        pstTw->ucWorkMode = VLM_TW_MODE_BALANCE;
    } else if (std::strcmp(pcValue, "priority") == 0) {
        pstTw->ucWorkMode = VLM_TW_MODE_PRIORITY;
    } else if (std::strcmp(pcValue, "auto") == 0) {
        pstTw->ucWorkMode = VLM_TW_MODE_AUTO;
    } else {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "invalid %s for twinsite %u .", VX_ESC(pcValue),
                pstVLun->uiVLunId);
        return;
    }
    // The mode has no influence on the master, so no new election is needed, but the prior group
    // may grow or shrink between one disk and two.
    VLM_UpdateTWAutoWorkMode(pstAggre);
    VLM_TWUpdateDiskPriorGroup(pstAggre);
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "twinsite %u mode set to %s", pstVLun->uiVLunId, VX_ESC(pcValue));
}

void VLM_INTF_TWSetMaster(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    if (pstVLun == nullptr || pcValue == nullptr) {
        return;
    }
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    VLM_VLUN_OPS_T *pstOps = VLM_TwOps(pstAggre);
    // Only a full serial number names an array; a prefix or a longer text names none.
    bool bMatch = false;
    if (std::strlen(pcValue) == VLM_TW_SN_LEN) {
        for (LPM_DISK_T *pstDisk : pstAggre->apstMembers) {
            if (pstDisk != nullptr && VLM_TwSnEqual(VLM_TwArraySn(pstOps, pstDisk), pcValue)) {
                bMatch = true;
                break;
            }
        }
    }
    bool bLogSet = true;
    // Three outcomes: a matching serial pins the master; no match while one is pinned drops the
    // pin and elects again by priority; no match without a pin changes nothing and is only logged.
    if (bMatch) {
        pstTw->bMasterSetByUser = 1;
        VLM_TwSetMasterSn(pstTw, pcValue);
        AGGRE_UpdateMemberByMasterSn(pstAggre);
    } else if (pstTw->bMasterSetByUser == 1) {
        pstTw->bMasterSetByUser = 0;
        VLM_TwElectAndOrder(pstAggre, pstTw);
    } else {
        bLogSet = false;
    }
    VLM_TWUpdateDiskPriorGroup(pstAggre);
    // Copied while the lock is held, so that the line logged after the release shows the serial
    // this call left behind. The extra byte holds the terminator.
    char acMaster[VLM_TW_SN_LEN + 1];
    std::memcpy(acMaster, pstTw->aucMasterSn, sizeof(acMaster));
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    if (bLogSet) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "set aggre_lun {%u} master sn is {%s}.", pstVLun->uiVLunId,
                VX_ESC(acMaster));
    } else {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO,
                "not found array sn {%s} for Aggre_lun {%u}, and not configured.", VX_ESC(pcValue), pstVLun->uiVLunId);
    }
}

void VLM_INTF_TWSetSplitSize(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    if (pstVLun == nullptr || pcValue == nullptr) {
        return;
    }
    // A count of 0 or a text that is not a number has no stripe size: refused, the shift kept.
    char *pcEnd = nullptr;
    // strtoull reports an overflow through errno and does not clear it on success, so an old value
    // would make a good number look wrong.
    errno = 0;
    unsigned long long ullCount = std::strtoull(pcValue, &pcEnd, 10);
    // An empty text fails because nothing was consumed, and \"256k\" fails on the character left
    // over. The minus sign needs its own test because strtoull accepts it and wraps the value to a
    // large unsigned number.
    bool bValid = pcEnd != pcValue && *pcEnd == '\0' && errno == 0 && ullCount != 0 && pcValue[0] != '-';
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return;
    }
    if (!bValid) {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "invalid %s for twinsite %u .", VX_ESC(pcValue),
                pstVLun->uiVLunId);
        return;
    }
    // The shift is the position of the lowest set bit: 256 gives 8, a stripe of 256 sectors or 128
    // KiB, while 384 gives 7, a stripe of 128 sectors. A count of 0 must not get here, as the
    // builtin is undefined for it.
    VLM_TwInfo(pstAggre)->uiSplitShift = static_cast<uint32_t>(__builtin_ctzll(ullCount));
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aggre_lun %u twinsite split size set to %s", pstVLun->uiVLunId,
            VX_ESC(pcValue));
}

// The load balance mode matters only inside a group of two and does not alter the group, so
// nothing is rebuilt. ucRRIndex is kept, and a return to round-robin continues from the last
// member used.
void VLM_INTF_TWSetLBMode(VLM_VLUN_T *pstVLun, const char *pcValue)
{
    if (pstVLun == nullptr || pcValue == nullptr) {
        return;
    }
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    if (std::strcmp(pcValue, "round-robin") == 0) {
        pstTw->ucLbMode = VLM_TW_LB_ROUND_ROBIN;
    } else if (std::strcmp(pcValue, "split-size") == 0) {
        pstTw->ucLbMode = VLM_TW_LB_SPLIT_SIZE;
    } else {
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "invalid %s for twinsite %u .", VX_ESC(pcValue),
                pstVLun->uiVLunId);
        return;
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "aggre_lun %u twinsite loadbalance mode set to %s",
            pstVLun->uiVLunId, VX_ESC(pcValue));
}

// Without a record the answer is auto, the same mode VLM_TWCreate starts with.
uint8_t VLM_INTF_TWGetWorkMode(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    return pstTw != nullptr ? pstTw->ucWorkMode : VLM_TW_MODE_AUTO;
}

uint8_t VLM_INTF_TWGetAutoWorkMode(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    // When no member reports a priority the stored automatic mode is hidden, even if it was
    // resolved to master.
    if (pstTw == nullptr || VLM_IsTwNotSupportWorkingmodeAuto(pstAggre) != 1) {
        return VLM_TW_AUTO_NONE;
    }
    return pstTw->ucAutoWorkMode;
}

// Anything other than round-robin, a missing record included, is reported as split-size.
const char *VLM_INTF_TWGetLoadBalanceMode(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    return pstTw != nullptr && pstTw->ucLbMode == VLM_TW_LB_ROUND_ROBIN ? "round-robin" : "split-size";
}

// The pointer leads into the live record and is not a copy: its text changes with the next
// election, and it ends with VLM_TWClear.
const char *VLM_INTF_TWGetMasterArraySn(VLM_AGGRE_INFO_T *pstAggre)
{
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    return pstTw != nullptr ? pstTw->aucMasterSn : "";
}

uint8_t VLM_INTF_TWGetDefaultMasterSN(VLM_VLUN_T *pstVLun, void *pOut)
{
    if (pstVLun == nullptr || pOut == nullptr) {
        return 0;
    }
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return 0;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    uint8_t ucFound = 0;
    // Only a master the driver elected itself counts as the default, and only with a full-length
    // serial. pOut gets exactly VLM_TW_SN_LEN bytes without a terminator, so the caller must
    // supply that room and end the text itself.
    if (pstTw->bMasterSetByUser != 1 && std::strlen(pstTw->aucMasterSn) == VLM_TW_SN_LEN) {
        std::memcpy(pOut, pstTw->aucMasterSn, VLM_TW_SN_LEN);
        ucFound = 1;
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return ucFound;
}

uint8_t INTF_VLM_TWGetDefaultAutoMode(VLM_VLUN_T *pstVLun, void *pOut)
{
    if (pstVLun == nullptr || pOut == nullptr) {
        return 0;
    }
    VLM_AGGRE_INFO_T *pstAggre = VLM_TwLockedAggre(pstVLun);
    if (pstAggre == nullptr) {
        return 0;
    }
    VLM_TW_INFO_T *pstTw = VLM_TwInfo(pstAggre);
    uint8_t ucFound = 0;
    // pOut must have room for a uint32_t, as the one-byte mode is widened on the way out. It stays
    // unwritten, with a result of 0, in a fixed mode or when no member reports a priority.
    if (VLM_IsTwNotSupportWorkingmodeAuto(pstAggre) == 1 && pstTw->ucWorkMode == VLM_TW_MODE_AUTO) {
        *static_cast<uint32_t *>(pOut) = pstTw->ucAutoWorkMode;
        ucFound = 1;
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    return ucFound;
}
