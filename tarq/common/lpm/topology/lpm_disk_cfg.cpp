// Per-disk configuration: the seven user configuration items that act on single disks. Each is
// looked up with the disk's LUN serial, then its array (for a vlun of one array), then common.
#include "lpm_disk_cfg.h"

#include <cstdio>
#include <cstring>

#include "kcf.h"
#include "kcf_user_cfg_rec.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "vlm_vlun.h"
#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_tpg.h"
#include "mpi_mem.h"
#include "lbs.h"
#include "lbs_driver.h"
#include "lpm_holdon.h"
#include "vx_escape.h"

// Turns text values from the user configuration store into fields of a disk, through one table
// that pairs each key with its setter. A change notice carries the key and scope but no value: the
// callback finds the disks concerned, and each one queries the store again and hands the text to
// its setter. The same table drives registration and the pass that applies all items to one disk.
// Setters write disk fields under the disk's write lock, and those that influence path choice
// rerun the path selection after releasing it. The remote TPG item instead parses a list and marks
// TPGs and the array.
#define LPM_CFG_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_LPM, 75, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr uint32_t LPM_CFG_KEY_CMP_LEN = 32;
constexpr uint32_t LPM_QGW_TOKEN_LEN = 64;
constexpr uint32_t LPM_QGW_DEVICE_CAP = 0x2000000;
// Serves both as the size of the member array and as the capacity passed to the lookup, so the two
// cannot drift apart.
constexpr uint32_t LPM_MEMBER_DISKS = 2;

// The key's row; the key table is matched as bounded strings.
const LPM_DISK_CFG_HANDLER_T *HandlerOf(const char *pcKey)
{
    // A linear search is enough for seven rows. A key without a row yields nullptr, which the
    // dispatcher must test before calling the setter.
    for (const LPM_DISK_CFG_HANDLER_T &stRow : g_lpmDiskCfgHandler) {
        if (std::strncmp(stRow.pcKey, pcKey, LPM_CFG_KEY_CMP_LEN) == 0) {
            return &stRow;
        }
    }
    return nullptr;
}

// Adapts the dispatcher to the walker's callback signature. The result is dropped, so a failed
// query on one disk does not stop the walk over the others.
void DispatchEach(LPM_DISK_T *pstDisk, void *pArg)
{
    (void)LPM_SetDiskCfgDispatch(pstDisk, static_cast<const char *>(pArg));
}

}  // namespace

// Row order is the order in which LPM_INTF_DiskSetAllConfig applies the items. A new item needs a
// row here and a larger array size both here and in the header's extern declaration; registration
// then picks it up by itself.
const LPM_DISK_CFG_HANDLER_T g_lpmDiskCfgHandler[7] = {
    {"workingmode", LPM_SetDiskCfgLbController},
    {"loadbalancemode", LPM_SetDiskCfgLbMode},
    {"lb_io_threshold", LPM_SetDiskCfgLbMinIo},
    {"luntrespass", LPM_SetDiskCfgLunTrespass},
    {"io_timeout", LPM_SetDiskCfgMaxIoRetryTimeout},
    {"iosuspensiontime", LPM_SetDiskCfgIoHoldonTime},
    {"qgw_remote", LPM_SetDiskCfgQGWRemoteTPG},
};

int32_t LPM_INTF_DiskRegisterKCFCallbackSetCfg()
{
    int32_t iRet = 0;
    for (const LPM_DISK_CFG_HANDLER_T &stRow : g_lpmDiskCfgHandler) {
        iRet = INTF_KCF_RegisterCallback(stRow.pcKey, LPM_DiskKCFCallbackSetCfg);
    }
    return iRet;
}

