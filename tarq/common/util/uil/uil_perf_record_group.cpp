// The array and initiator port groups of the performance record: built from a physical path sample
// over the paths also present in the reference samples, re-based and refreshed between writes so
// that their maxima and minima cover the refresh intervals since the last write.
#include <cstdlib>
#include <cstring>

#include "uil_perf_record.h"
#include "uil_phypath_perf.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// The cast moves no address, so it holds only while the list link is the record's first member.
// The same is true of every group cast from a list node in these helpers.
UIL_PHY_PATH_PERF_INFO_T *Phy(UIL_LIST_HEAD_T *n)
{
    return reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n);
}

// Pops the first node until the head is empty, so the head stays a valid empty list that can be
// filled again. A null head, or a zeroed one that was never initialised, has nothing to free. Each
// node must be the start of its own heap block, since the link's address is what goes to free.
void FreeGroups(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr || head->next == nullptr) {
        return;
    }
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *n = head->next;
        UIL_ListDel(n);
        n->next = n;
        n->prev = n;
        free(n);
    }
}

// Compares at most UIL_PERF_PORT_NAME_LEN characters and stops at a terminator, so a name that
// fills its whole field needs none.
bool SameInitiator(const char *a, const char *b)
{
    return strncmp(a, b, UIL_PERF_PORT_NAME_LEN) == 0;
}

/* Whether P is in both reference samples; traced when it is not. */
bool InBoth(const UIL_PHY_PATH_PERF_INFO_T *p, UIL_LIST_HEAD_T *ref1, UIL_LIST_HEAD_T *ref2)
{
    // A null reference list counts as not holding the path, so passing one leaves every path out
    // and yields no groups.
    if (!UIL_IsPhyPathInPerfList(ref2, p->uiPhyPathId) || !UIL_IsPhyPathInPerfList(ref1, p->uiPhyPathId)) {
        UIL_LOG(KLS_LOG_ERROR, "The phypath ID {%u} is not in the old list.", p->uiPhyPathId);
        return false;
    }
    return true;
}

/* A new group starts from its first path's whole block, with its extremes reset and stamped with
 * the steady time of its creation. */
template <typename G>
void StartGroup(G *g, const UIL_PHY_PATH_PERF_INFO_T *p)
{
    g->stPerf = p->stPerf;
    // The reset below does not touch ullStatTime, which is why the stamp is set separately. It
    // counts steady seconds, not the driver's snapshot milliseconds, so RefreshGroups can subtract
    // two stamps without dividing.
    std::memcpy(&g->stExtremes, &p->stExtremes, sizeof(g->stExtremes));
    UIL_ResetPerfExtremes(&g->stExtremes);
    g->stExtremes.ullStatTime = UIL_PerfRecordSteadyNow();
}

/* Rates of every new group from the old group of the same key, extremes carried; the new groups
 * then replace the old ones. */
template <typename G, typename Same>
void RefreshGroups(UIL_LIST_HEAD_T *oldList, UIL_LIST_HEAD_T *newList, Same same)
{
    if (oldList == nullptr || newList == nullptr) {
        return;
    }
    // Each old group is compared with each new one. A new group without an old partner keeps its
    // reset extremes, and an old group without a new partner disappears with the old list.
    if (!UIL_ListEmpty(oldList)) {
        for (UIL_LIST_HEAD_T *o = oldList->next; o != oldList; o = o->next) {
            G *O = reinterpret_cast<G *>(o);
            for (UIL_LIST_HEAD_T *n = newList->next; n != newList; n = n->next) {
                G *N = reinterpret_cast<G *>(n);
                if (!same(O, N)) {
                    continue;
                }
                // Subtracting the low 32 bits keeps the interval right across a wrap: from
                // 4294967290 to a stamp whose low bits are 5 gives 11 seconds.
                const uint32_t seconds =
                    static_cast<uint32_t>(N->stExtremes.ullStatTime) - static_cast<uint32_t>(O->stExtremes.ullStatTime);
                // The rates go to a scratch group so that N keeps its raw totals, which are the
                // base of the next refresh. Only N's extremes take anything from the scratch.
                G scratch;
                if (memset_s(&scratch, sizeof(scratch), 0, sizeof(scratch)) != EOK) {
                    UIL_LOG_CONDITION("(EOK != iErrno)");
                    return;
                }
                UIL_ComputePerfBetweenSamples(&N->stPerf, &O->stPerf, &scratch.stPerf, seconds);
                // Widens the old group's extremes by this interval's rates and stores them in N.
                // With an old maximum of 500 IOPS and minimum of 200, an interval at 700 gives 700
                // and 200.
                UIL_MergeGroupPerfExtremes(&N->stPerf, &O->stPerf, &scratch.stPerf);
            }
        }
        FreeGroups(oldList);
    }
    UIL_ListInit(oldList);
    // The nodes are moved, not copied, so newList ends empty and its owner has nothing left to
    // free.
    while (!UIL_ListEmpty(newList)) {
        UIL_LIST_HEAD_T *n = newList->next;
        UIL_ListDel(n);
        UIL_ListAddTail(n, oldList);
    }
}

}  // namespace

