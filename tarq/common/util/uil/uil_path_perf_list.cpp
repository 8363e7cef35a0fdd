// Lists of path performance records: the logical paths of a vlun, the two-sample measurement over
// several vluns, the order of a physical-path list, the sum of logical paths into one physical
// path, and their release.
#include <errno.h>
#include <time.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "uil_id_list.h"
#include "uil_path_perf.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Size of the local copy of the member disk ids and the cap on how many of them are read. The id
// array in the vlun record must not be larger than this, or its bounded copy fails.
constexpr uint32_t kMaxMemberDisks = 2;

// Null means the real wait. The pointer is read without a lock, so set it before a measurement
// starts.
void (*g_sleepHook)(uint32_t) = nullptr;

}  // namespace

/* The whole interval even when a signal interrupts it, so rates divide by the time that passed. */
void UIL_PerfSleepSeconds(uint32_t seconds)
{
    // The hook replaces the wait completely. The callers still divide by the nominal seconds, so a
    // hook that returns at once gives the same arithmetic as a real wait.
    if (g_sleepHook != nullptr) {
        g_sleepHook(seconds);
        return;
    }
    timespec left{static_cast<time_t>(seconds), 0};
    timespec rest{};
    // On EINTR nanosleep leaves the unslept time in rest: a wait of 10 s interrupted after 4 s
    // goes on with 6. Any other error ends the loop instead of repeating it.
    while (nanosleep(&left, &rest) != 0 && errno == EINTR) {
        left = rest;
    }
}

namespace {

/* Moves every node of from to the tail of to, in order. */
void AppendList(UIL_LIST_HEAD_T *from, UIL_LIST_HEAD_T *to)
{
    while (!UIL_ListEmpty(from)) {
        // The first node is fetched anew in each round, because relinking it overwrites the links
        // a running cursor would follow. At the end from is empty, so a head on the stack may go
        // out of scope.
        UIL_LIST_HEAD_T *n = from->next;
        UIL_ListDel(n);
        UIL_ListAddTail(n, to);
    }
}

// Serves logical and physical nodes alike: the link is the first member of both, so its address is
// the address of the allocation. Nodes must come from the heap and be linked in one list only.
void FreeList(UIL_LIST_HEAD_T *head)
{
    // A zero-filled head that was never initialised has a null next and is accepted as holding
    // nothing.
    if (head == nullptr || head->next == nullptr) {
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *n = head->next;
        UIL_ListDel(n);
        free(n);
    }
}

/* The driver's name shown as the views show it ("kq-default" as the default vendor support). */
void DisplayDriverName(char (&name)[UIL_PERF_DRIVER_NAME_LEN])
{
    // The translation reads from this copy because its output goes back into the same array. The
    // last byte is forced to zero, so the source is terminated whatever the name held.
    char raw[UIL_PERF_DRIVER_NAME_LEN];
    std::memcpy(raw, name, sizeof(raw));
    raw[sizeof(raw) - 1] = '\0';
    UIL_TransVendorDriverNamePrint(raw, name, sizeof(name));
}

/* The readable paths of one disk appended to out, ordered by controller. false when a node
 * cannot be allocated (the disk's nodes are then released). */
bool CollectDisk(uint32_t diskId, uint32_t queryType, uint32_t vlunType, UIL_LIST_HEAD_T *out)
{
    VXIOC_DATA_PATH_IDS_ST *ids = nullptr;
    if (UIL_EnumeratePathIdsStart(diskId, &ids) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Enumerate path ids fail, disk id {%u}", diskId);
        // A disk whose paths cannot be listed is no failure of the whole collection: the vlun's
        // other member disk is still read. Only a failed allocation returns false.
        return true;
    }
    // A list of its own lets the sort see this disk's paths alone. Sorting out directly would mix
    // them with the paths of the disk collected before.
    UIL_LIST_HEAD_T disk;
    UIL_ListInit(&disk);
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        auto *node = static_cast<UIL_PATH_PERF_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PATH_PERF_INFO_T)));
        if (node == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Allocate memory of path performance info fail");
            FreeList(&disk);
            UIL_EnumeratePathIdsEnd(ids);
            return false;
        }
        // A path that cannot be read is left out and the others go on. Its node is not linked yet,
        // so it is freed here directly.
        if (INTF_UIL_GetPathIoStatisticInfo(diskId, ids->auiIds[i], queryType, node) != MPI_RET_OK) {
            free(node);
            continue;
        }
        DisplayDriverName(node->szVenDriverName);
        // Must follow the query, which zero-fills the whole record, links included. A type set
        // earlier, or a node linked earlier, would be wiped.
        node->uiVlunType = vlunType;
        UIL_ListAddTail(&node->stList, &disk);
    }
    UIL_EnumeratePathIdsEnd(ids);
    if (!UIL_ListEmpty(&disk)) {
        UIL_SortPathIoStatisticList(&disk);
        AppendList(&disk, out);
    }
    return true;
}