MPI_RESULT_E LPM_DiskKCFCallbackSetCfg(uint32_t uiType, const char *pcKey, const char *pcObjectName)
{
    // The walker takes a plain void pointer, hence the cast. DispatchEach restores the const
    // before using the key, so the text is not written through it.
    void *pKey = const_cast<char *>(pcKey);
    if (uiType == KCF_USER_CFG_COMMON) {
        LPM_INTF_DiskExecuteForEachOfArray(nullptr, DispatchEach, pKey);
    } else if (uiType == KCF_USER_CFG_ARRAY) {
        // The array reference is held for the whole walk and given back afterwards. A failed
        // lookup is logged and still answered with MPI_RET_OK, as is an unknown type below.
        MPI_REF_T stRef{};
        LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pcObjectName, &stRef);
        if (pstArray == nullptr) {
            LPM_CFG_LOG(KLS_LOG_ERROR, "array{%s} lookup fail.", VX_ESC(pcObjectName));
            return MPI_RET_OK;
        }
        LPM_INTF_DiskExecuteForEachOfArray(pstArray, DispatchEach, pKey);
        LPM_ArrayDeference(pstArray, &stRef);
    } else if (uiType == KCF_USER_CFG_LUN) {
        MPI_REF_T stRef{};
        LPM_DISK_T *pstDisk = LPM_INTF_DiskLookupBySn(pcObjectName, &stRef);
        if (pstDisk == nullptr) {
            LPM_CFG_LOG(KLS_LOG_ERROR, "disk{%s} lookup fail.", VX_ESC(pcObjectName));
            return MPI_RET_OK;
        }
        // A LUN change on a disk that belongs to a vlun goes to the vlun's member disks, each
        // queried under its own serial. The reference on pstDisk stays held until the loop ends,
        // because the vlun pointer was read from it.
        if (pstDisk->pstVLun != nullptr) {
            LPM_DISK_T *apstMembers[LPM_MEMBER_DISKS] = {};
            int32_t iCount = 0;
            // One reference record covers the members returned by the lookup, and each of them is
            // released in the loop right after its dispatch.
            MPI_REF_T stMemberRef{};
            VLM_INTF_GetAllMemberDisk(pstDisk->pstVLun, apstMembers, LPM_MEMBER_DISKS, &iCount, &stMemberRef);
            for (int32_t i = 0; i < iCount; ++i) {
                (void)LPM_SetDiskCfgDispatch(apstMembers[i], pcKey);
                LPM_INTF_DiskDeference(apstMembers[i], &stMemberRef);
            }
        } else {
            (void)LPM_SetDiskCfgDispatch(pstDisk, pcKey);
        }
        LPM_INTF_DiskDeference(pstDisk, &stRef);
    } else {
        LPM_CFG_LOG(KLS_LOG_ERROR, "invalid cfg type %u.", uiType);
    }
    return MPI_RET_OK;
}

MPI_RESULT_E LPM_SetDiskCfgDispatch(LPM_DISK_T *pstDisk, const char *pcKey)
{
    const char *pcArraySn = pstDisk->aucArraySn;
    VLM_VLUN_T *pstVLun = pstDisk->pstVLun;
    if (pstVLun != nullptr) {
        // The mutex is held across both the query and the setter, so two changes for members of
        // one vlun cannot interleave and leave an older value applied last. It is taken before the
        // spinlock, which covers just the read of the type.
        MPI_MutexEnter(&pstVLun->stMemberCfgSem);
        MPI_SpinLockEnter(&pstVLun->stVLunLock);
        const bool bCommon = pstVLun->ucType == VLM_VLUN_TYPE_COMMON;
        MPI_SpinLockLeave(&pstVLun->stVLunLock);
        if (!bCommon) {
            // Without an array serial the query cannot match an array setting, so members of a
            // vlun that is not of the common type do not pick up differing values from their own
            // arrays.
            pcArraySn = nullptr;
        }
    }
    char acValue[LPM_DISK_CFG_VALUE_LEN] = {};
    MPI_RESULT_E eRet = INTF_KCF_GetUserCfg(pstDisk->aucSn, pcArraySn, pcKey, acValue, sizeof(acValue));
    if (eRet == MPI_RET_OK) {
        const LPM_DISK_CFG_HANDLER_T *pstRow = HandlerOf(pcKey);
        if (pstRow != nullptr) {
            pstRow->pfnSetter(pstDisk, acValue);
        }
    }
    if (pstVLun != nullptr) {
        MPI_MutexLeave(&pstVLun->stMemberCfgSem);
    }
    // The result is examined after the mutex is released, which keeps the logging outside it. On
    // failure no setter has run and the disk keeps its former setting.
    if (eRet != MPI_RET_OK) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "Query cfg [%s] failed", VX_ESC(pcKey));
        return MPI_RET_FAIL;
    }
    LPM_CFG_LOG(KLS_LOG_DEBUG, "disk[%u] cfg [%s] changed to [%s]", pstDisk->uiDiskId, VX_ESC(pcKey),
                VX_ESC(acValue));
    return MPI_RET_OK;
}

