// Samples of the performance record and what is computed from two of them: every physical path and
// every logical path with the driver's snapshot counters, interval records with their maxima and
// minima, and the IOPS-weighted sums per disk, array and initiator port.
#include <cstdlib>
#include <cstring>

#include "uil_disk_query.h"
#include "uil_id_list.h"
#include "uil_perf_record.h"
#include "uil_phypath_perf.h"
#include "util_bounded.h"

namespace {

UIL_PHY_PATH_PERF_INFO_T *Phy(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n);
}

// As with Phy, the cast relies on the list link being the record's first member.
UIL_PATH_PERF_INFO_T *Logic(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n);
}

/* The extremes stored directly behind a block of every record of the record. */
UIL_IO_PERF_EXTREMES_T *ExtremesOf(UIL_IO_PERF_T *perf)
{
    // Valid only for a block that sits inside one of the records checked below. A UIL_IO_PERF_T
    // standing alone has no extremes behind it, and the result would point past its end.
    return reinterpret_cast<UIL_IO_PERF_EXTREMES_T *>(perf + 1);
}
const UIL_IO_PERF_EXTREMES_T *ExtremesOf(const UIL_IO_PERF_T *perf)
{
    return reinterpret_cast<const UIL_IO_PERF_EXTREMES_T *>(perf + 1);
}
// A field or padding placed between the two members of any of these records stops the build here,
// instead of making ExtremesOf read the wrong bytes.
static_assert(offsetof(UIL_PATH_PERF_INFO_T, stExtremes) ==
                      offsetof(UIL_PATH_PERF_INFO_T, stPerf) + sizeof(UIL_IO_PERF_T) &&
                  offsetof(UIL_PHY_PATH_PERF_INFO_T, stExtremes) ==
                      offsetof(UIL_PHY_PATH_PERF_INFO_T, stPerf) + sizeof(UIL_IO_PERF_T) &&
                  offsetof(UIL_ARRAY_PERF_INFO_T, stExtremes) ==
                      offsetof(UIL_ARRAY_PERF_INFO_T, stPerf) + sizeof(UIL_IO_PERF_T) &&
                  offsetof(UIL_INITIATOR_PERF_INFO_T, stExtremes) ==
                      offsetof(UIL_INITIATOR_PERF_INFO_T, stPerf) + sizeof(UIL_IO_PERF_T),
              "every record's extremes follow its block");

/* Seconds between two driver snapshot times (ms since power-on), from their low 32 bits so that a
 * wrap between them still counts right. */
uint32_t SnapshotSeconds(uint64_t cur, uint64_t prev)
{
    // From 4294966296 to a time whose low bits are 1500 the difference is 2500 ms, which gives 2
    // seconds. The rest is cut off, so anything under 1000 ms counts as 0.
    return (static_cast<uint32_t>(cur) - static_cast<uint32_t>(prev)) / 1000u;
}

/* The IOPS-weighted sums of one group of interval records. */
struct GroupSum {
    // Response times weighted by IOPS: r for reads, w for writes, t for both together. They are
    // kept apart from the target until Divide turns them into averages.
    uint64_t r = 0;
    uint64_t w = 0;
    uint64_t t = 0;

    // Rates are added straight onto the target, so its rates must be 0 before the first call;
    // otherwise Divide would use a divisor that the weighted sums do not cover.
    void Add(UIL_IO_PERF_T *target, const UIL_IO_PERF_T &p)
    {
        target->ullReadIops += p.ullReadIops;
        target->ullWriteIops += p.ullWriteIops;
        target->ullReadKBps += p.ullReadKBps;
        target->ullWriteKBps += p.ullWriteKBps;
        // Weighting makes busy paths count for more: 100 IOPS at 2 and 300 IOPS at 6 give 2000 /
        // 400 = 5, where a plain average would give 4.
        r += p.ullReadResponseTime * p.ullReadIops;
        w += p.ullWriteResponseTime * p.ullWriteIops;
        t += p.ullTotalResponseTime * (p.ullReadIops + p.ullWriteIops);
    }
    /* A time whose divisor is 0 is left as it was. */
    void Divide(UIL_IO_PERF_T *target) const
    {
        // Runs once, after the last Add, because the divisors are the target's finished IOPS sums.
        // The division drops the fraction.
        if (target->ullReadIops != 0) {
            target->ullReadResponseTime = r / target->ullReadIops;
        }
        if (target->ullWriteIops != 0) {
            target->ullWriteResponseTime = w / target->ullWriteIops;
        }
        if (target->ullReadIops + target->ullWriteIops != 0) {
            target->ullTotalResponseTime = t / (target->ullReadIops + target->ullWriteIops);
        }
    }
};

