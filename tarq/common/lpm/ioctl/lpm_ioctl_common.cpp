// The common request: one record whose first word selects a sub-command, and the sub-commands
// that change the time-zone offset, TPG and physical path enable states, the support-array
// rules, obsolete physical paths, host information and the log switch.
#include <cstring>

#include "kcf.h"
#include "kls_log.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_ioctl.h"
#include "lpm_tpg.h"
#include "shell_ext_ioctl.h"
#include "lpm_alarm.h"
#include "lpm_path.h"
#include "lpm_path_enable.h"
#include "lpm_phypath.h"
#include "lpm_phypath_status.h"
#include "vx_escape.h"

// Runs one sub-command for each request. LPM_IoctlCommonDispatch finds the sub-command's row in
// the table, checks the caller's access and passes the same record on to the row's handler.
// Handlers take their input from unData and answer in two ways: an error as the return value, or
// MPI_RET_OK with the reason in iResult when the request was understood but turned down. The
// handlers for enable states hold g_stLPMEnableMutex from check to change, so
// LPM_IoctlEnableMutexInit has to run before the first of them. Arrays and physical paths looked
// up by id are held by a reference that is given back before the handler returns.
#define LPM_IOCTL_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 61, (level), fmt __VA_OPT__(, ) __VA_ARGS__)
// __VA_OPT__ adds the comma only when arguments follow the format, so a line with a bare format
// string compiles too.
#define LPM_STATE_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 69, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