// Adds just the eight running totals. Rates and response times are left out because they cannot be
// summed path by path; they are worked out later from the differences between totals.
void UIL_AddRawPerfCounters(UIL_IO_PERF_T *target, const UIL_IO_PERF_T *source)
{
    if (target == nullptr || source == nullptr) {
        return;
    }
    target->ullNumOfReadsSuccess += source->ullNumOfReadsSuccess;
    target->ullNumOfWritesSuccess += source->ullNumOfWritesSuccess;
    target->ullNumOfReadErrors += source->ullNumOfReadErrors;
    target->ullNumOfWriteErrors += source->ullNumOfWriteErrors;
    target->ullBytesOfReadsSuccess += source->ullBytesOfReadsSuccess;
    target->ullBytesOfWritesSuccess += source->ullBytesOfWritesSuccess;
    target->ullTotalResonseTimeOfReads += source->ullTotalResonseTimeOfReads;
    target->ullTotalResonseTimeOfWrites += source->ullTotalResonseTimeOfWrites;
}

// The maxima start at 0 and the minima at the unset mark, so that the first merged interval can
// set both: after 300 IOPS the maximum is 300, and so is the minimum if the mark lies above it.
// ullStatTime is left alone.
void UIL_ResetPerfExtremes(UIL_IO_PERF_EXTREMES_T *extremes)
{
    if (extremes == nullptr) {
        return;
    }
    extremes->ullMaxIops = 0;
    extremes->ullMaxBandwidth = 0;
    extremes->ullMaxResponseTime = 0;
    extremes->ullMinIops = UIL_PERF_RECORD_UNSET_MIN;
    extremes->ullMinBandwidth = UIL_PERF_RECORD_UNSET_MIN;
    extremes->ullMinResponseTime = UIL_PERF_RECORD_UNSET_MIN;
}

// Matches on the physical path ID alone, without the array ID. The walk ends only on coming back
// to the head, so the list must be initialised even when it is empty.
bool UIL_IsPhyPathInPerfList(UIL_LIST_HEAD_T *list, uint32_t phyPathId)
{
    if (list == nullptr) {
        return false;
    }
    for (UIL_LIST_HEAD_T *n = list->next; n != list; n = n->next) {
        if (Phy(n)->uiPhyPathId == phyPathId) {
            return true;
        }
    }
    return false;
}

namespace {

/* The eight totals of each target group overwritten by every source group of the same key. */
template <typename G, typename Same>
void CopyTotals(UIL_LIST_HEAD_T *target, UIL_LIST_HEAD_T *source, Same same)
{
    if (target == nullptr || source == nullptr) {
        return;
    }
    for (UIL_LIST_HEAD_T *t = target->next; t != target; t = t->next) {
        for (UIL_LIST_HEAD_T *s = source->next; s != source; s = s->next) {
            G *T = reinterpret_cast<G *>(t);
            const G *S = reinterpret_cast<const G *>(s);
            // A target group without a partner keeps its totals. If several source groups share
            // the key, the last one wins, because the totals are assigned and not added.
            if (!same(T, S)) {
                continue;
            }
            T->stPerf.ullNumOfReadsSuccess = S->stPerf.ullNumOfReadsSuccess;
            T->stPerf.ullNumOfWritesSuccess = S->stPerf.ullNumOfWritesSuccess;
            T->stPerf.ullNumOfReadErrors = S->stPerf.ullNumOfReadErrors;
            T->stPerf.ullNumOfWriteErrors = S->stPerf.ullNumOfWriteErrors;
            T->stPerf.ullBytesOfReadsSuccess = S->stPerf.ullBytesOfReadsSuccess;
            T->stPerf.ullBytesOfWritesSuccess = S->stPerf.ullBytesOfWritesSuccess;
            T->stPerf.ullTotalResonseTimeOfReads = S->stPerf.ullTotalResonseTimeOfReads;
            T->stPerf.ullTotalResonseTimeOfWrites = S->stPerf.ullTotalResonseTimeOfWrites;
        }
    }
}

bool SameArrayGroup(const UIL_ARRAY_PERF_INFO_T *a, const UIL_ARRAY_PERF_INFO_T *b)
{
    return a->uiArrayId == b->uiArrayId;
}

bool SameInitiatorGroup(const UIL_INITIATOR_PERF_INFO_T *a, const UIL_INITIATOR_PERF_INFO_T *b)
{
    return SameInitiator(a->szInitiatorWWN, b->szInitiatorWWN);
}

}  // namespace

