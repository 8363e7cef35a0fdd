// Physical path performance of named arrays: the ids of their physical paths gathered into one
// buffer, then one sample of each path or two samples over an interval.
#include "uil_phypath_perf.h"

#include <cstdlib>
#include <cstring>

#include "uil_id_list.h"
#include "util_bounded.h"

namespace {

// A path without IO has a denominator of 0 and gets a response time of 0 instead of a division by
// zero.
uint64_t Ratio(uint64_t num, uint64_t den)
{
    return den == 0 ? 0 : num / den;
}

/* Appends the physical path ids of every array to ids; returns how many were gathered. */
uint32_t GatherIds(const uint32_t *arrayIds, uint32_t count, uint32_t *ids)
{
    uint32_t total = 0;
    for (uint32_t a = 0; a < count; ++a) {
        VXIOC_DATA_PHYPATH_IDS_ST *list = nullptr;
        // An array whose ids cannot be read is passed over, and the others are still measured.
        if (UIL_EnumeratePhyPathIdsStart(arrayIds[a], &list) != MPI_RET_OK) {
            continue;
        }
        // The space left, in bytes, behind the ids gathered so far. An array whose ids do not fit
        // is left out as a whole, since memcpy_s refuses the copy and total stays; a smaller array
        // after it may still fit.
        const size_t room = (UIL_PHYPATH_PERF_IDS_MAX - total) * sizeof(uint32_t);
        const size_t need = static_cast<size_t>(list->uiCount) * sizeof(uint32_t);
        if (need != 0) {
            if (memcpy_s(ids + total, room, list->auiIds, need) != EOK) {
                UIL_LOG(KLS_LOG_ERROR, "%s", "Running memcpy_s failed.");
            } else {
                total += list->uiCount;
            }
        }
        // Reached with and without a copy, so the list is given back in either case.
        UIL_EnumeratePhyPathIdsEnd(list);
    }
    return total;
}

// Reads every path once, with no interval and no rate computed here. A path that fails is left out
// with a warning, so the result is MPI_RET_OK even when the list ends up shorter than count or
// empty.
int32_t SampleEach(const uint32_t *ids, uint32_t count, uint8_t queryType, UIL_LIST_HEAD_T *head)
{
    if (ids == nullptr || head == nullptr || count == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of phypath ids or physical path performance is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // Drops whatever links head had, so a list from an earlier call must be released first.
    UIL_ListInit(head);
    for (uint32_t i = 0; i < count; ++i) {
        auto *rec = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PHY_PATH_PERF_INFO_T)));
        if (rec == nullptr) {
            UIL_LOG(KLS_LOG_WARN, "%s", "Alloc memory for PhyPath perf info fail");
            continue;
        }
        if (UIL_GetPhyPathPerfInfo(ids[i], queryType, rec) != MPI_RET_OK) {
            free(rec);
            UIL_LOG(KLS_LOG_WARN, "Enumerate phypath {%u} logic path io statistic info fail.", ids[i]);
            continue;
        }
        UIL_ListAddTail(&rec->stList, head);
    }
    UIL_SortPhyPathPerfList(head);
    return MPI_RET_OK;
}

}  // namespace

// Gathers the path ids of all arrays and hands them on by mode; a mode other than single or
// extremes takes the interval measurement. The id buffer belongs to this function and is freed
// once the measurement has returned.
int32_t INTF_UIL_EnumeratePhyPathPerfPhyArrayIdsStart(const uint32_t *arrayIds, uint32_t count,
                                                      uint32_t seconds, uint32_t mode,
                                                      UIL_LIST_HEAD_T *head)
{
    if (arrayIds == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of array ids is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of physical path performance list is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    // Required in every mode, although the single and extremes modes do not use it for their
    // reading.
    if (seconds == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Io statistic time is zero");
        return MPI_RET_INVALID_PARAM;
    }
    if (count == 0) {
        return MPI_RET_INVALID_PARAM;
    }
    auto *ids = static_cast<uint32_t *>(UIL_ZMalloc(UIL_PHYPATH_PERF_IDS_MAX * sizeof(uint32_t)));
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Alloc memory for phypath ids fail");
        return MPI_RET_NO_MEMORY;
    }
    const uint32_t total = GatherIds(arrayIds, count, ids);
    // Without a path the call still takes the full interval, so a caller that samples in a loop
    // keeps its pace. head is not touched on this way, so it must already be a valid list when the
    // call is made.
    if (total == 0) {
        free(ids);
        UIL_PerfSleepSeconds(seconds);
        return MPI_RET_OK;
    }
    UIL_ListInit(head);
    int32_t ret;
    if (mode == UIL_PHYPATH_PERF_MODE_SINGLE) {
        ret = INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsSingle(ids, total, head);
    } else if (mode == UIL_PHYPATH_PERF_MODE_EXTREMES) {
        ret = INTF_UIL_EnumeratePhyPathPerfSingleAndClearMaxmin(ids, total, head);
    } else {
        ret = INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsStart(ids, total, seconds, head);
    }
    free(ids);
    return ret;
}