void LPM_INTF_DiskSetAllConfig(LPM_DISK_T *pstDisk, const char *pcArraySn)
{
    for (const LPM_DISK_CFG_HANDLER_T &stRow : g_lpmDiskCfgHandler) {
        // The buffer is cleared for each key, so text from the previous item cannot remain behind
        // a shorter value. A failed query skips that item alone and the later rows are still
        // applied.
        char acValue[LPM_DISK_CFG_VALUE_LEN] = {};
        if (INTF_KCF_GetUserCfg(pstDisk->aucSn, pcArraySn, stRow.pcKey, acValue, sizeof(acValue)) != MPI_RET_OK) {
            LPM_CFG_LOG(KLS_LOG_ERROR, "Query cfg [%s] failed", stRow.pcKey);
            continue;
        }
        stRow.pfnSetter(pstDisk, acValue);
        LPM_CFG_LOG(KLS_LOG_DEBUG, "disk[%u] cfg [%s] changed to [%s]", pstDisk->uiDiskId, stRow.pcKey,
                    VX_ESC(acValue));
    }
}

// ---- setters -----------------------------------------------------------------------------------------------

void LPM_SetDiskCfgLbController(LPM_DISK_T *pstDisk, const char *pcValue)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // The flag is the inverse of the text: "0" stores 1, while "1" or any other text stores 0.
    pstDisk->bLbController = std::strcmp(pcValue, "0") == 0 ? 1 : 0;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1u, static_cast<uint8_t>(0));
    LPM_CFG_LOG(KLS_LOG_DEBUG, "set disk{%u} lb controller {%s} success.", pstDisk->uiDiskId, VX_ESC(pcValue));
}

void LPM_SetDiskCfgLbMode(LPM_DISK_T *pstDisk, const char *pcValue)
{
    // The policy is looked up before the lock is taken, and an unknown name leaves the current
    // policy in place, so lb is not replaced by a null pointer here.
    LBS_DRIVER_T *pstPolicy = LPM_LoadBalanceDriverLookup(pcValue);
    if (pstPolicy == nullptr) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "lookup the load balance driver {%s} for disk {%u} fail.", VX_ESC(pcValue),
                    pstDisk->uiDiskId);
        return;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->lb = pstPolicy;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_CFG_LOG(KLS_LOG_DEBUG, "set disk{%u} LB policy {%s} success.", pstDisk->uiDiskId, VX_ESC(pcValue));
}

void LPM_SetDiskCfgLbMinIo(LPM_DISK_T *pstDisk, const char *pcValue)
{
    const int32_t iValue = MPI_atoi(pcValue);
    // The sign must be checked before the cast to 64 bits: -1 would become 18446744073709551615, a
    // threshold no stream could reach. Zero is accepted.
    if (iValue < 0) {
        LPM_CFG_LOG(KLS_LOG_ERROR, "set disk{%u} LB min io {%s} failed.", pstDisk->uiDiskId, VX_ESC(pcValue));
        return;
    }
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->ulLBStreamThreshold = static_cast<uint64_t>(iValue);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    LPM_CFG_LOG(KLS_LOG_DEBUG, "set disk{%u} LB min io {%s} success.", pstDisk->uiDiskId, VX_ESC(pcValue));
}

