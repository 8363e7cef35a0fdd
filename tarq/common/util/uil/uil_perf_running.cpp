// Running lists of the performance report: the one-second sample by object type, the copy of a
// first sample, the addition of later samples into the records of the same keys, and the average.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uil_perf_report.h"
#include "uil_phypath_perf.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

/* Every field of the block alike: the totals, the interval values and the retries. */
constexpr size_t kPerfFields = sizeof(UIL_IO_PERF_T) / sizeof(uint64_t);
// UIL_AddPerfCounters and UIL_DividePerfCounters treat the block as an array of uint64_t. Two
// 32-bit fields side by side would pass this size check and still be added as one number, so only
// 64-bit counters belong in the block.
static_assert(kPerfFields * sizeof(uint64_t) == sizeof(UIL_IO_PERF_T), "a block of u64 fields");

/* Every walk stops at the head or at a record whose next link is empty. */
template <typename Fn>
void Walk(UIL_LIST_HEAD_T *head, Fn fn)
{
    if (head == nullptr) {
        return;
    }
    // The next link is read after fn returns, so fn must not free or unlink the node it is given.
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        fn(n);
    }
}

// Copies each record whole and links the copy into newList. T must begin with its list node,
// because the node's address is used as the record's. release has to be the function that frees
// lists of T; it empties newList when memory runs out.
template <typename T>
int32_t CopyList(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample, const char *copyFailText,
                 void (*release)(UIL_LIST_HEAD_T *))
{
    int32_t ret = MPI_RET_OK;
    for (UIL_LIST_HEAD_T *n = sample->next; n != nullptr && n != sample; n = n->next) {
        auto *rec = static_cast<T *>(UIL_ZMalloc(sizeof(T)));
        if (rec == nullptr) {
            release(newList);
            UIL_LOG(KLS_LOG_ERROR, "%s", "Allocate memory of path performance info fail");
            printf("error: some system errors happened! please try again\n");
            fflush(stdout);
            return MPI_RET_NO_MEMORY;
        }
        // This copies the sample's links as well; UIL_ListAddTail sets the copy's own links and
        // therefore has to come after it.
        if (memcpy_s(rec, sizeof(T), n, sizeof(T)) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s", VX_ESC(copyFailText));
            // The record is not linked yet, so it is freed directly and the copies before it
            // remain usable.
            free(rec);
            ret = MPI_RET_FAIL;
            break;
        }
        UIL_ListAddTail(&rec->stList, newList);
    }
    return ret;
}

// Compares every pair, so the two lists may be in different order, at a cost of the product of
// their lengths. A path that is only in the sample is dropped; one missing from the sample keeps
// its sum unchanged.
template <typename T>
void AddByKeys(UIL_LIST_HEAD_T *running, UIL_LIST_HEAD_T *sample, bool (*same)(const T *, const T *))
{
    Walk(running, [&](UIL_LIST_HEAD_T *r) {
        Walk(sample, [&](UIL_LIST_HEAD_T *s) {
            if (same(reinterpret_cast<T *>(r), reinterpret_cast<T *>(s))) {
                UIL_AddPerfCounters(&reinterpret_cast<T *>(r)->stPerf, &reinterpret_cast<T *>(s)->stPerf);
            }
        });
    });
}

// Both ids must match: path 1 of disk 3 and path 1 of disk 4 keep separate sums.
bool SamePath(const UIL_PATH_PERF_INFO_T *a, const UIL_PATH_PERF_INFO_T *b)
{
    return a->uiDiskId == b->uiDiskId && a->uiPathId == b->uiPathId;
}

bool SamePhyPath(const UIL_PHY_PATH_PERF_INFO_T *a, const UIL_PHY_PATH_PERF_INFO_T *b)
{
    return a->uiArrayId == b->uiArrayId && a->uiPhyPathId == b->uiPhyPathId;
}

}  // namespace

// The type decides which record the list holds. The same objType must be passed on to the
// accumulate and average calls, which cast the nodes by it without a check.
int32_t INTF_UIL_EnumerateObjectPerfStart(const uint32_t *ids, uint32_t count, uint32_t seconds,
                                          uint32_t objType, UIL_LIST_HEAD_T *head)
{
    if (objType == UIL_PERF_OBJ_VLUN) {
        return INTF_UIL_EnumeratePathPerfStart(ids, count, seconds, head);
    }
    if (objType == UIL_PERF_OBJ_ARRAY) {
        return INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(ids, count, seconds,
                                                             UIL_PHYPATH_PERF_MODE_INTERVAL, head);
    }
    return MPI_RET_FAIL;
}

