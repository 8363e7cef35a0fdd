// The command layer's start and stop, the private part of every command (an item of the command
// cache, linked both ways with its command and carrying the adapter's context), the vlun
// operations that attach and release it, and the commands of the driver's own.
#include <cstdio>
#include <cstring>

#include "bal_sgl.h"
#include "khost/clock.h"
#include "kls_merge_log.h"
#include "lpm_cmd.h"
#include "lpm_holdon.h"
#include "lpm_lock.h"
#include "lpm_cmd_log.h"
#include "pia_cmd.h"
#include "shell_ext_build.h"
#include "usi.h"
#include "vlm_vlun.h"

namespace {

// g_pLpmCmdCache points at this cache while g_bLpmCmdCacheUp is true and is null otherwise; the
// two must change together.
MPI_MEMCACHE_T g_stLpmCmdCache;
bool g_bLpmCmdCacheUp = false;
BAL_CMD_SGL_T *g_pstLPMSgls = nullptr;

// Tells LPM_PrivateCmdFree to give back the command itself as well as its private part; the vlun
// destructor passes 0 instead.
constexpr uint32_t LPM_CMD_KIND_FREE_NON_VLUN = 7;

}  // namespace

MPI_MEMCACHE_T *g_pLpmCmdCache = nullptr;
USI_WORKQUEUE_T *g_pstLPMSyncCmdPostWkq = nullptr;

// Builds the key under which repeated messages are merged: file, line, the failing disk, group and
// path, and the command's status and opcode. The lookup's answer decides whether the caller's line
// is written now.
bool LPM_CmdMergeLogAccept(uint32_t uiLine, const VLM_CMD_T *pstCmd)
{
    // Without the merge thread the merged line is dropped, not written unmerged.
    if (!KLS_MergeLogThreadIsRuning()) {
        return false;
    }
    MERGE_LOG_ENTRY_T stMsg = {};
    stMsg.stKey.uiFileNo = LPM_CMD_FILE_NO;
    stMsg.stKey.uiLine = uiLine;
    if (pstCmd != nullptr) {
        LPM_PATH_T *pstPath = LPM_CmdPath(pstCmd);
        LPM_DISK_T *pstDisk = LPM_CmdDisk(pstCmd);
        const bool bNvme = VLM_CmdIsNvme(pstCmd);
        // SCSI status and sense data are packed into one number: status 0x02, sense key 0x06, ASC
        // 0x29 and ASCQ 0x00 give 0x00290602. Failures that differ in any of these bytes therefore
        // get different keys.
        const uint32_t uiStatus = bNvme ? pstCmd->stNvme.uiNvmeStatus
                                        : (static_cast<uint32_t>(pstCmd->stScsi.ucScsiStatus) |
                                           (static_cast<uint32_t>(pstCmd->stScsi.ucSenseKey) << 8) |
                                           (static_cast<uint32_t>(pstCmd->stScsi.ucAsc) << 16) |
                                           (static_cast<uint32_t>(pstCmd->stScsi.ucAscq) << 24));
        const bool bPlainSuccess = pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS && uiStatus == 0;
        // The ids enter the key only for a failed command whose disk, group and path are all
        // known. Otherwise they stay zero and such messages are told apart by site, status and
        // opcode alone.
        if (pstPath != nullptr && pstPath->pstTpg != nullptr && pstDisk != nullptr && !bPlainSuccess) {
            stMsg.stKey.ucIdFlag = 1;
            stMsg.stKey.uiId1 = pstDisk->uiDiskId;
            stMsg.stKey.auiId23[0] = pstPath->pstTpg->uiTpgId;
            stMsg.stKey.auiId23[1] = pstPath->uiPathId;
        }
        stMsg.stKey.stDetail.ucKind = pstCmd->ucDrvStatus;
        stMsg.stKey.stDetail.uiStatus = uiStatus;
        stMsg.stKey.stDetail.ucOpcode = bNvme ? pstCmd->stNvme.aucNvmeCmd[0] : pstCmd->stScsi.aucCdb[0];
    }
    return KLS_MergeLogMsgListLookUpAndInsert(&stMsg);
}