void LPM_SetDiskCfgLunTrespass(LPM_DISK_T *pstDisk, const char *pcValue)
{
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    // Just the exact text "1" enables trespass; every other text, including an empty one, disables
    // it. The call is made with the disk write lock already held.
    LPM_INTF_FailoverSetLunTrespass(pstDisk, std::strcmp(pcValue, "1") == 0 ? 1 : 0);
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1u, static_cast<uint8_t>(0));
    LPM_CFG_LOG(KLS_LOG_DEBUG, "set disk{%u} trespass {%s} success.", pstDisk->uiDiskId, VX_ESC(pcValue));
}

void LPM_SetDiskCfgMaxIoRetryTimeout(LPM_DISK_T *pstDisk, const char *pcValue)
{
    // Readers take the disk lock; the value is written under it too.
    const int32_t iValue = MPI_atoi(pcValue);
    MPI_FlagWriteLock(&pstDisk->stDiskRwLock);
    pstDisk->iIoTimeout = iValue;
    MPI_FlagWriteUnlock(&pstDisk->stDiskRwLock);
}

void LPM_SetDiskCfgIoHoldonTime(LPM_DISK_T *pstDisk, const char *pcValue)
{
    // The text is passed on unparsed and no disk lock is taken here, so conversion and locking are
    // left to the hold-on code.
    LPM_INTF_HoldOnSetDiskCfgIoPendTime(pstDisk, pcValue);
}

void LPM_SetDiskCfgQGWRemoteTPG(LPM_DISK_T *pstDisk, const char *pcValue)
{
    QGW_REMOTE_TPG_ENTRY_T stEntry{};
    std::memcpy(stEntry.acArraySn, pstDisk->aucArraySn, LPM_ARRAY_SN_LEN + 1);
    // The list starts empty. If the value holds no ids it stays empty, and the sync below then
    // clears the remote flag of each TPG it visits.
    stEntry.iLastIndex = -1;
    (void)LPM_DiskQgwKcfEntryProcess(&stEntry, pcValue);
    const uint32_t uiTpgs = LPM_INTF_TpgsGetCountOfDisk(pstDisk);
    if (uiTpgs == 0) {
        return;
    }
    // The array is sized from the count just read, and that count is also the lookup's capacity,
    // so a TPG added in between cannot overrun it. GFP_ATOMIC keeps the allocation from sleeping.
    auto **ppstTpgs = static_cast<LPM_TPG_T **>(MPI_ZMemAlloc(uiTpgs * sizeof(LPM_TPG_T *), kh::GFP_ATOMIC));
    if (ppstTpgs == nullptr) {
        return;
    }
    uint32_t uiTaken = 0;
    MPI_REF_T stTpgRef{};
    LPM_INTF_TpgsLookupOfDisk(pstDisk, ppstTpgs, uiTpgs, &uiTaken, &stTpgRef);
    for (uint32_t i = 0; i < uiTaken; ++i) {
        MPI_REF_T stArrayRef{};
        LPM_ARRAY_T *pstArray = INTF_LPM_ArrayLookupBySn(pstDisk->aucArraySn, &stArrayRef);
        if (pstArray != nullptr) {
            if ((pstArray->capabilityExt & LPM_QGW_DEVICE_CAP) != 0) {
                // The disk read lock comes before the TPG spinlock, the same order as in the
                // topology walks. Reversing it here could deadlock against them.
                MPI_FlagReadLock(&pstDisk->stDiskRwLock);
                MPI_SpinLockEnter(&ppstTpgs[i]->stTpgLock);
                LPM_SyncRemoteTPG(ppstTpgs[i], pstDisk, pstArray, &stEntry);
                MPI_SpinLockLeave(&ppstTpgs[i]->stTpgLock);
                MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
            }
            LPM_ArrayDeference(pstArray, &stArrayRef);
        }
        LPM_INTF_TpgDeference(ppstTpgs[i], &stTpgRef);
    }
    MPI_MemFree(ppstTpgs, uiTpgs * sizeof(LPM_TPG_T *));
    INTF_LPM_LbSelectOptimalPathSet(pstDisk, 1u, static_cast<uint8_t>(0));
}