// Each extreme is the wider of the carried value and this interval's rate, with reads and writes
// taken together for IOPS and bandwidth. Carried values of 800 and 50 with 300 reads and 100
// writes stay 800 and 50. An idle interval brings the minima to 0. ullStatTime is not written.
void MergeExtremes(UIL_IO_PERF_EXTREMES_T *out, const UIL_IO_PERF_EXTREMES_T &from, const UIL_IO_PERF_T &rates)
{
    const uint64_t iops = rates.ullReadIops + rates.ullWriteIops;
    const uint64_t kbps = rates.ullReadKBps + rates.ullWriteKBps;
    const uint64_t rt = rates.ullTotalResponseTime;
    out->ullMaxIops = from.ullMaxIops > iops ? from.ullMaxIops : iops;
    out->ullMinIops = from.ullMinIops < iops ? from.ullMinIops : iops;
    out->ullMaxBandwidth = from.ullMaxBandwidth > kbps ? from.ullMaxBandwidth : kbps;
    out->ullMinBandwidth = from.ullMinBandwidth < kbps ? from.ullMinBandwidth : kbps;
    out->ullMaxResponseTime = from.ullMaxResponseTime > rt ? from.ullMaxResponseTime : rt;
    out->ullMinResponseTime = from.ullMinResponseTime < rt ? from.ullMinResponseTime : rt;
}

}  // namespace