// Builds the cache, the scatter list record, its buffer and the work queue in that order. Each
// failure takes down what was already built and resets the globals, so LPM_INTF_CmdFini has
// nothing left to release after a failed start.
MPI_RESULT_E LPM_INTF_CmdInit()
{
    LPM_CMD_LOG(KLS_LOG_DEBUG, "LPM_Event:LPM scsi init entry.");
    // This call reports success as 1, unlike the MPI_RET_OK results further down.
    if (MPI_MemCacheInitialize(&g_stLpmCmdCache, LPM_CMD_CACHE_ITEM_SIZE,
                               MPI_CacheTag('L', 'P', 'M', g_uiShellExtBuildChar0)) != 1) {
        LPM_CMD_LOG(KLS_LOG_FATAL, "create lpm cache fail.");
        return MPI_RET_FAIL;
    }
    g_pLpmCmdCache = &g_stLpmCmdCache;
    g_bLpmCmdCacheUp = true;
    g_pstLPMSgls = static_cast<BAL_CMD_SGL_T *>(MPI_ZMemAlloc(sizeof(BAL_CMD_SGL_T), kh::GFP_KERNEL));
    if (g_pstLPMSgls == nullptr) {
        MPI_MemCacheDestroy(&g_stLpmCmdCache);
        g_bLpmCmdCacheUp = false;
        g_pLpmCmdCache = nullptr;
        LPM_CMD_LOG(KLS_LOG_FATAL, "alloc memory for SGL fail.");
        return MPI_RET_NO_MEMORY;
    }
    LPM_CMD_LOG(KLS_LOG_INFO, "Max Report Lun Len is {%u}", LPM_REPORT_LUN_LEN);
    // When the buffer cannot be had, only the record that would describe it is freed, without
    // BAL_CmdSglFree.
    if (BAL_CmdSglAlloc(g_pstLPMSgls, LPM_REPORT_LUN_LEN) != MPI_RET_OK) {
        LPM_CMD_LOG(KLS_LOG_WARN, "alloc memory for disposition of REPORT LUN fail.");
        MPI_MemFree(g_pstLPMSgls, sizeof(BAL_CMD_SGL_T));
        g_pstLPMSgls = nullptr;
        MPI_MemCacheDestroy(&g_stLpmCmdCache);
        g_bLpmCmdCacheUp = false;
        g_pLpmCmdCache = nullptr;
        return MPI_RET_FAIL;
    }
    g_pstLPMSyncCmdPostWkq = INTF_USI_WorkQueueCreate("LPMSyncCmdPost", 1, USI_DEFAULT_STEP_SIZE, USI_ImmediateRoutine);
    if (g_pstLPMSyncCmdPostWkq == nullptr) {
        BAL_CmdSglFree(g_pstLPMSgls);
        MPI_MemFree(g_pstLPMSgls, sizeof(BAL_CMD_SGL_T));
        g_pstLPMSgls = nullptr;
        MPI_MemCacheDestroy(&g_stLpmCmdCache);
        g_bLpmCmdCacheUp = false;
        g_pLpmCmdCache = nullptr;
        LPM_CMD_LOG(KLS_LOG_ERROR, "create work queue {LPMSyncCmdPost} fail.");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

// Goes in the reverse order of the start. Each step is guarded and resets its global, so a second
// call does nothing.
void LPM_INTF_CmdFini()
{
    LPM_CMD_LOG(KLS_LOG_INFO, "LPM_Event: LPM scsi finish entry.");
    if (g_pstLPMSyncCmdPostWkq != nullptr) {
        INTF_USI_WorkQueueDestroy(g_pstLPMSyncCmdPostWkq);
        g_pstLPMSyncCmdPostWkq = nullptr;
    }
    if (g_pstLPMSgls != nullptr) {
        BAL_CmdSglFree(g_pstLPMSgls);
        MPI_MemFree(g_pstLPMSgls, sizeof(BAL_CMD_SGL_T));
        g_pstLPMSgls = nullptr;
    }
    if (g_bLpmCmdCacheUp) {
        MPI_MemCacheDestroy(&g_stLpmCmdCache);
        // From here on LPM_PrivateCmdAlloc and LPM_INTF_CmdNonVlunAlloc refuse new commands.
        g_bLpmCmdCacheUp = false;
        g_pLpmCmdCache = nullptr;
    }
}

// Takes a private part from the cache, links it with the command, lets the adapter set up its
// context and then fills in the defaults. On failure the caller still owns pstCmd and has to
// release it.
MPI_RESULT_E LPM_PrivateCmdAlloc(VLM_CMD_T *pstCmd)
{
    auto *pstLpm = g_bLpmCmdCacheUp ? static_cast<LPM_PRIVATE_CMD_T *>(MPI_MemCacheAlloc(&g_stLpmCmdCache))
                                    : nullptr;
    if (pstLpm == nullptr) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Cmd allocate LPM private cmd fail.");
        return MPI_RET_NO_MEMORY;
    }
    memset(pstLpm, 0, sizeof(*pstLpm));
    // The adapter is handed only the private part, so the link back to the command is set before
    // it is called.
    pstLpm->pstCmd = pstCmd;
    pstCmd->pstLpmCmd = pstLpm;
    const MPI_RESULT_E eRet = INTF_PIA_PrivateCmdInitialize(pstLpm);
    if (eRet != MPI_RET_OK) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Cmd allocate PIA private cmd fail.");
        // The link is cleared before the item goes back, so the command does not point at a freed
        // item and a later LPM_PrivateCmdFree finds nothing to release.
        pstCmd->pstLpmCmd = nullptr;
        MPI_MemCacheFree(&g_stLpmCmdCache, pstLpm);
        return eRet;
    }
    // These defaults serve the driver's own commands. For a virtual disk's command
    // LPM_INTF_CmdAsynchronousSend replaces the retry count and the delay with the disk's
    // settings.
    pstCmd->uiRetryCount = LPM_CMD_DEFAULT_RETRIES;
    pstCmd->iRetryTimeLimit = LPM_CMD_DEFAULT_RETRY_TIME;
    pstCmd->uiRetryDelay = 0;
    pstCmd->uiScheduleDelay = 0;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->stScsi.ucCdbLen = VLM_CMD_CDB_LEN;
    // LPM_INTF_CmdDispatch sets the start only when it is zero, so a command that is not stamped
    // again counts its latency from this allocation.
    pstCmd->ullStartTicks = MPI_GetPowerOnTicks();
    LPM_PrivateCmdReset(pstLpm);
    return MPI_RET_OK;
}

