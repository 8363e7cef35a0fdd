// Lock data of the disks: lock state, key, APTPL and cluster type written across the members of
// a vlun, hold-on permission of clustered disks, the cluster type found from the LUN's keys and
// reservation, and the lock data carried across an online upgrade.
#include <cstring>

#include "kls_print.h"
#include "lpm_holdon.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"
#include "vlm_vlun.h"

// Keeps the cluster lock data of a disk alike on the member disks of its vlun, and copies that
// data out of a vlun and back in. The plain setters go through WriteMembers, which collects the
// members, holds the vlun's spin lock and runs a small function on each. LPM_LockUpdateClusterType
// derives the cluster type from a key list and, where needed, a reservation check;
// LPM_INTF_LockProcessTurDone later reads that type to decide how a finished path test is
// reported. The two whole-vlun functions get and put the members themselves and accept active
// disks only.
#define LPM_LOCK_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 134, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int32_t LPM_LOCK_MAX_MEMBERS = 2;

// The member disks of the disk's vlun (remove locks entered), or the disk alone.
struct Members {
    // Reads the disk's vlun pointer once and keeps it, so that the destructor and WriteMembers
    // work on the same vlun as the get, even if the disk's own pointer changes meanwhile.
    explicit Members(LPM_DISK_T *pstDisk) : pstVLun(pstDisk->pstVLun)
    {
        if (pstVLun != nullptr) {
            VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_LOCK_MAX_MEMBERS, &iCount, &stRef);
        } else {
            apstDisks[0] = pstDisk;
            iCount = 1;
        }
    }
    ~Members()
    {
        if (pstVLun != nullptr) {
            VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
        }
    }
    // A copy would put the same members back a second time in its destructor.
    Members(const Members &) = delete;
    Members &operator=(const Members &) = delete;

    VLM_VLUN_T *pstVLun;
    LPM_DISK_T *apstDisks[LPM_LOCK_MAX_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
};

// The members are collected before the spin lock is entered and put back after it is left, when
// stMembers goes out of scope. Since fn runs under a spin lock it must not sleep. A disk without a
// vlun is written with no lock, and a vlun that yields no members gets no write at all.
template <class Fn>
void WriteMembers(LPM_DISK_T *pstDisk, Fn fn)
{
    Members stMembers(pstDisk);
    if (stMembers.pstVLun != nullptr) {
        MPI_SpinLockEnter(&stMembers.pstVLun->stVLunLock);
    }
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        fn(stMembers.apstDisks[i]);
    }
    if (stMembers.pstVLun != nullptr) {
        MPI_SpinLockLeave(&stMembers.pstVLun->stVLunLock);
    }
}

// Reads the key with its most significant byte first: an 8-byte key ending in 01 02, with zeros
// before, gives 0x0102 = 258.
uint64_t KeyNum(const uint8_t *pucKey)
{
    uint64_t ullNum = 0;
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        ullNum = (ullNum << 8) | pucKey[i];
    }
    return ullNum;
}

// Reverses KeyNum. With 8 bytes the first one is taken with a shift of 56 and the last with a
// shift of 0, so a key survives the trip through both.
void NumKey(uint64_t ullNum, uint8_t *pucKey)
{
    for (uint32_t i = 0; i < LPM_PR_KEY_LEN; ++i) {
        pucKey[i] = static_cast<uint8_t>(ullNum >> (8 * (LPM_PR_KEY_LEN - 1 - i)));
    }
}

uint32_t DiskState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stDiskState));
}

}  // namespace

// A null key clears the stored key to zeros. The state is set last, after the key and the APTPL
// value it goes with.
void LPM_LockSetLockData(LPM_DISK_T *pstDisk, uint32_t uiState, uint8_t ucAptpl, const uint8_t *pucKey)
{
    WriteMembers(pstDisk, [&](LPM_DISK_T *pstMember) {
        if (pucKey != nullptr) {
            std::memcpy(pstMember->ucLockKey, pucKey, LPM_PR_KEY_LEN);
        } else {
            std::memset(pstMember->ucLockKey, 0, LPM_PR_KEY_LEN);
        }
        pstMember->ucAPTPL = ucAptpl;
        MPI_AtomicSet(&pstMember->stLockState, static_cast<int32_t>(uiState));
    });
}

void LPM_LockSetLockType(LPM_DISK_T *pstDisk, uint32_t uiType)
{
    WriteMembers(pstDisk, [&](LPM_DISK_T *pstMember) {
        MPI_AtomicSet(&pstMember->stLockType, static_cast<int32_t>(uiType));
    });
}

void LPM_LockBaseClearPRKey(LPM_DISK_T *pstDisk)
{
    LPM_LockSetLockData(pstDisk, QRV_PR_UNREGISTER, 0, nullptr);
    LPM_LOCK_LOG(KLS_LOG_INFO, "Clear disk{%u} PR key, set disk PR status is unregistered.", pstDisk->uiDiskId);
}

