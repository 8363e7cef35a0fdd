// One management request: the caller's privilege checked against the row, the record copied in
// at the row's size (or the larger size its size routine reports), the handler run on the kernel
// copy, the copy written back on success.
#include "ioctl_registry.h"

namespace {

// A kernel copy of the request record that is always freed with the size it was allocated with.
struct IOCTL_BUFFER_T {
    void *pBuffer = nullptr;
    uint32_t uiSize = 0;

    MPI_RESULT_E Alloc(uint32_t uiNewSize)
    {
        Free();
        if (MPI_IoctlMemAlloc(&pBuffer, uiNewSize) != MPI_RET_OK) {
            pBuffer = nullptr;
            return MPI_RET_IOCTL_FAIL;
        }
        uiSize = uiNewSize;
        return MPI_RET_OK;
    }
    void Free()
    {
        if (pBuffer != nullptr) {
            (void)MPI_IoctlMemFree(pBuffer, uiSize);
            pBuffer = nullptr;
        }
    }
    MPI_RESULT_E CopyIn(uint64_t ullUserAddress)
    {
        return MPI_CopyFromUserToKernel(&pBuffer, ullUserAddress, uiSize);
    }
};

// The size routine's answer: 1024 with the size in *puiSize, or 1031 when it refused. A size
// below the row's own is refused too: the record cannot be shorter than the row says.
MPI_RESULT_E IOCTL_AskSize(const IOCTL_EXEC_HANDLE_T *pstHandle, void *pBuffer, uint32_t *puiSize)
{
    *puiSize = pstHandle->uiSize;
    if (pstHandle->pfnGetSize(pBuffer, puiSize, pstHandle->uiSize) != MPI_RET_OK ||
        *puiSize < pstHandle->uiSize) {
        return MPI_RET_IOCTL_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

MPI_RESULT_E IOCTL_DispatchExec(const IOCTL_EXEC_HANDLE_T *pstHandle,
                                const IOCTL_DISPATCH_T *pstDispatch)
{
    if (pstHandle == nullptr || pstDispatch == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    if (MPI_IoctlCheckAccess(pstHandle->enAccess, pstHandle->uiCmd, 0) != MPI_RET_OK) {
        return MPI_RET_NO_PERMISSION;
    }
    if (pstHandle->pfnHandle == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    IOCTL_BUFFER_T stBuffer;
    if (stBuffer.Alloc(pstHandle->uiSize) != MPI_RET_OK) {
        return MPI_RET_IOCTL_FAIL;
    }
    MPI_RESULT_E enRet = stBuffer.CopyIn(pstDispatch->ullUserAddress);
    if (enRet != MPI_RET_OK) {
        stBuffer.Free();
        return enRet;
    }
    uint32_t uiSize = pstHandle->uiSize;
    if (pstHandle->pfnGetSize != nullptr) {
        if (IOCTL_AskSize(pstHandle, stBuffer.pBuffer, &uiSize) != MPI_RET_OK) {
            stBuffer.Free();
            return MPI_RET_IOCTL_FAIL;
        }
        if (uiSize > pstHandle->uiSize && stBuffer.Alloc(uiSize) != MPI_RET_OK) {
            return MPI_RET_IOCTL_FAIL;
        }
    }
    enRet = stBuffer.CopyIn(pstDispatch->ullUserAddress);
    if (enRet != MPI_RET_OK) {
        stBuffer.Free();
        return enRet;
    }
    // The caller may have changed its record between the two copies: the length the handler
    // relies on must still be the one the buffer was sized for.
    uint32_t uiCheck = 0;
    if (pstHandle->pfnGetSize != nullptr &&
        (IOCTL_AskSize(pstHandle, stBuffer.pBuffer, &uiCheck) != MPI_RET_OK || uiCheck != uiSize)) {
        stBuffer.Free();
        return MPI_RET_IOCTL_FAIL;
    }
    enRet = pstHandle->pfnHandle(stBuffer.pBuffer);
    if (enRet != MPI_RET_OK) {
        stBuffer.Free();
        return enRet;
    }
    uint64_t ullUserAddress = pstDispatch->ullUserAddress;
    enRet = MPI_CopyFromKernelToUser(&ullUserAddress, stBuffer.pBuffer, uiSize);
    stBuffer.Free();
    return enRet;
}