// Queries the physical paths of every array ID the enumeration returns. Finding no path is
// reported as 2, which a caller that tests only for MPI_RET_OK handles as a failure.
int32_t INTF_UIL_EnumeratePhyPathPerfAllArrays(UIL_LIST_HEAD_T *head, uint32_t mode)
{
    VXIOC_DATA_ARRAY_IDS_ST *ids = nullptr;
    int32_t ret = INTF_UIL_EnumerateArrayIdsStart(&ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate ArrayIds fail");
        return ret;
    }
    ret = INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(ids->auiIds, ids->uiCount, 1, mode, head);
    // The ID array is released before the result is tested, so that the failure path does not leak
    // it.
    INTF_UIL_EnumerateArrayIdsEnd(ids);
    if (ret != MPI_RET_OK) {
        return ret;
    }
    if (head == nullptr || UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get no vlun info fail");
        return 2;
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_EnumeratePathPerfSingle(const uint32_t *vlunIds, uint32_t count, UIL_LIST_HEAD_T *head)
{
    if (vlunIds == nullptr || head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "input pointer of vlun ids or path performance list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // Starts a new list, so nodes the head linked before are forgotten and not freed.
    UIL_ListInit(head);
    for (uint32_t i = 0; i < count; ++i) {
        UIL_LIST_HEAD_T one;
        UIL_ListInit(&one);
        if (INTF_UIL_EnumeratePathIoStatisticStart(vlunIds[i], VXIOC_PERF_QUERY_PATH_EXTREMES, &one) != MPI_RET_OK) {
            // A vlun whose query fails is passed over and the call still returns MPI_RET_OK, so
            // the result may cover only some of the vluns.
            continue;
        }
        // Moves the nodes to the caller's list in the order of vlunIds. The caller then owns them,
        // and the local head is empty for the next round.
        while (!UIL_ListEmpty(&one)) {
            UIL_LIST_HEAD_T *n = one.next;
            UIL_ListDel(n);
            UIL_ListAddTail(n, head);
        }
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_EnumeratePathPerfAllVluns(UIL_LIST_HEAD_T *head)
{
    UIL_LIST_HEAD_T vluns;
    UIL_ListInit(&vluns);
    int32_t ret = INTF_UIL_EnumerateVLunStart(UIL_PERF_RECORD_ALL_ARRAYS, &vluns);
    // Here 2 means there are no vluns, which is not an error. This return and the one for a zero
    // count leave head untouched, so the caller must have initialised it.
    if (ret == 2) {
        return MPI_RET_OK;
    }
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Enumerate all arrays vlun list fail. ret {%d}.", ret);
        return ret;
    }
    uint32_t count = 0;
    // Counts first so that the ID array can be allocated in one piece; the second walk over the
    // unchanged list then fills exactly count entries.
    for (UIL_LIST_HEAD_T *n = vluns.next; n != &vluns; n = n->next) {
        ++count;
    }
    if (count == 0) {
        INTF_UIL_EnumerateVLunEnd(&vluns);
        UIL_LOG(KLS_LOG_ERROR, "%s.", "The number of Vlun is zero");
        return MPI_RET_OK;
    }
    auto *ids = static_cast<uint32_t *>(UIL_ZMalloc(static_cast<int32_t>(count * sizeof(uint32_t))));
    if (ids == nullptr) {
        INTF_UIL_EnumerateVLunEnd(&vluns);
        UIL_LOG(KLS_LOG_ERROR, "%s.", "allocate memory for ioctl disk info fail");
        return MPI_RET_NO_MEMORY;
    }
    uint32_t i = 0;
    for (UIL_LIST_HEAD_T *n = vluns.next; n != &vluns; n = n->next) {
        ids[i++] = reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(n)->uiVlunId;
    }
    // The IDs have been copied, so the vlun list can go before the path queries start.
    INTF_UIL_EnumerateVLunEnd(&vluns);
    ret = INTF_UIL_EnumeratePathPerfSingle(ids, count, head);
    free(ids);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get all vlun path perf failed");
        return ret;
    }
    return MPI_RET_OK;
}

// Pairs the two samples by path and makes one interval record for each pair. A path found in only
// one sample gets no record, and the result follows the order of prev. When the arguments are
// refused, result is not touched. The records belong to the caller.
int32_t INTF_UIL_CalculPhyPahtPerf(UIL_LIST_HEAD_T *prev, UIL_LIST_HEAD_T *cur, UIL_LIST_HEAD_T *result)
{
    if (prev == nullptr || UIL_ListEmpty(prev)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "the preperflist is empty");
        return MPI_RET_INVALID_PARAM;
    }
    if (cur == nullptr || UIL_ListEmpty(cur) || result == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "INTF_UIL_CalculPhyPahtPerf: the current perflist is empty");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_ListInit(result);
    for (UIL_LIST_HEAD_T *p = prev->next; p != prev; p = p->next) {
        UIL_PHY_PATH_PERF_INFO_T *P = Phy(p);
        for (UIL_LIST_HEAD_T *c = cur->next; c != cur; c = c->next) {
            UIL_PHY_PATH_PERF_INFO_T *C = Phy(c);
            if (C->uiPhyPathId != P->uiPhyPathId || C->uiArrayId != P->uiArrayId) {
                continue;
            }
            // The interval comes from the driver's own snapshot times, in milliseconds, so a delay
            // between taking a snapshot and reading it does not distort the rates.
            const uint32_t seconds = SnapshotSeconds(C->stExtremes.ullStatTime, P->stExtremes.ullStatTime);
            auto *rec = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PHY_PATH_PERF_INFO_T)));
            if (rec == nullptr) {
                UIL_LOG(KLS_LOG_WARN, "%s", "Alloc memory for PhyPath perf info fail");
                // Gives up this path only; the outer loop goes on with the next one.
                break;
            }
            UIL_ComputePerfBetweenSamples(&C->stPerf, &P->stPerf, &rec->stPerf, seconds);
            rec->uiArrayId = C->uiArrayId;
            rec->uiPhyPathId = C->uiPhyPathId;
            rec->uiTpgId = C->uiTpgId;
            std::memcpy(rec->szInitiatorWWN, C->szInitiatorWWN, sizeof(rec->szInitiatorWWN));
            // Must follow the rate computation, since it reads the rates just stored in rec. The
            // current sample's extremes are widened by them where the interval lies outside.
            UIL_MergePerfExtremes(&rec->stPerf, &C->stPerf);
            UIL_ListAddTail(&rec->stList, result);
            // The first match is enough. Going on would add a second record if cur listed the path
            // twice.
            break;
        }
    }
    return MPI_RET_OK;
}

