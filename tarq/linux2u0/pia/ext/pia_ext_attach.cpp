// Arrival, removal and change of physical block devices as the base module hands them over,
// serialised by one mutex; the path hook through which each taken-over device is announced to
// the path manager as a logical path.
#include <cstring>

#include "khost/blk.h"
#include "mpi_module.h"
#include "kls_print.h"
#include "lpm_topology.h"
#include "pia_ext.h"
#include "pia_protocol.h"
#include "vx_escape.h"

// Turns device notices into entries on a shared list, each paired with a logical path that the
// registered hook allocates and accepts. PIA_ExtHandleByType routes a notice to the attach, detach
// or change routine, which finds entries by device number and takes g_piaPathMutexLock around its
// work, so one notice finishes before the next begins. An attach is also counted, which lets the
// clearing code wait until attaches already under way have ended. The semaphore and the path list
// must be set up by INTF_PIA_PathInit, and a hook registered, before an attach can succeed.
#define KLS_FILE_NO 132

// Null until INTF_PIA_PathHookRegister stores a table. The callbacks in it are optional, so each
// is tested for null before it is called.
const PIA_PATH_HOOK_DRIVER_T *g_qrvPathHook = nullptr;

namespace {

constexpr uint8_t PIA_PATH_PORT_TYPE_DEFAULT = 7;
constexpr uint32_t PIA_DETACH_WAIT_MS = 1000;

PIA_BASE_INTF_FUNC_T g_piaBaseIntfFunc;

// Returns MPI_RET_FAIL both when no hook is registered and when the hook lacks this callback, so a
// caller that must tell the two apart has to test g_qrvPathHook first, as
// INTF_PIA_NotifyPathAttachDone does.
MPI_RESULT_E PIA_HookExecuteForVLun(LPM_PATH_T *pstPath, uint32_t uiOperation)
{
    const PIA_PATH_HOOK_DRIVER_T *pstHook = g_qrvPathHook;
    if (pstHook == nullptr || pstHook->pfnExecuteForVLun == nullptr) {
        return MPI_RET_FAIL;
    }
    return pstHook->pfnExecuteForVLun(pstPath, uiOperation, 0);
}

void PIA_HookFreePath(LPM_PATH_T *pstPath)
{
    if (g_qrvPathHook != nullptr && g_qrvPathHook->pfnPathFree != nullptr) {
        g_qrvPathHook->pfnPathFree(pstPath);
    }
}

// The entry must already be off the list and have no users left, because its lock and its memory
// both go here.
void PIA_FreePath(PIA_PATH_T *pstPiaPath)
{
    MPI_SpinLockDestroy(&pstPiaPath->stLock);
    (void)MPI_MemFree(pstPiaPath, sizeof(*pstPiaPath));
}

// The device number of a removal or change: terminated within the record (at most 16 bytes).
bool PIA_DevNumberValid(const char *pcDevNumber, uint32_t uiSize)
{
    // A size of 0 or one above the field length falls back to the field length. The terminator has
    // to lie inside the bound: "8:16" with size 5 gives 4 < 5 and passes, with size 4 it gives 4 <
    // 4 and is refused.
    const uint32_t uiBound = (uiSize == 0 || uiSize > PIA_DEV_NUMBER_LEN) ? PIA_DEV_NUMBER_LEN : uiSize;
    return strnlen(pcDevNumber, uiBound) < uiBound;
}

// Steps 4 to 8 of an attach: a new entry, its logical path and the path manager's acceptance.
MPI_RESULT_E PIA_AttachNewPath(PIA_ATTACH_INFO_T *pstInfo)
{
    // The zeroed memory matters: pstPath starts out null, and the device number copied in below
    // gets its terminator from it.
    auto *pstPia = static_cast<PIA_PATH_T *>(MPI_ZMemAlloc(sizeof(PIA_PATH_T), kh::GFP_KERNEL));
    if (pstPia == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "pia path allocate memery failed.");
        return MPI_RET_FAIL;
    }
    // The parser copies the characters without a terminator, so the limit is one less than the
    // field and the last byte stays zero. On failure the memory is released directly rather than
    // through PIA_FreePath, since the lock in the entry is not initialised yet.
    if (PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, pstPia->acDevNumber, PIA_DEV_NUMBER_LEN - 1,
                               PIA_ATTR_DEV_NUMBER) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "get the device number failed.");
        (void)MPI_MemFree(pstPia, sizeof(*pstPia));
        return MPI_RET_FAIL;
    }
    uint8_t ucProtocol = PIA_PROTOCOL_SCSI;
    (void)PIA_ProtocolParseType(pstInfo, &ucProtocol);
    // A node that points to itself means "on no list". PIA_DeletePathInListEntry relies on this to
    // recognise an entry that is already unlinked.
    USI_ListInit(&pstPia->stList);
    USI_ListInit(&pstPia->stHashList);
    (void)MPI_SpinLockInitialize(&pstPia->stLock);
    (void)MPI_AtomicInitialize(&pstPia->stUserCount);
    pstPia->pstBlockDevice = pstInfo->pstBlockDevice;
    pstPia->ucProtocol = ucProtocol;

    // Testing for an empty list and linking happen under one hold of the lock, so two entries
    // cannot both count as the first. The entry can be found by lookups from here on, before it
    // has a logical path.
    MPI_SpinLockEnter(&g_piaPathListLock);
    const bool bFirst = USI_ListIsEmpty(&g_piaPathListEntry);
    PIA_LinkPathLocked(pstPia);
    MPI_SpinLockLeave(&g_piaPathListLock);
    if (bFirst) {
        // The first device pins the module: it cannot unload while it holds a device.
        if (MPI_TryModuleGet() != MPI_TRUE) {
            // Unlinked by hand, not through PIA_DeletePathInListEntry: that function gives back a
            // module reference when the list becomes empty, and here none was obtained.
            MPI_SpinLockEnter(&g_piaPathListLock);
            PIA_UnlinkPathLocked(pstPia);
            MPI_SpinLockLeave(&g_piaPathListLock);
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO,
                    "increase module reference failed in attach path.");
            PIA_FreePath(pstPia);
            return MPI_RET_FAIL;
        }
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "increase module reference in attach path.");
    }

    const PIA_PATH_HOOK_DRIVER_T *pstHook = g_qrvPathHook;
    LPM_PATH_T *pstPath = (pstHook != nullptr && pstHook->pfnPathAlloc != nullptr)
                              ? pstHook->pfnPathAlloc()
                              : nullptr;
    // From this point a failure goes through PIA_DeletePathInListEntry, which also returns the
    // module reference if this was the only entry on the list.
    if (pstPath == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "alloc QRV path fail for blkdevice.");
        PIA_DeletePathInListEntry(pstPia);
        PIA_FreePath(pstPia);
        return MPI_RET_FAIL;
    }
    pstPath->ucPathPortType = PIA_PATH_PORT_TYPE_DEFAULT;
    pstPath->pPiaData = pstPia;
    pstPath->ucProtocol = ucProtocol;
    if (pstPia->pstBlockDevice != nullptr && pstPia->pstBlockDevice->bd_disk != nullptr) {
        const char *pcName = pstPia->pstBlockDevice->bd_disk->disk_name;
        // The name copy leaves the last byte of szDeviceName untouched. The tag copy below may
        // fill aucDeviceTag to its end, so a reader of the tag must go by the field's size and not
        // expect a terminator.
        memcpy(pstPath->szDeviceName, pcName, strnlen(pcName, sizeof(pstPath->szDeviceName) - 1));
        /* The device tag the path records carry to the programs: the device's kernel name. */
        memcpy(pstPath->aucDeviceTag, pcName, strnlen(pcName, sizeof(pstPath->aucDeviceTag)));
    }
    // The logical path gets its address before it is handed to the path manager. When this fails,
    // the logical path is freed first because its pPiaData still points to the entry.
    if (PIA_ProtocolSetPathHctl(ucProtocol, pstPath, pstInfo, pstPia->pstBlockDevice) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "set HTCL info for blkdevice failed.");
        PIA_HookFreePath(pstPath);
        PIA_DeletePathInListEntry(pstPia);
        PIA_FreePath(pstPia);
        return MPI_RET_FAIL;
    }
    // pstHook cannot be null here: pstPath came from its allocator, and a null hook would have
    // ended in the branch above.
    if (pstHook->pfnPathAttach == nullptr || pstHook->pfnPathAttach(pstPath) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "atatch QRV path fail for blkdevice.");
        PIA_HookFreePath(pstPath);
        PIA_DeletePathInListEntry(pstPia);
        PIA_FreePath(pstPia);
        return MPI_RET_FAIL;
    }
    // Set only once the path manager has accepted the path. Until then a lookup yields an entry
    // whose pstPath is null, which is why the detach and change routines test it.
    pstPia->pstPath = pstPath;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "attach qrv path for pia path success.");
    return MPI_RET_OK;
}

}  // namespace