// Reads all paths, sleeps once and reads them all again, so the call takes about one interval
// however many paths there are. Only paths read both times yield a record. The first readings and
// the flags are matched to ids by index and freed at the end.
int32_t INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsStart(const uint32_t *ids, uint32_t count,
                                                       uint32_t seconds, UIL_LIST_HEAD_T *head)
{
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of phypath ids is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "input pointer of physical path performance  is NULL");
        return MPI_RET_INVALID_PARAM;
    }
    if (seconds == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Io statistic time is zero");
        return MPI_RET_INVALID_PARAM;
    }
    // The count is checked by division before the multiplication, so the size stays within
    // UIL_ZMALLOC_MAX when it is cast to int32_t. A count of 0 also ends as MPI_RET_NO_MEMORY.
    auto *first = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(
        count == 0 || count > UIL_ZMALLOC_MAX / sizeof(UIL_PHY_PATH_PERF_INFO_T)
            ? nullptr
            : UIL_ZMalloc(static_cast<int32_t>(count * sizeof(UIL_PHY_PATH_PERF_INFO_T))));
    if (first == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Alloc list memory fail.\n");
        return MPI_RET_NO_MEMORY;
    }
    // Needs no limit check of its own: four bytes per path are less than the record size already
    // checked above.
    auto *invalid = static_cast<uint32_t *>(UIL_ZMalloc(static_cast<int32_t>(count * sizeof(uint32_t))));
    if (invalid == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Alloc invalidflag memory fail.\n");
        free(first);
        return MPI_RET_NO_MEMORY;
    }
    for (uint32_t i = 0; i < count; ++i) {
        if (UIL_GetPhyPathPerfInfo(ids[i], 0, &first[i]) == MPI_RET_OK) {
            invalid[i] = 0;
        } else {
            // Only marks the path, so that first and ids keep the same index for the second pass.
            invalid[i] = 1;
            UIL_LOG(KLS_LOG_WARN, "Enumerate phypath {%u} io statistic info fail.", ids[i]);
        }
    }
    UIL_PerfSleepSeconds(seconds);
    UIL_ListInit(head);
    UIL_PHY_PATH_PERF_INFO_T second;
    std::memset(&second, 0, sizeof(second));
    for (uint32_t i = 0; i < count; ++i) {
        // One buffer serves all paths in turn; its contents are used up by
        // UIL_GeneratePhypathPerInInterval before the next path is read.
        if (UIL_GetPhyPathPerfInfo(ids[i], 0, &second) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_WARN, "SecondTime: Enumerate phypath {%u} logic path io statistic info fail.", ids[i]);
            // Removes whatever a failed reading left behind, so that it cannot mix with the next
            // path's values.
            if (memset_s(&second, sizeof(second), 0, sizeof(second)) != EOK) {
                UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
            }
            continue;
        }
        if (invalid[i] == 1) {
            /* Not read in the first pass: there is nothing to take a rate from. */
            continue;
        }
        // Each record is allocated singly, because it passes to the caller's list and outlives the
        // two arrays freed below.
        auto *rec = static_cast<UIL_PHY_PATH_PERF_INFO_T *>(UIL_ZMalloc(sizeof(UIL_PHY_PATH_PERF_INFO_T)));
        if (rec == nullptr) {
            UIL_LOG(KLS_LOG_WARN, "%s", "Alloc memory for PhyPath perf info fail");
            continue;
        }
        UIL_GeneratePhypathPerInInterval(rec, &first[i], &second, seconds);
        UIL_ListAddTail(&rec->stList, head);
    }
    // Sorted only when complete, since the records were added in the order of ids.
    UIL_SortPhyPathPerfList(head);
    free(first);
    free(invalid);
    return MPI_RET_OK;
}

