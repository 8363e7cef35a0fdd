// Start and stop row of the vlun manager: vlun table, notification queue and command cache, the
// stack of commands that belong to no vlun, and the management requests.
#include "kls_print.h"
#include "vlm_cmd.h"
#include "vlm_ioctl.h"
#include "vlm_log.h"
#include "vlm_vlun.h"

namespace {
constexpr uint32_t VLM_FILE_NO = 140;
}  // namespace

MPI_RESULT_E INTF_VLM_Init()
{
    if (VLM_VLunInit() != MPI_RET_OK) {
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLM VLun model initialize fail");
        return MPI_RET_FAIL;
    }
    if (VLM_CmdInit() != MPI_RET_OK) {
        VLM_VLunFini();
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLM Cmd model initialize fail");
        return MPI_RET_FAIL;
    }
    if (VLM_IoctlInit() != MPI_RET_OK) {
        VLM_VLunFini();
        VLM_CmdFini();
        VLM_IoctlFini();
        VLM_LOG_TEXT(KLS_LOG_ERROR, "VLM Ioctl model initialize fail");
        return MPI_RET_FAIL;
    }
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_DEBUG, "VLM initialized");
    return MPI_RET_OK;
}

void INTF_VLM_Fini()
{
    VLM_IoctlFini();
    VLM_CmdFini();
    VLM_VLunFini();
    KLS_LOG(KLS_MOD_VLM, VLM_FILE_NO, KLS_LOG_INFO, "VLM exited");
}
