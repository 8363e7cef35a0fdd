// The load-balance policy record: what a policy does when paths, TPGs and disks come and go, and
// how it chooses a path for a command. Policies are static records kept in one registry.
#ifndef LBS_DRIVER_H
#define LBS_DRIVER_H

#include <cstdint>

#include "mpi.h"
#include "usi_list.h"

struct LPM_DISK_T;
struct LPM_PATH_T;
struct LPM_TPG_T;
struct LPM_PRIVATE_CMD_T;

constexpr uint32_t LBS_DRIVER_NAME_LEN = 128;

constexpr uint32_t LBS_ID_ROUND_ROBIN = 431;
constexpr uint32_t LBS_ID_MIN_QUEUE_DEPTH = 432;
constexpr uint32_t LBS_ID_MIN_TASK = 433;
constexpr uint32_t LBS_ID_RR_PATHSET = 434;

// Accepts (1024) or refuses a path for a choice; given by the alignment passes.
typedef MPI_RESULT_E (*LBS_PATH_FILTER_T)(LPM_PRIVATE_CMD_T *pstCtx, LPM_PATH_T *pstPath);

struct LBS_DRIVER_T {
    uint32_t uiId;
    char acName[LBS_DRIVER_NAME_LEN];
    MPI_RESULT_E (*pfnPathAttach)(LPM_PATH_T *pstPath);
    void (*pfnPathDetach)(LPM_PATH_T *pstPath);
    MPI_RESULT_E (*pfnTpgAttach)(LPM_TPG_T *pstTpg);
    void (*pfnTpgDetach)(LPM_TPG_T *pstTpg);
    MPI_RESULT_E (*pfnDiskAttach)(LPM_DISK_T *pstDisk);
    void (*pfnDiskDetach)(LPM_DISK_T *pstDisk);
    // Runs under the disk's read lock; writes the choice into the context's selected path and
    // leaves it as it was when nothing is chosen.
    void (*pfnSelect)(LPM_DISK_T *pstDisk, LPM_PRIVATE_CMD_T *pstCtx, LBS_PATH_FILTER_T pfnFilter);
    MPI_RESULT_E (*pfnCmdConstructor)(void *pRecord);
    void (*pfnCmdDestructor)(void *pRecord);
    USI_LIST_T stList;  // registry link; linked to itself while not registered
    uint32_t uiCountFlag;
};

// ---- registry ------------------------------------------------------------------------------------

// Appends the policy to the registry: 1024. A record that is already linked is refused (1061).
MPI_RESULT_E INTF_LPM_LoadBalanceDriverRegister(LBS_DRIVER_T *pstPolicy);
void INTF_LPM_LoadBalanceDriverUnRegister(LBS_DRIVER_T *pstPolicy);
// The policy of that name, else "min-queue-depth", else the first registered; none when empty.
LBS_DRIVER_T *LPM_LoadBalanceDriverLookup(const char *pcName);
uint32_t LPM_LoadBalanceDriverCount();

// The "lbs" row of the path manager's start table.
MPI_RESULT_E LPM_LbsInit();
void LPM_LbsFini();

// The three named policies, registered in this order, and their stop.
MPI_RESULT_E INTF_LBS_Init();
void INTF_LBS_Fini();
MPI_RESULT_E INTF_LBS_RRInit();
void INTF_LBS_RRFini();
MPI_RESULT_E INTF_LBS_MQDInit();
void INTF_LBS_MQDFini();
MPI_RESULT_E INTF_LBS_MinTaskInit();
void INTF_LBS_MinTaskFini();
LBS_DRIVER_T *INTF_LBS_GetRrPathSetLoadBalance();

extern LBS_DRIVER_T g_lbsRoundRobin;
extern LBS_DRIVER_T g_lbsMinQueueDepth;
extern LBS_DRIVER_T g_lbsMinTask;
extern LBS_DRIVER_T g_lbsRrPathSet;

#endif
