// The four I/O count and latency tables: each column's cell text, the widths measured by a head
// printer, and rows of centred cells.
#include "mpcli_io_tables.h"

#include <cstdio>
#include <cstring>

#include "mpcli_table_width.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "util_bounded.h"

namespace {

// Prints I/O reliability lists as text tables in four views: counts or latencies, with one row per
// path or per vlun. A view is an ordered set of columns, and both printers walk it, so header and
// rows agree. The head printer formats every cell of the list once to measure it, stores the
// column widths and prints the header; the row printer formats one node again and centres it in
// those stored widths. The head of a view must therefore run before its rows. Widths outlive a
// call: the id and name columns go through shared setters, the value columns through a file-level
// array indexed by these enumerators.
enum Column : uint32_t {
    COL_VLUN,
    COL_DISK,
    COL_PATH,
    COL_ERR_IO,
    COL_QUEUE_IO,
    COL_ERR_CMD,
    COL_QUEUE_CMD,
    COL_LATEST,
    COL_MAX,
    COL_AVERAGE,
    COL_COUNT
};

/* Each header is as long as its column's narrowest width. */
const char *const kHeader[COL_COUNT] = {
    "Vlun ID",         "Disk Name",           "Path ID",             "Error I/O Count",
    "Queue I/O Count", "Error Command Count", "Queue Command Count", "Latest I/O Latency",
    "Max I/O Latency", "Average I/O Latency"};

/* The widths this file owns; the three id and name columns are shared with other tables. */
uint32_t g_mpcliIoColWidth[COL_COUNT];

// Holds pointers and lengths only, so the arrays it refers to must outlive it; the file-level
// constants below do. The value columns are a subset of the printed ones, kept apart because the
// head resets them separately from the id and name columns.
struct View {
    const Column *columns;
    uint32_t count;
    const Column *valueColumns; /* reset by this view's head */
    uint32_t valueCount;
};

// Array order is the left-to-right order on the screen. The two path views carry COL_PATH as third
// column and the two vlun views leave it out.
const Column kCountByPath[] = {COL_VLUN, COL_DISK, COL_PATH, COL_ERR_IO, COL_QUEUE_IO, COL_ERR_CMD, COL_QUEUE_CMD};
const Column kCountByVlun[] = {COL_VLUN, COL_DISK, COL_ERR_IO, COL_QUEUE_IO, COL_ERR_CMD, COL_QUEUE_CMD};
const Column kLatencyByPath[] = {COL_VLUN, COL_DISK, COL_PATH, COL_LATEST, COL_MAX, COL_AVERAGE};
const Column kLatencyByVlun[] = {COL_VLUN, COL_DISK, COL_LATEST, COL_MAX, COL_AVERAGE};
// A value column added to a view must be added here too, or its width from an earlier table is not
// reset before measuring.
const Column kCountValues[] = {COL_ERR_IO, COL_QUEUE_IO, COL_ERR_CMD, COL_QUEUE_CMD};
const Column kLatencyValues[] = {COL_LATEST, COL_MAX, COL_AVERAGE};

// Both lengths are deduced from the array types, so a view's counts follow its arrays when a
// column is added or removed.
template <size_t N, size_t M>
constexpr View MakeView(const Column (&cols)[N], const Column (&values)[M])
{
    return {cols, (uint32_t)N, values, (uint32_t)M};
}

const View kViewCountByPath = MakeView(kCountByPath, kCountValues);
const View kViewCountByVlun = MakeView(kCountByVlun, kCountValues);
const View kViewLatencyByPath = MakeView(kLatencyByPath, kLatencyValues);
const View kViewLatencyByVlun = MakeView(kLatencyByVlun, kLatencyValues);

// Reads id and name widths from their shared getters; their slots in g_mpcliIoColWidth stay
// unused. Must mirror SetWidth case by case, or a width would be stored in one place and read from
// another.
uint32_t Width(Column col)
{
    switch (col) {
        case COL_VLUN: return MPCLI_GetVlunIdColWidth();
        case COL_DISK: return MPCLI_GetDiskNameColWidth();
        case COL_PATH: return MPCLI_GetPathIdColWidth();
        default: return g_mpcliIoColWidth[col];
    }
}

void SetWidth(Column col, uint32_t width)
{
    switch (col) {
        case COL_VLUN: MPCLI_SetVlunIdColWidth(width); break;
        case COL_DISK: MPCLI_SetDiskNameColWidth(width); break;
        case COL_PATH: MPCLI_SetPathIdColWidth(width); break;
        default: g_mpcliIoColWidth[col] = width; break;
    }
}

// The default case returns the average latency, so an id or name column passed here would silently
// get that number. FormatCell handles those three columns before it calls this.
uint64_t Value(const UIL_IO_RELIABILITY_INFO_T *node, Column col)
{
    switch (col) {
        case COL_ERR_IO: return node->ullErrorIoCount;
        case COL_QUEUE_IO: return node->ullQueueIoCount;
        case COL_ERR_CMD: return node->ullErrorCmdCount;
        case COL_QUEUE_CMD: return node->ullQueueCmdCount;
        case COL_LATEST: return node->ullLatestLatency;
        case COL_MAX: return node->ullMaxLatency;
        default: return node->ullAverageLatency;
    }
}

/* The cell's text into cell (cleared first): its length, or -1 after the failure's trace. */
int32_t FormatCell(const UIL_IO_RELIABILITY_INFO_T *node, Column col, char *cell)
{
    if (memset_s(cell, MPCLI_IO_CELL_LEN, 0, MPCLI_IO_CELL_LEN) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return -1;
    }
    int32_t ret;
    if (col == COL_VLUN || col == COL_PATH) {
        ret = snprintf_s(cell, MPCLI_IO_CELL_LEN, MPCLI_IO_CELL_LEN - 1, "%u",
                         col == COL_VLUN ? node->uiVlunId : node->uiPathId);
    } else if (col == COL_DISK) {
        /* The name field need not end in a NUL: it is read within its own bytes. */
        char acName[UIL_IO_DISK_NAME_LEN + 1] = {0};
        (void)memcpy(acName, node->szDiskName, strnlen(node->szDiskName, UIL_IO_DISK_NAME_LEN));
        // acName is zero-filled and one byte longer than the field, so a name that uses all
        // UIL_IO_DISK_NAME_LEN bytes still ends in a NUL for %s.
        ret = snprintf_s(cell, MPCLI_IO_CELL_LEN, MPCLI_IO_CELL_LEN - 1, "%s", acName);
    } else {
        ret = snprintf_s(cell, MPCLI_IO_CELL_LEN, MPCLI_IO_CELL_LEN - 1, "%llu",
                         (unsigned long long)Value(node, col));
    }
    if (ret == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
    }
    return ret;
}

// Works in two passes: all nodes are measured first, and only then is the header printed, because
// the widest cell may be in the last row.
void PrintHead(UIL_LIST_HEAD_T *head, const View &view)
{
    // The list is circular, so a head that points to itself is empty. Returning here comes before
    // the resets, which is why stored widths survive an empty list.
    if (head == nullptr || head->next == head) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Reliability list is empty");
        return;
    }
    // Widths left by an earlier table are cleared so that this list is measured from zero.
    SetWidth(COL_VLUN, 0);
    SetWidth(COL_DISK, 0);
    SetWidth(COL_PATH, 0);
    for (uint32_t i = 0; i < view.valueCount; ++i) {
        SetWidth(view.valueColumns[i], 0);
    }
    char acCell[MPCLI_IO_CELL_LEN];
    for (UIL_LIST_HEAD_T *pos = head->next; pos != nullptr && pos != head; pos = pos->next) {
        // The cast takes the list link for the node itself, so the link has to stay the first
        // member of UIL_IO_RELIABILITY_INFO_T.
        const auto *node = reinterpret_cast<const UIL_IO_RELIABILITY_INFO_T *>(pos);
        for (uint32_t i = 0; i < view.count; ++i) {
            const Column col = view.columns[i];
            const int32_t len = FormatCell(node, col, acCell);
            // A cell that cannot be formatted ends the head before anything is printed; widths
            // measured up to then stay stored.
            if (len < 0) {
                return;
            }
            uint32_t width = Width(col);
            // Takes both the cell's and the header's length into account: an error count of 1234
            // has 4 characters and its header 15, so the header decides the column.
            MPCLI_UpdateColumnWidth(&width, (uint32_t)len, (uint32_t)strlen(kHeader[col]));
            SetWidth(col, width);
        }
        if (pos->next == nullptr) {
            break;
        }
    }
    uint32_t total = 10;
    for (uint32_t i = 0; i < view.count; ++i) {
        total += Width(view.columns[i]);
    }
    MPCLI_SetTableWidth(total);
    MPCLI_PrintDashLine(MPCLI_GetTableWidth());
    (void)printf("\n");
    for (uint32_t i = 0; i < view.count; ++i) {
        // The 2 extra characters are padding outside the stored width: a column of width 15 is
        // printed in 17. PrintRow adds the same 2, and the columns line up only while both agree.
        MPCLI_CoutStrInMiddleSpace(kHeader[view.columns[i]], Width(view.columns[i]) + 2);
    }
    (void)printf("\n");
    (void)fflush(stdout);
}

