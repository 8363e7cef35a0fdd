// Handlers of the online-upgrade request's sub-commands; each works on the kernel copy of the
// record and returns 1024 or the code of its refusal.
#ifndef OU_IOC_H
#define OU_IOC_H

#include <cstdint>

#include "mpi_access.h"
#include "mpi_result.h"
#include "ou_ioctl_rec.h"

// One sub-command of the online-upgrade request: its handler, its name in the kernel log, who
// may send it (the state, names and version are queries; every step of an upgrade is a change,
// root's alone), and whether it runs beside the others instead of one at a time.
struct OU_IOC_EXCUTE_ROW_T {
    uint32_t uiCode;
    MPI_IOCTL_ACCESS_E enAccess;
    MPI_RESULT_E (*pfnHandler)(OU_IOC_DATA_T *pstData);
    const char *pcName;
    bool bBesideOthers = false;
};
constexpr uint32_t OU_IOC_EXCUTE_ROWS = 15;
extern const OU_IOC_EXCUTE_ROW_T OU_gastUserOucExcuteTable[OU_IOC_EXCUTE_ROWS];

// Logs the selector error of a sub-command and returns 1030.
MPI_RESULT_E OU_IocSelectorError(uint32_t uiSelector, int iLevel);

MPI_RESULT_E OU_IocGetExtModeName(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocStartOnlineUpgrade(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocRebuildPath(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocCheckPathInfo(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocClearPath(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocSyncData(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocSetOuState(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocGetOuState(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocCheckPathRemove(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocReSumeBlockedPATH(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocGetBaseVersion(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocSetIoCtlMod(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocDftWait(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocDftPost(OU_IOC_DATA_T *pstData);
MPI_RESULT_E OU_IocDftClear(OU_IOC_DATA_T *pstData);

#endif