/* The plain samples of every vlun appended to out; vluns that cannot be read add nothing. */
void SampleVluns(const uint32_t *vlunIds, uint32_t count, UIL_LIST_HEAD_T *out)
{
    for (uint32_t i = 0; i < count; ++i) {
        UIL_LIST_HEAD_T one;
        UIL_ListInit(&one);
        // On failure the list is still empty or has been emptied by the callee, so there is
        // nothing to release before the next vlun.
        if (INTF_UIL_EnumeratePathIoStatisticStart(vlunIds[i], VXIOC_PERF_QUERY_PLAIN, &one) == MPI_RET_OK) {
            AppendList(&one, out);
        }
    }
}

// The cast holds because stList sits at offset 0, which the header asserts.
UIL_PATH_PERF_INFO_T *PathNode(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n);
}

// Integer quotient, rounded down. Paths without I/O have a divisor of 0 and give 0.
uint64_t Ratio(uint64_t num, uint64_t den)
{
    return den == 0 ? 0 : num / den;
}

}  // namespace

void UIL_SetPathPerfSleepHook(void (*sleepFn)(uint32_t seconds))
{
    g_sleepHook = sleepFn;
}

int32_t INTF_UIL_EnumeratePathIoStatisticStart(uint32_t vlunId, uint32_t queryType,
                                               UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of path performance list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_VLUN_INFO_T vlun;
    std::memset(&vlun, 0, sizeof(vlun));
    const int32_t ret = INTF_UIL_GetVLunInfoStart(vlunId, &vlun);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "The VLUN whose ID is %u does not exist.", vlunId);
        return ret;
    }
    // Bounds the loop below to the local array even if the record reports more disks.
    const uint32_t diskCount = std::min(vlun.uiDiskCount, kMaxMemberDisks);
    const uint32_t vlunType = vlun.ucVlunType;
    // The ids are copied out so that the vlun record can be released before the slower path
    // queries. Every return after a successful vlun query passes through that release.
    uint32_t disks[kMaxMemberDisks] = {};
    if (memcpy_s(disks, sizeof(disks), vlun.uiDiskId, sizeof(vlun.uiDiskId)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        INTF_UIL_GetVLunInfoEnd(&vlun);
        return MPI_RET_FAIL;
    }
    INTF_UIL_GetVLunInfoEnd(&vlun);
    // The head is first touched here; the earlier returns leave it as the caller passed it.
    UIL_ListInit(head);
    for (uint32_t d = 0; d < diskCount; ++d) {
        if (!CollectDisk(disks[d], queryType, vlunType, head)) {
            FreeList(head);
            return MPI_RET_NO_MEMORY;
        }
    }
    // Disks and paths that failed were skipped silently as far as the result goes, so an empty
    // list is the only sign that nothing could be read.
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Get any pathes io statistic info fail");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void UIL_GeneratePathPerInInterval(UIL_LIST_HEAD_T *second, UIL_LIST_HEAD_T *first, uint32_t seconds)
{
    if (second == nullptr || first == nullptr || seconds == 0) {
        return;
    }
    for (UIL_LIST_HEAD_T *f = first->next; f != first; f = f->next) {
        for (UIL_LIST_HEAD_T *s = second->next; s != second; s = s->next) {
            // Disk and path must both match, since the lists span several disks. A path found only
            // in the second sample has no partner and keeps its interval values of 0; one found
            // only in the first is ignored.
            if (PathNode(s)->uiDiskId == PathNode(f)->uiDiskId &&
                PathNode(s)->uiPathId == PathNode(f)->uiPathId) {
                UIL_ComputePerfInInterval(&PathNode(s)->stPerf, &PathNode(f)->stPerf, seconds);
            }
        }
    }
}

// The callee repeats these checks, so either function may be called with missing heads or 0
// seconds.
void UIL_CheckAndGeneratePathPerInInterval(UIL_LIST_HEAD_T *second, UIL_LIST_HEAD_T *first,
                                           uint32_t seconds)
{
    if (second != nullptr && first != nullptr && seconds != 0) {
        UIL_GeneratePathPerInInterval(second, first, seconds);
    }
}

int32_t INTF_UIL_EnumeratePathPerfStart(const uint32_t *vlunIds, uint32_t count, uint32_t seconds,
                                        UIL_LIST_HEAD_T *head)
{
    if (vlunIds == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of vlun ids is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of path performance list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // The interval is what the counter differences are turned into rates with, so 0 is refused
    // before any sample is taken.
    if (seconds == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Io statistic time is zero");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_LIST_HEAD_T first;
    UIL_ListInit(&first);
    SampleVluns(vlunIds, count, &first);
    UIL_PerfSleepSeconds(seconds);
    // The caller's head is reset only after the first sample and the wait. The first sample lives
    // in a local list that serves the calculation and is released before the return.
    UIL_ListInit(head);
    SampleVluns(vlunIds, count, head);
    UIL_GeneratePathPerInInterval(head, &first, seconds);
    FreeList(&first);
    return MPI_RET_OK;
}

void UIL_SortPhyPathPerfList(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr || head->next == nullptr || UIL_ListEmpty(head)) {
        return;
    }
    // Only pointers are sorted. The nodes stay where they are, so addresses held elsewhere remain
    // valid and just the links are rebuilt.
    std::vector<UIL_PHY_PATH_PERF_INFO_T *> nodes;
    for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next) {
        nodes.push_back(reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n));
    }
    /* Every key of 32 bits takes its place, all ones included; equal keys keep their order. */
    std::stable_sort(nodes.begin(), nodes.end(),
                     [](const UIL_PHY_PATH_PERF_INFO_T *a, const UIL_PHY_PATH_PERF_INFO_T *b) {
                         // Only the value 1 marks a shared card; any other value is ordered by
                         // controller.
                         const bool sharedA = a->uiSharedCard == 1;
                         const bool sharedB = b->uiSharedCard == 1;
                         if (a->uiArrayId != b->uiArrayId) {
                             return a->uiArrayId < b->uiArrayId;
                         }
                         if (sharedA != sharedB) {
                             return sharedB;
                         }
                         // Two shared-card paths compare as equal in both directions and so keep
                         // their list order. Within one array, controllers 2, shared, 0 become 0,
                         // 2, shared.
                         return !sharedA && a->uiTpgId < b->uiTpgId;
                     });
    // Resetting the head is enough, as adding each node to the tail sets its links again.
    UIL_ListInit(head);
    for (UIL_PHY_PATH_PERF_INFO_T *n : nodes) {
        UIL_ListAddTail(&n->stList, head);
    }
}