int32_t INTF_UIL_AccumulatePerfList(UIL_LIST_HEAD_T *running, UIL_LIST_HEAD_T *sample,
                                    uint32_t objType, uint32_t sampleNo)
{
    if (running == nullptr || sample == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return 0;
    }
    // Samples count from 1; a call with another number expects running to hold the copy of the
    // first sample already.
    if (sampleNo == 1) {
        // The old links are overwritten here, so records still on running must be released
        // beforehand.
        UIL_ListInit(running);
        return UIL_CreatePerfListByType(running, sample, objType) == MPI_RET_OK ? 1 : 0;
    }
    UIL_AddPerfList(running, sample, objType);
    return 1;
}

// Meant to run once after the last sample, with the number of samples added: IOPS of 100, 200 and
// 301 make 601 / 3 = 200. Response times are averaged without weights, so 2 ms and 6 ms give 4 ms
// whatever the IOPS of the two samples.
void INTF_UIL_AveragePerfList(UIL_LIST_HEAD_T *running, uint32_t objType, uint32_t count)
{
    if (objType == UIL_PERF_OBJ_VLUN) {
        Walk(running, [&](UIL_LIST_HEAD_T *n) {
            UIL_DividePerfCounters(&reinterpret_cast<UIL_PATH_PERF_INFO_T *>(n)->stPerf, count);
        });
    } else if (objType == UIL_PERF_OBJ_ARRAY) {
        Walk(running, [&](UIL_LIST_HEAD_T *n) {
            UIL_DividePerfCounters(&reinterpret_cast<UIL_PHY_PATH_PERF_INFO_T *>(n)->stPerf, count);
        });
    }
}

int32_t UIL_CreatePerfListByType(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample, uint32_t objType)
{
    if (objType == UIL_PERF_OBJ_VLUN) {
        return UIL_CreatePathPerfForVlun(newList, sample);
    }
    if (objType == UIL_PERF_OBJ_ARRAY) {
        return UIL_CreatePathPerfForArray(newList, sample);
    }
    // Counts as success, so INTF_UIL_AccumulatePerfList returns 1 for an unknown type and leaves
    // the running list empty.
    return MPI_RET_OK;
}

int32_t UIL_CreatePathPerfForVlun(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample)
{
    if (newList == nullptr || sample == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return CopyList<UIL_PATH_PERF_INFO_T>(newList, sample, "Copy memory for path performance info fail",
                                          INTF_UIL_EnumeratePathPerfEnd);
}

int32_t UIL_CreatePathPerfForArray(UIL_LIST_HEAD_T *newList, UIL_LIST_HEAD_T *sample)
{
    if (newList == nullptr || sample == nullptr) {
        return MPI_RET_INVALID_PARAM;
    }
    return CopyList<UIL_PHY_PATH_PERF_INFO_T>(newList, sample, "Copy memory for phy path performance info fail",
                                              INTF_UIL_EnumeratePhyPathPerfEnd);
}

void UIL_AddPerfList(UIL_LIST_HEAD_T *running, UIL_LIST_HEAD_T *sample, uint32_t objType)
{
    if (objType == UIL_PERF_OBJ_VLUN) {
        AddByKeys<UIL_PATH_PERF_INFO_T>(running, sample, SamePath);
    } else if (objType == UIL_PERF_OBJ_ARRAY) {
        AddByKeys<UIL_PHY_PATH_PERF_INFO_T>(running, sample, SamePhyPath);
    }
}

// The block is copied out and back with memcpy, so the struct is not accessed through a pointer of
// another type. Sums wrap at 64 bits.
void UIL_AddPerfCounters(UIL_IO_PERF_T *dst, const UIL_IO_PERF_T *src)
{
    if (dst == nullptr || src == nullptr) {
        return;
    }
    uint64_t d[kPerfFields];
    uint64_t s[kPerfFields];
    std::memcpy(d, dst, sizeof(d));
    std::memcpy(s, src, sizeof(s));
    for (size_t i = 0; i < kPerfFields; ++i) {
        d[i] += s[i];
    }
    std::memcpy(dst, d, sizeof(d));
}

// Rounds every field down, so a counter smaller than the divisor becomes 0: 2 / 3 gives 0.
void UIL_DividePerfCounters(UIL_IO_PERF_T *perf, uint32_t divisor)
{
    if (perf == nullptr || divisor == 0) {
        return;
    }
    uint64_t d[kPerfFields];
    std::memcpy(d, perf, sizeof(d));
    for (size_t i = 0; i < kPerfFields; ++i) {
        d[i] /= divisor;
    }
    std::memcpy(perf, d, sizeof(d));
}
