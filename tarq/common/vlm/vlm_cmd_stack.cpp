// Command stacks: the per-vlun stacks of preallocated commands (grown on demand, trimmed by a
// periodic work after a burst) and the first-in first-out stack of commands that belong to no
// vlun.
#include <cstdlib>
#include <cstring>

#include "kcf.h"
#include "kls_print.h"
#include "khost/mem.h"
#include "shell_ext_build.h"
#include "vlm_cmd.h"
#include "vlm_log.h"
#include "vlm_vlun.h"
#include "lpm_cmd.h"

namespace {

// Keeps preallocated commands on free lists so that an I/O seldom needs the memory cache. An
// allocation takes the head of a list and a free appends to its tail; when a list is empty, a
// command is built from the cache instead. Such an extra command goes back to the cache if it
// belongs to no vlun, but joins the stack if it belongs to one. The vlun stacks can therefore
// grow, and a self-rearming work shrinks them after a lasting surplus. Each stack has its own
// lock, which is released around construction and destruction.
constexpr uint32_t VLM_FILE_NO = 141;

USI_LIST_T g_vlmNonVLunCmdStackList;
MPI_SPINLOCK_T g_vlmNonVLunCmdStackLock;
uint8_t g_bVLMNonVLunCmdStackFini = 0;
uint64_t g_vlmNonVLunCmdStackSize = 0;
MPI_MEMCACHE_T g_stVLMNonVLunIOCache;
// Plain counter without atomics: it is advanced in VLM_NonVLunCmdPrepare, whose callers hold the
// non-vlun stack lock.
uint64_t g_ulVLMVxCmdTranId = 0;

VLM_CMD_T *VLM_CmdOfNode(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, VLM_CMD_T, stNode);
}

}  // namespace

// Reads a stack size from the common section; 256 when the store has no value.
uint64_t VLM_LookupStackSize(const char *pcKey)
{
    char acValue[64] = {0};
    uint32_t uiLen = 0;
    if (INTF_KCF_CommonLookup(pcKey, acValue, sizeof(acValue), &uiLen) == MPI_RET_OK) {
        // The text is taken as decimal without a check: "512" gives 512, while text that does not
        // start with a number gives 0. A size of 0 is accepted and makes the non-vlun stack start
        // empty, so that its commands come from the cache.
        uint64_t ullSize = std::strtoull(acValue, nullptr, 10);
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "Lookup the parameter {%s} from KCF is {%lu}.",
                pcKey, static_cast<unsigned long>(ullSize));
        return ullSize;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_WARN, "Not lookup {%s} from KCF. using default value {%lu}.",
            pcKey, static_cast<unsigned long>(VLM_DEFAULT_STACK_SIZE));
    return VLM_DEFAULT_STACK_SIZE;
}

uint64_t VLM_GetNonVLunCmdStackSize()
{
    return g_vlmNonVLunCmdStackSize;
}

/* ---- Non-vlun stack ---- */

static void VLM_NonVLunCmdPrepare(VLM_CMD_T *pstCmd)
{
    // Wipes the whole command, flags included, so whatever must survive has to be set after this
    // call.
    std::memset(pstCmd, 0, sizeof(*pstCmd));
    USI_ListInit(&pstCmd->stNode);
    pstCmd->stSgl.ucEntryCount = 1;
    // Needs the stack lock held by the caller, or two commands could get the same serial.
    pstCmd->ulSerial = g_ulVLMVxCmdTranId++;
    pstCmd->ucKind = VLM_CMD_KIND_NON_VLUN;
    pstCmd->uiSenseFormat = 0;
    pstCmd->ucOsHostStatus = 0xFF;
    pstCmd->ucOsDriverStatus = 0xFF;
}

