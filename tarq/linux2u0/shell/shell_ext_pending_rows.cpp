// The parts of the driver that are not built yet, as a driver without paths or vluns answers:
// start rows that succeed, no path to clear, nothing to synchronise.
#include "kls_print.h"
#include "lpm_ioctl.h"
#include "shell_ext_pending_rows.h"

// Of the path manager only its management requests are built.
MPI_RESULT_E INTF_LPM_Init()
{
    return LPM_IoctlInit();
}
void INTF_LPM_Fini()
{
    LPM_IoctlFini();
}
MPI_RESULT_E INTF_PIA_ExtInit()
{
    return MPI_RET_OK;
}
void INTF_PIA_ExtFini() {}
MPI_RESULT_E INTF_PIA_ExtStart()
{
    return MPI_RET_OK;
}
void INTF_PIA_ExtStop() {}
MPI_RESULT_E INTF_LPM_DiskHoldOn_Init()
{
    return MPI_RET_OK;
}
void INTF_LPM_DiskHoldOn_Fini() {}

void INTF_PIA_ExtClearAllPath() {}

void INTF_PIA_ExtWaitAllPathClear() {}

uint8_t INTF_PIA_ExtCheckIoZero()
{
    return 1;
}

void INTF_PIA_ExtInitBaseIntfFunc(PIA_BASE_INTF_FUNC_T *pstFunc)
{
    pstFunc->pfnHandleByType = PIA_ExtHandleByType;
}

// No device is taken over and no device is known.
int32_t PIA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    (void)pData;
    (void)uiSize;
    switch (uiType) {
        case PIA_EXT_HANDLE_ATTACH:
            return MPI_RET_NOTHING_DONE;
        case PIA_EXT_HANDLE_REMOVE:
        case PIA_EXT_HANDLE_CHANGE:
            return MPI_RET_NOT_FOUND;
        default:
            KLS_LOG(KLS_MOD_PIA, 130, KLS_LOG_ERROR, "ext execute unsupported type{%u}.", uiType);
            return MPI_RET_UNSUPPORTED_TYPE;
    }
}
