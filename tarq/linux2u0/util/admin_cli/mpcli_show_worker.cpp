// "show workerstate": every worker thread of the driver's work queues with the time it last
// reported and the driver's present time.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_show_switch.h"
#include "mpi_usr.h"
#include "uil_drv_ctrl.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

constexpr uint32_t kTimeFields = 6; /* year, month, day, hour, minute, second */

/* One row as the driver lays it out: two times of six u16 values, then the name's field. */
struct WorkerRow {
    uint16_t last[kTimeFields];
    uint16_t now[kTimeFields];
    char name[MPCLI_WORKER_NAME_LEN + 1];
};

WorkerRow ReadRow(const VXIOC_DATA_WORKER_INFO_ST *info, uint32_t index)
{
    const uint8_t *at = info->aucEntries + VXIOC_WORKER_ENTRY_LEN * index;
    WorkerRow row = {};
    (void)memcpy(row.last, at, sizeof(row.last));
    (void)memcpy(row.now, at + sizeof(row.last), sizeof(row.now));
    /* The name is read within its own field: a name without its terminator ends there rather
     * than running into the next row. */
    (void)memcpy(row.name, at + sizeof(row.last) + sizeof(row.now), MPCLI_WORKER_NAME_LEN);
    row.name[MPCLI_WORKER_NAME_LEN] = '\0';
    return row;
}

}  // namespace

static_assert(sizeof(uint16_t) * kTimeFields * 2 + MPCLI_WORKER_NAME_LEN == VXIOC_WORKER_ENTRY_LEN,
              "a worker row is two times and a name");

void MPCLI_PrintWorkerInfo(const VXIOC_DATA_WORKER_INFO_ST *info)
{
    for (uint32_t i = 0; i < info->uiCount; ++i) {
        const WorkerRow row = ReadRow(info, i);
        (void)printf("worker name: %-25s\tlast refresh time: %-4u-%02u-%02u %02u:%02u:%02u\t"
                     "present time: %-4u-%02u-%02u %02u:%02u:%02u\n",
                     row.name, row.last[0], row.last[1], row.last[2], row.last[3], row.last[4], row.last[5],
                     row.now[0], row.now[1], row.now[2], row.now[3], row.now[4], row.now[5]);
        (void)fflush(stdout);
    }
}

uint8_t MPCLI_ShowWorker(uint32_t argc, char **argv)
{
    (void)argv;
    if (argc != 1) {
        (void)fputs("Error: Invalid input!\n Usage:\n", stdout);
        (void)fputs("           show workerstate                       --  Display varnex-nvme worker state.\n",
                    stdout);
        (void)fflush(stdout);
        return 0;
    }
    constexpr uint32_t kSize = VXIOC_WORKER_INFO_SIZE(VXIOC_WORKER_MAX);
    auto *info = static_cast<VXIOC_DATA_WORKER_INFO_ST *>(malloc(kSize));
    if (info == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "alloc memory fail");
        return 0;
    }
    if (memset_s(info, kSize, 0, kSize) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        free(info);
        return 0;
    }
    info->uiWanted = VXIOC_WORKER_MAX;
    info->uiCount = 0;
    if (UIL_GetWorkerInfo(info, kSize) != MPI_RET_OK) {
        free(info);
        return 0;
    }
    MPCLI_PrintWorkerInfo(info);
    free(info);
    return 1;
}