MPI_RESULT_E VLM_NonVLunCmdStackInit()
{
    MPI_RESULT_E eRet = MPI_SpinLockInitialize(&g_vlmNonVLunCmdStackLock);
    if (eRet != MPI_RET_OK) {
        return eRet;
    }
    g_vlmNonVLunCmdStackSize = VLM_LookupStackSize("non_vlun_cmd_stack_size");
    // This call reports failure as 0, unlike the functions that return MPI_RESULT_E.
    if (MPI_MemCacheInitialize(&g_stVLMNonVLunIOCache, sizeof(VLM_CMD_T),
                               MPI_CacheTag('V', 'L', 'M', g_uiShellExtBuildChar1)) == 0) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "create cache fail for VLM");
        MPI_SpinLockDestroy(&g_vlmNonVLunCmdStackLock);
        return MPI_RET_FAIL;
    }
    // The list must be valid before the first allocation, because a failure in the loop calls
    // VLM_NonVLunCmdStackFini, which walks it.
    USI_ListInit(&g_vlmNonVLunCmdStackList);
    g_bVLMNonVLunCmdStackFini = 0;
    for (uint64_t i = 0; i < g_vlmNonVLunCmdStackSize; ++i) {
        auto *pstCmd = static_cast<VLM_CMD_T *>(MPI_MemCacheAlloc(&g_stVLMNonVLunIOCache));
        if (pstCmd == nullptr) {
            VLM_LOG_TEXT(KLS_LOG_ERROR, "Construct a Non VLun cmd fail. Non VLun cmdstack init fail");
            VLM_NonVLunCmdStackFini();
            return MPI_RET_NO_MEMORY;
        }
        std::memset(pstCmd, 0, sizeof(*pstCmd));
        USI_ListAddTail(&pstCmd->stNode, &g_vlmNonVLunCmdStackList);
    }
    return MPI_RET_OK;
}

VLM_CMD_T *INTF_VLM_NonVLunCmdAlloc()
{
    // Tries the preallocated commands first. The lock is released before the cache is asked for a
    // new one and taken again just for the serial counter.
    MPI_SpinLockEnter(&g_vlmNonVLunCmdStackLock);
    if (!USI_ListIsEmpty(&g_vlmNonVLunCmdStackList)) {
        VLM_CMD_T *pstCmd = VLM_CmdOfNode(g_vlmNonVLunCmdStackList.pstNext);
        USI_ListDelInit(&pstCmd->stNode);
        VLM_NonVLunCmdPrepare(pstCmd);
        MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
        return pstCmd;
    }
    MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
    auto *pstCmd = static_cast<VLM_CMD_T *>(MPI_MemCacheAlloc(&g_stVLMNonVLunIOCache));
    if (pstCmd == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Non VLun cmd stack is empty. Alloc a new VX CMD fail");
        return nullptr;
    }
    MPI_SpinLockEnter(&g_vlmNonVLunCmdStackLock);
    VLM_NonVLunCmdPrepare(pstCmd);
    MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
    // Set after the prepare step, whose memset would erase it. The flag tells
    // INTF_VLM_NonVLunCmdFree to return this command to the cache, so the stack does not grow
    // beyond its configured size.
    pstCmd->usFlags |= VLM_CMD_FLAG_TEMPORARY;
    return pstCmd;
}

void INTF_VLM_NonVLunCmdFree(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    MPI_SpinLockEnter(&g_vlmNonVLunCmdStackLock);
    if ((pstCmd->usFlags & VLM_CMD_FLAG_TEMPORARY) != 0 || g_bVLMNonVLunCmdStackFini != 0) {
        MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
        MPI_MemCacheFree(&g_stVLMNonVLunIOCache, pstCmd);
        return;
    }
    // Appended at the tail while allocation takes the head, so a command rests as long as possible
    // before it is used again.
    USI_ListAddTail(&pstCmd->stNode, &g_vlmNonVLunCmdStackList);
    MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
}

void VLM_NonVLunCmdStackFini()
{
    // The commands are first moved to a private list under the lock and then freed without it,
    // which keeps the lock hold short.
    USI_LIST_T stPrivate;
    USI_ListInit(&stPrivate);
    MPI_SpinLockEnter(&g_vlmNonVLunCmdStackLock);
    while (!USI_ListIsEmpty(&g_vlmNonVLunCmdStackList)) {
        USI_LIST_T *pstNode = g_vlmNonVLunCmdStackList.pstNext;
        USI_ListDelInit(pstNode);
        USI_ListAddTail(pstNode, &stPrivate);
    }
    g_bVLMNonVLunCmdStackFini = 1;
    MPI_SpinLockLeave(&g_vlmNonVLunCmdStackLock);
    while (!USI_ListIsEmpty(&stPrivate)) {
        USI_LIST_T *pstNode = stPrivate.pstNext;
        USI_ListDelInit(pstNode);
        MPI_MemCacheFree(&g_stVLMNonVLunIOCache, VLM_CmdOfNode(pstNode));
    }
    // The cache goes last, after the commands from the stack have been handed back to it.
    MPI_MemCacheDestroy(&g_stVLMNonVLunIOCache);
}

MPI_RESULT_E VLM_CmdInit()
{
    return VLM_NonVLunCmdStackInit();
}

void VLM_CmdFini()
{
    VLM_NonVLunCmdStackFini();
}

/* ---- Vlun stacks ---- */

