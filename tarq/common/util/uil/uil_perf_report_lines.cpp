// Lines of the performance report file: the summary of one vlun or one array over its paths, the
// controller text of a path, the vlun and array report lines and the two header lines.
#include <cstring>

#include "uil_perf_report.h"
#include "uil_tpg_query.h"
#include "uil_trace_log.h"
#include "util_bounded.h"

namespace {

// Highest TPG id that gets a controller text; UIL_strFormatControllerId answers 32 and above with
// a dash before it asks for a name.
constexpr uint32_t kTpgIdMax = 31;
// Capability bit under which two consecutive TPG ids share one controller number and differ by the
// letter A or B.
constexpr uint32_t kTpgPairsFlag = 0x1000000u;
// Vluns of this type and of the next one get an extra line naming the array ahead of the paths of
// each disk.
constexpr uint32_t kVlunTypeTwinSite = 38;
constexpr uint32_t kVlunTypeMigration = 39;
// Start value of lastDisk, chosen to differ from a real disk id so that the first disk also gets
// its array line.
constexpr uint32_t kNoDisk = 0xFFFFFFFFu;

// The widths match the data lines, so the columns stay aligned: a 19-character date in brackets
// fills 21, "VLUN" with %5u and "Array" with %4u both fill 9, then come 12 for the controller and
// 8 for the path.
constexpr const char *kHeadFormat =
    "%-21s,%-9s,%-12s,%-8s,%-8s,%-8s,%-8s,%-8s,%-8s,%-8s,%-18s,%-18s,%-18s\n";
// A macro and not a constant, because FormatValues joins it to another string literal at compile
// time.
#define UIL_PERF_VALUES_FORMAT "%-8llu,%-8llu,%-8llu,%-8llu,%-8llu,%-8llu,%-18llu,%-18llu,%-18llu\n"

using ull = unsigned long long;

/* IOPS-weighted sums of the summary's response times. */
struct Weighted {
    // Each sum is divided only once, after the last path; dividing path by path would lose a
    // fraction each time.
    uint64_t r = 0;
    uint64_t w = 0;
    uint64_t t = 0;
};

// Adds one path to the sums. Rates add up directly, while a response time is first multiplied by
// its IOPS, so that busy paths count for more and an idle path does not pull the mean down.
void AddRates(UIL_IO_PERF_T *sum, Weighted *wt, const UIL_IO_PERF_T &p)
{
    sum->ullReadIops += p.ullReadIops;
    sum->ullWriteIops += p.ullWriteIops;
    sum->ullReadKBps += p.ullReadKBps;
    sum->ullWriteKBps += p.ullWriteKBps;
    wt->r += p.ullReadResponseTime * p.ullReadIops;
    wt->w += p.ullWriteResponseTime * p.ullWriteIops;
    wt->t += p.ullTotalResponseTime * (p.ullReadIops + p.ullWriteIops);
}

// Turns the weighted sums into means, so it must run after the last AddRates. Two paths with 100
// reads/s at 2 ms and 300 reads/s at 6 ms give (200 + 1800) / 400 = 5 ms. A direction without IOPS
// keeps the 0 set by ClearSummary.
void SetResponseTimes(UIL_IO_PERF_T *sum, const Weighted &wt)
{
    if (sum->ullReadIops != 0) {
        sum->ullReadResponseTime = wt.r / sum->ullReadIops;
    }
    if (sum->ullWriteIops != 0) {
        sum->ullWriteResponseTime = wt.w / sum->ullWriteIops;
    }
    if (sum->ullReadIops + sum->ullWriteIops != 0) {
        sum->ullTotalResponseTime = wt.t / (sum->ullReadIops + sum->ullWriteIops);
    }
}

// The block must be zero before the walk, since AddRates only adds and SetResponseTimes passes
// over idle directions.
bool ClearSummary(UIL_PERF_SUMMARY_T *summary)
{
    if (summary == nullptr || memset_s(summary, sizeof(*summary), 0, sizeof(*summary)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return true;
}

// Needs room for the dash and its terminator; a smaller buffer is left as it is.
void SetDash(char *text, uint32_t size)
{
    if (size >= 2) {
        text[0] = '-';
        text[1] = '\0';
    }
}

/* The summary line's nine values and the path line's, from one block. */
int FormatValues(char *line, const char *head, const UIL_IO_PERF_T &p)
{
    // Total IOPS and KB/s are not stored in the block but summed here. The total response time is
    // taken from the block, because two means cannot simply be added. A line over 255 characters
    // makes snprintf_s return -1, which AppendLine reports as a failure.
    return snprintf_s(line, UIL_PERF_LINE_LEN, UIL_PERF_LINE_LEN - 1, "%s" UIL_PERF_VALUES_FORMAT, head,
                      (ull)(p.ullReadIops + p.ullWriteIops), (ull)p.ullReadIops, (ull)p.ullWriteIops,
                      (ull)(p.ullReadKBps + p.ullWriteKBps), (ull)p.ullReadKBps, (ull)p.ullWriteKBps,
                      (ull)p.ullTotalResponseTime, (ull)p.ullReadResponseTime, (ull)p.ullWriteResponseTime);
}

/* Appends the line of head and the block's values; false when a bounded call failed (the rest of
 * the record is then skipped). A line that does not fit the buffer is only dropped. */
bool AppendLine(char *buf, uint32_t *pos, uint32_t size, const UIL_IO_PERF_T &p, int headLen, const char *head)
{
    char line[UIL_PERF_LINE_LEN];
    if (memset_s(line, sizeof(line), 0, sizeof(line)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        return false;
    }
    // headLen is the caller's snprintf_s result for head, tested here so that the report loops
    // need no test of their own. It is tested first, so a head that failed is not formatted again.
    if (headLen == -1 || FormatValues(line, head, p) == -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running snprintf_s failed.");
        return false;
    }
    (void)UIL_MemCopyPerf(buf, pos, size, line);
    return true;
}

/* Controller field of a path: "--" for a shared interface module. */
void ControllerText(uint32_t shared, uint32_t arrayId, uint32_t tpgId, uint32_t capability, char *text)
{
    // There is no size parameter: text must have UIL_PERF_CTRL_TEXT_LEN bytes.
    if (shared == 1) {
        std::memcpy(text, "--", 3);
        return;
    }
    UIL_strFormatControllerId(arrayId, tpgId, capability, text, UIL_PERF_CTRL_TEXT_LEN);
}

bool StartReport(UIL_LIST_HEAD_T *head, char *buf, uint32_t size, char *date)
{
    if (head == nullptr || buf == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return false;
    }
    // The zeroes also end the report: UIL_MemCopyPerf copies no terminator and relies on the byte
    // behind the last line being 0.
    if (memset_s(buf, size, 0, size) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    // Read once per report, so that all its lines carry the same time.
    UIL_GetDate(date, UIL_DATE_LEN);
    return true;
}

}  // namespace

// Sums the vlun's records until its first path id comes round again: with paths 1, 2, 1, 2 the
// walk stops at the third record, and 1 and 2 are counted once. Records of other vluns in between
// are passed over. Without a list the summary still comes back cleared.
void UIL_GetVLUNPerfInfo(UIL_LIST_HEAD_T *head, uint32_t vlunId, UIL_PERF_SUMMARY_T *summary)
{
    if (!ClearSummary(summary) || head == nullptr) {
        return;
    }
    uint32_t firstPath = UIL_PERF_NO_ID;
    bool first = true;
    Weighted wt;
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        const auto *rec = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n);
        if (rec->uiVlunId != vlunId) {
            continue;
        }
        if (rec->uiPathId == firstPath) {
            break; /* the vlun's paths start over: it was named twice */
        }
        if (first) {
            firstPath = rec->uiPathId;
            first = false;
        }
        AddRates(&summary->stPerf, &wt, rec->stPerf);
    }
    SetResponseTimes(&summary->stPerf, wt);
}

void UIL_GetArrayPerfInfo(UIL_LIST_HEAD_T *head, uint32_t arrayId, UIL_PERF_SUMMARY_T *summary)
{
    if (!ClearSummary(summary) || head == nullptr) {
        return;
    }
    uint32_t firstPath = UIL_PERF_NO_ID;
    bool first = true;
    uint32_t seen = 0;
    uint32_t skip = 0;
    Weighted wt;
    /* An array named twice stands twice in the list, interleaved by the sort: the records seen
     * since its first path are skipped when that path comes again. */
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        const auto *rec = reinterpret_cast<const UIL_PHY_PATH_PERF_INFO_T *>(n);
        // The first path has come again, so the search for a start begins anew after passing over
        // as many records as followed it the first time. With paths 1, 2, 1, 2 seen is 2 at the
        // third record, skip becomes 1 and the fourth is dropped. With 1, 1, 2, 2 skip is 0 and
        // path 2 becomes the new first path.
        if (rec->uiArrayId == arrayId && rec->uiPhyPathId == firstPath) {
            first = true;
            skip = seen - 1;
            continue;
        }
        // Counts down over records of any array, just as seen counted them.
        if (first && skip != 0) {
            --skip;
            continue;
        }
        if (rec->uiArrayId == arrayId) {
            // The counters restart here so that seen measures the distance from this path.
            if (first) {
                firstPath = rec->uiPhyPathId;
                first = false;
                seen = 0;
                skip = 0;
            }
            AddRates(&summary->stPerf, &wt, rec->stPerf);
        }
        ++seen;
    }
    SetResponseTimes(&summary->stPerf, wt);
}

// Tries the reported name first and derives a text from the TPG id only when that name is empty. A
// buffer under 2 bytes is left untouched.
void UIL_strFormatControllerId(uint32_t arrayId, uint32_t tpgId, uint32_t capability, char *text,
                               uint32_t size)
{
    if (text == nullptr || size < 2) {
        return;
    }
    if (memset_s(text, size, 0, size) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
        SetDash(text, size);
        return;
    }
    if (tpgId > kTpgIdMax) {
        UIL_LOG(KLS_LOG_WARN, "Contriller ID {%u} is unnormal!", tpgId);
        SetDash(text, size);
        return;
    }
    UIL_TPG_NAME_T name;
    // Cleared so that a query that succeeds without supplying a name is seen as an empty one
    // below.
    std::memset(&name, 0, sizeof(name));
    if (INTF_UIL_GetTpgName(arrayId, tpgId, &name) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Get tpg number information failed for array id %u, tpg id %u.", arrayId,
                tpgId);
        SetDash(text, size);
        return;
    }
    if (name.szTpgName[0] != '\0') {
        name.szTpgName[sizeof(name.szTpgName) - 1] = '\0';
        // At most 16 characters, which leaves the last byte of a controller field for the
        // terminator.
        const size_t n = strnlen(name.szTpgName, UIL_PERF_CTRL_TEXT_LEN - 1);
        if (memcpy_s(text, size, name.szTpgName, n) != EOK) {
            UIL_LOG(KLS_LOG_ERROR, "%s", "Running memcpy_s failed.");
            SetDash(text, size);
            return;
        }
        // When n equals size, the last character gives way to the terminator.
        text[n < size ? n : size - 1] = '\0';
        return;
    }
    // With the flag, id 0 gives 0A and id 1 gives 0B; id 5 gives 5 / 2 = 2 with remainder 1, so
    // 2B. Without it id 5 stays 5.
    const int written = (capability & kTpgPairsFlag) != 0
                            ? snprintf_s(text, size, size - 1, "%d%c", static_cast<int>(tpgId / 2),
                                         static_cast<char>('A' + tpgId % 2))
                            : snprintf_s(text, size, size - 1, "%u", tpgId);
    if (written == -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running snprintf_s failed.");
        std::memset(text, 0, size);
        SetDash(text, size);
    }
}

