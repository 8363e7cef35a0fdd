// Lock state of a disk as the rest of the driver asks it: initial values, whether a cluster has
// registered the disk and whether it holds a reservation.
#include "lpm_lock.h"

MPI_RESULT_E LPM_INTF_LockDiskAlloc(LPM_DISK_T *pstDisk)
{
    (void)MPI_AtomicInitialize(&pstDisk->stLockState);
    (void)MPI_AtomicInitialize(&pstDisk->stLockType);
    MPI_AtomicSet(&pstDisk->stLockState, static_cast<int32_t>(QRV_PR_INIT));
    MPI_AtomicSet(&pstDisk->stLockType, static_cast<int32_t>(QRV_NO_CLUSTER));
    return MPI_RET_OK;
}

void LPM_INTF_LockDiskFree(LPM_DISK_T *pstDisk)
{
    (void)pstDisk;
}

uint8_t LPM_INTF_LockDiskIsCluster(LPM_DISK_T *pstDisk)
{
    return static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState)) == QRV_PR_REGISTER ? 1 : 0;
}

// A disk registered by a cluster holds (or is about to hold) its reservation.
uint8_t LPM_INTF_LockDiskIsReserved(LPM_DISK_T *pstDisk)
{
    MPI_FlagReadLock(&pstDisk->stDiskRwLock);
    const uint8_t ucReserved =
        static_cast<uint32_t>(MPI_AtomicRead(&pstDisk->stLockState)) == QRV_PR_REGISTER ? 1 : 0;
    MPI_FlagReadUnlock(&pstDisk->stDiskRwLock);
    return ucReserved;
}