static VLM_CMD_T *VLM_VLunCmdConstructor(VLM_VLUN_T *pstVLun)
{
    // Builds a command in three layers: the memory, the upper part from the vlun hook, and the
    // lower part from the vlun's operations. A missing hook or constructor counts as success. If a
    // layer fails, those already built are undone and null is returned.
    auto *pstCmd = static_cast<VLM_CMD_T *>(MPI_MemCacheAlloc(&g_stVLMVlunIoMemCache));
    if (pstCmd == nullptr) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Alloc for VxCmd fail");
        return nullptr;
    }
    std::memset(pstCmd, 0, sizeof(*pstCmd));
    USI_ListInit(&pstCmd->stNode);
    pstCmd->stSgl.ucEntryCount = 1;
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook != nullptr && pstHook->pfnCmdConstructor != nullptr &&
        pstHook->pfnCmdConstructor(pstVLun, pstCmd) != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLunHook CmdConstructor (upper cmd) fail");
        MPI_MemCacheFree(&g_stVLMVlunIoMemCache, pstCmd);
        return nullptr;
    }
    if (pstVLun->pstOps != nullptr && pstVLun->pstOps->pfnCmdConstructor != nullptr &&
        pstVLun->pstOps->pfnCmdConstructor(pstVLun, pstCmd) != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "Ops CmdConstructor (lower Cmd) fail");
        // The upper part already exists at this point, so the hook must release it before the
        // memory goes.
        if (pstHook != nullptr && pstHook->pfnCmdDestructor != nullptr) {
            pstHook->pfnCmdDestructor(pstVLun, pstCmd);
        }
        MPI_MemCacheFree(&g_stVLMVlunIoMemCache, pstCmd);
        return nullptr;
    }
    return pstCmd;
}

static void VLM_VLunCmdDestructor(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    // Takes the parts down in the reverse order of VLM_VLunCmdConstructor: lower part, upper part,
    // then the memory.
    if (pstVLun->pstOps != nullptr && pstVLun->pstOps->pfnCmdDestructor != nullptr) {
        pstVLun->pstOps->pfnCmdDestructor(pstVLun, pstCmd);
    }
    VLM_VLUN_HOOK_T *pstHook = VLM_GetVLMVLunHook();
    if (pstHook != nullptr && pstHook->pfnCmdDestructor != nullptr) {
        pstHook->pfnCmdDestructor(pstVLun, pstCmd);
    }
    MPI_MemCacheFree(&g_stVLMVlunIoMemCache, pstCmd);
}

MPI_RESULT_E VLM_VLunCmdStackInit(VLM_VLUN_T *pstVLun)
{
    VLM_CMD_STACK_T *pstStack = &pstVLun->stCmdStack;
    // uiTotalCmds counts the commands that exist for the vlun, free or in use; uiNumOfFreeCmds is
    // the length of the free list. With a size of 256 both reach 256 here, and with ten commands
    // in use they read 256 and 246.
    pstStack->uiTotalCmds = 0;
    pstStack->uiNumOfFreeCmds = 0;
    pstStack->ullExcessStartTime = 0;
    USI_ListInit(&pstStack->stFreeList);
    if (MPI_SpinLockInitialize(&pstStack->stStackLock) != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "init spin lock failed");
        return MPI_RET_FAIL;
    }
    uint64_t ullSize = VLM_GetVLMVLunStackSize();
    for (uint64_t i = 0; i < ullSize; ++i) {
        VLM_CMD_T *pstCmd = VLM_VLunCmdConstructor(pstVLun);
        if (pstCmd == nullptr) {
            VLM_LOG_TEXT(KLS_LOG_ERROR, "Construct a VLun cmd fail. VLun cmdstack init fail");
            // Destroys the commands built so far; the counters and the list are kept consistent in
            // each round so that this works at any point.
            VLM_VLunCmdStackFini(pstVLun);
            return MPI_RET_FAIL;
        }
        pstCmd->usFlags = VLM_CMD_FLAG_VLUN;
        MPI_SpinLockEnter(&pstStack->stStackLock);
        pstStack->uiTotalCmds++;
        USI_ListAddTail(&pstCmd->stNode, &pstStack->stFreeList);
        pstStack->uiNumOfFreeCmds++;
        MPI_SpinLockLeave(&pstStack->stStackLock);
    }
    return MPI_RET_OK;
}