void UIL_TransPathPerToPhypathPer(UIL_PHY_PATH_PERF_INFO_T *target, UIL_LIST_HEAD_T *head)
{
    /* An empty list has no path to take the identity from: the target stays as it was. */
    if (target == nullptr || head == nullptr || head->next == nullptr || UIL_ListEmpty(head)) {
        return;
    }
    UIL_IO_PERF_T &t = target->stPerf;
    // Sums of response time multiplied by IOPS, so that a busy path weighs more than an idle one.
    // They start at 0, while the rates add to what target holds: the means below need target's
    // rates to be 0 on entry.
    uint64_t r = 0;
    uint64_t w = 0;
    for (UIL_LIST_HEAD_T *n = head->next; n != head; n = n->next) {
        const UIL_IO_PERF_T &p = PathNode(n)->stPerf;
        t.ullNumOfReadsSuccess += p.ullNumOfReadsSuccess;
        t.ullNumOfWritesSuccess += p.ullNumOfWritesSuccess;
        t.ullNumOfReadErrors += p.ullNumOfReadErrors;
        t.ullNumOfWriteErrors += p.ullNumOfWriteErrors;
        t.ullBytesOfReadsSuccess += p.ullBytesOfReadsSuccess;
        t.ullBytesOfWritesSuccess += p.ullBytesOfWritesSuccess;
        t.ullTotalResonseTimeOfReads += p.ullTotalResonseTimeOfReads;
        t.ullTotalResonseTimeOfWrites += p.ullTotalResonseTimeOfWrites;
        t.ullReadIops += p.ullReadIops;
        t.ullWriteIops += p.ullWriteIops;
        t.ullReadKBps += p.ullReadKBps;
        t.ullWriteKBps += p.ullWriteKBps;
        r += p.ullReadResponseTime * p.ullReadIops;
        w += p.ullWriteResponseTime * p.ullWriteIops;
    }
    // The divisors are the summed rates, so this must follow the loop. Reads of 100 IOPS at 2 and
    // 300 IOPS at 4 give r = 1400 over 400, which is 3 after rounding down.
    t.ullTotalResponseTime = Ratio(r + w, t.ullReadIops + t.ullWriteIops);
    t.ullReadResponseTime = Ratio(r, t.ullReadIops);
    t.ullWriteResponseTime = Ratio(w, t.ullWriteIops);
    // In a circular list the head's prev is the last node. The empty list was turned away above,
    // so this is never the head itself.
    const UIL_PATH_PERF_INFO_T *last = PathNode(head->prev);
    target->uiPhyPathId = last->uiPathId;
    target->uiTpgId = last->uiTpgId;
    target->uiArrayId = last->uiArrayId;
    if (memcpy_s(target->szVenDriverName, sizeof(target->szVenDriverName), last->szVenDriverName,
                 sizeof(last->szVenDriverName)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    DisplayDriverName(target->szVenDriverName);
    target->uiCapability = last->uiCapability;
}

void INTF_UIL_EnumeratePathIoStatisticEnd(UIL_LIST_HEAD_T *head)
{
    FreeList(head);
}

void INTF_UIL_EnumeratePathPerfEnd(UIL_LIST_HEAD_T *head)
{
    FreeList(head);
}

void INTF_UIL_EnumeratePhyPathPerfEnd(UIL_LIST_HEAD_T *head)
{
    FreeList(head);
}
