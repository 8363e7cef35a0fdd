// SCSI-2 reservations of a cluster carried out with persistent reservations: RESERVE becomes a
// registration of the driver's key on every path and a type-6 reservation, RELEASE a clear,
// and the LUN and bus resets clear the LUNs that carry this driver's keys.
#include <cstring>

#include "kls_print.h"
#include "lpm_disk.h"
#include "lpm_lock.h"
#include "lpm_lock_base.h"

// SCSI-2 requests are mapped here to sequences of persistent reservation commands whose results
// travel as LPM_PR_* flags. Reserve and release first ask the LUN for its keys and its reservation
// holder, then act on the answer; the resets look only for this driver's own keys, and the bus
// reset repeats the LUN reset over the looked-up disks. The local lock state follows the LUN: it
// becomes registered after a successful registration or when the LUN already shows this host as
// holder, and the key is dropped after a clear or a failed reserve. Reserving and preempting
// refuse a disk whose state is not registered, so registration has to come first. A separate step
// translates the final flags into the command's driver and SCSI status.
#define LPM_LOCK_S2_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 135, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

uint32_t LockState(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState));
}

// Takes ownership of pstCmd and frees it after the dispatch, whatever the result, so a caller must
// not touch the command afterwards. ullStop is used only when bAll is false.
uint64_t Send(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk, bool bAll, uint64_t ullStop)
{
    const uint64_t ullFlags = bAll ? LPM_LockBaseDispatchPRCmdForAllPath(pstCmd, pstDisk)
                                   : LPM_LockBaseDispatchPRCmdForAnyPath(pstCmd, pstDisk, ullStop);
    LPM_LockBaseFreePRCmd(pstCmd);
    return ullFlags;
}

uint64_t MkPRRegistrationForAll(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPROutRegisterCmd(pucKey, 0);
    if (pstCmd == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make disk{%u} PR registration fail, because build PROut registration cmd fail.",
                        pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    const uint64_t ullFlags = Send(pstCmd, pstDisk, true, 0);
    // The state changes only on success; MkPRReservation and MkPRPreempt test it, so a failed
    // registration also blocks them.
    if ((ullFlags & LPM_PR_GOOD) != 0) {
        LPM_LockSetLockData(pstDisk, QRV_PR_REGISTER, 0, pucKey);
    }
    return ullFlags;
}

// With a registrants-only reservation, every path registered with a key keeps its access, so the
// reservation is sent until one path answers while the registration goes to all paths.
uint64_t MkPRReservation(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    // Without a registration the LUN would refuse the reservation anyway, so the conflict is
    // reported without sending a command.
    if (LockState(pstDisk) != QRV_PR_REGISTER) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make PR reservation fail, because the disk{%u} is not registered.",
                        pstDisk->uiDiskId);
        return LPM_PR_CONFLICT;
    }
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPROutReserveCmd(pucKey, LPM_PR_TYPE_EXCLUSIVE_REG_ONLY);
    if (pstCmd == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make disk{%u} PR reservation fail, because build PROut reservation cmd fail.",
                        pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    // Conflict is in the stop mask beside good because it is the LUN's own answer, not a path
    // failure that another path might avoid.
    return Send(pstCmd, pstDisk, false, LPM_PR_GOOD | LPM_PR_CONFLICT);
}

uint64_t MkPRPreempt(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    if (LockState(pstDisk) != QRV_PR_REGISTER) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make PR preempt fail, because the disk{%u} is not registered.",
                        pstDisk->uiDiskId);
        return LPM_PR_CONFLICT;
    }
    // The same key is given as the sender's key and as the key to preempt, so the command is aimed
    // at this driver's own registrations and not at those of another host.
    VLM_CMD_T *pstCmd = LPM_LockBaseBuildPROutPreemptCmd(pucKey, pucKey, LPM_PR_TYPE_EXCLUSIVE_REG_ONLY);
    if (pstCmd == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make disk{%u} PR preempt fail, because build PROut preempt cmd fail.",
                        pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    return Send(pstCmd, pstDisk, false, LPM_PR_GOOD | LPM_PR_CONFLICT);
}

