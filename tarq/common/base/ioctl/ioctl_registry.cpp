// Registration rows of management requests, kept in registration order, one per command.
#include "ioctl_registry.h"

// Keeps a locked list that maps a command number to its row, and hands each request to
// IOCTL_DispatchExec with the row found. INTF_IOCTL_Init must run before any other call, and
// INTF_IOCTL_Fini comes last. One spinlock guards every lookup and change of the list, while
// allocating, freeing and running handlers happen outside it.
USI_LIST_T g_ioctlHandleListHead = {&g_ioctlHandleListHead, &g_ioctlHandleListHead};
MPI_SPINLOCK_T g_ioctlHandleListRwLock;

namespace {

IOCTL_HANDLE_NODE_T *IOCTL_NodeOf(USI_LIST_T *pstNode)
{
    return USI_LIST_ENTRY(pstNode, IOCTL_HANDLE_NODE_T, stList);
}

// Caller holds the list's lock.
IOCTL_HANDLE_NODE_T *IOCTL_LookupHandleByCmdLocked(uint32_t uiCmd)
{
    // The list is circular, so reaching the head again means that no row matched.
    for (USI_LIST_T *pstPos = g_ioctlHandleListHead.pstNext;
         pstPos != nullptr && pstPos != &g_ioctlHandleListHead; pstPos = pstPos->pstNext) {
        if (IOCTL_NodeOf(pstPos)->stHandle.uiCmd == uiCmd) {
            return IOCTL_NodeOf(pstPos);
        }
    }
    return nullptr;
}

// A row must say who may send its request: one that does not would answer everyone or no one
// by accident.
bool IOCTL_AccessIsSaid(MPI_IOCTL_ACCESS_E enAccess)
{
    return enAccess == MPI_IOCTL_QUERY || enAccess == MPI_IOCTL_CHANGE || enAccess == MPI_IOCTL_BY_SUBCMD;
}

void IOCTL_NodeFree(IOCTL_HANDLE_NODE_T *pstNode)
{
    (void)MPI_MemFree(pstNode, sizeof(IOCTL_HANDLE_NODE_T));
}

}  // namespace

MPI_RESULT_E INTF_IOCTL_Init()
{
    USI_ListInit(&g_ioctlHandleListHead);
    return MPI_SpinLockInitialize(&g_ioctlHandleListRwLock);
}

void INTF_IOCTL_Fini()
{
    // Must come first, since emptying the list still takes the lock destroyed below.
    INTF_IOCTL_UnregistAllExecHandle();
    MPI_SpinLockDestroy(&g_ioctlHandleListRwLock);
}

MPI_RESULT_E INTF_IOCTL_RegistExecHandle(const IOCTL_EXEC_HANDLE_T *pstHandle)
{
    if (pstHandle == nullptr || !IOCTL_AccessIsSaid(pstHandle->enAccess)) {
        return MPI_RET_INVALID_PARAM;
    }
    // Allocated before the lock is taken, because a GFP_KERNEL allocation may sleep and a spinlock
    // holder must not.
    auto *pstNode = static_cast<IOCTL_HANDLE_NODE_T *>(
        MPI_ZMemAlloc(sizeof(IOCTL_HANDLE_NODE_T), kh::GFP_KERNEL));
    if (pstNode == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    pstNode->stHandle = *pstHandle;
    MPI_SpinLockEnter(&g_ioctlHandleListRwLock);
    // Lookup and insertion share one hold of the lock; otherwise two callers could both find the
    // command free and add it twice.
    if (IOCTL_LookupHandleByCmdLocked(pstHandle->uiCmd) != nullptr) {
        MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
        IOCTL_NodeFree(pstNode);
        return MPI_RET_ALREADY_EXIST;
    }
    USI_ListAddTail(&pstNode->stList, &g_ioctlHandleListHead);
    MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_IOCTL_UnregistExecHandle(const IOCTL_EXEC_HANDLE_T *pstHandle)
{
    if (pstHandle == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    MPI_SpinLockEnter(&g_ioctlHandleListRwLock);
    // Only uiCmd is compared, so the caller's other fields need not match the registered row.
    IOCTL_HANDLE_NODE_T *pstNode = IOCTL_LookupHandleByCmdLocked(pstHandle->uiCmd);
    if (pstNode == nullptr) {
        MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
        return MPI_RET_NOT_FOUND;
    }
    USI_ListDelInit(&pstNode->stList);
    MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
    // Once unlinked under the lock, the node can no longer be found by a lookup, so it can be
    // freed without it.
    IOCTL_NodeFree(pstNode);
    return MPI_RET_OK;
}

void INTF_IOCTL_UnregistAllExecHandle()
{
    USI_LIST_T stAll;
    USI_ListInit(&stAll);
    MPI_SpinLockEnter(&g_ioctlHandleListRwLock);
    // Moves all rows to a private list in one step, which keeps the lock hold short however many
    // there are.
    USI_ListSpliceTailInit(&g_ioctlHandleListHead, &stAll);
    MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
    while (!USI_ListIsEmpty(&stAll)) {
        IOCTL_HANDLE_NODE_T *pstNode = IOCTL_NodeOf(stAll.pstNext);
        USI_ListDelInit(&pstNode->stList);
        IOCTL_NodeFree(pstNode);
    }
}

// The row is copied out under the lock, so the dispatch never reads a node after it was found.
MPI_RESULT_E INTF_IOCTL_Dispatch(const IOCTL_DISPATCH_T *pstDispatch)
{
    if (pstDispatch == nullptr || pstDispatch->ullUserAddress == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    IOCTL_EXEC_HANDLE_T stHandle;
    MPI_SpinLockEnter(&g_ioctlHandleListRwLock);
    IOCTL_HANDLE_NODE_T *pstNode = IOCTL_LookupHandleByCmdLocked(pstDispatch->uiCmd);
    if (pstNode != nullptr) {
        stHandle = pstNode->stHandle;
    }
    MPI_SpinLockLeave(&g_ioctlHandleListRwLock);
    // Here pstNode only tells whether a row was found; it must not be dereferenced after the
    // unlock. Without a row stHandle was never filled.
    if (pstNode == nullptr) {
        return MPI_RET_NOT_FOUND;
    }
    // Runs without the lock because copying from and to user memory may sleep.
    return IOCTL_DispatchExec(&stHandle, pstDispatch);
}