// The extremes and the time stamp of the target groups survive this copy. RefreshGroups needs
// both: the stamp for the interval's length, the extremes to carry them on.
void UIL_CopyInitiatorPerfCounters(UIL_LIST_HEAD_T *target, UIL_LIST_HEAD_T *source)
{
    CopyTotals<UIL_INITIATOR_PERF_INFO_T>(target, source, SameInitiatorGroup);
}

void UIL_CopyArrayPerfCounters(UIL_LIST_HEAD_T *target, UIL_LIST_HEAD_T *source)
{
    CopyTotals<UIL_ARRAY_PERF_INFO_T>(target, source, SameArrayGroup);
}

namespace {

/* Groups of the sample's paths that are also in both reference lists: a path joins the group of
 * its key (adding its totals) or starts one. */
template <typename G, typename Member, typename Start>
void BuildGroups(UIL_LIST_HEAD_T *sample, UIL_LIST_HEAD_T *ref1, UIL_LIST_HEAD_T *ref2, UIL_LIST_HEAD_T *out,
                 Member member, Start start, const char *allocFailText)
{
    // Any nodes the head linked before are forgotten without being freed, so out must be empty or
    // not yet initialised.
    UIL_ListInit(out);
    for (UIL_LIST_HEAD_T *s = sample->next; s != sample; s = s->next) {
        const UIL_PHY_PATH_PERF_INFO_T *p = Phy(s);
        if (!InBoth(p, ref1, ref2)) {
            continue;
        }
        G *group = nullptr;
        // The search stops at the first match. As a group is created only when none matches, each
        // key has one group in out.
        for (UIL_LIST_HEAD_T *g = out->next; g != out && group == nullptr; g = g->next) {
            if (member(reinterpret_cast<G *>(g), p)) {
                group = reinterpret_cast<G *>(g);
            }
        }
        if (group != nullptr) {
            // Only totals are added; the stamp and the rest of the block stay those of the first
            // path. Two paths of one array with 100 and 40 reads make one group with 140.
            UIL_AddRawPerfCounters(&group->stPerf, &p->stPerf);
            continue;
        }
        group = static_cast<G *>(calloc(1, sizeof(G)));
        if (group == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s", VX_ESC(allocFailText));
            continue;
        }
        start(group, p);
        StartGroup(group, p);
        UIL_ListAddTail(&group->stList, out);
    }
}

}  // namespace

// Returns MPI_RET_OK even when a path was left out or an allocation failed. With a null sample
// nothing happens and out is not even initialised.
int32_t INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(UIL_LIST_HEAD_T *sample, UIL_LIST_HEAD_T *ref1,
                                                     UIL_LIST_HEAD_T *ref2, UIL_LIST_HEAD_T *out)
{
    if (sample != nullptr && out != nullptr) {
        BuildGroups<UIL_INITIATOR_PERF_INFO_T>(
            sample, ref1, ref2, out,
            [](const UIL_INITIATOR_PERF_INFO_T *g, const UIL_PHY_PATH_PERF_INFO_T *p) {
                return SameInitiator(g->szInitiatorWWN, p->szInitiatorWWN);
            },
            [](UIL_INITIATOR_PERF_INFO_T *g, const UIL_PHY_PATH_PERF_INFO_T *p) {
                std::memcpy(g->szInitiatorWWN, p->szInitiatorWWN, sizeof(g->szInitiatorWWN));
            },
            "Alloc initiator performance memory fail.");
    }
    return MPI_RET_OK;
}

int32_t INTF_UIL_GetAndCreateArrayPerfByPhyPath(UIL_LIST_HEAD_T *sample, UIL_LIST_HEAD_T *ref1,
                                                UIL_LIST_HEAD_T *ref2, UIL_LIST_HEAD_T *out)
{
    if (sample != nullptr && out != nullptr) {
        BuildGroups<UIL_ARRAY_PERF_INFO_T>(
            sample, ref1, ref2, out,
            [](const UIL_ARRAY_PERF_INFO_T *g, const UIL_PHY_PATH_PERF_INFO_T *p) { return g->uiArrayId == p->uiArrayId; },
            [](UIL_ARRAY_PERF_INFO_T *g, const UIL_PHY_PATH_PERF_INFO_T *p) { g->uiArrayId = p->uiArrayId; },
            "Alloc array performance memory fail.");
    }
    return MPI_RET_OK;
}

