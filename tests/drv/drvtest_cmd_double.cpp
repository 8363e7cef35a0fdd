// The command layer stand-in: commands from plain allocations, sends through the test's transport,
// completions called at once.
#include "drvtest_cmd_double.h"

#include "mpi_mem.h"

// Builds a command as two zeroed allocations, a VLM_CMD_T and the private part linked to it, and
// hands it to whichever transport the test has set. Both sends call that transport directly; the
// synchronous one returns its result, while the asynchronous one reports through the driver
// status.
VDS_PENDING_TRANSPORT_PF g_pfnVdsPendingTransport = nullptr;

VLM_CMD_T *LPM_INTF_CmdNonVlunAlloc()
{
    auto *pstCmd = static_cast<VLM_CMD_T *>(MPI_ZMemAlloc(sizeof(VLM_CMD_T), kh::GFP_ATOMIC));
    if (pstCmd == nullptr) {
        return nullptr;
    }
    auto *pstPriv = static_cast<LPM_PRIVATE_CMD_T *>(
        MPI_ZMemAlloc(sizeof(LPM_PRIVATE_CMD_T), kh::GFP_ATOMIC));
    // Both parts or neither: the first allocation is given back, so a failure leaves nothing
    // behind.
    if (pstPriv == nullptr) {
        MPI_MemFree(pstCmd, sizeof(VLM_CMD_T));
        return nullptr;
    }
    pstPriv->pstCmd = pstCmd;
    pstPriv->uiPathBind = 115;
    pstPriv->uiRetryPathId = 16384;
    pstPriv->usTpgKey = 32;
    pstPriv->usCpuKey = 0xFFFF;
    pstCmd->pstLpmCmd = pstPriv;
    pstCmd->uiRetryCount = 10;
    pstCmd->iRetryTimeLimit = 30;
    pstCmd->ucKind = VLM_CMD_KIND_LPM;
    pstCmd->uiRefItem = VLM_CMD_REF_NONE;
    return pstCmd;
}

void LPM_INTF_CmdNonVlunFree(VLM_CMD_T *pstCmd)
{
    if (pstCmd == nullptr) {
        return;
    }
    if (pstCmd->pstLpmCmd != nullptr) {
        MPI_MemFree(pstCmd->pstLpmCmd, sizeof(LPM_PRIVATE_CMD_T));
    }
    MPI_MemFree(pstCmd, sizeof(VLM_CMD_T));
}

MPI_RESULT_E LPM_INTF_CmdSynchronousSend(VLM_CMD_T *pstCmd)
{
    if (g_pfnVdsPendingTransport == nullptr) {
        pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        return MPI_RET_FAIL;
    }
    return g_pfnVdsPendingTransport(pstCmd);
}

MPI_RESULT_E LPM_INTF_CmdAsynchronousSend(VLM_CMD_T *pstCmd, LPM_CMD_DONE_T pfnDone)
{
    VLM_CmdPushDone(pstCmd, 0, pfnDone);
    if (g_pfnVdsPendingTransport == nullptr || g_pfnVdsPendingTransport(pstCmd) != MPI_RET_OK) {
        // A failed send must not complete looking like a success, so a zero or success status
        // becomes "no path"; another status set by the transport is kept.
        if (pstCmd->ucDrvStatus == VX_DRVRET_SUCCESS || pstCmd->ucDrvStatus == 0) {
            pstCmd->ucDrvStatus = VX_DRVRET_NO_PATH;
        }
    }
    VLM_CmdPopDone(pstCmd);
    // OK even when the transport failed, so callers must read ucDrvStatus for the outcome.
    return MPI_RET_OK;
}

void LPM_INTF_CmdPerfStatisticForLpm(VLM_CMD_T *pstCmd)
{
    (void)pstCmd;
}