// Works like INTF_UIL_CalculPhyPahtPerf, but the key is the disk ID with the path ID: both must
// match before two samples are taken as the same path.
int32_t INTF_UIL_CalculLogicPathPerf(UIL_LIST_HEAD_T *prev, UIL_LIST_HEAD_T *cur, UIL_LIST_HEAD_T *result)
{
    if (prev == nullptr || UIL_ListEmpty(prev)) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "INTF_UIL_CalculLogicPathPerf: the preperflist is empty");
        return MPI_RET_INVALID_PARAM;
    }
    if (cur == nullptr || UIL_ListEmpty(cur) || result == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "INTF_UIL_CalculLogicPathPerf: the current perflist is empty");
        return MPI_RET_INVALID_PARAM;
    }
    UIL_ListInit(result);
    for (UIL_LIST_HEAD_T *p = prev->next; p != prev; p = p->next) {
        UIL_PATH_PERF_INFO_T *P = Logic(p);
        for (UIL_LIST_HEAD_T *c = cur->next; c != cur; c = c->next) {
            UIL_PATH_PERF_INFO_T *C = Logic(c);
            if (C->uiDiskId != P->uiDiskId || C->uiPathId != P->uiPathId) {
                continue;
            }
            const uint32_t seconds = SnapshotSeconds(C->stExtremes.ullStatTime, P->stExtremes.ullStatTime);
            auto *rec = static_cast<UIL_PATH_PERF_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PATH_PERF_INFO_T)));
            if (rec == nullptr) {
                UIL_LOG(KLS_LOG_WARN, "%s", "Alloc memory for PhyPath perf info fail");
                break;
            }
            UIL_ComputePerfBetweenSamples(&C->stPerf, &P->stPerf, &rec->stPerf, seconds);
            rec->uiArrayId = C->uiArrayId;
            rec->uiTpgId = C->uiTpgId;
            rec->uiVlunId = C->uiVlunId;
            rec->uiDiskId = C->uiDiskId;
            rec->uiPathId = C->uiPathId;
            rec->uiVlunType = C->uiVlunType;
            UIL_MergePerfExtremes(&rec->stPerf, &C->stPerf);
            UIL_ListAddTail(&rec->stList, result);
            break;
        }
    }
    return MPI_RET_OK;
}

// Both blocks must lie inside full records, because the extremes are reached through their
// addresses. The record's own rates must already be computed.
void UIL_MergePerfExtremes(UIL_IO_PERF_T *record, const UIL_IO_PERF_T *sample)
{
    if (record == nullptr || sample == nullptr) {
        return;
    }
    MergeExtremes(ExtremesOf(record), *ExtremesOf(sample), *record);
}

// Here the rates come from a third block, so the new group's block can go on holding raw totals.
// Only newGroup and oldGroup need extremes behind them.
void UIL_MergeGroupPerfExtremes(UIL_IO_PERF_T *newGroup, const UIL_IO_PERF_T *oldGroup, const UIL_IO_PERF_T *rates)
{
    if (newGroup == nullptr || oldGroup == nullptr || rates == nullptr) {
        return;
    }
    MergeExtremes(ExtremesOf(newGroup), *ExtremesOf(oldGroup), *rates);
}

// Adds to whatever rates the target already holds, so the caller must clear them first. With no
// record for the disk, a cleared target stays at 0.
void UIL_SumDiskPathPerf(UIL_LIST_HEAD_T *list, uint32_t diskId, UIL_IO_PERF_T *target)
{
    if (list == nullptr || target == nullptr) {
        return;
    }
    GroupSum sum;
    bool haveFirst = false;
    uint32_t firstPath = 0;
    for (UIL_LIST_HEAD_T *n = list->next; n != list; n = n->next) {
        const UIL_PATH_PERF_INFO_T *rec = Logic(n);
        if (rec->uiDiskId != diskId) {
            continue;
        }
        if (!haveFirst) {
            haveFirst = true;
            firstPath = rec->uiPathId;
        } else if (rec->uiPathId == firstPath) {
            // With paths 1, 2, 1, 2 on the disk, the walk ends at the second 1 and each path is
            // counted once.
            break; /* a repeated run of the same paths counts once */
        }
        sum.Add(target, rec->stPerf);
    }
    sum.Divide(target);
}

