// Least form of the array attach stamp (see lpm_alarm_pending.h).
#include "lpm_alarm_pending.h"

#include "lpm_topology.h"

uint64_t LPM_INTF_PMGetAttachStamp(LPM_ARRAY_T *pstArray)
{
    return pstArray->ullAttachStamp;
}

void LPM_INTF_PMSetAttachStamp(uint64_t ullSeconds, LPM_ARRAY_T *pstArray)
{
    pstArray->ullAttachStamp = ullSeconds;
}
