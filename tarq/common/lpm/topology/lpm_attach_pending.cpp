// Least forms of the services path attach and detach call from parts that are not built yet:
// no hold-on, probes that find every path usable, no cluster lock, no alignment.
#include "lpm_attach_pending.h"

#include <cstring>

#include "lpm_disk.h"
#include "lpm_path.h"
#include "lpm_phypath_status.h"
#include "pia_ext.h"
#include "vds_driver.h"
#include "vds_nvme_cmd.h"
#include "vds_pending.h"

namespace {

constexpr int32_t LPM_HOLDON_DEFAULT_MS = 60;
constexpr int32_t LPM_PR_NOT_REGISTERED = 58;
constexpr int32_t LPM_NO_CLUSTER = 201;

}  // namespace

// ---- probes, reliability, hold-on, failover, cluster lock, alignment, configuration ------------------------------

namespace {

constexpr uint32_t LPM_PATH_TEST_TRIES = 3;
constexpr uint16_t LPM_PATH_TEST_ANSWER_LEN = 32;

}  // namespace

void LPM_ArraySetInfoRefreshMark(LPM_ARRAY_T *pstArray)
{
    (void)pstArray;
}

void LPM_PMPhyPathAndDiskHoldOnHandleForActive(LPM_PATH_T *pstPath)
{
    (void)pstPath;
}

void LPM_DiskClearStreamPath(LPM_DISK_T *pstDisk, LPM_PATH_T *pstPath)
{
    if (pstDisk->pstCurrentPath == pstPath) {
        pstDisk->pstCurrentPath = nullptr;
        MPI_AtomicSet(&pstDisk->stLBStreamCount, 0);
    }
}

void INTF_LPM_InitViewDiskInfo(LPM_DISK_T *pstDisk, VDS_DISK_BASIC_INFO_T *pstInfo)
{
    (void)pstDisk;
    (void)pstInfo;
}

void LPM_VLunSemEnter(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

void LPM_VLunSemLeave(VLM_VLUN_T *pstVLun)
{
    (void)pstVLun;
}