void UIL_SumPhyPathPerfByGroup(UIL_LIST_HEAD_T *list, uint32_t arrayId, uint8_t byArray, const char *initiator,
                               UIL_IO_PERF_T *target)
{
    // The initiator name is needed only when grouping by port; with byArray set it is never read.
    if (list == nullptr || target == nullptr || (byArray == 0 && initiator == nullptr)) {
        return;
    }
    GroupSum sum;
    bool firstPending = true;
    // A starting mark that stands for no first path until the first member sets it.
    uint32_t firstPath = UIL_PERF_RECORD_NO_DISK;
    uint32_t seen = 0;
    uint32_t skip = 0;
    /* A repeated run that starts with the group's first physical path (an array named twice) is
     * skipped, as many records as were seen since that first path. */
    for (UIL_LIST_HEAD_T *n = list->next; n != list; n = n->next) {
        const UIL_PHY_PATH_PERF_INFO_T *rec = Phy(n);
        if (rec->uiArrayId == arrayId && rec->uiPhyPathId == firstPath) {
            firstPending = true;
            // For one array with paths 1, 2, 3, 1, 2, 3, seen is 3 at the second 1. That record is
            // dropped here, so 2 more remain to be skipped.
            skip = seen - 1;
            continue;
        }
        if (firstPending && skip != 0) {
            --skip;
            continue;
        }
        const bool member = byArray != 0 ? rec->uiArrayId == arrayId
                                         : strncmp(rec->szInitiatorWWN, initiator, UIL_PERF_PORT_NAME_LEN) == 0;
        if (member) {
            // The first member, or the first one after a skipped run, becomes the new start that
            // later repeats are measured from.
            if (firstPending) {
                firstPath = rec->uiPhyPathId;
                firstPending = false;
                seen = 0;
                skip = 0;
            }
            sum.Add(target, rec->stPerf);
        }
        // Counts records outside the group as well, because a repeated run contains them too and
        // the skip must cover its full length.
        ++seen;
    }
    sum.Divide(target);
}

namespace {

// Clears just the seven rate fields that GroupSum fills. The raw totals in the same block and the
// extremes behind it are kept.
void ClearRates(UIL_IO_PERF_T *p)
{
    p->ullReadIops = 0;
    p->ullWriteIops = 0;
    p->ullReadKBps = 0;
    p->ullWriteKBps = 0;
    p->ullReadResponseTime = 0;
    p->ullWriteResponseTime = 0;
    p->ullTotalResponseTime = 0;
}

}  // namespace

void UIL_SumArrayPerfList(UIL_LIST_HEAD_T *list, UIL_LIST_HEAD_T *arrays)
{
    if (arrays == nullptr) {
        return;
    }
    for (UIL_LIST_HEAD_T *n = arrays->next; n != arrays; n = n->next) {
        auto *g = reinterpret_cast<UIL_ARRAY_PERF_INFO_T *>(n);
        // Clearing comes first because the sum adds to the target. A group with no matching path,
        // or a null list, therefore ends with rates of 0 and not those of the last call.
        ClearRates(&g->stPerf);
        UIL_SumPhyPathPerfByGroup(list, g->uiArrayId, 1, "0", &g->stPerf);
    }
}

void UIL_SumInitiatorPerfList(UIL_LIST_HEAD_T *list, UIL_LIST_HEAD_T *initiators)
{
    if (initiators == nullptr) {
        return;
    }
    for (UIL_LIST_HEAD_T *n = initiators->next; n != initiators; n = n->next) {
        auto *g = reinterpret_cast<UIL_INITIATOR_PERF_INFO_T *>(n);
        ClearRates(&g->stPerf);
        // With byArray at 0, membership is decided by the port name alone, so one port's paths to
        // different arrays are summed together.
        UIL_SumPhyPathPerfByGroup(list, 0, 0, g->szInitiatorWWN, &g->stPerf);
    }
}