// Fills the module's own table and, if the caller gave a place for it, copies the table there. A
// null pstFunc is accepted.
void INTF_PIA_ExtInitBaseIntfFunc(PIA_BASE_INTF_FUNC_T *pstFunc)
{
    g_piaBaseIntfFunc.pfnHandleByType = PIA_ExtHandleByType;
    if (pstFunc != nullptr) {
        *pstFunc = g_piaBaseIntfFunc;
    }
}

// uiSize counts only for removal and change, where pData is a device number; for an attach pData
// is a whole PIA_ATTACH_INFO_T and the size is ignored. The routines check pData for null
// themselves.
int32_t PIA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    switch (uiType) {
        case PIA_EXT_HANDLE_ATTACH:
            return INTF_PIA_ExtAttachPhyDevcie(static_cast<PIA_ATTACH_INFO_T *>(pData));
        case PIA_EXT_HANDLE_REMOVE:
            return INTF_PIA_ExtDetachPhyDevcie(static_cast<const char *>(pData), uiSize);
        case PIA_EXT_HANDLE_CHANGE:
            return INTF_PIA_ExtChangePhyDevcie(static_cast<const char *>(pData), uiSize);
        default:
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "ext execute unsupported type{%u}.", uiType);
            return MPI_RET_UNSUPPORTED_TYPE;
    }
}