// Registers the key on the active paths (result ignored) and clears the LUN with it.
uint64_t MkPRClear(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    // CLEAR is accepted only from a registered path, so the key is registered first. A stop mask
    // of 0 names no flag to stop at, and a failure here shows up in the result of the clear
    // itself.
    VLM_CMD_T *pstReg = LPM_LockBaseBuildPROutRegisterCmd(pucKey, 0);
    if (pstReg == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make disk{%u} PR clear fail, because build PROut register cmd fail.",
                        pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    (void)Send(pstReg, pstDisk, false, 0);
    // CLEAR removes the reservation together with all registrations on the LUN, including those of
    // other hosts.
    VLM_CMD_T *pstClear = LPM_LockBaseBuildPROutClearCmd(pucKey);
    if (pstClear == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Make disk{%u} PR clear fail, because build PROut clear cmd fail.",
                        pstDisk->uiDiskId);
        return LPM_PR_NO_RESOURCE;
    }
    // Only good is in the stop mask, unlike for reserve and preempt: a conflict can come from a
    // path whose registration above failed, and another path may still succeed.
    return Send(pstClear, pstDisk, false, LPM_PR_GOOD);
}

// Clear as a release does: a conflict counts as done; on success the key is dropped and
// hold-on opened again.
uint64_t ClearForRelease(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    uint64_t ullFlags = MkPRClear(pstDisk, pucKey);
    if ((ullFlags & LPM_PR_CONFLICT) != 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Make PR clear at disk{%u} conflict.", pstDisk->uiDiskId);
        // Overwriting the flags before the next test makes a conflict also drop the local key and
        // open hold-on.
        ullFlags = LPM_PR_GOOD;
    }
    if ((ullFlags & LPM_PR_GOOD) != 0) {
        LPM_LockBaseClearPRKey(pstDisk);
        LPM_LockSetHoldOnDiskSetPendState(pstDisk, 1);
    }
    return ullFlags;
}

}  // namespace

// The flags are tested in a fixed order, so a set holding both LPM_PR_GOOD and LPM_PR_CONFLICT
// completes as good. A conflict still counts as driver success, since the command was answered and
// the refusal belongs in the SCSI status. The two failure branches set only the driver status and
// leave the SCSI status as it was.
void LPM_LockScsi2Done(VLM_CMD_T *pstCmd, uint64_t ullFlags)
{
    if ((ullFlags & LPM_PR_GOOD) != 0) {
        pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
        pstCmd->stScsi.ucScsiStatus = LPM_SCSI_STATUS_GOOD;
    } else if ((ullFlags & LPM_PR_CONFLICT) != 0) {
        pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
        pstCmd->stScsi.ucScsiStatus = LPM_SCSI_STATUS_CONFLICT;
    } else if ((ullFlags & LPM_PR_NO_RESOURCE) != 0) {
        pstCmd->ucDrvStatus = VX_DRVRET_LPM_ERROR;
    } else {
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "PR status is {%llx}.opcode{0x%x} cmd{%lu}", static_cast<unsigned long long>(ullFlags),
                        pstCmd->stScsi.aucCdb[0], static_cast<unsigned long>(pstCmd->ulSerial));
    }
    LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "Scsi2 cmd is done, pia status is {%u}, scsi status is {%u}. opcode{0x%x} cmd{%lu}.",
                    pstCmd->ucDrvStatus, pstCmd->stScsi.ucScsiStatus, pstCmd->stScsi.aucCdb[0],
                    static_cast<unsigned long>(pstCmd->ulSerial));
}

