// "show iostat" on the screen: one table per measured pass of vluns (per member disk, controller
// and shared interface module) or of arrays (per controller), each object with its totals, and
// the loop that runs a one-second pass and then one pass per interval until Ctrl-C.
#include <cstdio>
#include <cstdlib>

#include "mpcli_ctrl_name.h"
#include "mpcli_iostat.h"
#include "mpcli_iostat_hooks.h"
#include "mpcli_iostat_print.h"
#include "mpcli_iostat_run.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_util.h"
#include "mpcli_vlun_type.h"
#include "mpi_usr.h"
#include "uil_perf_report.h"
#include "uil_util.h"
#include "vx_escape.h"

namespace {

// Prints measured performance as tables and repeats the measurement until Ctrl-C. A pass allocates
// one mark per possible id, samples into a linked list, prints the rows while marking the ids it
// meets, and then warns about requested ids whose mark shows they were missing or of another type.
// The row printers make one walk over the list and start a new block or group line whenever an id
// differs from the previous node's, so nodes of one object must stand together. The recording code
// uses the same printers on lists it keeps and releases itself.
const char kSystemError[] = "error: some system errors happened! please try again\n";
const char kNoPerf[] = "warning: Can't find IO performance information by id %u!\n";
// Stands for "no previous id", so the first node always differs from it and opens a block.
constexpr uint32_t kNone = UINT32_MAX;
constexpr uint32_t kTypeTwinSite = 38;
constexpr uint32_t kTypeMigration = 39;

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void PrintSeparator(void)
{
    MPCLI_PrintEqualLine(MPCLI_IOSTAT_RULE_LEN);
    Print("\n");
}

// The marks must start zeroed, because an untouched entry is read as MPCLI_IOSTAT_MARK_NONE. The
// caller frees the array; on null the user has already been told.
uint32_t *NewMarks(const char *what)
{
    auto *marks = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_IOSTAT_MARK_COUNT * sizeof(uint32_t)));
    if (marks == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", VX_ESC(what));
        Print(kSystemError);
    }
    return marks;
}

/* Ids of nodes at or past the table's end are not marked. */
void Mark(uint32_t *marks, uint32_t id, uint32_t mark)
{
    if (id < MPCLI_IOSTAT_MARK_COUNT) {
        marks[id] = mark;
    }
}

/* The nine figures of a line: totals, reads and writes of IOPS, KB/s and response time. */
void PrintFigures(const char *format, uint32_t id, const UIL_IO_PERF_T *p)
{
    (void)printf(format, id, (unsigned long long)(p->ullReadIops + p->ullWriteIops),
                 (unsigned long long)p->ullReadIops, (unsigned long long)p->ullWriteIops,
                 (unsigned long long)(p->ullReadKBps + p->ullWriteKBps),
                 (unsigned long long)p->ullReadKBps, (unsigned long long)p->ullWriteKBps,
                 (unsigned long long)p->ullTotalResponseTime,
                 (unsigned long long)p->ullReadResponseTime,
                 (unsigned long long)p->ullWriteResponseTime);
    (void)fflush(stdout);
}

/* The group line a path may need before it, and what the rows remember of the last one. */
struct Groups {
    // The two members hold the group of the last path that caused a line, not of the last path
    // printed.
    uint32_t lastCtrl = kNone;
    uint32_t lastShared = 0;

    void Before(uint32_t arrayId, uint32_t ctrl, uint32_t flags, uint32_t shared, bool firstOfObject)
    {
        // A line is due when the group changes or a new object starts. Paths of one vlun on
        // controllers 0, 0, 1 give two lines, before the first and the third path; shared modules
        // form one group whatever controller their paths name.
        const bool needed = shared == 1 ? (lastShared != shared || firstOfObject)
                                        : (ctrl != lastCtrl || firstOfObject);
        if (!needed) {
            return;
        }
        if (shared == 1) {
            (void)printf("%s\n", "Shared Interface Modules");
        } else {
            char acName[MPCLI_CTRL_NAME_LEN] = {0};
            MPCLI_strFormatControllerId(arrayId, ctrl, flags, acName, sizeof(acName));
            (void)printf("Controller %s\n", acName);
        }
        (void)fflush(stdout);
        lastCtrl = ctrl;
        lastShared = shared;
    }
};

