// Least forms of the neighbouring services the vendor drivers call (see vds_pending.h) and the
// driver-status names of the command record.
#include "vds_pending.h"

#include <cstring>

#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_path_pending.h"
#include "mpi_mem.h"
#include "vds_driver.h"
#include "vds_tpg_group.h"
#include "vds_vendor_data.h"

VDS_PENDING_RECORD_T g_stVdsPendingRecord;

void VDS_PendingReset()
{
    std::memset(&g_stVdsPendingRecord, 0, sizeof(g_stVdsPendingRecord));
    g_stVdsPendingRecord.uiPotentialFault = 0xFFFFFFFF;
    g_stVdsPendingRecord.uiTwPriority = 0xFFFFFFFF;
    g_stVdsPendingRecord.uiPowerPlane = 0xFFFFFFFF;
    g_stVdsPendingRecord.eUpdateViewsVersion = MPI_RET_OK;
    g_stVdsPendingRecord.eFillResult = MPI_RET_OK;
    g_stVdsPendingRecord.ucAggreOnLineAnswer = 1;
}

namespace {
struct VdsPendingInit {
    VdsPendingInit() { VDS_PendingReset(); }
} g_vdsPendingInit;
}  // namespace

// ---- path selection, paths, arrays -------------------------------------------------------------------

// ---- probing and reliability -------------------------------------------------------------------------------

// ---- vluns and views -------------------------------------------------------------------------------------------


// ---- host key and interface version cap ----------------------------------------------------------------------

void LPM_GetMinInterfaceVersion(uint8_t ucMajor, uint8_t ucMinor, uint8_t *pucMajor,
                                uint8_t *pucMinor)
{
    if (ucMajor > 2 || (ucMajor == 2 && ucMinor > 16)) {
        *pucMajor = 2;
        *pucMinor = 17;
        return;
    }
    *pucMajor = ucMajor;
    *pucMinor = ucMinor;
}