// Decides whether a device should be taken over; the caller holds the path mutex. MPI_RET_OK means
// go on and attach, MPI_RET_ALREADY_EXIST means the same device is already listed,
// MPI_RET_NOTHING_DONE means the device is left alone, and MPI_RET_FAIL covers the rest.
MPI_RESULT_E PIA_CheckNeedAttachNewDevice(PIA_ATTACH_INFO_T *pstInfo)
{
    // As large as the information string itself, so the number cannot exceed the limit here. The
    // tighter limit of an entry's field is applied later in PIA_AttachNewPath.
    char acDevNumber[PIA_DEV_INFO_LEN] = {};
    if (PIA_ParseDevInfoByAttr(pstInfo->acDevInfo, acDevNumber, PIA_DEV_INFO_LEN - 1,
                               PIA_ATTR_DEV_NUMBER) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "get the device number failed.");
        return MPI_RET_FAIL;
    }
    PIA_PATH_T *pstOld = PIA_LookupPathByDevNumber(acDevNumber);
    if (pstOld != nullptr) {
        // The same number with the same block device is a repeated notice: nothing is added, and
        // only the attributes are synchronised again.
        if (pstOld->pstBlockDevice == pstInfo->pstBlockDevice) {
            KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "find pia path by number{%s} already exist.",
                    VX_ESC(acDevNumber));
            // Read before the reference is dropped, as pstOld is not to be used afterwards. The
            // path mutex held by the caller keeps a detach from running while the hook works on
            // pstPath.
            LPM_PATH_T *pstPath = pstOld->pstPath;
            PIA_LookdownPath(pstOld);
            if (pstPath != nullptr) {
                (void)PIA_HookExecuteForVLun(pstPath, PIA_VLUN_OP_SYNC_ATTR);
            }
            return MPI_RET_ALREADY_EXIST;
        }
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "find path by number{%s} already exist.",
                VX_ESC(acDevNumber));
        PIA_LookdownPath(pstOld);
    }
    uint8_t ucProtocol = 0;
    if (PIA_ProtocolParseType(pstInfo, &ucProtocol) != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR,
                "parse path protocol type fail with info{%s}.", VX_ESC(pstInfo->acDevInfo));
        return MPI_RET_NOTHING_DONE;
    }
    // Other results of the takeover check are folded into MPI_RET_FAIL, so the caller sees just
    // the codes this function defines.
    const MPI_RESULT_E eRet = PIA_ProtocolCheckTakeover(ucProtocol, pstInfo);
    if (eRet == MPI_RET_OK || eRet == MPI_RET_NOTHING_DONE) {
        return eRet;
    }
    return MPI_RET_FAIL;
}

