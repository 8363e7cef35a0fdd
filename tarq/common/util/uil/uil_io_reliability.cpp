// I/O reliability figures: one driver request per path or disk, collected per disk and per vlun,
// sorted and released.
#include "uil_io_reliability.h"

#include <cstdlib>
#include <cstring>

#include "../../inc/vxioc_perf.h"
#include "uil_disk_query.h"
#include "uil_id_list.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"

namespace {

constexpr uint8_t kVlunTwinSite = 38;
constexpr uint8_t kVlunMigration = 39;
constexpr uint8_t kVlunAggregatedLast = 40;
// Caps the member loop in UIL_GetIoReliabilityForAggreLun: a vlun whose uiDiskCount is 5 still has
// just uiDiskId[0] and uiDiskId[1] read.
constexpr uint32_t kMaxMemberDisks = 2;

// The cast holds because stList is the first member of the node, so both share one address.
// PathKey and VlunKey rely on the same layout; moving stList would break all three.
UIL_IO_RELIABILITY_INFO_T *Node(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_IO_RELIABILITY_INFO_T *>(n);
}

uint32_t PathKey(const UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<const UIL_IO_RELIABILITY_INFO_T *>(n)->uiPathId;
}

uint32_t VlunKey(const UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<const UIL_IO_RELIABILITY_INFO_T *>(n)->uiVlunId;
}

/* A zero-filled node from the template for one disk: 1024, 1037 or 1030 (nothing kept). */
int32_t NewNode(const UIL_IO_RELIABILITY_INFO_T *tmpl, uint32_t diskId, const char *diskName,
                uint8_t perPath, UIL_IO_RELIABILITY_INFO_T **out)
{
    // Ownership passes to the caller through out on success. It must come from malloc, because the
    // callers and INTF_UIL_GetIoReliabilityEnd release it with free.
    auto *node = static_cast<UIL_IO_RELIABILITY_INFO_T *>(malloc(sizeof(UIL_IO_RELIABILITY_INFO_T)));
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Allocate memory of io reliability info fail");
        return MPI_RET_NO_MEMORY;
    }
    // The zero fill matters later: a query writes just one group of figures, so the other group
    // reads as 0, and the disk name is already terminated.
    if (memset_s(node, sizeof(*node), 0, sizeof(*node)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s fail");
        free(node);
        return MPI_RET_FAIL;
    }
    node->uiVlunId = tmpl->uiVlunId;
    node->uiDiskId = diskId;
    // At most 255 characters are copied, which leaves the last zero byte in place: a 300-character
    // name is cut to 255. A null name leaves the field empty.
    if (diskName != nullptr &&
        memcpy_s(node->szDiskName, sizeof(node->szDiskName), diskName,
                 strnlen(diskName, sizeof(node->szDiskName) - 1)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memcpy_s fail");
        free(node);
        return MPI_RET_FAIL;
    }
    // Type and scope must be in the node before it is queried, since INTF_UIL_GetIoReliabilityById
    // builds its request from them.
    node->uiInfoType = tmpl->uiInfoType;
    node->bPerPath = perPath;
    *out = node;
    return MPI_RET_OK;
}

}  // namespace

// The node is input as well as output: its uiInfoType and bPerPath select what is asked for. On
// failure it is left as it was; on success its vlun id, disk name and scope are still the
// caller's.
int32_t INTF_UIL_GetIoReliabilityById(uint32_t diskId, uint32_t pathId, UIL_IO_RELIABILITY_INFO_T *node)
{
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_IO_RELIABILITY_ST rec;
    if (memset_s(&rec, sizeof(rec), 0, sizeof(rec)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return MPI_RET_FAIL;
    }
    rec.uiDiskId = diskId;
    rec.uiPathId = pathId;
    rec.uiKind = node->uiInfoType;
    rec.ucScope = node->bPerPath;
    const int32_t ret = INTF_UIA_Ioctl(VXIOC_CMD_GET_IO_RELIABILITY, &rec, sizeof(rec));
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "querry io reliability info by ioctl fail, disk id {%u}, path id {%u}, iRet is %d.",
                diskId, pathId, ret);
        return ret;
    }
    // Ids and type are taken back from the record after the call, so the type that picks the
    // figures below is the one callers then see in the node.
    node->uiDiskId = rec.uiDiskId;
    node->uiPathId = rec.uiPathId;
    node->uiInfoType = rec.uiKind;
    // Any type other than 1 takes the latency branch. The group not chosen keeps its earlier
    // values.
    if (rec.uiKind == UIL_IO_INFO_COUNT) {
        node->ullErrorIoCount = rec.ullFailedIo;
        node->ullErrorCmdCount = rec.ullFailedOwnCmds;
        node->ullQueueIoCount = rec.ullSDInFlight;
        node->ullQueueCmdCount = rec.ullDispatched;
    } else {
        node->ullLatestLatency = rec.ullLastLatency;
        node->ullMaxLatency = rec.ullMaxLatency;
        node->ullTotalLatency = rec.ullLatencySum;
        node->ullLatencyIoCount = rec.ullLatencyCount;
    }
    return MPI_RET_OK;
}

