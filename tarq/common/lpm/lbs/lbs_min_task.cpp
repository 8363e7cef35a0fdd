// "min-task": the queue-depth choice weighed by bytes in flight instead of commands.
#include "lbs_log.h"
#include "lbs_policy.h"

namespace {

// Supplies a load-balance policy made wholly of LBS_MQD_* callbacks, so a change to those
// functions changes this policy too. What the table itself contributes is its id, its name and
// uiCountFlag. Init hands the table to the registry and Fini takes the same one back.
constexpr uint32_t kFileNo = 63;

}  // namespace

LBS_DRIVER_T g_lbsMinTask = {
    .uiId = LBS_ID_MIN_TASK,
    .acName = "min-task",
    .pfnPathAttach = LBS_MQD_PathAttach,
    .pfnPathDetach = LBS_MQD_PathDetach,
    .pfnTpgAttach = LBS_MQD_TpgAttach,
    .pfnTpgDetach = LBS_MQD_TpgDetach,
    .pfnDiskAttach = LBS_MQD_DiskAttach,
    .pfnDiskDetach = LBS_MQD_DiskDetach,
    .pfnSelect = LBS_MQD_SelectInPathSet,
    .pfnCmdConstructor = LBS_MQD_CmdConstructor,
    .pfnCmdDestructor = LBS_MQD_CmdDestructor,
    .stList = {nullptr, nullptr},
    .uiCountFlag = 1,
};

MPI_RESULT_E INTF_LBS_MinTaskInit()
{
    MPI_RESULT_E eRet = INTF_LPM_LoadBalanceDriverRegister(&g_lbsMinTask);
    if (eRet == MPI_RET_OK) {
        LBS_LOG(kFileNo, LBS_LOG_DEBUG64, "%s.", "Initialize LBS driver - min task succeed");
    } else {
        LBS_LOG(kFileNo, KLS_LOG_ERROR, "%s.", "Initialize LBS driver - min task fail");
    }
    // The registration result goes back unchanged, so the caller learns of a failure that is
    // otherwise just logged.
    return eRet;
}

void INTF_LBS_MinTaskFini()
{
    INTF_LPM_LoadBalanceDriverUnRegister(&g_lbsMinTask);
    LBS_LOG(kFileNo, KLS_LOG_INFO, "%s.", "Finish LBS driver - min task succeed");
}