// Expects a circular list whose head is not a node, with the link as the first member of each
// node, as the cast relies on it. Nodes of arrays 1, 1, 2 print the totals of 1, two path lines, a
// separator, the totals of 2 and one path line.
void PrintArrayRows(UIL_LIST_HEAD_T *list, uint32_t *marks)
{
    uint32_t lastArray = kNone;
    Groups groups;
    for (UIL_LIST_HEAD_T *pos = list->next; pos != nullptr && pos != list; pos = pos->next) {
        const auto *node = reinterpret_cast<const UIL_PHY_PATH_PERF_INFO_T *>(pos);
        // Printed from inside the loop, so an empty list gives no table head.
        if (pos == list->next) {
            MPCLI_PrintIoPerfHead();
        }
        Mark(marks, node->uiArrayId, MPCLI_IOSTAT_MARK_SHOWN);
        const bool first = node->uiArrayId != lastArray;
        if (first) {
            if (lastArray != kNone) {
                PrintSeparator();
            }
            UIL_PERF_SUMMARY_T stSum;
            // The totals come before the path lines, so they are gathered from the whole list when
            // an array's first node is met.
            UIL_GetArrayPerfInfo(list, node->uiArrayId, &stSum);
            PrintFigures("Array %-3u   %-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu \n",
                         node->uiArrayId, &stSum.stPerf);
            groups.lastShared = 0;
        }
        groups.Before(node->uiArrayId, node->uiTpgId, node->uiCapability, node->uiSharedCard, first);
        lastArray = node->uiArrayId;
        PrintFigures("Phypath %-3u:%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu \n",
                     node->uiPhyPathId, &node->stPerf);
    }
}

// The rows must be printed before the warnings, because printing them fills the marks that the
// warnings read.
uint8_t PrintVlunsWithMarks(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count,
                            int32_t filter, uint32_t *marks)
{
    if (MPCLI_HasVlunPerfOfType(list, filter) == 1) {
        MPCLI_PrintIoPerfHead();
    }
    MPCLI_PrintVlunsIoPerfRows(list, marks, filter);
    return MPCLI_PrintVlunsPerfWarning(ids, count, marks, filter);
}

/* The end of a table in which no requested id had a node. */
void PrintNoneFound(const uint32_t *ids, uint32_t count, uint32_t kind)
{
    for (uint32_t i = 0; i < count; ++i) {
        Print("\n");
        (void)printf(kNoPerf, ids[i]);
        (void)fflush(stdout);
    }
    // Keeps the closing blank line that the normal array output ends with.
    if (kind == MPCLI_IOSTAT_OBJ_ARRAY) {
        Print("\n");
    }
}

void PrintArraysWithMarks(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count, uint32_t *marks)
{
    PrintArrayRows(list, marks);
    for (uint32_t i = 0; i < count; ++i) {
        // Goes by the requested ids and not by the list, so an id given twice is also warned about
        // twice.
        if (marks[ids[i]] == MPCLI_IOSTAT_MARK_NONE) {
            Print("\n");
            (void)printf(kNoPerf, ids[i]);
        }
    }
    Print("\n");
}

}  // namespace

// Each row format spends 12 columns on its label, as in "VLUN %-2u" plus 5 spaces (5 + 2 + 5) or
// "Phypath %-3u:" (8 + 3 + 1), to match the 12 spaces before "Total" here. A changed label width
// must be changed in all of them; an id with more digits than its field shifts its line.
void MPCLI_PrintIoPerfHead(void)
{
    MPCLI_PrintEqualLine(MPCLI_IOSTAT_RULE_LEN);
    Print("\n");
    MPCLI_CoutStrInMiddleSpace("IO Performance Information", MPCLI_IOSTAT_RULE_LEN);
    Print("\n");
    MPCLI_PrintEqualLine(MPCLI_IOSTAT_RULE_LEN);
    Print("\n");
    Print("                     IOPS                      KB/S                 response time(ms)\n");
    Print("            Total   |Read    |Write   Total   |Read    |Write   Total   |Read    |Write\n");
}

void MPCLI_PrintPathIoPerfLine(const UIL_IO_PERF_T *perf, uint32_t pathId)
{
    PrintFigures("Path %-2u    :%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu \n",
                 pathId, perf);
}

// Tells whether the table head is worth printing. Without a filter the answer is 1 even for an
// empty list, so the head then appears with no rows below it.
uint8_t MPCLI_HasVlunPerfOfType(UIL_LIST_HEAD_T *list, int32_t filter)
{
    if (filter == MPCLI_VLUN_TYPE_ALL) {
        return 1;
    }
    for (UIL_LIST_HEAD_T *pos = list->next; pos != nullptr && pos != list; pos = pos->next) {
        if ((int32_t)reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(pos)->uiVlunType == filter) {
            return 1;
        }
    }
    return 0;
}

