// The performance record's round and its two writers: the switch and stop time read from the
// driver, the group refresh and the write when due, and the lines of "perf_record.log".
#include <cstring>

#include "uil_array_switch.h"
#include "uil_oper_log.h"
#include "uil_perf_record.h"
#include "uil_perf_record_file.h"
#include "uil_perf_report.h"
#include "uil_phypath_perf.h"
#include "uil_trace_log.h"
#include "util_bounded.h"
#include "util_waits.h"

namespace {

using ull = unsigned long long;

constexpr const char *kUnit = "ms";
// The duration read from the driver is in hours, while the wall clock and the start time are in
// seconds.
constexpr uint64_t kSecondsPerHour = 3600;

/* The line buffers of one write: the time text taken once at its start and the unit. */
struct Writer {
    // Borrowed from the caller. Physical and logical lines both take their number from its
    // uiRecordSeq, so they share one sequence.
    UIL_PERF_RECORD_CTX_T *ctx;
    char date[UIL_DATE_LEN];
};

// A minimum that no value has set is all ones and would print as a huge number; anything above the
// limit prints as 0, and the limit itself still prints as it is.
ull ShownMin(uint64_t v)
{
    return v > UIL_PERF_RECORD_MIN_SHOWN ? 0 : static_cast<ull>(v);
}

/* Formats one line with the tail text; -1 when it does not fit in 255 characters. The number is
 * used once the line is formatted, whether or not it reaches the file. */
int FormatLine(Writer *w, char *line, const UIL_IO_PERF_T &p, const UIL_IO_PERF_EXTREMES_T &e, const char *tail)
{
    if (memset_s(line, UIL_PERF_LINE_LEN, 0, UIL_PERF_LINE_LEN) != EOK) {
        return -2;
    }
    const int n = snprintf_s(
        line, UIL_PERF_LINE_LEN, UIL_PERF_LINE_LEN - 1,
        "[%u][%-19s] {Max,Min,Total,Read,Write}:IOPS{%llu,%llu,%llu,%llu,%llu},KB/S{%llu,%llu,%llu,%llu,%llu},"
        "delay(%s){%llu,%llu,%llu,%llu,%llu}%s",
        w->ctx->uiRecordSeq, w->date, (ull)e.ullMaxIops, ShownMin(e.ullMinIops),
        (ull)(p.ullReadIops + p.ullWriteIops), (ull)p.ullReadIops, (ull)p.ullWriteIops, (ull)e.ullMaxBandwidth,
        ShownMin(e.ullMinBandwidth), (ull)(p.ullReadKBps + p.ullWriteKBps), (ull)p.ullReadKBps,
        (ull)p.ullWriteKBps, kUnit, (ull)e.ullMaxResponseTime, ShownMin(e.ullMinResponseTime),
        (ull)p.ullTotalResponseTime, (ull)p.ullReadResponseTime, (ull)p.ullWriteResponseTime, tail);
    // snprintf_s also reports -1 when the text would be cut, so a partial line is never appended.
    if (n == -1) {
        return -1;
    }
    // Reached only by a formatted line, so one refused with -1 or -2 uses up no number.
    ++w->ctx->uiRecordSeq;
    (void)UIL_AppendPerfRecordLine(w->ctx->szRecordDir, w->ctx->szRecordFile, line);
    return 0;
}

/* A physical-side line: one that cannot be formatted is skipped. */
void PhyLine(Writer *w, const UIL_IO_PERF_T &p, const UIL_IO_PERF_EXTREMES_T &e, int tailLen, const char *tail)
{
    char line[UIL_PERF_LINE_LEN];
    // A tailLen of -1 means the caller could not format the tail; the line is then dropped before
    // FormatLine and takes no number.
    const int r = tailLen == -1 ? -1 : FormatLine(w, line, p, e, tail);
    if (r == -2) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
    } else if (r == -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running snprintf_s failed.");
    }
}