// Runs as check keys, check holder, register, reserve, and stops at the first step that settles
// the answer. pstCmd is used only for its serial in the log; its status is not set here.
uint64_t LPM_LockMapScsi2Reserve(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, const uint8_t *pucKey)
{
    LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "Scsi2 reserve request. cmd{%lu} disk{%u}.", static_cast<unsigned long>(pstCmd->ulSerial),
                    pstDisk->uiDiskId);
    uint32_t uiKeys = 0;
    uint64_t ullFlags = LPM_LockBaseCheckPRKeysNum(pstDisk, &uiKeys, 0);
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Check PR registeration fail, PR cmd flag is {%llx}. disk{%u}.",
                        static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId);
        return ullFlags;
    }
    // A reservation cannot exist without a registration, so an empty key list skips the holder
    // query and goes straight to registering.
    if (uiKeys != 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "Check PR reservation holder. disk{%u}.", pstDisk->uiDiskId);
        uint32_t uiHolder = 0;
        ullFlags = LPM_LockBaseCheckReservationHolder(pstDisk, pucKey, &uiHolder);
        if ((ullFlags & LPM_PR_GOOD) == 0) {
            LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Check disk{%u} PR reservation holder fail, PR cmd flag is {%llx}.",
                            pstDisk->uiDiskId, static_cast<unsigned long long>(ullFlags));
            return ullFlags;
        }
        // Reserving again by the holder succeeds without a further command, as SCSI-2 expects.
        if (uiHolder == QRV_RESV_HOLDER_SELF) {
            LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "The host has reserved the disk{%u}, so will return good.", pstDisk->uiDiskId);
            // The LUN can still hold this host's reservation while the local state is at its
            // initial value; adopting it lets paths that join later be registered with the key.
            // Other states are left alone.
            if (LockState(pstDisk) == QRV_PR_INIT) {
                LPM_LOCK_S2_LOG(KLS_LOG_INFO, "The host has reserved the disk {%u}, so set lock state {QRV_PR_REGISTER}.",
                                pstDisk->uiDiskId);
                LPM_LockSetLockData(pstDisk, QRV_PR_REGISTER, 0, pucKey);
            }
            return LPM_PR_GOOD;
        }
        // The answer is given before anything is registered, so a refused host leaves no key on
        // the LUN.
        if (uiHolder == QRV_RESV_HOLDER_OTHER) {
            LPM_LOCK_S2_LOG(KLS_LOG_INFO, "The other host has reserved the disk{%u}, so will return conflict.",
                            pstDisk->uiDiskId);
            return LPM_PR_CONFLICT;
        }
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "There is no reservation information, so register the disk{%u}.", pstDisk->uiDiskId);
        // Keys without a holder do not prove that this host's paths are among them, so the
        // registration is made again before reserving.
        ullFlags = MkPRRegistrationForAll(pstDisk, pucKey);
        if ((ullFlags & LPM_PR_GOOD) == 0) {
            return ullFlags;
        }
    } else {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Register disk{%u}.", pstDisk->uiDiskId);
        ullFlags = MkPRRegistrationForAll(pstDisk, pucKey);
        if ((ullFlags & LPM_PR_GOOD) == 0) {
            LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Register the disk{%u} fail.", pstDisk->uiDiskId);
            return ullFlags;
        }
    }
    LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Reserve the disk{%u}, reservation type is {%u}.", pstDisk->uiDiskId,
                    static_cast<uint32_t>(LPM_PR_TYPE_EXCLUSIVE_REG_ONLY));
    // Relies on MkPRRegistrationForAll having set QRV_PR_REGISTER in either branch above.
    ullFlags = MkPRReservation(pstDisk, pucKey);
    if ((ullFlags & LPM_PR_GOOD) != 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "PR reserve the disk successfully. disk{%u}.", pstDisk->uiDiskId);
        return ullFlags;
    }
    LPM_LOCK_S2_LOG(KLS_LOG_WARN,
                    "PR reserve disk{%u} fail with the flag {%llx}. So make PR preempt to clear the PR key that be registered before.",
                    pstDisk->uiDiskId, static_cast<unsigned long long>(ullFlags));
    // The reserve failed after the registration succeeded, for example because another host
    // reserved between the holder check and this point. The preempt takes the fresh registration
    // back, and it has to run before the key is dropped because it requires the registered state.
    const uint64_t ullPreempt = MkPRPreempt(pstDisk, pucKey);
    if ((ullPreempt & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Make PR preempt fail. PR cmd flag is {%llx} disk{%u}.",
                        static_cast<unsigned long long>(ullPreempt), pstDisk->uiDiskId);
    }
    // The local key goes even if the preempt failed, so the driver does not treat a disk it could
    // not reserve as its own.
    LPM_LockBaseClearPRKey(pstDisk);
    LPM_LockSetHoldOnDiskSetPendState(pstDisk, 1);
    // The flags of the failed reserve are returned, not those of the preempt: a reserve conflict
    // followed by a good preempt is still a conflict to the caller.
    return ullFlags;
}