// Uses Members without WriteMembers, because the guard here is each disk's own write lock and not
// the vlun's spin lock. The locks are taken one after another, so two disk locks are not held
// together.
void LPM_LockSetHoldOnDiskSetPendState(LPM_DISK_T *pstDisk, uint8_t ucValue)
{
    Members stMembers(pstDisk);
    for (int32_t i = 0; i < stMembers.iCount; ++i) {
        LPM_DISK_T *pstMember = stMembers.apstDisks[i];
        MPI_FlagWriteLock(&pstMember->stDiskRwLock);
        (void)LPM_INTF_HoldOnDiskSetPendState(pstMember, ucValue);
        MPI_FlagWriteUnlock(&pstMember->stDiskRwLock);
    }
}

// pucKeys is a SCSI READ KEYS reply: a 4-byte generation, a 4-byte big-endian length of the key
// list, then the keys. Returns the number of own keys found, or 0 when the type became none or
// SCSI-3.
uint32_t LPM_LockUpdateClusterType(LPM_DISK_T *pstDisk, const uint8_t *pucKeys, uint32_t uiLength)
{
    // Bytes 00 00 00 10 give 16, which is two 8-byte keys. A reply shorter than its 8-byte header
    // counts as length 0 and so as no cluster.
    const uint32_t uiAdd = uiLength >= 8 ? (static_cast<uint32_t>(pucKeys[4]) << 24 |
                                            static_cast<uint32_t>(pucKeys[5]) << 16 |
                                            static_cast<uint32_t>(pucKeys[6]) << 8 | pucKeys[7])
                                         : 0;
    if (uiAdd < LPM_PR_KEY_LEN) {
        LPM_LockSetLockType(pstDisk, QRV_NO_CLUSTER);
        LPM_LOCK_LOG(KLS_LOG_DEBUG, "Set cluster type is {%s}.", "QRV_NO_CLUSTER");
        return 0;
    }
    const uint32_t uiOwn = LPM_LockBaseCheckLPMPRKeysNum(pucKeys, uiLength);
    // Keys are registered but none of them counts as our own, so another cluster software uses
    // SCSI-3 reservations directly.
    if (uiOwn == 0) {
        LPM_LockSetLockType(pstDisk, QRV_CLUSTER_SCSI3);
        LPM_LOCK_LOG(KLS_LOG_DEBUG, "Set cluster type is {%s}.", "QRV_CLUSTER_SCSI3");
        return 0;
    }
    uint8_t aucKey[LPM_PR_KEY_LEN];
    LPM_LockGetConfigPRKey(aucKey);
    uint32_t uiHolder = 0;
    const uint64_t ullFlags = LPM_LockBaseCheckReservationHolder(pstDisk, aucKey, &uiHolder);
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        // A conflict already answers the question: another host holds the disk. After other
        // failures nothing is known, so the stored type stays as it was.
        if ((ullFlags & LPM_PR_CONFLICT) != 0) {
            LPM_LOCK_LOG(KLS_LOG_INFO, "The other host reserved the disk{%u}, set cluster type is {%s}.",
                         pstDisk->uiDiskId, "QRV_CLUSTER_SCSI2_SECONDNODE");
            LPM_LockSetLockType(pstDisk, QRV_CLUSTER_SCSI2_SECONDNODE);
        } else {
            LPM_LOCK_LOG(KLS_LOG_ERROR,
                         "Check PR reservation holder fail, PR cmd flag is {%llx}, keep the cluster type {%lu}. disk{%u}.",
                         static_cast<unsigned long long>(ullFlags),
                         static_cast<unsigned long>(MPI_AtomicRead(&pstDisk->stLockType)), pstDisk->uiDiskId);
        }
    } else if (uiHolder == QRV_RESV_HOLDER_SELF) {
        LPM_LOCK_LOG(KLS_LOG_DEBUG, "The host has reserved the disk{%u}, this host is first node.", pstDisk->uiDiskId);
        LPM_LockSetLockType(pstDisk, QRV_CLUSTER_SCSI2_FIRSTNODE);
    } else if (uiHolder == QRV_RESV_HOLDER_OTHER) {
        LPM_LOCK_LOG(KLS_LOG_DEBUG, "The other host has reserved the disk{%u}, this host is second node.",
                     pstDisk->uiDiskId);
        LPM_LockSetLockType(pstDisk, QRV_CLUSTER_SCSI2_SECONDNODE);
    } else {
        LPM_LOCK_LOG(KLS_LOG_WARN,
                     "Scsi2 cluster have registeration but there are no reserve on disk{%u}, there is some wrong.",
                     pstDisk->uiDiskId);
    }
    return uiOwn;
}

void LPM_INTF_LockCheckClusterType(LPM_DISK_T *pstDisk)
{
    uint32_t uiCount = 0;
    (void)LPM_LockBaseCheckPRKeysNum(pstDisk, &uiCount, 1);
}