/* A logical-side line: false ends the logical write. */
bool LogicLine(Writer *w, const UIL_IO_PERF_T &p, const UIL_IO_PERF_EXTREMES_T &e, int tailLen, const char *tail)
{
    char line[UIL_PERF_LINE_LEN];
    // Treats a failed tail like PhyLine does, but the result is passed on, and the caller has to
    // free its lists before it leaves.
    const int r = tailLen == -1 ? -1 : FormatLine(w, line, p, e, tail);
    if (r == -2) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    if (r == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return false;
    }
    return true;
}

// Relinks the records without copying them, keeps their order and leaves from empty, so a head on
// the stack can go out of scope afterwards. The target head is reset, not freed: records still
// linked there would be lost, so callers empty it first.
void MoveList(UIL_LIST_HEAD_T *from, UIL_LIST_HEAD_T *to)
{
    UIL_ListInit(to);
    while (!UIL_ListEmpty(from)) {
        UIL_LIST_HEAD_T *n = from->next;
        UIL_ListDel(n);
        UIL_ListAddTail(n, to);
    }
}

bool Due(uint64_t now, uint64_t last, UTIL_WAIT_E wait)
{
    // A last time of 0 is due at once. Otherwise the wait is converted from milliseconds to the
    // clock's seconds: with a wait of 5000 ms and last at 100, the work is due from 105 on.
    return last == 0 || now >= last + UTIL_WaitMs(wait) / 1000u;
}

/* A stored time of 0 means "never", so a steady clock that starts at 0 is stored as 1. */
uint64_t StampNow()
{
    const uint64_t now = UIL_PerfRecordSteadyNow();
    return now == 0 ? 1 : now;
}

// Turns the switch off and logs the operation, but frees no lists: that happens in a later round,
// when the driver reports the record as disabled.
void StopRecord()
{
    UIL_LOG(KLS_LOG_ERROR, "%s", "performance_record arrive at the stop time.\n");
    UIL_OPER_LOG_PARA_T para;
    if (memset_s(&para, sizeof(para), 0, sizeof(para)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    para.uiParam = 0;
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1, "%u", 0u) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return;
    }
    const int32_t ret = INTF_UIL_SetPerfRecord("CLI", false, 0);
    // Written whether or not the switch could be turned off; the argument before the parameters is
    // 1 for success and 0 for failure.
    INTF_UIL_WriteOperLog("CLI", "set", "Varnex Service", UIL_PERF_RECORD_STOP_EVENT, ret == MPI_RET_OK ? 1 : 0,
                          &para);
}

}  // namespace

void INTF_UIL_PerfListInit(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The parameter of perflist is wrong.");
        return;
    }
    if (memset_s(ctx->szRecordDir, sizeof(ctx->szRecordDir), 0, sizeof(ctx->szRecordDir)) != EOK ||
        memset_s(ctx->szRecordFile, sizeof(ctx->szRecordFile), 0, sizeof(ctx->szRecordFile)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return;
    }
    // An empty list is a head linked to itself, so this has to run before any round or release
    // walks the context. It frees nothing and is meant for a context that holds no records.
    UIL_ListInit(&ctx->stArrayPerfList);
    UIL_ListInit(&ctx->stInitiatorPerfList);
    UIL_ListInit(&ctx->stPhyPathPerfList);
    UIL_ListInit(&ctx->stPathPerfList);
    UIL_ListInit(&ctx->stMaxMinPhyPathPerfList);
    ctx->ullLastWriteTime = 0;
    ctx->ullLastMaxMinTime = 0;
    ctx->uiRecordSeq = 0;
}