// ---- "qgw_remote" ---------------------------------------------------------------------------------------------

MPI_RESULT_E LPM_DiskQgwKcfEntryProcess(QGW_REMOTE_TPG_ENTRY_T *pstEntry, const char *pcValue)
{
    const char *p = pcValue;
    uint32_t i = 0;
    for (;;) {
        // Parses ids separated by semicolons. For "3;5" the first pass stores 3 and stops at the
        // semicolon, the second steps over it, stores 5 and meets the terminator, leaving
        // iLastIndex at 1. A space or '#' at the start of an item ends the list.
        while (*p == '\t') {
            ++p;
        }
        if (*p == '\0' || *p == ' ' || *p == '#') {
            break;
        }
        if (*p == ';') {
            ++p;
        }
        char acToken[LPM_QGW_TOKEN_LEN + 1] = {};
        uint32_t uiLen = 0;
        while (p[uiLen] != ';' && p[uiLen] != '\0') {
            ++uiLen;
        }
        if (uiLen > LPM_QGW_TOKEN_LEN) {
            break;
        }
        std::memcpy(acToken, p, uiLen);
        p += uiLen;
        const int32_t iValue = MPI_atoi(acToken);
        // A bad id ends parsing but keeps what was stored before it: "3;-1;5" leaves just 3. The
        // test on i runs before the store, so a 33rd id cannot be written past the array.
        if (iValue < 0 || iValue > static_cast<int32_t>(LPM_MAX_TPG_ID) || i == LPM_QGW_REMOTE_MAX) {
            break;
        }
        pstEntry->auiTpgId[i] = static_cast<uint32_t>(iValue);
        pstEntry->iLastIndex = static_cast<int32_t>(i);
        ++i;
        if (*p == '\0') {
            break;
        }
    }
    return MPI_RET_OK;
}

bool LPM_DiskQgwKcfTpgIsRemote(const QGW_REMOTE_TPG_ENTRY_T *pstEntry, const char *pcArraySn, uint32_t uiTpgId)
{
    if (std::strncmp(pstEntry->acArraySn, pcArraySn, LPM_ARRAY_SN_LEN) != 0) {
        LPM_CFG_LOG(KLS_LOG_INFO, "array sn {%s} is not find.", pcArraySn);
        return false;
    }
    // With iLastIndex at -1 the loop body does not run and the TPG counts as not remote.
    for (int32_t i = 0; i <= pstEntry->iLastIndex; ++i) {
        if (pstEntry->auiTpgId[i] == uiTpgId) {
            return true;
        }
    }
    return false;
}

void LPM_SyncRemoteTPG(LPM_TPG_T *pstTpg, LPM_DISK_T *pstDisk, LPM_ARRAY_T *pstArray,
                       const QGW_REMOTE_TPG_ENTRY_T *pstEntry)
{
    char acSn[LPM_ARRAY_SN_LEN + 1] = {};
    std::snprintf(acSn, sizeof(acSn), "%s", pstDisk->aucArraySn);
    const bool bRemote = LPM_DiskQgwKcfTpgIsRemote(pstEntry, acSn, pstTpg->uiTpgId);
    pstTpg->bIsRemoteTpg = bRemote ? 1 : 0;
    // The array keeps one flag per TPG id 0..31 only.
    if (pstTpg->uiTpgId <= LPM_MAX_TPG_ID) {
        // The TPG flag belongs to one disk's TPG, but this one sits on the array, so the disk
        // synced last decides its value.
        pstArray->aucRemoteTpg[pstTpg->uiTpgId] = bRemote ? 1 : 0;
    }
    LPM_CFG_LOG(KLS_LOG_INFO, bRemote ? "Array sn {%s}, tpg{%u} is remote" : "Array sn {%s}, tpg{%u} is not remote",
                acSn, pstTpg->uiTpgId);
}