// Forgets the routing choices, such as disk, path and retry path, but keeps the link to the
// command and the adapter's context. It only clears pointers: a disk count or reference taken for
// the old choice is not given back here.
void LPM_PrivateCmdReset(LPM_PRIVATE_CMD_T *pstLpm)
{
    pstLpm->pstLb = nullptr;
    pstLpm->pstDisk = nullptr;
    pstLpm->pstPath = nullptr;
    pstLpm->uiPathBind = LPM_PATH_BIND_NONE;
    pstLpm->uiArrayId = 0;
    pstLpm->ucPathKind = 0;
    pstLpm->uiRetryPathId = LPM_NO_RETRY_PATH;
    pstLpm->pstPrevPath = nullptr;
    pstLpm->usTpgKey = LPM_ALIGN_NO_TPG_KEY;
    pstLpm->usCpuKey = LPM_ALIGN_NO_CPU_KEY;
}

// The adapter's context is destroyed first, while the private part is still whole and linked. A
// command without a private part is accepted; a null command is not.
void LPM_PrivateCmdFree(VLM_CMD_T *pstCmd, uint32_t uiKind)
{
    LPM_PRIVATE_CMD_T *pstLpm = pstCmd->pstLpmCmd;
    if (pstLpm != nullptr) {
        INTF_PIA_PrivateCmdDestroy(pstLpm);
        pstCmd->pstLpmCmd = nullptr;
        MPI_MemCacheFree(&g_stLpmCmdCache, pstLpm);
    }
    // Has to come before the free below, after which the command must not be touched.
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    if (uiKind == LPM_CMD_KIND_FREE_NON_VLUN) {
        INTF_VLM_NonVLunCmdFree(pstCmd);
    }
}

MPI_RESULT_E LPM_INTF_CmdVLunOpsConstructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    (void)pstVLun;
    const MPI_RESULT_E eRet = LPM_PrivateCmdAlloc(pstCmd);
    if (eRet != MPI_RET_OK) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Initialize underlayer cmd fail.");
    }
    return eRet;
}

void LPM_INTF_CmdVLunOpsDestructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    (void)pstVLun;
    // Kind 0 releases the private part alone; the command's own memory stays with the vlun layer.
    LPM_PrivateCmdFree(pstCmd, 0);
}

void LPM_INTF_CmdVLunOpsAbort() {}

