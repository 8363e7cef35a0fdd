// The two fields of the path manager's disk that the vlun manager reads directly: its sector
// count and its LUN number. Everything else goes through the operations record.
#include "lpm_topology.h"
#include "vlm_vlun.h"

uint64_t VLM_DiskSectors(LPM_DISK_T *pstDisk)
{
    return pstDisk->ullSectors;
}

uint64_t VLM_DiskPLunId(LPM_DISK_T *pstDisk)
{
    return pstDisk->ullPLunId;
}
