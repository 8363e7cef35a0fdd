// Copies between user and kernel memory.
#include "khost/uaccess.h"
#include "mpi_uaccess.h"

// Copies a block between user and kernel memory and reports a short copy as a plain failure,
// without the number of bytes missed. Neither direction allocates: the caller supplies a kernel
// buffer of at least the given length.
MPI_RESULT_E MPI_CopyFromUserToKernel(void **ppKernelBuffer, uint64_t ullUserAddress,
                                      uint32_t uiLength)
{
    if (ppKernelBuffer == nullptr || *ppKernelBuffer == nullptr || ullUserAddress == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    // A partial read leaves the bytes not copied zero-filled.
    size_t ulLeft = kh::copy_from_user(*ppKernelBuffer, ullUserAddress, uiLength);
    return ulLeft == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}

MPI_RESULT_E MPI_CopyFromKernelToUser(uint64_t *pullUserAddress, const void *pKernelBuffer,
                                      uint32_t uiLength)
{
    if (pullUserAddress == nullptr || *pullUserAddress == 0 || pKernelBuffer == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    // The user address is passed by pointer but only read, so it does not advance after a copy.
    size_t ulLeft = kh::copy_to_user(*pullUserAddress, pKernelBuffer, uiLength);
    return ulLeft == 0 ? MPI_RET_OK : MPI_RET_FAIL;
}