// A SCSI-2 RELEASE from a host that holds nothing succeeds without effect. That is why conflicts,
// an empty key list and another host's reservation all return good here, and only other failures
// are passed on.
uint64_t LPM_LockMapScsi2Release(LPM_DISK_T *pstDisk, VLM_CMD_T *pstCmd, const uint8_t *pucKey)
{
    LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Scsi2 release request. cmd{%lu} disk{%u}.", static_cast<unsigned long>(pstCmd->ulSerial),
                    pstDisk->uiDiskId);
    uint32_t uiKeys = 0;
    uint64_t ullFlags = LPM_LockBaseCheckPRKeysNum(pstDisk, &uiKeys, 0);
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Check disk{%u} PR registeration fail, PR cmd flag is {%llx}.", pstDisk->uiDiskId,
                        static_cast<unsigned long long>(ullFlags));
        if ((ullFlags & LPM_PR_CONFLICT) != 0) {
            LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Check disk{%u} PR registeration conflict. This is allowed by scsi2 release.",
                            pstDisk->uiDiskId);
            return LPM_PR_GOOD;
        }
        return ullFlags;
    }
    if (uiKeys == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "There is no registration key for disk{%u}.", pstDisk->uiDiskId);
        return LPM_PR_GOOD;
    }
    LPM_LOCK_S2_LOG(KLS_LOG_DEBUG, "Check disk{%u} PR reservation holder.", pstDisk->uiDiskId);
    uint32_t uiHolder = 0;
    ullFlags = LPM_LockBaseCheckReservationHolder(pstDisk, pucKey, &uiHolder);
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Check disk{%u} PR reservation holder fail, PR cmd flag is {%llx}.",
                        pstDisk->uiDiskId, static_cast<unsigned long long>(ullFlags));
        if ((ullFlags & LPM_PR_CONFLICT) != 0) {
            LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Check disk{%u} PR reservation holder conflict. This is allowed by scsi2 release.",
                            pstDisk->uiDiskId);
            return LPM_PR_GOOD;
        }
        return ullFlags;
    }
    // The clear must not be reached in this case, because it would remove the other host's
    // reservation.
    if (uiHolder == QRV_RESV_HOLDER_OTHER) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "The other host has reserved the disk{%u}.", pstDisk->uiDiskId);
        return LPM_PR_GOOD;
    }
    if (uiHolder == QRV_RESV_HOLDER_SELF) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "The host has reserved by the disk{%u}.", pstDisk->uiDiskId);
    } else {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "There is no reservation helder at disk{%u}.", pstDisk->uiDiskId);
    }
    // Reached when this host is the holder and also when keys exist without a holder; both end in
    // a clear.
    return ClearForRelease(pstDisk, pucKey);
}

