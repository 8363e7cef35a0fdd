// Rescan of the physical block devices behind vluns whose LUN changed size, and the vlun's
// capacity reset once every device shows the new size. No state is kept between calls: the
// driver's changed-capacity list is the only memory.
#include "vxcy_capacity.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "mpi_usr.h"
#include "uil_aggre_query.h"
#include "uil_id_list.h"
#include "util_bounded.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

// Compares the size each path device shows in sysfs with the capacity of its disk, and triggers a
// rescan where they differ. Control runs from the list of changed vluns to one vlun, to its disk
// or member disks, to each path, and the result codes travel back up the same way. Only when a
// vlun's walk ends in MPI_RET_OK is its capacity reset requested. Each query that succeeds at its
// Start call must be closed by its End call, on failure paths too.
constexpr uint32_t kEveryArray = 0x7FFFFFFF;
constexpr size_t kPathLen = 128;
constexpr size_t kSizeTextLen = 128;
constexpr size_t kDevNameMax = 16;

bool IsAggregate(uint8_t type)
{
    // These three types take the route over member disks; any other value is handled as a single
    // disk.
    return type == 38 || type == 39 || type == 40;
}

/* The path device's kernel name, taken within its field; a name that would leave its sysfs
 * directory is no name. */
bool DeviceName(const char *field, char *out, size_t size)
{
    // The field may fill all 16 bytes without a terminator, so the length is bounded here. The
    // caller's 17-byte buffer then still holds a full name and its end: "sda" gives len 3 and
    // out[3] is the terminator.
    const size_t len = strnlen(field, kDevNameMax);
    if (len == 0 || len >= size || memchr(field, '/', len) != nullptr) {
        return false;
    }
    memcpy(out, field, len);
    out[len] = '\0';
    return true;
}

/* The literal path under the root; empty when it cannot be resolved. */
bool Resolve(const char *path, char *out, size_t size)
{
    return VXROOT_Resolve(path, out, size) == 0;
}

}  // namespace