int32_t UIL_ComputeIoReliabilityAverage(UIL_IO_RELIABILITY_INFO_T *node)
{
    if (node != nullptr) {
        // Integer division drops the fraction: a total of 10 over 4 I/Os gives 2. The zero test
        // keeps a disk or path without I/O from dividing by zero.
        node->ullAverageLatency =
            node->ullLatencyIoCount == 0 ? 0 : node->ullTotalLatency / node->ullLatencyIoCount;
    }
    return 1;
}

int32_t UIL_GetIoReliabilityForAll(uint32_t diskId, const char *diskName,
                                   const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head)
{
    if (tmpl == nullptr || head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_IO_RELIABILITY_INFO_T *node = nullptr;
    int32_t ret = NewNode(tmpl, diskId, diskName, 0, &node);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    // A whole-disk request carries path id 0 together with scope 0, which NewNode stored in
    // bPerPath.
    ret = INTF_UIL_GetIoReliabilityById(diskId, 0, node);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_WARN, "Get reliability info fail, disk id {%u}.", diskId);
        free(node);
        return ret;
    }
    if (node->uiInfoType == UIL_IO_INFO_LATENCY) {
        (void)UIL_ComputeIoReliabilityAverage(node);
    }
    // From here the list owns the node, and INTF_UIL_GetIoReliabilityEnd frees it. Earlier
    // failures free it here and leave the list unchanged.
    UIL_ListAddTail(&node->stList, head);
    return MPI_RET_OK;
}

// Returns a failure when the path ids cannot be enumerated or a node cannot be made. In the second
// case the nodes appended before it stay on the list for the caller to release.
int32_t UIL_GetIoReliabilityForVlun(uint32_t diskId, const char *diskName,
                                    const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head)
{
    if (tmpl == nullptr || head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return MPI_RET_INVALID_PARAM;
    }
    VXIOC_DATA_PATH_IDS_ST *ids = nullptr;
    int32_t ret = UIL_EnumeratePathIdsStart(diskId, &ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Enumerate path ids fail");
        return ret;
    }
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        UIL_IO_RELIABILITY_INFO_T *node = nullptr;
        ret = NewNode(tmpl, diskId, diskName, 1, &node);
        // Leaves the loop rather than the function, so that the path ids are still released below.
        if (ret != MPI_RET_OK) {
            break;
        }
        // The result is deliberately kept out of ret: if the second of three paths fails, two
        // nodes are appended and the function still returns 1024.
        if (INTF_UIL_GetIoReliabilityById(diskId, ids->auiIds[i], node) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get reliability info fail, disk id {%u}, path id {%u}.", diskId,
                    ids->auiIds[i]);
            free(node);
            continue;
        }
        if (node->uiInfoType == UIL_IO_INFO_LATENCY) {
            (void)UIL_ComputeIoReliabilityAverage(node);
        }
        UIL_ListAddTail(&node->stList, head);
    }
    UIL_EnumeratePathIdsEnd(ids);
    return ret;
}

