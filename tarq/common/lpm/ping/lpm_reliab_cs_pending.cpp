// Least forms of the code-stream link test that the reliability rules call: a manager that
// starts and stops without a work queue, a stop that only clears the physical path's test
// fields, passes that find nothing to do, and the two automatic-test values kept as they are set.
#include "lpm_reliab.h"

namespace {

uint32_t g_uiLPMAutoRecoverDataAmountPer100MS = 102;
uint32_t g_uiLPMAutoRecoverLeastTime = 1800;

}  // namespace

MPI_RESULT_E LPM_ReliabilityCSInit()
{
    return MPI_RET_OK;
}

void LPM_ReliabilityCSFini() {}

void LPM_ReliabilitySetPhyPathDetectStop(LPM_PHYPATH_T *pstPhyPath, uint32_t uiStep)
{
    MPI_AtomicSet(&pstPhyPath->stPhyPathDetectStartType, static_cast<int32_t>(LPM_DETECT_START_NONE));
    MPI_AtomicSet(&pstPhyPath->stPathCheckStep, static_cast<int32_t>(uiStep));
    pstPhyPath->ulTimeoutRecoverDuration = 0;
}

void LPM_ReliabilityCSUpdateTaskCheckStep() {}

void LPM_ReliabilityCSCreateWork() {}

void LPM_SetAutoRecoverDataAmountPer100MS(uint32_t uiAmount)
{
    g_uiLPMAutoRecoverDataAmountPer100MS = uiAmount;
}

void LPM_SetAutoRecoverLeastTime(uint32_t uiSeconds)
{
    g_uiLPMAutoRecoverLeastTime = uiSeconds;
}

uint32_t LPM_GetAutoRecoverDataAmountPer100MS()
{
    return g_uiLPMAutoRecoverDataAmountPer100MS;
}

uint32_t LPM_GetAutoRecoverLeastTime()
{
    return g_uiLPMAutoRecoverLeastTime;
}