// *pos moves only after a successful copy, so a line is either whole or absent, and a shorter one
// may still fit after a longer one was refused.
int32_t UIL_MemCopyPerf(char *buf, uint32_t *pos, uint32_t size, const char *line)
{
    if (buf == nullptr || pos == nullptr || line == nullptr || *pos > size) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    const size_t n = strlen(line);
    const uint32_t room = size - *pos;
    // Equality is refused too, to keep a byte for the terminator: at *pos 90 of 100 the room is
    // 10, so 9 characters fit and 10 do not.
    if (n >= room) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Buffer is small.");
        return 0;
    }
    if (memcpy_s(buf + *pos, room, line, n) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    *pos += static_cast<uint32_t>(n);
    return 1;
}

int32_t INTF_UIL_FormatVlunsIoPerfInfo(UIL_LIST_HEAD_T *head, uint32_t vlunType, char *buf, uint32_t size)
{
    char date[UIL_DATE_LEN] = {};
    if (!StartReport(head, buf, size, date)) {
        return 0;
    }
    uint32_t pos = 0;
    uint32_t lastVlun = UIL_PERF_NO_ID;
    uint32_t lastDisk = kNoDisk;
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        const auto *rec = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(n);
        if (rec->uiVlunId != lastVlun) {
            // The filter is tested only where the vlun changes. A record it rejects leaves
            // lastVlun alone, so the next record of that vlun is tested and rejected in turn.
            if (vlunType != UIL_PERF_VLUN_TYPE_ALL && rec->uiVlunType != vlunType) {
                continue;
            }
            UIL_PERF_SUMMARY_T summary;
            // Here head is still the list; the character array of the same name is declared only
            // after this call and hides it from there to the end of the block.
            UIL_GetVLUNPerfInfo(head, rec->uiVlunId, &summary);
            char head[UIL_PERF_LINE_LEN];
            const int len = snprintf_s(head, sizeof(head), sizeof(head) - 1, "[%-19s],VLUN%5u,%-12s,%-8s,",
                                       date, rec->uiVlunId, "-", "-");
            if (!AppendLine(buf, &pos, size, summary.stPerf, len, head)) {
                continue;
            }
        }
        // Printed when the disk changes, so the path lines below it can be assigned to their
        // array.
        if ((rec->uiVlunType == kVlunTypeTwinSite || rec->uiVlunType == kVlunTypeMigration) &&
            rec->uiDiskId != lastDisk) {
            char line[UIL_PERF_LINE_LEN];
            if (snprintf_s(line, sizeof(line), sizeof(line) - 1, "Lun  Array %s\n", rec->aucArraySn) == -1) {
                UIL_LOG(KLS_LOG_ERROR, "%s", "Running snprintf_s failed.");
                continue;
            }
            (void)UIL_MemCopyPerf(buf, &pos, size, line);
            lastDisk = rec->uiDiskId;
        }
        char ctrl[UIL_PERF_CTRL_TEXT_LEN];
        ControllerText(rec->uiSharedCard, rec->uiArrayId, rec->uiTpgId, rec->uiCapability, ctrl);
        char head[UIL_PERF_LINE_LEN];
        const int len = snprintf_s(head, sizeof(head), sizeof(head) - 1, "[%-19s],%-9s,%-12s,%-8u,", date,
                                   "-", ctrl, rec->uiPathId);
        if (!AppendLine(buf, &pos, size, rec->stPerf, len, head)) {
            continue;
        }
        lastVlun = rec->uiVlunId;
    }
    return 1;
}