void PrintRow(const UIL_IO_RELIABILITY_INFO_T *node, const View &view)
{
    if (node == nullptr) {
        return;
    }
    char acCell[MPCLI_IO_CELL_LEN];
    for (uint32_t i = 0; i < view.count; ++i) {
        // Formats the cell anew, as the head keeps only lengths and no text.
        if (FormatCell(node, view.columns[i], acCell) < 0) {
            return;
        }
        MPCLI_CoutStrInMiddleSpace(acCell, Width(view.columns[i]) + 2);
    }
    (void)printf("\n");
    (void)fflush(stdout);
}

}  // namespace

// In these function names "ByVlun" means the rows of one vlun, listed by path, so they take the
// path views; the names without it take the vlun views. Head and row printers of one table must
// use the same view.
void MPCLI_PrintIoCountByVlunHead(UIL_LIST_HEAD_T *head) { PrintHead(head, kViewCountByPath); }
void MPCLI_PrintIoCountHead(UIL_LIST_HEAD_T *head) { PrintHead(head, kViewCountByVlun); }
void MPCLI_PrintIoLatencyByVlunHead(UIL_LIST_HEAD_T *head) { PrintHead(head, kViewLatencyByPath); }
void MPCLI_PrintIoLatencyHead(UIL_LIST_HEAD_T *head) { PrintHead(head, kViewLatencyByVlun); }
void MPCLI_PrintIoCountByVlun(UIL_IO_RELIABILITY_INFO_T *node) { PrintRow(node, kViewCountByPath); }
void MPCLI_PrintIoCount(UIL_IO_RELIABILITY_INFO_T *node) { PrintRow(node, kViewCountByVlun); }
void MPCLI_PrintIoLatencyByVlun(UIL_IO_RELIABILITY_INFO_T *node) { PrintRow(node, kViewLatencyByPath); }
void MPCLI_PrintIoLatency(UIL_IO_RELIABILITY_INFO_T *node) { PrintRow(node, kViewLatencyByVlun); }