// Every sub-command changes something; the reserved one, which has no handler, is listed as a
// change too, so that a handler given to it later is not open to every caller by accident.
#define LPM_SUB(cmd, access, handle) \
    {(cmd), sizeof(VXIOC_DATA_COMMON_ST), nullptr, (handle), MPI_IOCTL_##access}

// The order of the rows is free, because the dispatcher searches by command and takes the first
// match. The array has a fixed length: one row too many does not compile, while one too few
// compiles and leaves a zero-filled row with a null handler.
const IOCTL_EXEC_HANDLE_T g_LPM_ioctlCommonExcTable[LPM_IOCTL_COMMON_ROWS] = {
    LPM_SUB(VXIOC_COMMON_PHYPATH_IOSTATE_SET, CHANGE, LPM_IoctlPhyPathIostateSet),
    LPM_SUB(VXIOC_COMMON_SET_PHYPATH_STATE, CHANGE, LPM_IoctlSetPhyPathState),
    LPM_SUB(VXIOC_COMMON_START_PHYPATH_CHECK, CHANGE, LPM_IoctlStartPhyPathCheck),
    LPM_SUB(VXIOC_COMMON_SET_ALARM_INFO, CHANGE, LPM_IoctlSetAlarmInfo),
    LPM_SUB(VXIOC_COMMON_SET_TIMEZONE_OFFSET, CHANGE, LPM_IoctlSetTimezoneOffset),
    LPM_SUB(VXIOC_COMMON_SET_TPG_ENABLE_STATE, CHANGE, LPM_IoctlSetTpgEnableState),
    LPM_SUB(VXIOC_COMMON_ADD_VENDOR_INFO, CHANGE, LPM_IoctlAddVendorInfo),
    LPM_SUB(VXIOC_COMMON_DEL_VENDOR_INFO, CHANGE, LPM_IoctlDelVendorInfo),
    LPM_SUB(VXIOC_COMMON_UPDATE_HOST_INFO, CHANGE, LPM_IoctlUpdateHostInfo),
    LPM_SUB(VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH, CHANGE, LPM_IoctlClearObsoletePhyPath),
    LPM_SUB(VXIOC_COMMON_RESERVED, CHANGE, nullptr),
    LPM_SUB(VXIOC_COMMON_SET_LOG_SWITCH, CHANGE, LPM_IoctlSetLogSwitch),
    // Writes the started message into the kernel log.
    LPM_SUB(VXIOC_COMMON_PRINT_STARTED, CHANGE, SHELL_IoctlPrintVXStarted),
};

#undef LPM_SUB

namespace {

// Makes check and change one step for both the TPG and the physical path setter. It is a semaphore
// and not a spin lock, so its holder may sleep, which the GFP_KERNEL allocation in
// LPM_IoctlSetTpgEnableStateForArray needs.
MPI_SEMAPHORE_T g_stLPMEnableMutex;

// Only a cast, with no check of the size: the record must hold at least
// sizeof(VXIOC_DATA_COMMON_ST) bytes, the size that each table row states.
VXIOC_DATA_COMMON_ST *Common(void *pRecord)
{
    return static_cast<VXIOC_DATA_COMMON_ST *>(pRecord);
}

// A text field of the record is usable only when it ends within its width.
bool Terminated(const char *pcField, uint32_t uiWidth)
{
    // The search stops at uiWidth bytes, so it never leaves the field. In a field of 8 bytes, 7
    // characters and a zero pass, while 8 characters without a zero fail.
    return std::memchr(pcField, '\0', uiWidth) != nullptr;
}

}  // namespace

// The start count of 1 lets a single holder in at a time.
void LPM_IoctlEnableMutexInit()
{
    (void)MPI_SemaphareInitialize(&g_stLPMEnableMutex, 1);
}

// Waits while another request holds the lock. It cannot be taken twice by one thread:
// LPM_IoctlSetTpgEnableState already holds it when it calls LPM_IoctlSetTpgEnableStateForArray, so
// that function must not enter again.
void LPM_IoctlEnableMutexEnter()
{
    MPI_MutexEnter(&g_stLPMEnableMutex);
}

// Has to be called on each way out after the enter, as the two early returns of
// LPM_IoctlSetPhyPathState do; a missed one blocks the next enable change for good.
void LPM_IoctlEnableMutexLeave()
{
    MPI_MutexLeave(&g_stLPMEnableMutex);
}

MPI_RESULT_E LPM_IoctlCommonDispatch(void *pRecord)
{
    // Read once, so the search, the access check and the log line work with the same value.
    const uint32_t uiSubCmd = Common(pRecord)->uiSubCmd;
    const IOCTL_EXEC_HANDLE_T *pstRow = nullptr;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_LPM_ioctlCommonExcTable) {
        if (stRow.uiCmd == uiSubCmd) {
            pstRow = &stRow;
            break;
        }
    }
    // Access is checked before the handler pointer. For the reserved sub-command a caller without
    // the right therefore gets MPI_RET_NO_PERMISSION and one with it gets MPI_RET_INVALID_INPUT.
    // An unknown sub-command has no row to check and ends as invalid input for everybody.
    if (pstRow != nullptr &&
        MPI_IoctlCheckAccess(pstRow->enAccess, VXIOC_CMD_COMMON, uiSubCmd) != MPI_RET_OK) {
        return MPI_RET_NO_PERMISSION;
    }
    if (pstRow == nullptr || pstRow->pfnHandle == nullptr) {
        // Any caller reaches this line, as often as it likes.
        KLS_LOG_RATELIMITED(KLS_MOD_LPM, 61, KLS_LOG_ERROR, "can not find handle, type=[%u].", uiSubCmd);
        return MPI_RET_INVALID_INPUT;
    }
    const MPI_RESULT_E enRet = pstRow->pfnHandle(pRecord);
    // Only the return value counts here. A handler that turned the request down through iResult
    // returned MPI_RET_OK and leaves no line at this point.
    if (enRet != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_DEBUG, "ioctl common exec failed, ret=[%d].",
                      static_cast<int32_t>(enRet));
    }
    return enRet;
}

