// The base module's exported routines as a driver sees them: slot 1 first, a second slot only
// while an upgrade has begun, and the count of calls still inside a slot's driver.
#include <cstring>

#include "drvtest_base.h"

namespace {

// Keeps one process-wide record of up to two registered drivers, which registration fills,
// unregistration clears and tests read or steer through the returned pointer. The slots change
// under the record's mutex, while the driver limit, refusal code and counters are atomics, so the
// count query takes no lock. The remaining entry points answer with fixed results and leave the
// record alone.
DRVTEST_BASE_STATE_T g_state;

}  // namespace

extern "C" DRVTEST_BASE_STATE_T *drvtest_base_state()
{
    return &g_state;
}

// Leaves uiWorkIndex as it is, so a changed value carries over into the next test.
extern "C" void drvtest_base_reset()
{
    std::lock_guard<std::mutex> g(g_state.mu);
    std::memset(g_state.astOu, 0, sizeof(g_state.astOu));
    std::memset(g_state.astShell, 0, sizeof(g_state.astShell));
    std::memset(g_state.astPia, 0, sizeof(g_state.astPia));
    std::memset(g_state.astVhba, 0, sizeof(g_state.astVhba));
    for (uint32_t i = 0; i < OU_EXT_MOD_COUNT; ++i) {
        g_state.abUsed[i] = false;
        g_state.auiInFlight[i] = 0;
    }
    g_state.uiMaxDrivers = 1;
    g_state.iRefuseWith = 0;
    g_state.uiCountQueries = 0;
    g_state.uiLastQueriedIndex = UINT32_MAX;
    g_state.uiUnregisterCalls = 0;
    g_state.uiLastUnregistered = UINT32_MAX;
}

extern "C" MPI_RESULT_E INTF_OU_PlusExtModIntfFuncRegister(const OU_BASE_INTF_FUNC_T *pstOuFunc,
                                                           const SHELL_BASE_INTF_FUNC_T *pstShellFunc,
                                                           const PIA_BASE_INTF_FUNC_T *pstPiaFunc,
                                                           const VHBA_BASE_INTF_FUNC_T *pstVhbaFunc,
                                                           uint32_t *puiIndex)
{
    std::lock_guard<std::mutex> g(g_state.mu);
    // A refusal set by the test is returned before a slot is looked at, so the tables and
    // *puiIndex stay untouched.
    if (g_state.iRefuseWith != 0) {
        return static_cast<MPI_RESULT_E>(g_state.iRefuseWith.load());
    }
    uint32_t uiUsed = (g_state.abUsed[0] ? 1 : 0) + (g_state.abUsed[1] ? 1 : 0);
    // With uiMaxDrivers at 1 a second driver fails here; at 2 it gets the other slot and a third
    // fails.
    if (uiUsed >= g_state.uiMaxDrivers) {
        return MPI_RET_FAIL;
    }
    // The work slot is preferred and 1 - uiWorkIndex is its partner: with uiWorkIndex 1, the first
    // driver gets 1 and the second 0. One of them is sure to be free only while uiMaxDrivers is at
    // most 2.
    uint32_t uiIndex = g_state.abUsed[g_state.uiWorkIndex] ? 1 - g_state.uiWorkIndex : g_state.uiWorkIndex;
    g_state.astOu[uiIndex] = *pstOuFunc;
    g_state.astShell[uiIndex] = *pstShellFunc;
    g_state.astPia[uiIndex] = *pstPiaFunc;
    g_state.astVhba[uiIndex] = *pstVhbaFunc;
    g_state.abUsed[uiIndex] = true;
    *puiIndex = uiIndex;
    return MPI_RET_OK;
}

extern "C" void INTF_OU_PlusExtModUnRegister(uint32_t uiIndex)
{
    std::lock_guard<std::mutex> g(g_state.mu);
    // Counted and recorded even for an index out of range, which changes no slot.
    ++g_state.uiUnregisterCalls;
    g_state.uiLastUnregistered = uiIndex;
    if (uiIndex < OU_EXT_MOD_COUNT) {
        g_state.abUsed[uiIndex] = false;
        std::memset(&g_state.astOu[uiIndex], 0, sizeof(g_state.astOu[uiIndex]));
        std::memset(&g_state.astShell[uiIndex], 0, sizeof(g_state.astShell[uiIndex]));
        g_state.astPia[uiIndex].pfnHandleByType = nullptr;
        g_state.astVhba[uiIndex].pfnHandleByType = nullptr;
    }
}

extern "C" MPI_RESULT_E INTF_OU_PlusGetPreModSyncData(const char *, uint32_t, void *)
{
    return MPI_RET_FAIL;
}

extern "C" MPI_RESULT_E INTF_OU_PlusFlushPostModBarrierList(void *, void *)
{
    return MPI_RET_FAIL;
}

extern "C" void INTF_OU_PlusDecreaseSyncDataWaitProcessCount(void) {}

extern "C" int32_t INTF_OU_BaseHandleByType(uint32_t, void *, uint32_t)
{
    return MPI_RET_UNSUPPORTED_TYPE;
}

extern "C" int32_t INTF_VHBA_BaseHandleByType(uint32_t, void *, uint32_t)
{
    return MPI_RET_UNSUPPORTED_TYPE;
}

extern "C" int32_t INTF_PIA_BaseHandleByType(uint32_t uiType, void *pData, uint32_t uiSize)
{
    if (uiType != PIA_BASE_HANDLE_GET_CALL_COUNT) {
        return MPI_RET_UNSUPPORTED_TYPE;
    }
    if (pData == nullptr || uiSize < sizeof(PIA_BASE_CALL_COUNT_T)) {
        return MPI_RET_INVALID_PARAM;
    }
    auto *pstCount = static_cast<PIA_BASE_CALL_COUNT_T *>(pData);
    ++g_state.uiCountQueries;
    g_state.uiLastQueriedIndex = pstCount->uiIndex;
    // uiIndex is the caller's input and uiCount the answer; an index out of range gives 0 without
    // reading the array.
    pstCount->uiCount = pstCount->uiIndex < OU_EXT_MOD_COUNT ? g_state.auiInFlight[pstCount->uiIndex].load() : 0;
    return MPI_RET_OK;
}

extern "C" uint32_t INTF_BASE_GetVxVersion(void)
{
    return VX_BASE_VERSION;
}
