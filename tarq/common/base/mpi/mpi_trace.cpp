// Reference and command trace hooks. The reference hooks are empty; the command trace is a
// dormant table that no part switches on.
#include <cstring>

#include "mpi_log.h"
#include "mpi_remove_lock.h"

// Hands out rows of a fixed command table by index. MPI_TraceModuleInit prepares the lock, clears
// the rows and raises g_TraceModuleInit, without which MPI_Cmd_GetCmdTraceItem gives no row. The
// index it returns can go to MPI_Cmd_PrintTrace, and MPI_TRACE_NONE stands for no row. The
// reference table is separate and is searched by location and line number.
#define MPI_LOG_MODULE KLS_MOD_REF
#define MPI_LOG_FILE_NO 40

MPI_CMD_TRACE_T g_CmdTrace[MPI_CMD_TRACE_ROWS];
MPI_SPINLOCK_T g_Cmd_Tracelock;
uint8_t g_TraceModuleInit = 0;
MPI_REF_TRACE_T g_Ref_Trace[MPI_REF_TRACE_ROWS];

namespace {

constexpr uint32_t MPI_CMD_TRACE_STAGE_TAKEN = 3;

uint8_t g_ucRefFail = 0;

}  // namespace

void MPI_SetRefFail(uint8_t ucFail)
{
    g_ucRefFail = ucFail;
}

void MPI_Ref_GetItem(MPI_REF_T *pstRef)
{
    (void)pstRef;
}

void MPI_Ref_PutItem(uint32_t uiSno)
{
    (void)uiSno;
}

uint32_t MPI_Ref_GetItemBySno(uint32_t uiSno)
{
    (void)uiSno;
    return 0;
}

uint32_t MPI_Ref_CheckRef()
{
    return 0;
}

void MPI_Ref_TraceInit()
{
}

void MPI_Ref_TraceFinish()
{
}

// Returns the used row that matches, else the first unused row, else nullptr when the table is
// full; the caller tells the first two apart by ucUsed.
MPI_REF_TRACE_T *MPI_GetItemByLocation(const MPI_REF_T *pstRef)
{
    if (pstRef == nullptr) {
        return nullptr;
    }
    MPI_REF_TRACE_T *pstUnused = nullptr;
    // Bounded by the field, so a location that fills all 64 characters without a terminator is not
    // read past its end.
    size_t ulTextLen = strnlen(pstRef->acLocation, sizeof(pstRef->acLocation));
    for (MPI_REF_TRACE_T &stRow : g_Ref_Trace) {
        if (stRow.ucUsed == 0) {
            if (pstUnused == nullptr) {
                pstUnused = &stRow;
            }
            // The search goes on past a free row, since a match may lie behind it: with row 0 free
            // and row 1 matching, row 1 is returned.
            continue;
        }
        if (stRow.uiLine == pstRef->uiLine &&
            std::strncmp(stRow.acLocation, pstRef->acLocation, ulTextLen) == 0) {
            return &stRow;
        }
    }
    return pstUnused;
}

MPI_RESULT_E MPI_TraceModuleInit()
{
    if (g_TraceModuleInit != 0) {
        MPI_LOG(KLS_LOG_DEBUG, "%s", "trace module has been initialized.");
        return MPI_RET_NOTHING_DONE;
    }
    if (MPI_SpinLockInitialize(&g_Cmd_Tracelock) != MPI_RET_OK) {
        return MPI_RET_FAIL;
    }
    MPI_Cmd_TraceInit();
    // Raised last, so that no row is handed out before the lock and the table are ready; a failed
    // lock leaves it at 0 and the call can be repeated.
    g_TraceModuleInit = 1;
    return MPI_RET_OK;
}

void MPI_TraceModuleFinish()
{
    if (g_TraceModuleInit == 0) {
        MPI_LOG(KLS_LOG_DEBUG, "%s", "Trace module is not been initialized yet.");
        return;
    }
    // Only the flag drops; the rows keep their contents until the next initialisation clears them.
    g_TraceModuleInit = 0;
}

void MPI_Cmd_TraceInit()
{
    std::memset(g_CmdTrace, 0, sizeof(g_CmdTrace));
}

void MPI_Cmd_TraceFinish()
{
}

uint32_t MPI_Cmd_GetCmdTraceItem(uint32_t uiDiskId, uint32_t uiPathId, uint8_t ucOpcode,
                                 uint8_t ucPageCode)
{
    uint32_t uiIndex = MPI_TRACE_NONE;
    // Tested before the lock is touched, because only MPI_TraceModuleInit sets that lock up.
    if (g_TraceModuleInit == 0) {
        return uiIndex;
    }
    MPI_SpinLockEnter(&g_Cmd_Tracelock);
    for (uint32_t i = 0; i < MPI_CMD_TRACE_ROWS; ++i) {
        MPI_CMD_TRACE_T &stRow = g_CmdTrace[i];
        if (stRow.ucUsed == 0) {
            stRow.uiDiskId = uiDiskId;
            stRow.uiPathId = uiPathId;
            stRow.ucOpcode = ucOpcode;
            stRow.ucPageCode = ucPageCode;
            stRow.ucUsed = 1;
            stRow.uiStage = MPI_CMD_TRACE_STAGE_TAKEN;
            uiIndex = i;
            break;
        }
    }
    MPI_SpinLockLeave(&g_Cmd_Tracelock);
    return uiIndex;
}

void MPI_Cmd_PutTraceItem(uint32_t uiIndex)
{
    (void)uiIndex;
}

void MPI_Cmd_UpdateTraceStage(uint32_t uiIndex, uint32_t uiStage)
{
    (void)uiIndex;
    (void)uiStage;
}

void MPI_Cmd_PrintTrace(uint32_t uiIndex)
{
    // Also turns away MPI_TRACE_NONE, so the result of MPI_Cmd_GetCmdTraceItem may be passed on
    // unchecked.
    if (uiIndex >= MPI_CMD_TRACE_ROWS) {
        return;
    }
    const MPI_CMD_TRACE_T &stRow = g_CmdTrace[uiIndex];
    MPI_LOG(KLS_LOG_INFO, "cmd (opcode{%x}, pagecode{%x})  in stage{%d} on disk{%u} path{%u}.",
            stRow.ucOpcode, stRow.ucPageCode, static_cast<int>(stRow.uiStage), stRow.uiDiskId,
            stRow.uiPathId);
}

uint32_t MPI_Cmd_GetTracer()
{
    return MPI_TRACE_NONE;
}

void MPI_Cmd_CheckTrace()
{
}