void INTF_UIL_PerfListRelease(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The parameter of perflist is wrong.");
        return;
    }
    UIL_FreeArrayPerfList(&ctx->stArrayPerfList);
    UIL_FreeInitiatorPerfList(&ctx->stInitiatorPerfList);
    INTF_UIL_EnumeratePathPerfEnd(&ctx->stPathPerfList);
    INTF_UIL_EnumeratePhyPathPerfEnd(&ctx->stPhyPathPerfList);
    INTF_UIL_EnumeratePhyPathPerfEnd(&ctx->stMaxMinPhyPathPerfList);
    // With both times at 0, the first round after the record is enabled again refreshes and writes
    // without waiting.
    ctx->ullLastWriteTime = 0;
    ctx->ullLastMaxMinTime = 0;
}

void INTF_UIL_PerformanceRecord(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "The parameter of perflist is wrong.");
        return;
    }
    const uint64_t now = static_cast<uint64_t>(UIL_PerfRecordWallNow());
    const uint64_t steady = UIL_PerfRecordSteadyNow();
    VXIOC_DATA_PERF_RECORD_ST rec;
    std::memset(&rec, 0, sizeof(rec));
    const int32_t ret = INTF_UIL_GetDriverPerfRecordInfo(&rec);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get performance record switch failed:%d.", ret);
        return;
    }
    // Every round with the switch off comes through here, so the release also runs on lists that
    // are already empty.
    if (rec.ucEnable == 0) {
        INTF_UIL_PerfListRelease(ctx);
        return;
    }
    // A duration of 0 means no stop time. With a start of 1000 and a duration of 2, the stop comes
    // from 1000 + 7200 = 8200 on, and that round neither refreshes nor writes.
    if (rec.uiDuration != 0 && now >= rec.ullStart + static_cast<uint64_t>(rec.uiDuration) * kSecondsPerHour) {
        StopRecord();
        return;
    }
    // The refresh comes before the write because the write prints the array and initiator groups
    // and then frees them. Due uses the time from the start of the round, but the stamp is taken
    // after the work, so a slow refresh does not shorten the next wait.
    if (Due(steady, ctx->ullLastMaxMinTime, UTIL_WAIT_PERF_REFRESH)) {
        INTF_UIL_EnumerateInitAndArrayPerfMaxMin(ctx);
        ctx->ullLastMaxMinTime = StampNow();
    }
    if (Due(steady, ctx->ullLastWriteTime, UTIL_WAIT_PERF_WRITE)) {
        INTF_UIL_PerformanceRecordPhyPath(ctx);
        INTF_UIL_PerformanceRecordLogicPath(ctx);
        // Set whatever the two writers achieved, so a failed sampling is tried again after a full
        // wait, not in the next round.
        ctx->ullLastWriteTime = StampNow();
    }
}