// The disk record is read for its alias, which names the nodes. Results of the two collectors are
// dropped, so 1024 does not mean that a node was appended.
int32_t UIL_GetIoReliabilityByDiskId(uint32_t diskId, uint8_t perPath,
                                     const UIL_IO_RELIABILITY_INFO_T *tmpl, UIL_LIST_HEAD_T *head)
{
    auto *disk = static_cast<UIL_DISK_INFO_T *>(UIL_ZMalloc(sizeof(UIL_DISK_INFO_T)));
    if (disk == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Allocate memory of io reliability info fail");
        return MPI_RET_NO_MEMORY;
    }
    const int32_t ret = INTF_UIL_GetDiskDetailInfoStart(diskId, disk);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Get disk detail info fail");
        free(disk);
        return ret;
    }
    disk->szDiskAlias[sizeof(disk->szDiskAlias) - 1] = '\0';
    // Exactly 1 selects the per-path query; any other value, 2 included, gives one whole-disk
    // node.
    if (perPath == 1) {
        (void)UIL_GetIoReliabilityForVlun(diskId, disk->szDiskAlias, tmpl, head);
    } else {
        (void)UIL_GetIoReliabilityForAll(diskId, disk->szDiskAlias, tmpl, head);
    }
    // Must come before the free, as it works on the record itself.
    INTF_UIL_GetDiskDetailInfoEnd(disk);
    free(disk);
    return MPI_RET_OK;
}

void UIL_GetIoReliabilityForAggreLun(uint8_t perPath, const UIL_IO_RELIABILITY_INFO_T *tmpl,
                                     UIL_LIST_HEAD_T *head, const UIL_VLUN_INFO_T *vlun)
{
    if (vlun == nullptr) {
        return;
    }
    const uint32_t count = vlun->uiDiskCount < kMaxMemberDisks ? vlun->uiDiskCount : kMaxMemberDisks;
    for (uint32_t i = 0; i < count; ++i) {
        if (UIL_GetIoReliabilityByDiskId(vlun->uiDiskId[i], perPath, tmpl, head) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "Get disk info fail, disk id {%u}.", vlun->uiDiskId[i]);
        }
    }
}

void INTF_UIL_GetIoReliabilityByVlun(uint8_t perPath, const UIL_IO_RELIABILITY_INFO_T *tmpl,
                                     UIL_LIST_HEAD_T *head, UIL_VLUN_INFO_T vlun)
{
    if (tmpl == nullptr || head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return;
    }
    // The nodes' vlun id comes from the template, not from this vlun, so the caller has to set
    // tmpl->uiVlunId to match before each call.
    if (vlun.ucVlunType == kVlunTwinSite || vlun.ucVlunType == kVlunMigration ||
        vlun.ucVlunType == kVlunAggregatedLast) {
        UIL_GetIoReliabilityForAggreLun(perPath, tmpl, head, &vlun);
        return;
    }
    (void)UIL_GetIoReliabilityByDiskId(vlun.uiDiskId[0], perPath, tmpl, head);
}

/* Keys run to 16383; the whole 32-bit range still sorts ascending and stable. */
void INTF_UIL_SortIoReliabilityByPathId(UIL_LIST_HEAD_T *head)
{
    UIL_SortListByKey(head, UINT32_MAX, PathKey);
}

// Sorting by path first and by vlun second groups the paths under each vlun: (vlun 2, path 1), (1,
// 5), (1, 3) ends as (1, 3), (1, 5), (2, 1).
void INTF_UIL_SortIoReliabilityByVlunId(UIL_LIST_HEAD_T *head)
{
    UIL_SortListByKey(head, UINT32_MAX, VlunKey);
}

void INTF_UIL_GetIoReliabilityEnd(UIL_LIST_HEAD_T *head)
{
    // A zero-filled head that was never initialised has a null next and is accepted as nothing to
    // release.
    if (head == nullptr || head->next == nullptr) {
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *n = head->next;
        // Unlinking has to precede the free, because the links lie inside the node. The head
        // itself is not freed and ends up empty.
        UIL_ListDel(n);
        free(Node(n));
    }
}
