// The path manager's attach stamp of an array, read and moved by the alarm admission; its
// least form reads and writes the array's field until the path attach keeps it.
#ifndef LPM_ALARM_PENDING_H
#define LPM_ALARM_PENDING_H

#include <cstdint>

struct LPM_ARRAY_T;

uint64_t LPM_INTF_PMGetAttachStamp(LPM_ARRAY_T *pstArray);
void LPM_INTF_PMSetAttachStamp(uint64_t ullSeconds, LPM_ARRAY_T *pstArray);

#endif
