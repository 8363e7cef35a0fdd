// The driver's registry of management requests: one row per command code, and the dispatch
// that brings the request record into kernel memory, runs the row's handler and copies the
// record back. Each row says whether its request is a query, which anyone the control device
// lets in may send, or a change, which only root may send.
#ifndef IOCTL_REGISTRY_H
#define IOCTL_REGISTRY_H

#include <cstdint>

#include "mpi.h"
#include "usi_list.h"

// Reports the full length of a record whose length depends on a count in its head; called with
// the kernel copy, the size (preset to the row's size) and the row's size.
typedef MPI_RESULT_E (*IOCTL_SIZE_FUNC_T)(void *pRecord, uint32_t *puiSize, uint32_t uiRowSize);
typedef MPI_RESULT_E (*IOCTL_HANDLE_FUNC_T)(void *pRecord);

struct IOCTL_EXEC_HANDLE_T {
    uint32_t uiCmd;
    uint32_t uiSize;                 // bytes copied in and out
    IOCTL_SIZE_FUNC_T pfnGetSize;    // may be absent
    IOCTL_HANDLE_FUNC_T pfnHandle;
    MPI_IOCTL_ACCESS_E enAccess;     // every row says it; the common request's row defers to
                                     // its sub-commands' rows (MPI_IOCTL_BY_SUBCMD)
};

struct IOCTL_HANDLE_NODE_T {
    USI_LIST_T stList;
    IOCTL_EXEC_HANDLE_T stHandle;
};

// One request, built on the stack of the management entry.
struct IOCTL_DISPATCH_T {
    uint32_t uiCmd;
    uint64_t ullUserAddress;
};

extern USI_LIST_T g_ioctlHandleListHead;
extern MPI_SPINLOCK_T g_ioctlHandleListRwLock;

MPI_RESULT_E INTF_IOCTL_Init();
void INTF_IOCTL_Fini();

// 1024, 1061 when the command has a row already, 1037 without memory, 1026 for a row that does
// not say who may send its request.
MPI_RESULT_E INTF_IOCTL_RegistExecHandle(const IOCTL_EXEC_HANDLE_T *pstHandle);
// Only the command of the row is read: 1024, or 1056 when it has no row.
MPI_RESULT_E INTF_IOCTL_UnregistExecHandle(const IOCTL_EXEC_HANDLE_T *pstHandle);
void INTF_IOCTL_UnregistAllExecHandle();

// A change from a caller other than root is refused with 1069 before anything is copied or run.
MPI_RESULT_E INTF_IOCTL_Dispatch(const IOCTL_DISPATCH_T *pstDispatch);
MPI_RESULT_E IOCTL_DispatchExec(const IOCTL_EXEC_HANDLE_T *pstHandle,
                                const IOCTL_DISPATCH_T *pstDispatch);

#endif