int VXCY_ReadFile(const char *path, char *buf, int n)
{
    if (n < 0) {
        return n;
    }
    char real[4096];
    if (!Resolve(path, real, sizeof(real))) {
        return -1;
    }
    const int fd = open(real, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t got;
    // A signal can interrupt the call before any byte is read; that is a reason to repeat it, not
    // a failure.
    do {
        got = read(fd, buf, static_cast<size_t>(n));
    } while (got < 0 && errno == EINTR);
    close(fd);
    // Only the newline is replaced, and nothing is added after the last byte. A caller that wants
    // a string must pass a zeroed buffer and an n below its size. The returned count still
    // includes the replaced newline.
    if (got > 0 && buf[got - 1] == '\n') {
        buf[got - 1] = '\0';
    }
    return static_cast<int>(got);
}

ssize_t VXCY_WriteFile(const char *path, const void *data, size_t n)
{
    char real[4096];
    if (!Resolve(path, real, sizeof(real))) {
        return -1;
    }
    // Without O_CREAT, a missing attribute makes the open fail and no stray file is made.
    const int fd = open(real, O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        return -1;
    }
    ssize_t done;
    do {
        done = write(fd, data, n);
    } while (done < 0 && errno == EINTR);
    close(fd);
    return done;
}

int32_t VXCY_MatchPathCapacity(uint64_t capacity, const char *name)
{
    char expected[64] = {};
    // The sysfs size attribute counts 512-byte sectors, so the capacity in bytes is divided by
    // 512: 1073741824 becomes "2097152".
    if (sprintf_s(expected, sizeof(expected), "%llu", static_cast<unsigned long long>(capacity >> 9)) == -1) {
        return MPI_RET_FAIL;
    }
    char path[kPathLen] = {};
    if (sprintf_s(path, sizeof(path), "/sys/class/block/%s/size", name) == -1) {
        return MPI_RET_FAIL;
    }
    char text[kSizeTextLen] = {};
    // One byte is held back so that the zeroed buffer stays terminated. An empty read counts as a
    // failure, just as an unreadable file does.
    if (VXCY_ReadFile(path, text, static_cast<int>(sizeof(text)) - 1) <= 0) {
        UIL_LOG(KLS_LOG_WARN, "read path{%s} size fail.", VX_ESC(path));
        return MPI_RET_FAIL;
    }
    if (strcmp(text, expected) != 0) {
        UIL_LOG(KLS_LOG_WARN, "read path{%s} size is {%s} and in capacity{%llu, %s} different.", VX_ESC(name),
                VX_ESC(text), static_cast<unsigned long long>(capacity), VX_ESC(expected));
        return MPI_RET_MISMATCH;
    }
    return MPI_RET_OK;
}

int32_t VXCY_RescanPathDevice(uint64_t capacity, const char *name)
{
    const int32_t ret = VXCY_MatchPathCapacity(capacity, name);
    // Only a mismatch calls for a rescan: a match needs no write, and a size that cannot be read
    // gives nothing to compare.
    if (ret != MPI_RET_MISMATCH) {
        return ret;
    }
    char attr[kPathLen] = {};
    /* An NVMe namespace is rescanned through the controller behind it. */
    const int printed = strncmp(name, "nvme", 4) == 0
                            ? sprintf_s(attr, sizeof(attr), "/sys/class/block/%s/device/rescan_controller", name)
                            : sprintf_s(attr, sizeof(attr), "/sys/class/block/%s/device/rescan", name);
    UIL_LOG(KLS_LOG_INFO, "prepare to rescan disk{%s} ret{%d} rescanfile{%s}.", VX_ESC(name), printed,
            VX_ESC(attr));
    if (printed == -1) {
        UIL_LOG(KLS_LOG_WARN, "printf fail ret{%d}.", printed);
        return MPI_RET_FAIL;
    }
    static const char kRescan[2] = {'1', '\0'};
    if (VXCY_WriteFile(attr, kRescan, sizeof(kRescan)) <= 0) {
        UIL_LOG(KLS_LOG_WARN, "rescan path{%s} fail.", VX_ESC(attr));
        return MPI_RET_FAIL;
    }
    // A successful write does not prove that the size changed, so the second comparison decides.
    // With a capacity of 2147483648 the device must now show 4194304; if it still shows 2097152,
    // the mismatch is returned.
    return VXCY_MatchPathCapacity(capacity, name);
}

int32_t VXCY_RescanDiskDevice(const UIL_DISK_INFO_T *disk)
{
    int paths = 0;
    int failed = 0;
    const UIL_LIST_HEAD_T *groups = &disk->stTpgGroupList;
    // The lists are circular: a walk ends when it is back at the head, and an empty list ends at
    // once.
    for (const UIL_LIST_HEAD_T *g = groups->next; g != groups; g = g->next) {
        // The cast takes the list node's address as that of the whole entry, so the link must stay
        // the first member of UIL_DISK_TPG_T. The same holds for UIL_PATH_INFO_T below.
        const auto *group = reinterpret_cast<const UIL_DISK_TPG_T *>(g);
        for (const UIL_LIST_HEAD_T *p = group->stPathList.next; p != &group->stPathList; p = p->next) {
            const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(p);
            ++paths;
            // Zeroed so that a rejected device name is logged as an empty string.
            char name[kDevNameMax + 1] = {};
            const int32_t ret = DeviceName(path->szDevName, name, sizeof(name))
                                    ? VXCY_RescanPathDevice(disk->ullCapacity, name)
                                    : MPI_RET_FAIL;
            if (ret != MPI_RET_OK) {
                UIL_LOG(KLS_LOG_ERROR, "rescan disk{%u} capacity{%llu} path{%s} fail ret{%d}.", disk->uiDiskId,
                        static_cast<unsigned long long>(disk->ullCapacity), VX_ESC(name), ret);
                // The walk goes on after a failure, so the remaining paths still get their rescan
                // in this call.
                ++failed;
            }
        }
    }
    // With no paths the failure count is also 0, and without this test a disk on which nothing was
    // checked would pass as matching.
    if (paths == 0) {
        UIL_LOG(KLS_LOG_WARN, "get disk{%u} path num is 0.", disk->uiDiskId);
        return MPI_RET_FAIL;
    }
    if (failed != 0) {
        UIL_LOG(KLS_LOG_WARN, "rescan disk{%u} has some path{cnt: %d} fail.", disk->uiDiskId, failed);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

int32_t VXCY_RescanSingleDisk(const UIL_VLUN_INFO_T *vlun)
{
    UIL_DISK_INFO_T disk;
    int32_t ret = INTF_UIL_GetDiskDetailInfoStart(vlun->uiDiskId[0], &disk);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    ret = VXCY_RescanDiskDevice(&disk);
    // The disk's path lists are used by the rescan, so the query is closed only after it, whatever
    // the result.
    INTF_UIL_GetDiskDetailInfoEnd(&disk);
    return ret;
}

int32_t VXCY_RescanAggreDisks(const UIL_VLUN_INFO_T *vlun)
{
    UIL_AGGRE_INFO_T aggre;
    int32_t ret = INTF_UIL_GetAggreInfoStart(vlun->uiVlunId, &aggre);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // Here ret still holds the query's success and the loop below would not run, so an aggregate
    // without members must be failed explicitly.
    if (aggre.ucDiskCount == 0) {
        INTF_UIL_GetAggreInfoEnd(&aggre);
        return MPI_RET_FAIL;
    }
    // The second bound keeps the index inside the member array whatever count the query reports.
    for (uint32_t i = 0; i < aggre.ucDiskCount && i < UIL_AGGRE_MAX_MEMBERS; ++i) {
        ret = VXCY_RescanDiskDevice(&aggre.astDiskInfo[i]);
        if (ret != MPI_RET_OK) {
            // Leaves only the loop, so the query is still closed and the failing member's code is
            // returned.
            break;
        }
    }
    INTF_UIL_GetAggreInfoEnd(&aggre);
    return ret;
}

void VXCY_UpdateVlunCapactiy(uint32_t vlunId)
{
    UIL_VLUN_INFO_T vlun;
    int32_t ret = INTF_UIL_GetVLunInfoStart(vlunId, &vlun);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "get vlun{%u} info fail with ret{%d}.", vlunId, ret);
        return;
    }
    ret = IsAggregate(vlun.ucVlunType) ? VXCY_RescanAggreDisks(&vlun) : VXCY_RescanSingleDisk(&vlun);
    if (ret == MPI_RET_OK) {
        // The result of the reset is only logged; nothing is retried in this call.
        const int32_t reset = INTF_UIL_VlunResetCapacity(vlunId);
        UIL_LOG(KLS_LOG_INFO, "update vlun{%u} capacity info with ret{%d}.", vlunId, reset);
    } else {
        UIL_LOG(KLS_LOG_ERROR, "update vlun{%u} capacity info fail with ret{%d}.", vlunId, ret);
    }
    INTF_UIL_GetVLunInfoEnd(&vlun);
}

void INTF_VXCY_CheckVlunCapacity(void)
{
    VXIOC_DATA_VLUN_IDS_ST *ids = nullptr;
    const int32_t ret = INTF_UIL_EnumerateChangeCYVlunIdsStart(kEveryArray, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "get change capacity vlun ids fail with ret{%d}.", ret);
        return;
    }
    // An empty list is the quiet case and logs nothing, but the list is still released below.
    if (ids->uiCount != 0) {
        UIL_LOG(KLS_LOG_INFO, "get change capacity vlun ids num is {%u}.", ids->uiCount);
        for (uint32_t i = 0; i < ids->uiCount; ++i) {
            VXCY_UpdateVlunCapactiy(ids->auiIds[i]);
        }
    }
    INTF_UIL_EnumerateVlunIdsEnd(ids);
}