void INTF_UIL_PerformanceRecordPhyPath(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    Writer w = {ctx, {}};
    UIL_LIST_HEAD_T cur;
    UIL_ListInit(&cur);
    const int32_t ret = INTF_UIL_EnumeratePhyPathPerfAllArrays(&cur, UIL_PHYPATH_PERF_MODE_EXTREMES);
    // Drops the previous sample as well, so the next successful call finds no base, prints nothing
    // and only stores its own sample.
    if (ret != MPI_RET_OK) {
        INTF_UIL_EnumeratePhyPathPerfEnd(&cur);
        INTF_UIL_EnumeratePhyPathPerfEnd(&ctx->stPhyPathPerfList);
        UIL_LOG(KLS_LOG_ERROR, "Enumerate phypath perf data fail {%d}.", ret);
        return;
    }
    UIL_GetDate(w.date, sizeof(w.date));
    // The counters are running totals, so lines need two samples; the first call after a start,
    // release or failure only keeps its sample as the base.
    if (!UIL_ListEmpty(&ctx->stPhyPathPerfList)) {
        UIL_LIST_HEAD_T result;
        UIL_ListInit(&result);
        if (INTF_UIL_CalculPhyPahtPerf(&ctx->stPhyPathPerfList, &cur, &result) == MPI_RET_OK) {
            char tail[UIL_PERF_LINE_LEN];
            // The sums go into the context's group list, whose records hold the extremes gathered
            // by the refreshes since the last write.
            UIL_SumArrayPerfList(&result, &ctx->stArrayPerfList);
            for (UIL_LIST_HEAD_T *n = ctx->stArrayPerfList.next; n != &ctx->stArrayPerfList; n = n->next) {
                // The cast relies on stList being the first member, so the address of the node is
                // the address of the record. The other list walks here depend on the same layout.
                const auto *g = reinterpret_cast<const UIL_ARRAY_PERF_INFO_T *>(n);
                const int len = snprintf_s(tail, sizeof(tail), sizeof(tail) - 1, "||<ArrayID %u>\n", g->uiArrayId);
                PhyLine(&w, g->stPerf, g->stExtremes, len, tail);
            }
            // Freed once printed, so the extremes of the next write are gathered afresh.
            UIL_FreeArrayPerfList(&ctx->stArrayPerfList);
            UIL_SumInitiatorPerfList(&result, &ctx->stInitiatorPerfList);
            for (UIL_LIST_HEAD_T *n = ctx->stInitiatorPerfList.next; n != &ctx->stInitiatorPerfList; n = n->next) {
                const auto *g = reinterpret_cast<const UIL_INITIATOR_PERF_INFO_T *>(n);
                // The precision stops the read at the end of the array, so a name that fills it
                // without a terminating zero is still printed correctly.
                const int len = snprintf_s(tail, sizeof(tail), sizeof(tail) - 1, "||<Initiator WWN: %.*s>\n",
                                           static_cast<int>(UIL_PERF_PORT_NAME_LEN), g->szInitiatorWWN);
                PhyLine(&w, g->stPerf, g->stExtremes, len, tail);
            }
            UIL_FreeInitiatorPerfList(&ctx->stInitiatorPerfList);
            for (UIL_LIST_HEAD_T *n = result.next; n != &result; n = n->next) {
                const auto *r = reinterpret_cast<const UIL_PHY_PATH_PERF_INFO_T *>(n);
                const int len = snprintf_s(tail, sizeof(tail), sizeof(tail) - 1, "||<ArrayID %u,pathID %u>\n",
                                           r->uiArrayId, r->uiPhyPathId);
                PhyLine(&w, r->stPerf, r->stExtremes, len, tail);
            }
            INTF_UIL_EnumeratePhyPathPerfEnd(&result);
        }
        // The old sample has to be freed before MoveList resets its head; the new one then becomes
        // the base of the next write.
        INTF_UIL_EnumeratePhyPathPerfEnd(&ctx->stPhyPathPerfList);
    }
    MoveList(&cur, &ctx->stPhyPathPerfList);
}

void UIL_ResetDiskPerfExtremes(UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        return;
    }
    // One above UIL_PERF_RECORD_NO_DISK, a start value meant to match no disk, so that the first
    // record is queried.
    uint32_t lastDisk = UIL_PERF_RECORD_NO_DISK + 1;
    for (UIL_LIST_HEAD_T *n = list->next; n != list; n = n->next) {
        const auto *r = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n);
        // Compares only with the record before, so paths of one disk must be adjacent for the disk
        // to be queried once.
        if (r->uiDiskId == lastDisk) {
            continue;
        }
        // The figures are thrown away; the query is made for its effect on the driver's disk
        // extremes.
        UIL_PATH_PERF_INFO_T scratch;
        (void)INTF_UIL_GetPathIoStatisticInfo(r->uiDiskId, r->uiPathId, VXIOC_PERF_QUERY_DISK, &scratch);
        lastDisk = r->uiDiskId;
    }
}

