// Where a path's target port group stands in the LUN's TPG group (slots 8 and 9), how a newly
// reported work/owner/mirror triple is applied to a disk, and the rescheduling of the
// own-work-TPG check.
#ifndef VDS_TPG_GROUP_H
#define VDS_TPG_GROUP_H

#include <cstdint>

#include "lpm_topology.h"
#include "vds_vendor_data.h"

// The partner controller of a pair: an odd id gives id - 1, an even id id + 1.
uint32_t VDS_GetTheOtherTpgIDInGroup(uint32_t uiTpgId);
// Above interface version 2.6: the path's TPG is any of the three; else the owner or its partner.
uint8_t VDS_IsInOwnTpgGroup(LPM_PATH_T *pstPath, uint32_t uiOwner, uint32_t uiWork,
                            uint32_t uiMirror);
// Applies a TPG information record to the disk's vendor record and rebuilds the path sets as the
// change requires. A disk without a vendor record is left alone.
void VDS_UpdateTpgInfoInDisk(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath,
                             const VDS_VENDOR_DISK_DATA_T *pstNew);
// The own-work-TPG check goes on (state 19, task 34 within 5 s) unless it started over 60 s ago.
void VDS_TryScheduleNextCheckingOwnWorkTpg(LPM_DISK_T *pstDisk);

// Version pair of a path as major/minor bytes compared as a pair.
inline bool VDS_PathVersionAbove(const LPM_PATH_T *pstPath, uint8_t ucMajor, uint8_t ucMinor)
{
    return pstPath->aucArrayVersion[0] > ucMajor ||
           (pstPath->aucArrayVersion[0] == ucMajor && pstPath->aucArrayVersion[2] > ucMinor);
}

#endif
