// Start and stop of the clone roads: the bio set whose front pad carries each clone bio's source
// and owner, the caches of command contexts and release works, and the worker "kvxwork-rqf" that
// releases clone requests in process context. Also the command layer's attach and release of a
// command's context.
#include <cstring>

#include "khost/log.h"
#include "kls_print.h"
#include "lpm_cmd.h"
#include "pia_cmd.h"
#include "shell_ext_build.h"

// Owns the resources that clone requests draw on and undoes the clones afterwards. Each start and
// stop pair is guarded by a flag or a pointer, so a stop after a failed start does nothing. A
// clone is undone either on the spot or through a work item that the worker picks up. The work
// routine frees its item into the work cache, so the worker has to be stopped before the caches
// are destroyed.
#define KLS_FILE_NO 139

namespace {

constexpr uint32_t PIA_BIO_FRONT_PAD = sizeof(PIA_CLONE_BIO_INFO_T);

kh::BioSet g_bioSet;
bool g_bioSetInitflag = false;
MPI_MEMCACHE_T g_piaCmdCache;
MPI_MEMCACHE_T g_piaWorkCache;
bool g_bPiaCachesUp = false;
kh::KThreadWorker *g_piaWorker = nullptr;

// Both caches carry the module's tag; cache names must differ, so each takes one of the build's
// two tag characters.
const uint32_t PIA_CMD_CACHE_TAG = MPI_CacheTag('P', 'I', 'A', g_uiShellExtBuildChar0);
const uint32_t PIA_WORK_CACHE_TAG = MPI_CacheTag('P', 'I', 'A', g_uiShellExtBuildChar1);

void PIA_PutCloneRequestInWork(kh::KThreadWork *pstWork)
{
    // The cast is valid only while stWork is the first member of PIA_WORK_T; with another member
    // in front, both pstClone and the address given back to the cache would be wrong.
    auto *pstItem = reinterpret_cast<PIA_WORK_T *>(pstWork);
    if (pstItem == nullptr || pstItem->pstClone == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_FATAL, "%s.", "invalid parameter, the system may have a bug.");
        return;
    }
    PIA_ReleaseClone(pstItem->pstClone);
    MPI_MemCacheFree(&g_piaWorkCache, pstItem);
}

}  // namespace

kh::BioSet *PIA_GetBioSet()
{
    // The flag is set only after bioset_init succeeded, so callers see null before the start,
    // after a failed start and after PIA_BioSetFini.
    return g_bioSetInitflag ? &g_bioSet : nullptr;
}

MPI_RESULT_E PIA_BioSetInit()
{
    g_bioSetInitflag = false;
    if (kh::bioset_init(&g_bioSet, PIA_BIO_POOL_SIZE, PIA_BIO_FRONT_PAD, 0) != 0) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s.", "bio set init fail");
        return MPI_RET_NO_MEMORY;
    }
    g_bioSetInitflag = true;
    return MPI_RET_OK;
}

void PIA_BioSetFini()
{
    if (g_bioSetInitflag) {
        kh::bioset_exit(&g_bioSet);
        g_bioSetInitflag = false;
    }
}

MPI_RESULT_E PIA_CacheInit()
{
    if (MPI_MemCacheInitialize(&g_piaCmdCache, sizeof(PIA_CMD_T), PIA_CMD_CACHE_TAG) != 1) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s.", "init pia cmd cache fail");
        return MPI_RET_NO_MEMORY;
    }
    if (MPI_MemCacheInitialize(&g_piaWorkCache, sizeof(PIA_WORK_T), PIA_WORK_CACHE_TAG) != 1) {
        // g_bPiaCachesUp is still false at this point and PIA_CacheFini would skip the command
        // cache, so this path destroys it itself.
        MPI_MemCacheDestroy(&g_piaCmdCache);
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "%s.", "init pia cmd cache fail");
        return MPI_RET_NO_MEMORY;
    }
    g_bPiaCachesUp = true;
    return MPI_RET_OK;
}

void PIA_CacheFini()
{
    if (g_bPiaCachesUp) {
        MPI_MemCacheDestroy(&g_piaWorkCache);
        MPI_MemCacheDestroy(&g_piaCmdCache);
        g_bPiaCachesUp = false;
    }
}

MPI_RESULT_E PIA_WorkInit()
{
    g_piaWorker = kh::kthread_create_worker("kvxwork-rqf");
    if (g_piaWorker == nullptr) {
        KLS_LOG(KLS_MOD_PIA, KLS_FILE_NO, KLS_LOG_ERROR, "init kvxwork-rqf fail(%d).", -12);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void PIA_WorkFini()
{
    if (g_piaWorker != nullptr) {
        kh::kthread_destroy_worker(g_piaWorker);
        g_piaWorker = nullptr;
    }
}

MPI_RESULT_E INTF_PIA_PrivateCmdInitialize(LPM_PRIVATE_CMD_T *pstLpmCmd)
{
    if (pstLpmCmd == nullptr || !g_bPiaCachesUp) {
        return MPI_RET_FAIL;
    }
    auto *pstPiaCmd = static_cast<PIA_CMD_T *>(MPI_MemCacheAlloc(&g_piaCmdCache));
    if (pstPiaCmd == nullptr) {
        return MPI_RET_FAIL;
    }
    // Clears the whole context once, stNvmeCmd included; the reset that PIA_SendCmdOnPath does for
    // each send stops short of that member.
    memset(pstPiaCmd, 0, sizeof(*pstPiaCmd));
    pstLpmCmd->pPiaCmd = pstPiaCmd;
    return MPI_RET_OK;
}

void INTF_PIA_PrivateCmdDestroy(LPM_PRIVATE_CMD_T *pstLpmCmd)
{
    if (pstLpmCmd == nullptr || pstLpmCmd->pPiaCmd == nullptr) {
        return;
    }
    // The context goes back into g_piaCmdCache, so this has to happen before PIA_CacheFini.
    // Clearing the pointer afterwards turns a second call into a no-op.
    MPI_MemCacheFree(&g_piaCmdCache, pstLpmCmd->pPiaCmd);
    pstLpmCmd->pPiaCmd = nullptr;
}

void PIA_ReleaseClone(kh::Request *pstClone)
{
    if (pstClone == nullptr) {
        return;
    }
    // The clone's bios hang off the request, so they are dropped first; after blk_put_request the
    // request belongs to its queue again and may be reused.
    kh::blk_rq_unprep_clone(pstClone);
    kh::blk_put_request(pstClone);
}

void PIA_PutCloneRequestLater(kh::Request *pstClone)
{
    // Without caches, worker or a free item the clone is released in the caller's context instead,
    // so it is not lost when memory is short.
    auto *pstItem = g_bPiaCachesUp && g_piaWorker != nullptr
                        ? static_cast<PIA_WORK_T *>(MPI_MemCacheAlloc(&g_piaWorkCache))
                        : nullptr;
    if (pstItem == nullptr) {
        PIA_ReleaseClone(pstClone);
        return;
    }
    kh::kthread_init_work(&pstItem->stWork, PIA_PutCloneRequestInWork);
    pstItem->pstClone = pstClone;
    // A false return means the work was not queued and PIA_PutCloneRequestInWork will not run for
    // it, so the item and the clone are both released here.
    if (!kh::kthread_queue_work(g_piaWorker, &pstItem->stWork)) {
        MPI_MemCacheFree(&g_piaWorkCache, pstItem);
        PIA_ReleaseClone(pstClone);
    }
}