MPI_RESULT_E LPM_IoctlSetTimezoneOffset(void *pRecord)
{
    const int32_t iNew = Common(pRecord)->unData.iTimeZoneOffset;
    const int32_t iOld = INTF_MPI_GetTimeZoneOffset();
    // The comparison only decides about the log line; the offset is set again even when it is
    // unchanged.
    if (iNew != iOld) {
        LPM_IOCTL_LOG(KLS_LOG_INFO, "VX Timezone Offset change to %d from %d.", iNew, iOld);
    }
    INTF_MPI_SetTimeZoneOffset(iNew);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlSetLogSwitch(void *pRecord)
{
    (void)pRecord;
    // The argument is fixed at 1 and the record is not read, so this sub-command can turn the
    // switch on but not off.
    INTF_KLS_SetLogSwitch(1);
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlUpdateHostInfo(void *pRecord)
{
    (void)pRecord;
    const MPI_RESULT_E enRet = INTF_KCF_UpdateHostinfo();
    if (enRet != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "update hostinfo fail, Ret={%d}.", static_cast<int32_t>(enRet));
        // The caller gets the general failure code; the exact one is kept only in the log line.
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// ---- TPG enable state -----------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlSetTpgEnableState(void *pRecord)
{
    VXIOC_DATA_COMMON_ST *pstRecord = Common(pRecord);
    MPI_REF_T stRef{};
    // The reference keeps the array valid until LPM_ArrayDeference below, so nothing may use
    // pstArray after that call.
    LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupById(pstRecord->unData.stTpgState.uiArrayId, &stRef);
    if (pstArray == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The check and the change are one step against other enable changes.
    LPM_IoctlEnableMutexEnter();
    const MPI_RESULT_E enRet = LPM_IoctlSetTpgEnableStateForArray(pstRecord, pstArray);
    LPM_IoctlEnableMutexLeave();
    LPM_ArrayDeference(pstArray, &stRef);
    return enRet;
}

// Checks the group, fills the answer fields, changes the flag in the array's TPG list and then
// passes the new state to the group's physical paths. The caller must hold the enable mutex and a
// reference to the array.
MPI_RESULT_E LPM_IoctlSetTpgEnableStateForArray(VXIOC_DATA_COMMON_ST *pstRecord, LPM_ARRAY_T *pstArray)
{
    VXIOC_COMMON_TPG_STATE_ST *pstData = &pstRecord->unData.stTpgState;
    const uint32_t uiTpgId = pstData->uiTpgId;
    const uint8_t ucEnable = pstData->ucEnable;
    // A group without a path in this array ends the request before the record or the array has
    // been changed.
    if (LPM_INTF_TpgIsHasPathOfArray(pstArray, uiTpgId) == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    // Only a disable needs the check, since enabling takes no path away. The refusal is stored in
    // iResult with MPI_RET_OK as the return value, and uiCapability is filled in for this case
    // too.
    if (ucEnable == 0 && LPM_INTF_TpgIsCanDisabledOfArray(pstArray, uiTpgId) == 0) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "User cannot disable current tpg {%u} of array {%u}.", uiTpgId,
                      pstArray->uiArrayId);
        pstRecord->iResult = MPI_RET_NOT_ALLOWED;
        pstData->uiCapability = LPM_IoctlArrayCapability(pstArray);
        return MPI_RET_OK;
    }
    pstData->uiCapability = LPM_IoctlArrayCapability(pstArray);
    LPM_IoctlCopyText(pstData->szVenDriverName, VXIOC_TPG_STATE_DRIVER_NAME_LEN,
                      pstArray->szVenDriverName, LPM_VENDOR_DRIVER_NAME_LEN);

    bool bFound = false;
    // The write lock is needed because the entry is changed in place; the count further down only
    // reads and takes the read lock.
    LPM_WriteLockForArraysListRwLock();
    for (USI_LIST_T *pos = pstArray->stTpgEnableList.pstNext;
         pos != nullptr && pos != &pstArray->stTpgEnableList; pos = pos->pstNext) {
        auto *pstEntry = USI_LIST_ENTRY(pos, LPM_TPG_ENABLE_T, stList);
        if (pstEntry->uiTpgId == uiTpgId) {
            pstEntry->bIsTpgEnbale = ucEnable;
            bFound = true;
            break;
        }
    }
    LPM_UnLockForArraysListRwLock();
    if (!bFound) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "can't find tpg {%u} in array id {%u}.", uiTpgId,
                      pstArray->uiArrayId);
        return MPI_RET_INVALID_PARAM;
    }

    // Room for every physical path of the array: the group's paths are among them.
    uint32_t uiMax = 0;
    LPM_ReadLockForArraysListRwLock();
    for (USI_LIST_T *pos = pstArray->stPhyPathList.pstNext;
         pos != nullptr && pos != &pstArray->stPhyPathList; pos = pos->pstNext) {
        ++uiMax;
    }
    LPM_UnLockForArraysListRwLock();
    // Four physical paths give 4 * 4 = 16 bytes, and none still gives 4, so the allocation is
    // never asked for zero bytes. The same uiBytes goes to MPI_MemFree and must not change in
    // between.
    const uint32_t uiBytes = (uiMax == 0 ? 1 : uiMax) * static_cast<uint32_t>(sizeof(uint32_t));
    auto *puiIds = static_cast<uint32_t *>(MPI_ZMemAlloc(uiBytes, kh::GFP_KERNEL));
    if (puiIds == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    // The list lock was dropped after the count, so the list may have grown since. uiMax tells the
    // call how many ids the buffer can take.
    const uint32_t uiCount = LPM_INTF_ArrayGetPhyPathIdsByTpgId(pstArray, uiTpgId, puiIds, uiMax);
    const MPI_RESULT_E enRet = LPM_INTF_SetTpgPathState(uiCount, puiIds, ucEnable);
    MPI_MemFree(puiIds, uiBytes);
    return enRet;
}

// ---- physical path enable state --------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlSetPhyPathState(void *pRecord)
{
    VXIOC_DATA_COMMON_ST *pstRecord = Common(pRecord);
    const uint32_t uiId = pstRecord->unData.stPathState.uiId;
    const uint8_t ucEnable = pstRecord->unData.stPathState.ucEnable;
    LPM_STATE_LOG(KLS_LOG_DEBUG, "set phypath {%u} to state {%d}.", uiId, ucEnable);

    // Two disables of different physical paths must not both pass the check and leave a disk
    // without a usable path: the check and the change are one step.
    LPM_IoctlEnableMutexEnter();
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath != nullptr) {
        // The port type alone decides: ucEnable is not looked at, so a request to enable an iSCSI
        // path is turned down as well.
        if (pstPhyPath->ucPhyPathPortType == LPM_PORT_TYPE_ISCSI) {
            LPM_STATE_LOG(KLS_LOG_WARN, "array {%u} not support disable iscsi path {%u}.",
                          pstPhyPath->uiArrayId, uiId);
            LPM_PhyPathDeference(pstPhyPath, &stRef);
            LPM_IoctlEnableMutexLeave();
            return MPI_RET_INVALID_PARAM;
        }
        if (ucEnable == 0 && LPM_INTF_PhyPathIsCanDisabled(pstPhyPath->pstArray, pstPhyPath) == 0) {
            LPM_STATE_LOG(KLS_LOG_ERROR, "cannot disable current path {%u}.", uiId);
            pstRecord->iResult = MPI_RET_NOT_ALLOWED;
            LPM_PhyPathDeference(pstPhyPath, &stRef);
            LPM_IoctlEnableMutexLeave();
            return MPI_RET_OK;
        }
        // The rest works with the id, so the reference can go now. The mutex stays held until the
        // state is set, which keeps the check above valid against other enable changes.
        LPM_PhyPathDeference(pstPhyPath, &stRef);
    }
    // Also reached when the lookup found no such path; the answer for an unknown id is then
    // whatever this call returns.
    const MPI_RESULT_E enRet = LPM_INTF_PMPathesSetEnableById(uiId, ucEnable);
    LPM_IoctlEnableMutexLeave();
    return enRet;
}

// ---- support-array rules -------------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlAddVendorInfo(void *pRecord)
{
    const VXIOC_COMMON_VENDOR_ST &stIn = Common(pRecord)->unData.stVendor;
    // The fields have fixed widths and come from the caller. They are used as C strings further
    // down, and without a zero inside the width a reader would run on into the next field.
    if (!Terminated(stIn.szVendorId, VXIOC_VENDOR_ID_LEN) ||
        !Terminated(stIn.szProductId, VXIOC_PRODUCT_ID_LEN) ||
        !Terminated(stIn.szDriverName, VXIOC_DRIVER_NAME_LEN)) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Add supportlist of array fail, Ret={%d}.", MPI_RET_FAIL);
        return MPI_RET_FAIL;
    }
    VXIOC_COMMON_VENDOR_ST stCopy = stIn;
    const MPI_RESULT_E enRet =
        INTF_KCF_AddVendor(stCopy.szVendorId, stCopy.szProductId, stCopy.szDriverName);
    if (enRet != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Add supportlist of array fail, Ret={%d}.",
                      static_cast<int32_t>(enRet));
        return MPI_RET_FAIL;
    }
    LPM_IOCTL_LOG(KLS_LOG_INFO, "Add supportlist of array {%s, %s, %s} succ.", VX_ESC(stCopy.szVendorId),
                  VX_ESC(stCopy.szProductId), VX_ESC(stCopy.szDriverName));
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_IoctlDelVendorInfo(void *pRecord)
{
    const VXIOC_COMMON_VENDOR_ST &stIn = Common(pRecord)->unData.stVendor;
    // The driver name is not checked because a rule is deleted by vendor and product alone, so
    // that field may hold anything.
    if (!Terminated(stIn.szVendorId, VXIOC_VENDOR_ID_LEN) ||
        !Terminated(stIn.szProductId, VXIOC_PRODUCT_ID_LEN)) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Delete supportlist of array fail, Ret={%d}.", MPI_RET_FAIL);
        return MPI_RET_FAIL;
    }
    VXIOC_COMMON_VENDOR_ST stCopy = stIn;
    const MPI_RESULT_E enRet = INTF_KCF_DelVendor(stCopy.szVendorId, stCopy.szProductId);
    // Has to come before the general error test, which would turn this code into MPI_RET_FAIL.
    if (enRet == MPI_RET_NOT_FOUND) {
        /* A rule the list never held (one written into the file since the module read it) is no
         * failure of the request: the caller hears that this list had nothing to remove. */
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Delete supportlist of array fail, Ret={%d}.",
                      static_cast<int32_t>(enRet));
        Common(pRecord)->iResult = MPI_RET_NOT_FOUND;
        return MPI_RET_OK;
    }
    if (enRet != MPI_RET_OK) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Delete supportlist of array fail, Ret={%d}.",
                      static_cast<int32_t>(enRet));
        return MPI_RET_FAIL;
    }
    LPM_IOCTL_LOG(KLS_LOG_INFO, "Del supportlist of array {%s, %s} succ.", VX_ESC(stCopy.szVendorId),
                  VX_ESC(stCopy.szProductId));
    return MPI_RET_OK;
}