MPI_RESULT_E INTF_PIA_ExtAttachPhyDevcie(PIA_ATTACH_INFO_T *pstInfo)
{
    if (pstInfo == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "attachInfo is NULL!");
        return MPI_RET_FAIL;
    }
    // The information string is the base module's; never read past its buffer.
    pstInfo->acDevInfo[PIA_DEV_INFO_LEN - 1] = '\0';
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "start attach path devinfo{%s}.",
            VX_ESC(pstInfo->acDevInfo));
    MPI_MutexEnter(&g_piaPathMutexLock);
    MPI_RESULT_E eRet = PIA_CheckNeedAttachNewDevice(pstInfo);
    if (eRet != MPI_RET_OK) {
        MPI_MutexLeave(&g_piaPathMutexLock);
        return eRet;
    }
    // Refuses once clearing has begun, otherwise counts this attach. The clearing code sets its
    // flag and then waits for the count to reach zero, so an attach that got through here has
    // finished linking before the list is emptied.
    if (!INTF_PIA_CheckAttachAndIncCount()) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "varnex mod is removing!");
        MPI_MutexLeave(&g_piaPathMutexLock);
        return MPI_RET_FAIL;
    }
    eRet = PIA_AttachNewPath(pstInfo);
    // Must run whether the attach succeeded or not: a count left standing would keep
    // PIA_WaitClearAttachPath waiting forever.
    INTF_PIA_DecPathAttachCount();
    MPI_MutexLeave(&g_piaPathMutexLock);
    return eRet;
}

// Takes a device away in a fixed order: the path manager lets go of the logical path, the entry
// loses its pointer to it, the entry leaves the list, and its memory goes once the last user has
// dropped it. The path mutex is held throughout, so attaches and changes wait for the whole
// removal. An unknown or unterminated number gives MPI_RET_NOT_FOUND.
MPI_RESULT_E INTF_PIA_ExtDetachPhyDevcie(const char *pcDevNumber, uint32_t uiSize)
{
    if (pcDevNumber == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "device number is NULL.");
        return MPI_RET_NOT_FOUND;
    }
    if (!PIA_DevNumberValid(pcDevNumber, uiSize)) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "device number is not terminated.");
        return MPI_RET_NOT_FOUND;
    }
    MPI_MutexEnter(&g_piaPathMutexLock);
    PIA_PATH_T *pstPia = PIA_LookupPathByDevNumber(pcDevNumber);
    if (pstPia == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "not find pia path by number{%s}.",
                VX_ESC(pcDevNumber));
        MPI_MutexLeave(&g_piaPathMutexLock);
        return MPI_RET_NOT_FOUND;
    }
    LPM_PATH_T *pstPath = pstPia->pstPath;
    KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_INFO, "detach qrv path {%u} for pia path start.",
            pstPath != nullptr ? pstPath->uiPathId : 0u);
    const PIA_PATH_HOOK_DRIVER_T *pstHook = g_qrvPathHook;
    if (pstPath != nullptr && pstHook != nullptr) {
        // The removing notice comes before the detach itself. Both results are ignored, because
        // the device is going away whatever the path manager answers.
        if (pstHook->pfnPathRemoving != nullptr) {
            (void)pstHook->pfnPathRemoving(pstPath);
        }
        if (pstHook->pfnPathDetach != nullptr) {
            (void)pstHook->pfnPathDetach(pstPath);
        }
        // Lookups that still find the entry must not reach a logical path being freed: readers
        // take the entry's lock to use it.
        MPI_SpinLockEnter(&pstPia->stLock);
        pstPia->pstPath = nullptr;
        MPI_SpinLockLeave(&pstPia->stLock);
        PIA_HookFreePath(pstPath);
    }
    // Unlinking comes first so that no new lookup can take a reference. Then this function drops
    // the one its own lookup took; otherwise the count would never fall to zero in the loop below.
    PIA_DeletePathInListEntry(pstPia);
    PIA_LookdownPath(pstPia);
    // Polls once a second with no upper limit, so a user that keeps its reference holds up this
    // removal and the notices queued behind it on the mutex.
    while (MPI_AtomicRead(&pstPia->stUserCount) != 0) {
        MPI_Sleep(PIA_DETACH_WAIT_MS);
    }
    PIA_FreePath(pstPia);
    MPI_MutexLeave(&g_piaPathMutexLock);
    return MPI_RET_OK;
}