// Prints each vlun as totals followed by its paths, with group lines where the disk, array or
// controller changes. Vluns of another type than the filter are skipped but marked, so that the
// warning can give the right reason.
void MPCLI_PrintVlunsIoPerfRows(UIL_LIST_HEAD_T *list, uint32_t *marks, int32_t filter)
{
    uint32_t lastVlun = kNone;
    uint32_t lastDisk = kNone;
    uint32_t lastArray = kNone;
    bool printed = false;
    Groups groups;
    for (UIL_LIST_HEAD_T *pos = list->next; pos != nullptr && pos != list; pos = pos->next) {
        const auto *node = reinterpret_cast<const UIL_PATH_PERF_INFO_T *>(pos);
        Mark(marks, node->uiVlunId, MPCLI_IOSTAT_MARK_SHOWN);
        const bool first = node->uiVlunId != lastVlun;
        if (first) {
            if (filter != MPCLI_VLUN_TYPE_ALL && (int32_t)node->uiVlunType != filter) {
                /* Every node of a hidden vlun is passed over alike. */
                Mark(marks, node->uiVlunId, MPCLI_IOSTAT_MARK_OTHER_TYPE);
                // Leaves before lastVlun is updated, so the next node of the same vlun counts as
                // first again and meets the same test. Its mark ends as
                // MPCLI_IOSTAT_MARK_OTHER_TYPE, which replaces the one set above.
                continue;
            }
            if (printed) {
                PrintSeparator();
            }
            UIL_PERF_SUMMARY_T stSum;
            UIL_GetVLUNPerfInfo(list, node->uiVlunId, &stSum);
            PrintFigures("VLUN %-2u     %-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu%-8llu|%-8llu|%-8llu \n",
                         node->uiVlunId, &stSum.stPerf);
            printed = true;
        }
        // Vluns of these two types have member disks, so their paths are grouped by disk first and
        // each new disk names its array.
        if ((node->uiVlunType == kTypeTwinSite || node->uiVlunType == kTypeMigration) &&
            node->uiDiskId != lastDisk) {
            (void)printf("Lun  Array %s\n", node->aucArraySn);
            (void)fflush(stdout);
            lastDisk = node->uiDiskId;
            // Forces a controller line under the new disk: if disks 1 and 2 are both reached
            // through controller 0, the line appears under each.
            groups.lastCtrl = kNone;
        }
        // Shared modules belong to an array: when the paths of one vlun move on to a second array,
        // the shared-module line is printed again although the previous path was shared as well.
        if (first || node->uiArrayId != lastArray) {
            groups.lastShared = 0;
        }
        groups.Before(node->uiArrayId, node->uiTpgId, node->uiCapability, node->uiSharedCard, first);
        MPCLI_PrintPathIoPerfLine(&node->stPerf, node->uiPathId);
        lastVlun = node->uiVlunId;
        lastArray = node->uiArrayId;
    }
}

// Each id indexes marks directly and must be below MPCLI_IOSTAT_MARK_COUNT. The result is 1 even
// when warnings were printed, so missing ids do not fail a pass.
uint8_t MPCLI_PrintVlunsPerfWarning(const uint32_t *ids, uint32_t count, const uint32_t *marks,
                                    int32_t filter)
{
    for (uint32_t i = 0; i < count; ++i) {
        if (marks[ids[i]] == MPCLI_IOSTAT_MARK_NONE) {
            Print("\n");
            (void)printf(kNoPerf, ids[i]);
            (void)fflush(stdout);
        } else if (marks[ids[i]] == MPCLI_IOSTAT_MARK_OTHER_TYPE) {
            MPCLI_WarnVlunTypeById(ids[i], filter);
        }
    }
    return 1;
}

// Prints a list that was measured or averaged elsewhere and leaves its release to the caller; the
// marks live for this call alone.
uint8_t MPCLI_PrintVlunsIoPerfInfo(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count,
                                   int32_t filter)
{
    if (list == nullptr || ids == nullptr || count == 0) {
        UIL_LOG_CONDITION("NULL == pstPathPerfList || NULL == puiVLunId || 0 == uiNumOfIds");
        return 0;
    }
    uint32_t *marks = NewMarks("Allocate memory for \"puiVLunMark\" fail.");
    if (marks == nullptr) {
        return 0;
    }
    const uint8_t ret = PrintVlunsWithMarks(list, ids, count, filter, marks);
    free(marks);
    return ret;
}