// Copies the identity and geometry of the disk into the vlun, as a snapshot that does not follow
// later changes of the disk.
void LPM_INTF_CmdVLunOpsVLunInit(VLM_VLUN_T *pstVLun, LPM_DISK_T *pstDisk)
{
    // The shorter of the two arrays sets the length, and the last byte is then forced to zero so
    // that the serial number always ends as a string.
    memcpy(pstVLun->aucSn, pstDisk->aucSn, sizeof(pstVLun->aucSn) < sizeof(pstDisk->aucSn)
                                               ? sizeof(pstVLun->aucSn) : sizeof(pstDisk->aucSn));
    pstVLun->aucSn[sizeof(pstVLun->aucSn) - 1] = '\0';
    memcpy(pstVLun->aucUUID, pstDisk->UUID, LPM_UUID_LEN < sizeof(pstVLun->aucUUID) ? LPM_UUID_LEN
                                                                                    : sizeof(pstVLun->aucUUID));
    // These three lengths come from the vlun's arrays alone, so the disk's arrays must be at least
    // as long.
    memcpy(pstVLun->aucVendorId, pstDisk->aucVendorId, sizeof(pstVLun->aucVendorId));
    memcpy(pstVLun->aucProductId, pstDisk->aucProductId, sizeof(pstVLun->aucProductId));
    memcpy(pstVLun->aucRevisionId, pstDisk->aucRevisionId, sizeof(pstVLun->aucRevisionId));
    pstVLun->uiArrayId = pstDisk->uiArrayId;
    pstVLun->ullPLunId = pstDisk->ullPLunId;
    pstVLun->ullSectors = pstDisk->ullSectors;
    pstVLun->ulBlockSize = pstDisk->ulBlockSize;
    pstVLun->ucWwnType = pstDisk->ucWwnType;
    // The driver is shared by pointer, not copied.
    pstVLun->pstVdsDriver = pstDisk->pstVendorDriver;
}

// Returns a command complete with its private part, or null with nothing left allocated. The
// caller gives it back through LPM_INTF_CmdNonVlunFree.
VLM_CMD_T *LPM_INTF_CmdNonVlunAlloc()
{
    // Before the layer starts (or after it stopped) no command can carry a private part.
    VLM_CMD_T *pstCmd = g_bLpmCmdCacheUp ? INTF_VLM_NonVLunCmdAlloc() : nullptr;
    if (pstCmd == nullptr) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Get nonvlun cmd fail.");
        return nullptr;
    }
    if (LPM_PrivateCmdAlloc(pstCmd) != MPI_RET_OK) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Initialize underlayer cmd fail.");
        // The private part was already undone by the failed allocation, so only the command goes
        // back.
        INTF_VLM_NonVLunCmdFree(pstCmd);
        return nullptr;
    }
    return pstCmd;
}

void LPM_INTF_CmdNonVlunFree(VLM_CMD_T *pstCmd)
{
    // A stopped layer handed out no command: there is nothing of its own to give back.
    if (pstCmd != nullptr && g_bLpmCmdCacheUp) {
        LPM_PrivateCmdFree(pstCmd, LPM_CMD_KIND_FREE_NON_VLUN);
    }
}

// The path is not stored in the command. Commands of kind LPM get no load balancing in
// LPM_INTF_CmdAsynchronousSend, so the sender has to set the path itself.
VLM_CMD_T *LPM_TURCmdBuild(LPM_PATH_T *pstPath, void *pArg)
{
    (void)pstPath;
    (void)pArg;
    VLM_CMD_T *pstCmd = LPM_INTF_CmdNonVlunAlloc();
    if (pstCmd == nullptr) {
        LPM_CMD_LOG(KLS_LOG_ERROR, "Allocating (test unit ready} cmd fail.");
        return nullptr;
    }
    pstCmd->pstVLun = nullptr;
    pstCmd->uiDataLen = 0;
    memset(pstCmd->stScsi.aucCdb, 0, sizeof(pstCmd->stScsi.aucCdb));
    pstCmd->stScsi.aucCdb[0] = LPM_SCSI_TEST_UNIT_READY;
    // Replaces the full CDB length set at allocation, since this is a six-byte command.
    pstCmd->stScsi.ucCdbLen = 6;
    pstCmd->ucDirection = VLM_CMD_DIR_READ;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    // Overrides the default retries from the allocation, so the command starts with none.
    pstCmd->uiRetryCount = 0;
    pstCmd->uiScheduleDelay = 0;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    return pstCmd;
}