// Has the hook synchronise the attributes of a device that is already listed. The hook's result is
// ignored, and an entry without a logical path still gives MPI_RET_OK.
MPI_RESULT_E INTF_PIA_ExtChangePhyDevcie(const char *pcDevNumber, uint32_t uiSize)
{
    if (pcDevNumber == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "device number is NULL.");
        return MPI_RET_NOT_FOUND;
    }
    if (!PIA_DevNumberValid(pcDevNumber, uiSize)) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "device number is not terminated.");
        return MPI_RET_NOT_FOUND;
    }
    MPI_MutexEnter(&g_piaPathMutexLock);
    PIA_PATH_T *pstPia = PIA_LookupPathByDevNumber(pcDevNumber);
    if (pstPia == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_WARN, "not find physical path by number{%s}.",
                VX_ESC(pcDevNumber));
        MPI_MutexLeave(&g_piaPathMutexLock);
        return MPI_RET_NOT_FOUND;
    }
    if (pstPia->pstPath != nullptr) {
        (void)PIA_HookExecuteForVLun(pstPia->pstPath, PIA_VLUN_OP_SYNC_ATTR);
    }
    // Balances the reference taken by the lookup; without it a later detach would wait without
    // end.
    PIA_LookdownPath(pstPia);
    MPI_MutexLeave(&g_piaPathMutexLock);
    return MPI_RET_OK;
}

// Holds one hook at a time: a second registration is refused with MPI_RET_INVALID_PARAM until the
// first is unregistered. Only the pointer is kept, so the table must stay valid for as long as it
// is registered.
MPI_RESULT_E INTF_PIA_PathHookRegister(const PIA_PATH_HOOK_DRIVER_T *pstHook)
{
    if (pstHook == nullptr || g_qrvPathHook != nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    g_qrvPathHook = pstHook;
    return MPI_RET_OK;
}

void INTF_PIA_PathHookUnRegister()
{
    g_qrvPathHook = nullptr;
}

void INTF_PIA_NotifyPathAttachDone(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "notify pia path attach done with param invalid.");
        return;
    }
    // Tested here although PIA_HookExecuteForVLun tests it too, so that a missing hook is logged
    // as an error while a failed synchronisation is only a debug message.
    if (g_qrvPathHook == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "notify pia path attach done with not prepare.");
        return;
    }
    const MPI_RESULT_E eRet = PIA_HookExecuteForVLun(pstPath, PIA_VLUN_OP_SYNC_ATTR);
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "path{%u} attach sync attr fail with ret{%d}.",
                pstPath->uiPathId, static_cast<int32_t>(eRet));
    }
}

// Passes the busy request on to the hook. Nothing is returned, so a caller learns of a failure
// only from the log.
void INTF_PIA_SetDeviceBusy(LPM_PATH_T *pstPath)
{
    if (pstPath == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "pia path invalid..");
        return;
    }
    if (g_qrvPathHook == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "pia path hook invalid..");
        return;
    }
    const MPI_RESULT_E eRet = PIA_HookExecuteForVLun(pstPath, PIA_VLUN_OP_SET_BUSY);
    if (eRet != MPI_RET_OK) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_DEBUG, "path{%u} attach set device busy fail with ret{%d}.",
                pstPath->uiPathId, static_cast<int32_t>(eRet));
    }
}
