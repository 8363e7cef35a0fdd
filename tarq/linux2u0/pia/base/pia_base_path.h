// One physical device of the base list and the list itself, shared by the list requests and the
// online-upgrade rebuild.
#ifndef PIA_BASE_PATH_H
#define PIA_BASE_PATH_H

#include <cstdint>

#include "base_intf.h"
#include "mpi.h"
#include "shell_base_list.h"

#define PIA_DEV_NUM_LEN 17u /* at most 16 characters and a NUL */

namespace kh {
struct BlockDevice;
}

struct PIA_BASE_PATH_T {
    BASE_LIST_T stList;
    BASE_LIST_T stHashList;  // in the bucket of its device number (lookups by number)
    MPI_DIY_REMOVE_LOCK_T stRemoveLock;  // held by a rebuild that offers the device
    char acDevNum[PIA_DEV_NUM_LEN];
    char acDevInfo[PIA_DEV_INFO_LEN];
    kh::BlockDevice *pstBdev;
    uint32_t uiMode;  // the open mode, used again to close it
};

extern BASE_LIST_T g_piaBasePathList;
extern MPI_SPINLOCK_T g_piaBasePathListLock;

// The record a driver receives for the device.
void PIA_FillAttachInfo(const PIA_BASE_PATH_T *pstPath, PIA_ATTACH_INFO_T *pstInfo);

// Opens the block device of a device-number text for the base list: 1024, or 1052 when it has
// no device or cannot be opened.
MPI_RESULT_E PIA_GetBlkDevByDevNumber(const char *pcDevNum, kh::BlockDevice **ppstBdev,
                                      uint32_t *puiMode);

// Rebuild test hook: start and stop, and the pause between two offered devices.
MPI_RESULT_E PIA_BASE_DftInit();
void PIA_BASE_DftFini();
bool PIA_BASE_DftArmed();
void PIA_BASE_DftPause();

// The path-removed flag of the online upgrade.
void PIA_AdptSetPathRemoved(bool bRemoved);

#endif