// Returns the disk's cluster type, except on the second node, where the result is 24. pstCmd is
// touched only in that case.
uint8_t LPM_INTF_LockProcessTurDone(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd)
{
    // A path test sent before its path joined a disk has no cluster state to consult.
    if (pstDisk == nullptr) {
        return static_cast<uint8_t>(QRV_NO_CLUSTER);
    }
    const uint32_t uiType = static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockType));
    if (uiType != QRV_CLUSTER_SCSI2_SECONDNODE) {
        return static_cast<uint8_t>(uiType);
    }
    LPM_LOCK_LOG(KLS_LOG_WARN,
                 "Cmd{%lu} cdb{0x%x} of lun {%u} is \"reservation conflict\" because of the second node in SCSI2.",
                 static_cast<unsigned long>(pstCmd->ulSerial), pstCmd->stScsi.aucCdb[0], pstDisk->uiDiskId);
    // Overwrites the status of the path test, so code that looks at the command afterwards sees a
    // reservation conflict whatever the test itself returned.
    pstCmd->stScsi.ucScsiStatus = LPM_SCSI_STATUS_CONFLICT;
    return 24;
}

MPI_RESULT_E LPM_INTF_LockGetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData)
{
    LPM_DISK_T *apstDisks[LPM_LOCK_MAX_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_LOCK_MAX_MEMBERS, &iCount, &stRef);
    MPI_RESULT_E eRet = MPI_RET_FAIL;
    // The first member speaks for the vlun, as the setters write the same values to all members.
    // If there is none or it is not active, the call fails and leaves pstData untouched.
    if (iCount > 0 && DiskState(apstDisks[0]) == QRV_DISK_ACTIVE) {
        LPM_DISK_T *pstDisk = apstDisks[0];
        pstData->ucLockKey = KeyNum(pstDisk->ucLockKey);
        pstData->stLockState = static_cast<uint64_t>(MPI_AtomicRead(&pstDisk->stLockState));
        pstData->stLockType = static_cast<uint64_t>(MPI_AtomicRead(&pstDisk->stLockType));
        pstData->ucAPTPL = pstDisk->ucAPTPL;
        LPM_LOCK_LOG(KLS_LOG_INFO, "GetDiskClusterData disk id=%u,ucLockKey=%llu,ucAPTPL=%d,stLockState=%lu,stLockType=%lu",
                     pstDisk->uiDiskId, static_cast<unsigned long long>(pstData->ucLockKey), pstData->ucAPTPL,
                     static_cast<unsigned long>(pstData->stLockState), static_cast<unsigned long>(pstData->stLockType));
        eRet = MPI_RET_OK;
    }
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
    return eRet;
}

MPI_RESULT_E LPM_INTF_LockSetVLunClusterData(VLM_VLUN_T *pstVLun, LPM_DISK_CLUSTER_DATA_T *pstData)
{
    LPM_DISK_T *apstDisks[LPM_LOCK_MAX_MEMBERS] = {};
    int32_t iCount = 0;
    MPI_REF_T stRef{};
    VLM_INTF_GetAllMemberDisk(pstVLun, apstDisks, LPM_LOCK_MAX_MEMBERS, &iCount, &stRef);
    // A vlun without members fails here, and the loop below then has nothing to do.
    MPI_RESULT_E eRet = iCount > 0 ? MPI_RET_OK : MPI_RET_FAIL;
    MPI_SpinLockEnter(&pstVLun->stVLunLock);
    for (int32_t i = 0; i < iCount; ++i) {
        LPM_DISK_T *pstDisk = apstDisks[i];
        if (DiskState(pstDisk) != QRV_DISK_ACTIVE) {
            eRet = MPI_RET_FAIL;
            // Leaves the loop instead of returning, because the spin lock and the member
            // references still have to be released below. Members handled before this one keep the
            // new data although the result is a failure.
            break;
        }
        NumKey(pstData->ucLockKey, pstDisk->ucLockKey);
        MPI_AtomicSet(&pstDisk->stLockType, static_cast<int32_t>(pstData->stLockType));
        pstDisk->ucAPTPL = pstData->ucAPTPL;
        MPI_AtomicSet(&pstDisk->stLockState, static_cast<int32_t>(pstData->stLockState));
        LPM_LOCK_LOG(KLS_LOG_INFO, "SetDiskClusterData disk id=%u,ucLockKey=%llu,ucAPTPL=%d,stLockState=%lu,stLockType=%lu",
                     pstDisk->uiDiskId, static_cast<unsigned long long>(pstData->ucLockKey), pstData->ucAPTPL,
                     static_cast<unsigned long>(pstData->stLockState), static_cast<unsigned long>(pstData->stLockType));
    }
    MPI_SpinLockLeave(&pstVLun->stVLunLock);
    VLM_PutMemberDisks(pstVLun, apstDisks, iCount, &stRef);
    return eRet;
}
