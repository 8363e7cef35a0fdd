// The parts of the driver that are not built yet, as a driver without paths or vluns answers:
// start rows that succeed, no path to clear, nothing to synchronise.
#include <cstring>

#include "kls_print.h"
#include "shell_ext_pending_rows.h"

namespace {

// The length of the serial number a vlun's synchronisation data is asked for by.
constexpr uint32_t SHELL_SYNC_DATA_SERIAL_LEN = 55;

}  // namespace

MPI_RESULT_E INTF_VHBA_ExtInit()
{
    return MPI_RET_OK;
}
void INTF_VHBA_ExtFini() {}
MPI_RESULT_E INTF_VLM_Init()
{
    return MPI_RET_OK;
}
void INTF_VLM_Fini() {}

MPI_RESULT_E INTF_VHBA_ExtPostModStartSyncData()
{
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VHBA_ExtPreModProcessBarrierList()
{
    return MPI_RET_OK;
}

MPI_RESULT_E INTF_VHBA_ExtGetAllPathInfo(uint64_t *pullCounters)
{
    if (pullCounters != nullptr) {
        std::memset(pullCounters, 0, OU_PATH_INFO_COUNTERS * sizeof(uint64_t));
    }
    return MPI_RET_OK;
}

// No vlun has that serial number.
MPI_RESULT_E INTF_VHBA_ExtPreModGetSyncData(const char *pcSerial, uint32_t uiSize, void *pBuffer)
{
    (void)pcSerial;
    if (uiSize != SHELL_SYNC_DATA_SERIAL_LEN || pBuffer == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return MPI_RET_FAIL;
}

MPI_RESULT_E INTF_VHBA_ExtPostModFlushBarrierlist(void *pArg1, void *pArg2)
{
    (void)pArg1;
    (void)pArg2;
    return MPI_RET_OK;
}

void INTF_VHBA_ExtInitBaseIntfFunc(VHBA_BASE_INTF_FUNC_T *pstFunc)
{
    pstFunc->pfnHandleByType = VHBA_ExtHandleByType;
}

// No virtual disk exists: the binding file has nothing to re-read and no disk can be acted on.
int32_t VHBA_ExtHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    (void)pData;
    (void)uiSize;
    if (uiType == VHBA_EXT_HANDLE_UPDATE_BIND) {
        return MPI_RET_OK;
    }
    if (uiType <= VHBA_EXT_HANDLE_UPDATE_VLUN) {
        return MPI_RET_NOTHING_DONE;
    }
    KLS_LOG(KLS_MOD_VHBA_EXT, 175, KLS_LOG_ERROR, "ext execute unsupported type{%u}.", uiType);
    return MPI_RET_UNSUPPORTED_TYPE;
}