void INTF_UIL_PerformanceRecordLogicPath(UIL_PERF_RECORD_CTX_T *ctx)
{
    if (ctx == nullptr) {
        return;
    }
    Writer w = {ctx, {}};
    UIL_LIST_HEAD_T cur;
    UIL_ListInit(&cur);
    const int32_t ret = INTF_UIL_EnumeratePathPerfAllVluns(&cur);
    if (ret != MPI_RET_OK) {
        INTF_UIL_EnumeratePathPerfEnd(&cur);
        INTF_UIL_EnumeratePathPerfEnd(&ctx->stPathPerfList);
        UIL_LOG(KLS_LOG_ERROR, "Enumerate vlun path perf data fail {%d}.", ret);
        return;
    }
    UIL_GetDate(w.date, sizeof(w.date));
    if (UIL_ListEmpty(&ctx->stPathPerfList)) {
        // No disk line is printed on this first sample, so the disk query of the loop below does
        // not run; this call makes it instead, and the extremes of the next write start from here.
        UIL_ResetDiskPerfExtremes(&cur);
        MoveList(&cur, &ctx->stPathPerfList);
        return;
    }
    UIL_LIST_HEAD_T result;
    UIL_ListInit(&result);
    if (INTF_UIL_CalculLogicPathPerf(&ctx->stPathPerfList, &cur, &result) == MPI_RET_OK) {
        char tail[UIL_PERF_LINE_LEN];
        uint32_t lastDisk = UIL_PERF_RECORD_NO_DISK;
        for (UIL_LIST_HEAD_T *n = result.next; n != &result; n = n->next) {
            const auto *r = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n);
            // A change of disk puts the disk line ahead of its path lines: records of disks 3, 3,
            // 5 give disk 3, path, path, disk 5, path.
            if (r->uiDiskId != lastDisk) {
                // Set before the query, so a disk whose query fails is not asked again for its
                // other paths; their path lines are still written.
                lastDisk = r->uiDiskId;
                UIL_PATH_PERF_INFO_T disk;
                std::memset(&disk, 0, sizeof(disk));
                const int32_t q = INTF_UIL_GetPathIoStatisticInfo(r->uiDiskId, r->uiPathId, VXIOC_PERF_QUERY_DISK, &disk);
                if (q != MPI_RET_OK) {
                    /* A disk gone since the sample has no figures of its own to print. */
                    UIL_LOG(KLS_LOG_ERROR, "Query disk {%u} performance fail {%d}, no disk line.", r->uiDiskId, q);
                } else {
                    // The query supplies the ids and extremes of the disk line, while its rates
                    // come from the interval records of the disk's paths.
                    UIL_SumDiskPathPerf(&result, r->uiDiskId, &disk.stPerf);
                    const int len = snprintf_s(tail, sizeof(tail), sizeof(tail) - 1, "||<VlunID %u,DiskID %u>\n",
                                               disk.uiVlunId, disk.uiDiskId);
                    if (!LogicLine(&w, disk.stPerf, disk.stExtremes, len, tail)) {
                        // Frees only the local lists. The context keeps the older sample, so the
                        // interval of the next write starts from that one.
                        INTF_UIL_EnumeratePathPerfEnd(&result);
                        INTF_UIL_EnumeratePathPerfEnd(&cur);
                        return;
                    }
                }
            }
            const int len = snprintf_s(tail, sizeof(tail), sizeof(tail) - 1, "||<VlunID %u,DiskID %u,pathID %u>\n",
                                       r->uiVlunId, r->uiDiskId, r->uiPathId);
            if (!LogicLine(&w, r->stPerf, r->stExtremes, len, tail)) {
                INTF_UIL_EnumeratePathPerfEnd(&result);
                INTF_UIL_EnumeratePathPerfEnd(&cur);
                return;
            }
        }
        INTF_UIL_EnumeratePathPerfEnd(&result);
    }
    // Runs whether or not the calculation succeeded, so the base always moves on to the newest
    // sample once the loop was not cut short.
    INTF_UIL_EnumeratePathPerfEnd(&ctx->stPathPerfList);
    MoveList(&cur, &ctx->stPathPerfList);
}