int32_t INTF_UIL_EnumeratePhyPathPerfByPhyPathIdsSingle(const uint32_t *ids, uint32_t count,
                                                        UIL_LIST_HEAD_T *head)
{
    return SampleEach(ids, count, 0, head);
}

// Differs from the single sample only in the query type handed to UIL_GetPhyPathPerfInfo.
int32_t INTF_UIL_EnumeratePhyPathPerfSingleAndClearMaxmin(const uint32_t *ids, uint32_t count,
                                                          UIL_LIST_HEAD_T *head)
{
    return SampleEach(ids, count, VXIOC_PHYPATH_PERF_QUERY_EXTREMES, head);
}

// Builds the record of one path from its two readings. The seconds are those asked for, not the
// time that really passed between the readings. second serves as working space as well as input,
// so it must not be used as a raw reading afterwards.
void UIL_GeneratePhypathPerInInterval(UIL_PHY_PATH_PERF_INFO_T *record, UIL_PHY_PATH_PERF_INFO_T *first,
                                      UIL_PHY_PATH_PERF_INFO_T *second, uint32_t seconds)
{
    if (record == nullptr || first == nullptr || second == nullptr || seconds == 0) {
        return;
    }
    // The later reading goes first, and its block is where the interval values are read from
    // below.
    UIL_ComputePerfInInterval(&second->stPerf, &first->stPerf, seconds);
    const UIL_IO_PERF_T &s = second->stPerf;
    UIL_IO_PERF_T &r = record->stPerf;
    // The fields are copied by name, so a counter added to the block reaches the record only when
    // it is added here too.
    r.ullNumOfReadsSuccess = s.ullNumOfReadsSuccess;
    r.ullNumOfWritesSuccess = s.ullNumOfWritesSuccess;
    r.ullNumOfReadErrors = s.ullNumOfReadErrors;
    r.ullNumOfWriteErrors = s.ullNumOfWriteErrors;
    r.ullBytesOfReadsSuccess = s.ullBytesOfReadsSuccess;
    r.ullBytesOfWritesSuccess = s.ullBytesOfWritesSuccess;
    r.ullTotalResonseTimeOfReads = s.ullTotalResonseTimeOfReads;
    r.ullTotalResonseTimeOfWrites = s.ullTotalResonseTimeOfWrites;
    r.ullReadIops = s.ullReadIops;
    r.ullWriteIops = s.ullWriteIops;
    r.ullReadKBps = s.ullReadKBps;
    r.ullWriteKBps = s.ullWriteKBps;
    r.ullReadResponseTime = s.ullReadResponseTime;
    r.ullWriteResponseTime = s.ullWriteResponseTime;
    /* The total is the IOPS-weighted mean of the two directions, not the count-weighted one. */
    const uint64_t rw = r.ullReadResponseTime * r.ullReadIops;
    // With 100 reads/s at 2 ms and 300 writes/s at 6 ms, rw is 200 and ww is 1800, so the total is
    // 2000 / 400 = 5 ms.
    const uint64_t ww = r.ullWriteResponseTime * r.ullWriteIops;
    r.ullTotalResponseTime = Ratio(rw + ww, r.ullReadIops + r.ullWriteIops);
    // Dividing by the same IOPS gives the response time back unchanged, except that a direction
    // with 0 IOPS is set to 0. The same goes for writes, and both lines must follow the total,
    // which uses the products.
    r.ullReadResponseTime = Ratio(rw, r.ullReadIops);
    r.ullWriteResponseTime = Ratio(ww, r.ullWriteIops);
    record->uiPhyPathId = second->uiPhyPathId;
    record->uiTpgId = second->uiTpgId;
    record->uiArrayId = second->uiArrayId;
    record->uiSharedCard = second->uiSharedCard;
    // Copies one byte less than the field holds, leaving the last one for the terminator set
    // below.
    if (memcpy_s(record->szVenDriverName, sizeof(record->szVenDriverName), second->szVenDriverName,
                 UIL_PERF_DRIVER_NAME_LEN - 1) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    record->szVenDriverName[UIL_PERF_DRIVER_NAME_LEN - 1] = '\0';
    // The translation writes into the record's own field, so the untranslated name is first put
    // aside in raw to keep input and output apart.
    char raw[UIL_PERF_DRIVER_NAME_LEN];
    std::memcpy(raw, record->szVenDriverName, sizeof(raw));
    UIL_TransVendorDriverNamePrint(raw, record->szVenDriverName, sizeof(record->szVenDriverName));
    record->uiCapability = second->uiCapability;
}