uint64_t LPM_LockMapLunDeviceReset(LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    uint32_t uiOwnKeys = 0;
    // The last argument is 1 here and 0 in reserve and release: this count covers only keys of
    // this driver, so the clear below runs only on a LUN where it has registered.
    uint64_t ullFlags = LPM_LockBaseCheckPRKeysNum(pstDisk, &uiOwnKeys, 1);
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "Lun device reset fail, because check PR registeration fail, PR cmd flag is {%llx}. disk{%u}.",
                        static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId);
    } else if (uiOwnKeys == 0) {
        // Persistent reservations survive resets: a LUN with only other keys keeps them.
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Lun device reset successfully, there is no registration. disk{%u}.", pstDisk->uiDiskId);
        ullFlags = LPM_PR_GOOD;
    } else {
        ullFlags = ClearForRelease(pstDisk, pucKey);
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "The PR flag of making PR clear is {%llx}. disk{%u}",
                        static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId);
    }
    // Callers get just two results: a conflict or missing resource from the steps above becomes
    // LPM_PR_FAIL, and success is reduced to plain LPM_PR_GOOD.
    if ((ullFlags & LPM_PR_GOOD) == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Lun device reset fail, PR cmd flag is {%llx}. disk{%u}.",
                        static_cast<unsigned long long>(ullFlags), pstDisk->uiDiskId);
        ullFlags = LPM_PR_FAIL;
    } else {
        ullFlags = LPM_PR_GOOD;
    }
    LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Target reset result is {%llx}.", static_cast<unsigned long long>(ullFlags));
    return ullFlags;
}

// pstCmd and pstDisk serve only the log; the reset covers the disks returned by the lookup, each
// with the same key. The GFP_KERNEL allocation may sleep, so the caller must be in a context that
// allows it.
uint64_t LPM_LockMapBusDeviceReset(VLM_CMD_T *pstCmd, LPM_DISK_T *pstDisk, const uint8_t *pucKey)
{
    LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Bus reset. cmd{%lu} disk{%u}.", static_cast<unsigned long>(pstCmd->ulSerial),
                    pstDisk->uiDiskId);
    auto **ppstDisks = static_cast<LPM_DISK_T **>(MPI_ZMemAlloc(LPM_MAX_DISK_NUM * sizeof(LPM_DISK_T *), kh::GFP_KERNEL));
    if (ppstDisks == nullptr) {
        LPM_LOCK_S2_LOG(KLS_LOG_ERROR, "%s.", "Alloc memory for disks buffer fail");
        return LPM_PR_NO_RESOURCE;
    }
    uint32_t uiCount = 0;
    MPI_REF_T stRef{};
    // The array has room for LPM_MAX_DISK_NUM pointers and the same limit is passed to the lookup.
    // The disks come back referenced through stRef, and the loop drops each reference.
    LPM_INTF_DisksLookupAll(ppstDisks, LPM_MAX_DISK_NUM, &uiCount, &stRef);
    uint64_t ullResult = LPM_PR_GOOD;
    if (uiCount == 0) {
        LPM_LOCK_S2_LOG(KLS_LOG_INFO, "%s", "There is no disk for bus reset");
    }
    // A failure does not end the loop: if the second of three disks fails, the third is still
    // reset and the result is LPM_PR_FAIL. With no disks the result stays good.
    for (uint32_t i = 0; i < uiCount; ++i) {
        const uint64_t ullFlags = LPM_LockMapLunDeviceReset(ppstDisks[i], pucKey);
        if ((ullFlags & LPM_PR_GOOD) == 0) {
            LPM_LOCK_S2_LOG(KLS_LOG_WARN, "Lun device reset fail, PR cmd flag is {%llx}. disk{%u}.",
                            static_cast<unsigned long long>(ullFlags), ppstDisks[i]->uiDiskId);
            ullResult = LPM_PR_FAIL;
        }
        // Must stay the last use of the disk in each pass, after the message that reads its id;
        // leaving the loop early would keep the remaining references.
        LPM_INTF_DiskDeference(ppstDisks[i], &stRef);
    }
    // The size has to match the one given to MPI_ZMemAlloc, not the number of disks found.
    MPI_MemFree(ppstDisks, LPM_MAX_DISK_NUM * sizeof(LPM_DISK_T *));
    LPM_LOCK_S2_LOG(KLS_LOG_INFO, "Target reset result is {%llx}.", static_cast<unsigned long long>(ullResult));
    return ullResult;
}
