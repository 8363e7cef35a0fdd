// The vendor driver slots path selection reads (with the answer of a driver without them) and
// the member disks of a vlun by id.
#include "lbs.h"
#include "lpm_disk.h"
#include "vds_driver.h"

// ---- vendor driver slots ----------------------------------------------------------------------------

uint64_t LBS_VdsGetCmdOffset(LPM_DISK_T *pstDisk, const uint8_t *pucCmd, uint32_t uiLen)
{
    VDS_DRIVER_T *pstDrv = pstDisk != nullptr ? pstDisk->pstVendorDriver : nullptr;
    uint64_t ullOffset = LBS_NO_OFFSET;
    // A missing disk, driver or slot and a failed analysis all end in LBS_NO_OFFSET; whatever a
    // failing slot left in ullOffset is dropped.
    if (pstDrv == nullptr || pstDrv->AnalysisLbaByCdb == nullptr ||
        pstDrv->AnalysisLbaByCdb(pucCmd, uiLen, &ullOffset) != MPI_RET_OK) {
        return LBS_NO_OFFSET;
    }
    return ullOffset;
}

bool LBS_VdsGetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiWork, uint32_t *puiOwner,
                          uint32_t *puiMirror, uint32_t *puiValid)
{
    // The disk must not be null here, unlike in the other two slot readers. On false the four
    // outputs are untouched, so the caller must not read them.
    VDS_DRIVER_T *pstDrv = pstDisk->pstVendorDriver;
    if (pstDrv == nullptr || pstDrv->GetVendorData == nullptr) {
        return false;
    }
    // The slot takes the valid output first, while this function takes it last.
    pstDrv->GetVendorData(pstDisk, puiValid, puiWork, puiOwner, puiMirror);
    return true;
}

uint32_t LBS_VdsOtherTpgInGroup(LPM_DISK_T *pstDisk, uint32_t uiTpgId)
{
    VDS_DRIVER_T *pstDrv = pstDisk != nullptr ? pstDisk->pstVendorDriver : nullptr;
    if (pstDrv != nullptr && pstDrv->GetTheOtherTpgIDInGroup != nullptr) {
        return pstDrv->GetTheOtherTpgIDInGroup(uiTpgId);
    }
    // Without a slot, TPGs pair as even and next odd: 4 gives 5 and 5 gives 4, so applying it
    // twice returns the start.
    return (uiTpgId & 1) != 0 ? uiTpgId - 1 : uiTpgId + 1;
}

// ---- path manager, probing and vluns ------------------------------------------------------------------

MPI_RESULT_E LBS_VLunMemberDisks(uint32_t uiVlunId, LPM_DISK_T **ppstDisks, uint32_t uiMax,
                                 uint32_t *puiCount, MPI_REF_T *pstRef)
{
    *puiCount = 0;
    LPM_INTF_AllDisksLookupByVlunId(uiVlunId, ppstDisks, uiMax, puiCount, pstRef);
    // Success is judged by the count alone, so an unknown vlun and one without disks look the
    // same.
    return *puiCount != 0 ? MPI_RET_OK : MPI_RET_NOT_EXIST;
}