// Done outside the stack lock. Sense length, transferred length, the upper status and the
// command layer's private part are cleared too, so that a command that never reached a device
// carries nothing from its previous use.
static void VLM_VLunCmdPrepare(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    pstCmd->pstVLun = pstVLun;
    // Atomic because the stack lock is not held here. Relaxed order is enough, since the serial
    // has to be unique but does not order other memory accesses.
    pstCmd->ulSerial = __atomic_fetch_add(&pstVLun->ulVLunVxCmdTranId, 1, __ATOMIC_RELAXED);
    pstCmd->uiDeferred = 0;
    pstCmd->usFlags = VLM_CMD_FLAG_VLUN;
    // An empty completion stack, so the routine pushed by the next send is the one that its
    // completion pops.
    pstCmd->ucDoneDepth = 0;
    pstCmd->ucDrvStatus = VX_DRVRET_SUCCESS;
    pstCmd->stNvme.uiNvmeStatus = 0;
    pstCmd->stScsi.ucSenseLen = 0;
    pstCmd->uiRealLen = 0;
    pstCmd->uiUpperStatus = 0;
    pstCmd->uiSenseFormat = 0;
    pstCmd->ucOsHostStatus = 0xFF;
    pstCmd->ucOsDriverStatus = 0xFF;
    // The private part may be absent, depending on what the constructors attached.
    if (pstCmd->pstLpmCmd != nullptr) {
        LPM_PrivateCmdReset(pstCmd->pstLpmCmd);
    }
}

VLM_CMD_T *INTF_VLM_VLunCmdAlloc(VLM_VLUN_T *pstVLun)
{
    if (pstVLun == nullptr) {
        return nullptr;
    }
    VLM_CMD_STACK_T *pstStack = &pstVLun->stCmdStack;
    MPI_SpinLockEnter(&pstStack->stStackLock);
    if (pstStack->uiNumOfFreeCmds > 0) {
        VLM_CMD_T *pstCmd = VLM_CmdOfNode(pstStack->stFreeList.pstNext);
        USI_ListDelInit(&pstCmd->stNode);
        pstStack->uiNumOfFreeCmds--;
        MPI_SpinLockLeave(&pstStack->stStackLock);
        VLM_VLunCmdPrepare(pstVLun, pstCmd);
        return pstCmd;
    }
    // Counted before it is built, so that the lock need not be held during construction; a failure
    // takes the count back below. With 256 commands all in use, the total becomes 257. The new
    // command is not marked temporary, so its free adds it to the stack, and that is how the stack
    // grows.
    pstStack->uiTotalCmds++;
    MPI_SpinLockLeave(&pstStack->stStackLock);
    VLM_CMD_T *pstCmd = VLM_VLunCmdConstructor(pstVLun);
    if (pstCmd != nullptr) {
        VLM_VLunCmdPrepare(pstVLun, pstCmd);
        return pstCmd;
    }
    MPI_SpinLockEnter(&pstStack->stStackLock);
    pstStack->uiTotalCmds--;
    MPI_SpinLockLeave(&pstStack->stStackLock);
    VLM_LOG_TEXT(KLS_LOG_ERROR, "VLun CmdStack is empty. Alloc a new cmd fail");
    return nullptr;
}

void INTF_VLM_VLunCmdFree(VLM_VLUN_T *pstVLun, VLM_CMD_T *pstCmd)
{
    if (pstVLun == nullptr || pstCmd == nullptr) {
        return;
    }
    if ((pstCmd->usFlags & VLM_CMD_FLAG_TEMPORARY) != 0) {
        VLM_VLunCmdDestructor(pstVLun, pstCmd);
        return;
    }
    VLM_CMD_STACK_T *pstStack = &pstVLun->stCmdStack;
    MPI_SpinLockEnter(&pstStack->stStackLock);
    USI_ListAddTail(&pstCmd->stNode, &pstStack->stFreeList);
    pstStack->uiNumOfFreeCmds++;
    // Notes when the surplus began. The time is set once, on the free that first exceeds
    // VLM_CMD_STACK_EXCESS, and later frees leave it alone so that it measures the whole surplus.
    // Allocation does not touch it; the next free that finds the list at or below the limit resets
    // it to 0.
    if (pstStack->uiNumOfFreeCmds <= VLM_CMD_STACK_EXCESS) {
        pstStack->ullExcessStartTime = 0;
    } else if (pstStack->ullExcessStartTime == 0) {
        pstStack->ullExcessStartTime = MPI_GetPowerOnTicks();
    }
    MPI_SpinLockLeave(&pstStack->stStackLock);
}

// Gives back the remove-lock hold and the reference item the armed trim work kept.
void VLM_VLunCmdCheckPutHold(VLM_VLUN_T *pstVLun)
{
    // Called when the trim work will not be scheduled again. The reference item is put last, and
    // the vlun is not touched after that.
    pstVLun->bCmdCheckArmed = 0;
    if (pstVLun->pstRemoveLock != nullptr) {
        MPI_PercpuRemoveLockRelease(pstVLun->pstRemoveLock);
    }
    MPI_Ref_PutItem(pstVLun->uiCmdCheckRefItem);
}