// Follows the vlun report without the type filter and the array line. Each change of array id
// walks the whole list once more for the summary, so the summary covers the array's records
// wherever they stand.
int32_t INTF_UIL_FormatArraysIoPerfInfo(UIL_LIST_HEAD_T *head, char *buf, uint32_t size)
{
    char date[UIL_DATE_LEN] = {};
    if (!StartReport(head, buf, size, date)) {
        return 0;
    }
    uint32_t pos = 0;
    uint32_t lastArray = UIL_PERF_NO_ID;
    for (UIL_LIST_HEAD_T *n = head->next; n != nullptr && n != head; n = n->next) {
        const auto *rec = reinterpret_cast<const UIL_PHY_PATH_PERF_INFO_T *>(n);
        if (rec->uiArrayId != lastArray) {
            UIL_PERF_SUMMARY_T summary;
            UIL_GetArrayPerfInfo(head, rec->uiArrayId, &summary);
            char head[UIL_PERF_LINE_LEN];
            const int len = snprintf_s(head, sizeof(head), sizeof(head) - 1, "[%-19s],Array%4u,%-12s,%-8s,",
                                       date, rec->uiArrayId, "-", "-");
            if (!AppendLine(buf, &pos, size, summary.stPerf, len, head)) {
                // lastArray is not set yet, so the next record of this array tries the summary
                // again.
                continue;
            }
        }
        char ctrl[UIL_PERF_CTRL_TEXT_LEN];
        ControllerText(rec->uiSharedCard, rec->uiArrayId, rec->uiTpgId, rec->uiCapability, ctrl);
        lastArray = rec->uiArrayId;
        char head[UIL_PERF_LINE_LEN];
        const int len = snprintf_s(head, sizeof(head), sizeof(head) - 1, "[%-19s],%-9s,%-12s,%-8u,", date,
                                   "-", ctrl, rec->uiPhyPathId);
        (void)AppendLine(buf, &pos, size, rec->stPerf, len, head);
    }
    return 1;
}

