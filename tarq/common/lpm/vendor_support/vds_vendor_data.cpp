// The per-disk vendor record: allocation at disk attach, release at detach, the four words read
// through slot 19, and the TwinSite priority translation of the arrays' coding.
#include "vds_vendor_data.h"

#include <cstring>

#include "kls_print.h"
#include "mpi_mem.h"

#define VDS_DATA_LOG(level, fmt, ...) KLS_LOG(KLS_MOD_VDS, 201, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

MPI_RESULT_E VDS_TranslateTwPriority(uint32_t *puiInternal, uint32_t uiArrayCode)
{
    static const uint32_t s_auiInternal[3] = {2, 0, 3};
    if (uiArrayCode > 2) {
        *puiInternal = VDS_TW_PRIORITY_INVALID;
        return MPI_RET_FAIL;
    }
    *puiInternal = s_auiInternal[uiArrayCode];
    return MPI_RET_OK;
}

MPI_RESULT_E VDS_KQDiskAttach(LPM_DISK_T *pstDisk)
{
    auto *pstVendor = static_cast<VDS_VENDOR_DISK_DATA_T *>(
        MPI_MemAlloc(sizeof(VDS_VENDOR_DISK_DATA_T), kh::GFP_KERNEL));
    if (pstVendor == nullptr) {
        VDS_DATA_LOG(KLS_LOG_ERROR, "disk{%u} alloc vendor data fail.", pstDisk->uiDiskId);
        return MPI_RET_NO_MEMORY;
    }
    std::memset(pstVendor, 0xFF, sizeof(*pstVendor));
    pstVendor->uiValid = 0;
    pstDisk->pVendorData = pstVendor;
    return MPI_RET_OK;
}

void VDS_KQDiskDetach(LPM_DISK_T *pstDisk)
{
    if (pstDisk->pVendorData != nullptr) {
        MPI_MemFree(pstDisk->pVendorData, sizeof(VDS_VENDOR_DISK_DATA_T));
        pstDisk->pVendorData = nullptr;
    }
}

void VDS_KQGetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiValid, uint32_t *puiWork,
                         uint32_t *puiOwner, uint32_t *puiMirror)
{
    const auto *pstVendor = static_cast<const VDS_VENDOR_DISK_DATA_T *>(pstDisk->pVendorData);
    if (pstVendor == nullptr) {
        return;
    }
    if (puiValid != nullptr) {
        *puiValid = pstVendor->uiValid;
    }
    if (puiWork != nullptr) {
        *puiWork = pstVendor->uiWorkTpgId;
    }
    if (puiOwner != nullptr) {
        *puiOwner = pstVendor->uiOwnerTpgId;
    }
    if (puiMirror != nullptr) {
        *puiMirror = pstVendor->uiMirrorTpgId;
    }
}

MPI_RESULT_E VDS_DiskAttach(LPM_DISK_T *pstDisk)
{
    return VDS_KQDiskAttach(pstDisk);
}

void VDS_DiskDetach(LPM_DISK_T *pstDisk)
{
    VDS_KQDiskDetach(pstDisk);
}

void VDS_GetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiValid, uint32_t *puiWork,
                       uint32_t *puiOwner, uint32_t *puiMirror)
{
    VDS_KQGetVendorData(pstDisk, puiValid, puiWork, puiOwner, puiMirror);
}