uint8_t MPCLI_PrintArraysIoPerfInfo(UIL_LIST_HEAD_T *list, const uint32_t *ids, uint32_t count)
{
    if (list == nullptr || ids == nullptr || count == 0) {
        UIL_LOG_CONDITION("NULL == pstPhyPathListHead || NULL == puiArrayId || 0 == uiNumOfIds");
        return 0;
    }
    uint32_t *marks = NewMarks("ArrayMark malloc fail.");
    if (marks == nullptr) {
        return 0;
    }
    PrintArraysWithMarks(list, ids, count, marks);
    free(marks);
    return 1;
}

uint8_t MPCLI_ShowVlunsIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t seconds, int32_t filter)
{
    if (ids == nullptr || count == 0) {
        UIL_LOG_CONDITION("NULL == puiVLunId || 0 == uiNumOfIds");
        return 0;
    }
    // Taken before the measurement, so a lack of memory shows at once and not after the seconds
    // spent sampling.
    uint32_t *marks = NewMarks("Allocate memory for \"puiVLunMark\" fail.");
    if (marks == nullptr) {
        return 0;
    }
    UIL_LIST_HEAD_T stList;
    UIL_ListInit(&stList);
    if (MPCLI_IostatSample(ids, count, seconds, UIL_PERF_OBJ_VLUN, &stList) != MPI_RET_OK) {
        free(marks);
        return 0;
    }
    const uint8_t ret = PrintVlunsWithMarks(&stList, ids, count, filter, marks);
    INTF_UIL_EnumeratePathPerfEnd(&stList);
    free(marks);
    return ret;
}

// The array counterpart of the vlun pass: its nodes are of another type and need
// INTF_UIL_EnumeratePhyPathPerfEnd for their release.
uint8_t MPCLI_ShowArraysIoPerfInfo(const uint32_t *ids, uint32_t count, uint32_t seconds)
{
    if (ids == nullptr || count == 0) {
        UIL_LOG_CONDITION("NULL == puiArrayId || 0 == uiNumOfIds");
        return 0;
    }
    uint32_t *marks = NewMarks("ArrayMark malloc fail.");
    if (marks == nullptr) {
        return 0;
    }
    UIL_LIST_HEAD_T stList;
    UIL_ListInit(&stList);
    if (MPCLI_IostatSample(ids, count, seconds, UIL_PERF_OBJ_ARRAY, &stList) != MPI_RET_OK) {
        free(marks);
        return 0;
    }
    PrintArraysWithMarks(&stList, ids, count, marks);
    INTF_UIL_EnumeratePhyPathPerfEnd(&stList);
    free(marks);
    return 1;
}

uint8_t MPCLI_GetIoStatusBySeconds(const uint32_t *ids, uint32_t count, uint32_t interval,
                                   uint32_t kind, int32_t filter)
{
    if (ids == nullptr || count == 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameters");
        return 0;
    }
    // A kind that is neither vlun nor array yields 0, which the loop treats like a failed
    // measurement.
    auto pass = [&](uint32_t seconds) -> uint8_t {
        if (kind == MPCLI_IOSTAT_OBJ_VLUN) {
            return MPCLI_ShowVlunsIoPerfInfo(ids, count, seconds, filter);
        }
        if (kind == MPCLI_IOSTAT_OBJ_ARRAY) {
            return MPCLI_ShowArraysIoPerfInfo(ids, count, seconds);
        }
        return 0;
    };
    if (!MPCLI_AnyObjectExists(ids, count, kind)) {
        /* Every pass would only repeat these warnings until Ctrl-C: with nothing that could be
         * measured the command fails at once. */
        PrintNoneFound(ids, count, kind);
        return 0;
    }
    // Raised only once something can be measured; from here on each way out must set the counter
    // back to 0.
    MPCLI_IncIostatRunCount();
    /* The first table comes after one second, the rest one interval apart. */
    bool firstPass = true;
    while (MPCLI_GetIostatRunCount() != 0) {
        // The first turn runs both passes: with an interval of 5 the tables come after about 1 and
        // 6 seconds, and the counter is looked at again only after the second. Later turns skip
        // the one-second pass.
        if ((firstPass && pass(1) == 0) || pass(interval) == 0) {
            /* A pass that cannot be measured fails the command. */
            MPCLI_EndIostatRun();
            return 0;
        }
        firstPass = false;
    }
    // Reached when the counter was lowered to 0 from outside the loop, which is the normal end of
    // the command.
    MPCLI_EndIostatRun();
    return 1;
}