void INTF_UIL_InitPerfFileHead(const char *dir, const char *filePath, uint32_t objType)
{
    char line[UIL_PERF_LINE_LEN];
    if (snprintf_s(line, sizeof(line), sizeof(line) - 1, kHeadFormat, "-", "-", "-", "-", "IOPS", "IOPS",
                   "IOPS", "KB/S", "KB/S", "KB/S", "response time(ms)", "response time(ms)",
                   "response time(ms)") == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return;
    }
    (void)INTF_UIL_WriteFileByPath(dir, filePath, line);
    // Removes the first header line, so that for another type the second write carries an empty
    // text and adds no line.
    if (memset_s(line, sizeof(line), 0, sizeof(line)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return;
    }
    if (objType == UIL_PERF_OBJ_VLUN || objType == UIL_PERF_OBJ_ARRAY) {
        if (snprintf_s(line, sizeof(line), sizeof(line) - 1, kHeadFormat, "Time",
                       objType == UIL_PERF_OBJ_VLUN ? "VlunId" : "ArrayID", "Controller", "PathId", "Total",
                       "Read", "Write", "Total", "Read", "Write", "Total", "Read", "Write") == -1) {
            UIL_LOG_CONDITION("(iErrno == -1)");
            return;
        }
    }
    (void)INTF_UIL_WriteFileByPath(dir, filePath, line);
}