void VLM_VLunCmdCheckRelease(void *pVLun)
{
    auto *pstVLun = static_cast<VLM_VLUN_T *>(pVLun);
    VLM_CMD_STACK_T *pstStack = &pstVLun->stCmdStack;
    int32_t iReleased = 0;
    MPI_SpinLockEnter(&pstStack->stStackLock);
    // Trimming starts once the surplus has lasted longer than VLM_CMD_EXCESS_JIFFIES, so a short
    // burst keeps its commands for the next one.
    if (pstStack->ullExcessStartTime != 0 &&
        MPI_GetPowerOnTicks() - pstStack->ullExcessStartTime > VLM_CMD_EXCESS_JIFFIES) {
        // Trims down to the configured stack size, not to the excess limit that started the clock.
        // A run frees at most VLM_CMD_TRIM_PER_RUN commands; the start time is kept, so later runs
        // go on with the rest.
        while (pstStack->uiNumOfFreeCmds > VLM_GetVLMVLunStackSize() &&
               iReleased < static_cast<int32_t>(VLM_CMD_TRIM_PER_RUN) &&
               !USI_ListIsEmpty(&pstStack->stFreeList)) {
            VLM_CMD_T *pstCmd = VLM_CmdOfNode(pstStack->stFreeList.pstNext);
            USI_ListDelInit(&pstCmd->stNode);
            pstStack->uiNumOfFreeCmds--;
            pstStack->uiTotalCmds--;
            // Both counters already exclude the command, so the lock can be dropped while the
            // destructor callbacks run. The loop conditions are checked again after it is retaken.
            MPI_SpinLockLeave(&pstStack->stStackLock);
            VLM_VLunCmdDestructor(pstVLun, pstCmd);
            ++iReleased;
            MPI_SpinLockEnter(&pstStack->stStackLock);
        }
    }
    // Copied in one lock hold so that the two logged numbers belong together.
    uint32_t uiLeft = pstStack->uiNumOfFreeCmds;
    uint32_t uiTotal = pstStack->uiTotalCmds;
    MPI_SpinLockLeave(&pstStack->stStackLock);
    if (iReleased > 0) {
        KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG,
                "VLUN %u release %d cmd, left %u cmd, total %u cmd.", pstVLun->uiVLunId, iReleased,
                uiLeft, uiTotal);
    }
    // The work rearms itself until the vlun is being removed, keeping its holds from run to run.
    // The run that sees VLUN_REMOVING gives them back and must not touch the vlun afterwards.
    if (MPI_AtomicRead(&pstVLun->stState) != VLUN_REMOVING) {
        INTF_USI_SetWork(&pstVLun->stCmdCheckWork, VLM_WORK_KIND, VLM_CMD_CHECK_INTERVAL_MS, pstVLun,
                         VLM_VLunCmdCheckRelease);
        INTF_USI_DeferredSchedule(&pstVLun->stCmdCheckWork, VLM_CMD_CHECK_INTERVAL_MS);
        return;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "VLUN %u is in removing stat, no longer to schedule.",
            pstVLun->uiVLunId);
    VLM_VLunCmdCheckPutHold(pstVLun);
}

void VLM_VLunCmdStackFini(VLM_VLUN_T *pstVLun)
{
    VLM_CMD_STACK_T *pstStack = &pstVLun->stCmdStack;
    USI_LIST_T stPrivate;
    USI_ListInit(&stPrivate);
    MPI_SpinLockEnter(&pstStack->stStackLock);
    // Takes the free commands alone. Commands still in use are not on the list and stay counted in
    // uiTotalCmds.
    while (!USI_ListIsEmpty(&pstStack->stFreeList)) {
        USI_LIST_T *pstNode = pstStack->stFreeList.pstNext;
        USI_ListDelInit(pstNode);
        USI_ListAddTail(pstNode, &stPrivate);
        pstStack->uiTotalCmds--;
    }
    pstStack->uiNumOfFreeCmds = 0;
    pstStack->ullExcessStartTime = 0;
    MPI_SpinLockLeave(&pstStack->stStackLock);
    while (!USI_ListIsEmpty(&stPrivate)) {
        USI_LIST_T *pstNode = stPrivate.pstNext;
        USI_ListDelInit(pstNode);
        // Runs without the stack lock, because the destructor calls into the hook and the vlun's
        // operations.
        VLM_VLunCmdDestructor(pstVLun, VLM_CmdOfNode(pstNode));
    }
}
