// Least forms of the services the topology calls from parts that are not built yet: start rows
// that succeed, paths and physical paths walked through the topology itself, no vlun manager, no
// HBA list. The array's failover, hold-on and view settings are built as they are meant to be.
#include <cstring>

#include "lpm_codestream.h"
#include "kls_print.h"
#include "lpm_array.h"
#include "lpm_disk.h"
#include "lpm_holdon.h"
#include "lpm_pending.h"

#define LPM_PENDING_LOG(level, fmt, ...) \
    KLS_LOG(KLS_MOD_LPM, 62, (level), fmt __VA_OPT__(, ) __VA_ARGS__)

namespace {

#define LPM_FOR_EACH(pos, head) \
    for (USI_LIST_T *pos = (head)->pstNext; pos != nullptr && pos != (head); pos = pos->pstNext)

// Runs fn(path) on the paths of every TPG of a disk, with the disk's read lock and each TPG's
// lock held; fn returns false to stop.
template <class Fn>
bool ForEachPathOfDiskLocked(LPM_DISK_T *pstDisk, Fn fn)
{
    LPM_FOR_EACH(t, &pstDisk->stTpgList) {
        auto *pstTpg = USI_LIST_ENTRY(t, LPM_TPG_T, stList);
        MPI_SpinLockEnter(&pstTpg->stTpgLock);
        bool bGoOn = true;
        LPM_FOR_EACH(p, &pstTpg->stPathList) {
            if (!fn(USI_LIST_ENTRY(p, LPM_PATH_T, stTpgList))) {
                bGoOn = false;
                break;
            }
        }
        MPI_SpinLockLeave(&pstTpg->stTpgLock);
        if (!bGoOn) {
            return false;
        }
    }
    return true;
}

}  // namespace

// ---- start rows ---------------------------------------------------------------------------------------------

// ---- failover, hold-on and views of an array ----------------------------------------------------------------

MPI_RESULT_E LPM_INTF_FailoverArrayAlloc(LPM_ARRAY_T *pstArray, LPM_DISK_T *pstDisk)
{
    pstArray->bLunTrespass = pstDisk->bLunTrespass;
    return MPI_RET_OK;
}

// ---- vlun manager and HBA list ---------------------------------------------------------------------------------

