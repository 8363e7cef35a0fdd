// The per-disk vendor record (work, owner and mirror target port groups with their names), the
// disk basic-information record that slot 11 fills, the TwinSite priority translation and the
// shared slots 16, 17 and 19 that every vendor driver uses for the record.
#ifndef VDS_VENDOR_DATA_H
#define VDS_VENDOR_DATA_H

#include <cstddef>
#include <cstdint>

#include "lpm_topology.h"
#include "mpi.h"

constexpr uint32_t VDS_TPG_NAME_LEN = 8;        // characters of a TPG name in the vendor answers
constexpr uint32_t VDS_TPG_NAME_ROOM = 17;
constexpr uint32_t VDS_TPG_ID_NONE = 0xFFFFFFFF;

// The disk's vendor record, also the TPG information record that the reports fill. At creation
// every byte is 0xFF (no TPG) except the valid flag, which is 0.
struct VDS_VENDOR_DISK_DATA_T {
    uint32_t uiWorkTpgId;
    uint32_t uiOwnerTpgId;
    uint32_t uiMirrorTpgId;
    uint32_t uiValid;
    char szWorkTpgName[VDS_TPG_NAME_ROOM];
    char szOwnerTpgName[VDS_TPG_NAME_ROOM];
    char szMirrorTpgName[VDS_TPG_NAME_ROOM];
};
// The topology reads the first fields through its own view of the record.
static_assert(offsetof(VDS_VENDOR_DISK_DATA_T, szWorkTpgName) ==
              offsetof(LPM_VENDOR_DISK_DATA_T, szWorkTpgName));
static_assert(offsetof(VDS_VENDOR_DISK_DATA_T, szOwnerTpgName) ==
              offsetof(LPM_VENDOR_DISK_DATA_T, szOwnerTpgName));

constexpr uint32_t VDS_DISK_NAME_LEN = 256;

// What slot 11 reports for a disk at its creation.
struct VDS_DISK_BASIC_INFO_T {
    char szDiskName[VDS_DISK_NAME_LEN];
    char szArrayName[LPM_ARRAY_NAME_LEN + 1];
    uint32_t uiDevLunId;
    uint32_t uiArrayNameLen;
    uint32_t hashFactor;
    uint16_t domainid;
    uint8_t bDevLunIdValid;
    uint8_t granularity;
    uint8_t skipStep;
    uint8_t sliceSizeShiftInByte;
    uint8_t sliceIdShift;
};

// TwinSite priority codes inside the driver; 1 is "invalid".
constexpr uint32_t VDS_TW_PRIORITY_INVALID = 1;
// Array code 0 -> 2, 1 -> 0, 2 -> 3: 1024; a code above 2 gives 1 and 1030.
MPI_RESULT_E VDS_TranslateTwPriority(uint32_t *puiInternal, uint32_t uiArrayCode);

MPI_RESULT_E VDS_KQDiskAttach(LPM_DISK_T *pstDisk);
void VDS_KQDiskDetach(LPM_DISK_T *pstDisk);
void VDS_KQGetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiValid, uint32_t *puiWork,
                         uint32_t *puiOwner, uint32_t *puiMirror);
// Slots 16, 17 and 19 of both drivers.
MPI_RESULT_E VDS_DiskAttach(LPM_DISK_T *pstDisk);
void VDS_DiskDetach(LPM_DISK_T *pstDisk);
void VDS_GetVendorData(LPM_DISK_T *pstDisk, uint32_t *puiValid, uint32_t *puiWork,
                       uint32_t *puiOwner, uint32_t *puiMirror);

#endif