// Takes a new sample, builds the new groups from it and re-bases the old groups' totals, then
// makes the sample the reference for the next call. ctx must not be null. On failure it returns
// before touching ctx or the two output lists.
int32_t INTF_UIL_EnumerateInitAndArrayPerfByPhyPath(UIL_LIST_HEAD_T *newInit, UIL_LIST_HEAD_T *newArray,
                                                    UIL_PERF_RECORD_CTX_T *ctx)
{
    UIL_LIST_HEAD_T cur;
    UIL_ListInit(&cur);
    const int32_t ret = INTF_UIL_EnumeratePhyPathPerfAllArrays(&cur, UIL_PHYPATH_PERF_MODE_SINGLE);
    if (ret != MPI_RET_OK) {
        INTF_UIL_EnumeratePhyPathPerfEnd(&cur);
        UIL_LOG(KLS_LOG_ERROR, "Enumerate phypath perf data fail {%d}.", ret);
        return ret;
    }
    // Every group below is limited to paths found in the new sample and in both of these. Say one
    // path goes from 1000 to 1100 reads while another appears with 5000: the newcomer is left out
    // of both sides, and the difference is 100 instead of 5100.
    UIL_LIST_HEAD_T *last = &ctx->stMaxMinPhyPathPerfList;
    UIL_LIST_HEAD_T *written = &ctx->stPhyPathPerfList;
    (void)INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(&cur, last, written, newInit);
    (void)INTF_UIL_GetAndCreateArrayPerfByPhyPath(&cur, last, written, newArray);
    /* The old groups re-based on the same paths, so that a path coming or going between two
     * refreshes changes no rate. */
    UIL_LIST_HEAD_T rebased;
    (void)INTF_UIL_GetAndCreateInitiatorsPerfByPhyPath(last, &cur, written, &rebased);
    // Must run before RefreshGroups, which subtracts these totals from the new ones.
    UIL_CopyInitiatorPerfCounters(&ctx->stInitiatorPerfList, &rebased);
    UIL_FreeInitiatorPerfList(&rebased);
    (void)INTF_UIL_GetAndCreateArrayPerfByPhyPath(last, &cur, written, &rebased);
    UIL_CopyArrayPerfCounters(&ctx->stArrayPerfList, &rebased);
    UIL_FreeArrayPerfList(&rebased);
    // The previous sample can be released only now, because the re-based groups were built from
    // it. The new sample's nodes then move into its head, which leaves the local head empty.
    INTF_UIL_EnumeratePhyPathPerfEnd(last);
    while (!UIL_ListEmpty(&cur)) {
        UIL_LIST_HEAD_T *n = cur.next;
        UIL_ListDel(n);
        UIL_ListAddTail(n, last);
    }
    return MPI_RET_OK;
}

void INTF_UIL_EnumerateArrayPerfMaxMin(UIL_LIST_HEAD_T *oldList, UIL_LIST_HEAD_T *newList)
{
    RefreshGroups<UIL_ARRAY_PERF_INFO_T>(oldList, newList, SameArrayGroup);
}

void INTF_UIL_EnumerateInititorPerfMaxMin(UIL_LIST_HEAD_T *oldList, UIL_LIST_HEAD_T *newList)
{
    RefreshGroups<UIL_INITIATOR_PERF_INFO_T>(oldList, newList, SameInitiatorGroup);
}

void INTF_UIL_EnumerateInitAndArrayPerfMaxMin(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    UIL_LIST_HEAD_T newInit;
    UIL_LIST_HEAD_T newArray;
    UIL_ListInit(&newInit);
    UIL_ListInit(&newArray);
    const int32_t ret = INTF_UIL_EnumerateInitAndArrayPerfByPhyPath(&newInit, &newArray, ctx);
    if (ret == MPI_RET_OK) {
        INTF_UIL_EnumerateInititorPerfMaxMin(&ctx->stInitiatorPerfList, &newInit);
        INTF_UIL_EnumerateArrayPerfMaxMin(&ctx->stArrayPerfList, &newArray);
        return;
    }
    // The old groups are dropped so that no later interval is measured across the failed sample;
    // the next successful refresh starts with fresh extremes. newInit and newArray are still empty
    // here and need no freeing.
    UIL_FreeInitiatorPerfList(&ctx->stInitiatorPerfList);
    UIL_FreeArrayPerfList(&ctx->stArrayPerfList);
    UIL_LOG(KLS_LOG_ERROR, "Enumerate initiator perf data fail {%d}.", ret);
}

// Leaves the head initialised and empty, which lets the same local head be used again for the next
// set of groups.
void UIL_FreeArrayPerfList(UIL_LIST_HEAD_T *head)
{
    FreeGroups(head);
}

void UIL_FreeInitiatorPerfList(UIL_LIST_HEAD_T *head)
{
    FreeGroups(head);
}
