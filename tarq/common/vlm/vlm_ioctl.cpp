// The vlun request table (the four information requests are queries, the others changes), its
// registration, and the vlun side of the attach-work check.
#include "vlm_ioctl.h"

#include "vlm_notify.h"
#include "vlm_vlun.h"
#include "vxioc_common.h"


const IOCTL_EXEC_HANDLE_T g_VLM_ioctlExcTable[VLM_IOCTL_ROWS] = {
    {VXIOC_CMD_GET_AGGRE_INFO, sizeof(VXIOC_DATA_AGGRE_INFO_ST), nullptr, VLM_IoctlGetAggreInfo, MPI_IOCTL_QUERY},
    {VXIOC_CMD_GET_TW_INFO, sizeof(VXIOC_DATA_TW_INFO_ST), nullptr, VLM_IoctlGetTWInfo, MPI_IOCTL_QUERY},
    // The code's size field says 68; the record, and so the copy, is 12 bytes.
    {VXIOC_CMD_GET_MIGRATE_INFO, sizeof(VXIOC_DATA_MIGRATE_INFO_ST), nullptr, VLM_IoctlGetMigrateInfo,
     MPI_IOCTL_QUERY},
    {VXIOC_CMD_GET_VLUN_INFO, sizeof(VXIOC_DATA_VLUN_INFO_ST), nullptr, VLM_IoctlGetVLunInfo, MPI_IOCTL_QUERY},
    {VXIOC_CMD_START_MIGRATION, sizeof(VXIOC_DATA_START_MIGRATION_ST), nullptr, VLM_IoctlStartMigration,
     MPI_IOCTL_CHANGE},
    {VXIOC_CMD_CTRL_IO_SUSPENSION, sizeof(VXIOC_DATA_VLUN_INFO_ST), nullptr, VLM_IoctlCtrlIOSus, MPI_IOCTL_CHANGE},
    {VXIOC_CMD_RESET_CAPACITY, sizeof(VXIOC_DATA_VLUN_INFO_ST), nullptr, VLM_IoctlResetCapacity, MPI_IOCTL_CHANGE},
};

MPI_RESULT_E VLM_RegisterExecTable()
{
    MPI_RESULT_E eRet = MPI_RET_OK;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_VLM_ioctlExcTable) {
        eRet = INTF_IOCTL_RegistExecHandle(&stRow);
    }
    return eRet;
}

MPI_RESULT_E VLM_IoctlFini()
{
    MPI_RESULT_E eRet = MPI_RET_OK;
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_VLM_ioctlExcTable) {
        eRet = INTF_IOCTL_UnregistExecHandle(&stRow);
    }
    return eRet;
}

MPI_RESULT_E VLM_UnRegisterExecTable()
{
    return VLM_IoctlFini();
}

void VLM_IoctlRegisterKCFCallbackVLunCfg()
{
    VLM_INTF_VLunRegisterKCFCallbackSetCfg();
}

MPI_RESULT_E VLM_IoctlInit()
{
    VLM_INTF_VLunRegisterKCFCallbackSetCfg();
    // A row that cannot be registered leaves its request unanswered; the others still work.
    for (const IOCTL_EXEC_HANDLE_T &stRow : g_VLM_ioctlExcTable) {
        (void)INTF_IOCTL_RegistExecHandle(&stRow);
    }
    return MPI_RET_OK;
}

uint32_t VLM_IoctlCheckAttachWorkStatus(uint32_t uiLimit)
{
    // Before the notification queue exists (or after it is gone) no attach work can wait, and
    // the task lists may not be set up yet.
    if (g_vlmVLunNotifyWkq == nullptr) {
        return VXIOC_ATTACH_IDLE;
    }
    return INTF_VLM_CheckVlunAttachWorkStatus(uiLimit);
}

uint64_t VLM_IoctlEnumerateActiveVluns()
{
    uint64_t ullCount = 0;
    VLM_VLunsEnumerateActive(&ullCount);
    return ullCount;
}