// Takes no record, so it does not have the form of a table handler and is no row of
// g_LPM_ioctlCommonExcTable.
MPI_RESULT_E LPM_IoctlShowVendorInfo()
{
    (void)INTF_KCF_PrintVendor();
    return MPI_RET_OK;
}

// ---- obsolete physical paths -----------------------------------------------------------------------------

MPI_RESULT_E LPM_IoctlClearObsoletePhyPath(void *pRecord)
{
    VXIOC_DATA_COMMON_ST *pstRecord = Common(pRecord);
    const uint32_t uiId = pstRecord->unData.stPathState.uiId;
    MPI_REF_T stRef{};
    LPM_PHYPATH_T *pstPhyPath = INTF_LPM_PhyPathLookupById(uiId, &stRef);
    if (pstPhyPath == nullptr) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Physic path  id {%u} does not exist.", uiId);
        return MPI_RET_FAIL;
    }
    // Either condition is enough to go on: a failed path may still be enabled, and a disabled one
    // may be in good state. Only a path that is both enabled and not failed is refused.
    if (pstPhyPath->uiPhyPathState != LPM_PHYPATH_STATUS_FAILED && pstPhyPath->bIsPhyPathEnable != 0) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Physic path  id {%u} state is not fault and not disable.", uiId);
        pstRecord->iResult = MPI_RET_PHYPATH_NOT_FAULTY;
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        return MPI_RET_OK;
    }
    // A count other than zero means that logical paths still hang on this physical path, and they
    // have to go first.
    if (pstPhyPath->uiLunNum != 0) {
        LPM_IOCTL_LOG(KLS_LOG_ERROR, "Logic Path exist, delete physic path  id {%u} failed.", uiId);
        LPM_PhyPathDeference(pstPhyPath, &stRef);
        pstRecord->iResult = MPI_RET_PHYPATH_IN_USE;
        return MPI_RET_OK;
    }
    // From here on only uiId is used; pstPhyPath must not be touched once its reference is given
    // back.
    LPM_PhyPathDeference(pstPhyPath, &stRef);
    LPM_INTF_PMPhyPathDetach(uiId, 0);
    LPM_IOCTL_LOG(KLS_LOG_INFO, "Physic path  id {%u} delete success.", uiId);
    return MPI_RET_OK;
}
