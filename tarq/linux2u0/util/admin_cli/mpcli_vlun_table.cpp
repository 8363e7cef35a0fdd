// The vlun table: its widths over the whole list (kept for the run, Capacity set back to 8 for
// each table), the title line, the rows of the members shown and the capacity text.
#include "mpcli_vlun_table.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mpcli_ctrl_name.h"
#include "mpcli_table_width.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "util_bounded.h"

// Prints a table of vluns to standard output, one centred cell at a time, and turns byte counts
// into capacity text. The steps of a table must keep their order: the nodes of the list are
// measured into the shared widths, the title sums those widths into the rule length, and the rows
// and the closing rule then reuse both. Measuring and printing a capacity go through the same
// formatter, so the two agree on its length. The list is circular, and a link pointer is cast
// straight to its node, so the link has to be the node's first member.
const char *const g_mpcliCapacityUnit[] = {"B", "KB", "MB", "GB", "TB", "PB"};

namespace {

enum VlunColumn {
    kColId,
    kColDisk,
    kColName,
    kColWwn,
    kColStatus,
    kColCapacity,
    kColCtrl,
    kColArray,
    kColDevLun,
    kColPaths,
    kColCount
};

const char *const kTitles[kColCount] = {"Vlun ID",  "Disk",           "Name",
                                        "Lun WWN",  "Status",         "Capacity",
                                        "Ctrl(Own/Work)", "Array Name", "Dev Lun ID",
                                        "No. of Paths(Available/Total)"};
// Each minimum is the length of the title in the same position, such as 14 for "Ctrl(Own/Work)",
// except for the WWN column, which has 24 against a title of 7. A changed title needs its number
// here changed with it.
const uint32_t kMinimum[kColCount] = {7, 4, 4, 24, 6, 8, 14, 10, 10, 29};
constexpr uint32_t kCapacityStart = 8;
constexpr uint32_t kCtrlCellLen = 8;
constexpr uint32_t kRuleExtra = 26;
constexpr uint32_t kUnitCount = sizeof(g_mpcliCapacityUnit) / sizeof(g_mpcliCapacityUnit[0]);
constexpr size_t kCellLen = 512;

// Zero until a list is measured; the rows read these widths without checking them, so measuring
// has to come first.
MPCLI_COLUMN_WIDTH_T g_mpcliVlunWidth = {};

// Null measures as 0, which lets an absent status text go through the same measuring as a present
// one.
uint32_t Len(const char *text)
{
    return text != nullptr ? (uint32_t)strlen(text) : 0;
}

uint32_t Larger(uint32_t a, uint32_t b)
{
    return a > b ? a : b;
}

// Two places are added to the column's width: a column of width 8 is printed as a cell of 10.
void Centre(const char *text, uint32_t column)
{
    MPCLI_CoutStrInMiddleSpace(text, g_mpcliVlunWidth.auiWidth[column] + 2);
}

// Both member slots are measured whatever the disk count and whichever array is shown, so the
// second slot of a one-disk node must hold readable values too. A column may therefore be wider
// than the printed rows need.
void Widen(const UIL_VLUN_PRIMARY_INFO_T *n)
{
    uint32_t *w = g_mpcliVlunWidth.auiWidth;
    MPCLI_UpdateColumnWidth(&w[kColId], MPCLI_GetDigit((int32_t)n->uiVlunId), kMinimum[kColId]);
    MPCLI_UpdateColumnWidth(&w[kColDisk], Len(n->szDeviceName), kMinimum[kColDisk]);
    MPCLI_UpdateColumnWidth(&w[kColName], Larger(Len(n->szDiskAlias[0]), Len(n->szDiskAlias[1])),
                            kMinimum[kColName]);
    MPCLI_UpdateColumnWidth(&w[kColWwn], Len(n->szWwn), kMinimum[kColWwn]);
    /* A member whose disk could not be read has no status text: it measures as empty. */
    MPCLI_UpdateColumnWidth(&w[kColStatus], Larger(Len(n->pcState[0]), Len(n->pcState[1])),
                            kMinimum[kColStatus]);
    MPCLI_UpdateColumnWidth(&w[kColCapacity],
                            Larger(MPCLI_GetCapacityTextLen(n->ullCapacity[0]),
                                   MPCLI_GetCapacityTextLen(n->ullCapacity[1])),
                            kMinimum[kColCapacity]);
    // The controller texts themselves are not measured: a fixed 8 is passed for them, under the
    // column's minimum of 14.
    MPCLI_UpdateColumnWidth(&w[kColCtrl], kCtrlCellLen, kMinimum[kColCtrl]);
    MPCLI_UpdateColumnWidth(&w[kColArray], Larger(Len(n->szArrayName[0]), Len(n->szArrayName[1])),
                            kMinimum[kColArray]);
    MPCLI_UpdateColumnWidth(&w[kColDevLun],
                            Larger(MPCLI_GetDigit((int32_t)n->uiDevLunId[0]),
                                   MPCLI_GetDigit((int32_t)n->uiDevLunId[1])),
                            kMinimum[kColDevLun]);
    uint32_t paths[2];
    for (uint32_t i = 0; i < 2; ++i) {
        // The added 1 is the slash: 12 usable of 16 paths prints as 12/16 and needs 2 + 2 + 1 = 5
        // places.
        paths[i] = MPCLI_GetDigit((int32_t)n->uiUsablePathCount[i]) +
                   MPCLI_GetDigit((int32_t)n->uiPathCount[i]) + 1;
    }
    MPCLI_UpdateColumnWidth(&w[kColPaths], Larger(paths[0], paths[1]), kMinimum[kColPaths]);
}

/* Formats one cell into a cleared buffer and prints it centred; false ends the row. */
bool FormatCell(uint32_t column, const char *format, ...) __attribute__((format(printf, 2, 3)));
bool FormatCell(uint32_t column, const char *format, ...)
{
    char acCell[kCellLen];
    if (memset_s(acCell, sizeof(acCell), 0, sizeof(acCell)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    va_list ap;
    va_start(ap, format);
    const int written = vsnprintf_s(acCell, sizeof(acCell), sizeof(acCell) - 1, format, ap);
    va_end(ap);
    if (written == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return false;
    }
    Centre(acCell, column);
    return true;
}

// Both texts are formatted first and then overwritten when the array has the no-ownership bit set,
// so the cell reads --/--. Each buffer must hold MPCLI_CTRL_NAME_LEN bytes. False means that a
// copy failed, not that ownership is missing.
bool ControllerTexts(const UIL_VLUN_PRIMARY_INFO_T *n, uint32_t m, char *own, char *work)
{
    MPCLI_strFormatControllerId(n->uiArrayId[m], n->uiOwnerController[m], n->uiArrayCapability[m],
                                own, MPCLI_CTRL_NAME_LEN);
    MPCLI_strFormatControllerId(n->uiArrayId[m], n->uiWorkController[m], n->uiArrayCapability[m],
                                work, MPCLI_CTRL_NAME_LEN);
    if ((n->uiArrayCapability[m] & MPCLI_ARRAY_NO_OWNERSHIP) == 0) {
        return true;
    }
    if (memset_s(own, MPCLI_CTRL_NAME_LEN, 0, MPCLI_CTRL_NAME_LEN) != EOK ||
        memset_s(work, MPCLI_CTRL_NAME_LEN, 0, MPCLI_CTRL_NAME_LEN) != EOK ||
        strcpy_s(own, MPCLI_CTRL_NAME_LEN, "--") != EOK ||
        strcpy_s(work, MPCLI_CTRL_NAME_LEN, "--") != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return true;
}

}  // namespace

// A null head gives neither title nor rows, but the closing rule is still printed, with the length
// left by the last title, or 0 when there was none.
void MPCLI_PrintVlunsTable(UIL_LIST_HEAD_T *head, uint32_t arrayId)
{
    MPCLI_PrintVlunsHead(head);
    if (head != nullptr) {
        for (UIL_LIST_HEAD_T *p = head->next; p != nullptr && p != head; p = p->next) {
            MPCLI_PrintVlunsInfo(reinterpret_cast<UIL_VLUN_PRIMARY_INFO_T *>(p), arrayId);
        }
    }
    MPCLI_PrintDashLine(g_mpcliVlunWidth.uiTotal);
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
}

void MPCLI_PrintVlunsHead(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. DiskInfo is NULL");
        return;
    }
    MPCLI_CalcVlunsColumnWidth(head);
    MPCLI_PrintVlunsTitle();
}

void MPCLI_CalcVlunsColumnWidth(UIL_LIST_HEAD_T *head)
{
    // Without this, a text of 9 places such as 1025.00KB in one list would go on widening the
    // column for later lists.
    g_mpcliVlunWidth.auiWidth[kColCapacity] = kCapacityStart;
    if (head == nullptr) {
        return;
    }
    for (UIL_LIST_HEAD_T *p = head->next; p != nullptr && p != head; p = p->next) {
        Widen(reinterpret_cast<const UIL_VLUN_PRIMARY_INFO_T *>(p));
    }
}

void MPCLI_PrintVlunsTitle(void)
{
    // Summed after measuring and stored, because the closing rule of the table reads it again. At
    // the minimum widths the columns add up to 116, so the rule is 116 + 26 = 142 long.
    uint32_t total = kRuleExtra;
    for (uint32_t c = 0; c < kColCount; ++c) {
        total += g_mpcliVlunWidth.auiWidth[c];
    }
    g_mpcliVlunWidth.uiTotal = total;
    MPCLI_PrintDashLine(total);
    (void)fputs("\n", stdout);
    for (uint32_t c = 0; c < kColCount; ++c) {
        if (!FormatCell(c, "%s", kTitles[c])) {
            return;
        }
    }
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
}

void MPCLI_PrintVlunsInfo(const UIL_VLUN_PRIMARY_INFO_T *node, uint32_t arrayId)
{
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. DiskInfo is NULL");
        return;
    }
    // Member 0 is shown without a look at the disk count; member 1 needs a count of exactly 2.
    if (arrayId == MPCLI_ALL_ARRAYS) {
        MPCLI_PrintVlunsInfoEach(node, 0);
        if (node->uiDiskCount == 2) {
            MPCLI_PrintVlunsInfoEach(node, 1);
        }
        return;
    }
    // The bound of 2 keeps the index inside the two slots should the count be larger. A node with
    // both disks on the chosen array gets two rows, one with neither gets none.
    for (uint32_t m = 0; m < node->uiDiskCount && m < 2; ++m) {
        if (node->uiArrayId[m] == arrayId) {
            MPCLI_PrintVlunsInfoEach(node, m);
        }
    }
}

// Cells go out as soon as they are formatted, so their order here has to follow VlunColumn, which
// the title follows too. The id, disk and WWN belong to the vlun and repeat on both of its rows;
// the other cells come from the member's slot.
void MPCLI_PrintVlunsInfoEach(const UIL_VLUN_PRIMARY_INFO_T *node, uint32_t member)
{
    if (node == nullptr || member > 1) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. DiskInfo is NULL");
        return;
    }
    const uint32_t m = member;
    if (!FormatCell(kColId, "%u", node->uiVlunId)) {
        return;
    }
    // These three cells use the helper that shows "--" for an empty text; a cell printed through
    // FormatCell, such as the array name, passes an empty text on as it is.
    MPCLI_PrintVlunsInfoEachColumn(node->szDeviceName, (int32_t)Len(node->szDeviceName),
                                   g_mpcliVlunWidth.auiWidth[kColDisk]);
    MPCLI_PrintVlunsInfoEachColumn(node->szDiskAlias[m], (int32_t)Len(node->szDiskAlias[m]),
                                   g_mpcliVlunWidth.auiWidth[kColName]);
    MPCLI_PrintVlunsInfoEachColumn(node->szWwn, (int32_t)Len(node->szWwn),
                                   g_mpcliVlunWidth.auiWidth[kColWwn]);
    /* A member whose disk could not be read has no status text: "--". */
    if (!FormatCell(kColStatus, "%s", node->pcState[m] != nullptr ? node->pcState[m] : "--")) {
        return;
    }
    char acCapacity[64] = {0};
    MPCLI_PrintCapacity(acCapacity, sizeof(acCapacity), node->ullCapacity[m]);
    if (!FormatCell(kColCapacity, "%s", acCapacity)) {
        return;
    }
    char acOwn[MPCLI_CTRL_NAME_LEN] = {0};
    char acWork[MPCLI_CTRL_NAME_LEN] = {0};
    if (!ControllerTexts(node, m, acOwn, acWork) || !FormatCell(kColCtrl, "%s/%s", acOwn, acWork) ||
        !FormatCell(kColArray, "%s", node->szArrayName[m])) {
        return;
    }
    const bool lunIdOk = node->bDevLunIdValid[m] != 0
                             ? FormatCell(kColDevLun, "%u", node->uiDevLunId[m])
                             : FormatCell(kColDevLun, "%s", "--");
    if (!lunIdOk ||
        !FormatCell(kColPaths, "%u/%u", node->uiUsablePathCount[m], node->uiPathCount[m])) {
        return;
    }
    (void)fputs("\n", stdout);
    (void)fflush(stdout);
}

// The length only decides whether there is a text at all; the copy runs to the terminator, so the
// text must be a terminated string. A failed format is logged and then shown like an empty text.
void MPCLI_PrintVlunsInfoEachColumn(const char *text, int32_t length, uint32_t width)
{
    char acCell[kCellLen] = {0};
    if (text == nullptr || length <= 0 ||
        snprintf_s(acCell, sizeof(acCell), sizeof(acCell) - 1, "%s", text) == -1) {
        if (text != nullptr && length > 0) {
            UIL_LOG(KLS_LOG_ERROR, "%s.", "Running snprintf_s failed");
        }
        MPCLI_CoutStrInMiddleSpace("--", width + 2);
        return;
    }
    MPCLI_CoutStrInMiddleSpace(acCell, width + 2);
}

void MPCLI_PrintCapacity(char *out, int32_t size, uint64_t bytes)
{
    if (out == nullptr || size <= 0) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    // The shift and the starting unit belong together: the value is now in KB, which is index 1.
    // What is left below 1024 bytes is dropped, so 1000 bytes print as 0.00KB.
    double value = (double)(bytes >> 10);
    uint32_t unit = 1;
    MPCLI_ScaleCapacity(&unit, &value);
    if (snprintf_s(out, (size_t)size, (size_t)size - 1, "%.2f%s", value,
                   g_mpcliCapacityUnit[unit]) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
    }
}

uint32_t MPCLI_GetCapacityTextLen(uint64_t bytes)
{
    // The largest 64-bit count has 17 digits in KB, so with ".00KB" it takes 22 of these 32
    // places.
    char acText[32] = {0};
    MPCLI_PrintCapacity(acText, sizeof(acText), bytes);
    return (uint32_t)strlen(acText);
}

// Unit and value move together, so they describe the same amount at every exit. 1572864 KB becomes
// 1536 MB, then 1.5 GB, and stops there because the next step falls below 1. 1025 KB stays as it
// is, since 1.0009765625 MB is not exact to two decimals.
void MPCLI_ScaleCapacity(uint32_t *unit, double *value)
{
    if (unit == nullptr || value == nullptr) {
        return;
    }
    // Stopping at index 5, PB, keeps the later lookup in g_mpcliCapacityUnit inside the array.
    while (*unit < kUnitCount - 1) {
        const double next = *value / 1024.0;
        if (!MPCLI_IsWholeHundredths(next)) {
            return;
        }
        *value = next;
        ++*unit;
    }
}

bool MPCLI_IsWholeHundredths(double value)
{
    // The cast drops the fraction, so 0.99 becomes 0 and is refused while 1.0 goes on.
    if ((long long)value <= 0) {
        return false;
    }
    const double h = 100.0 * value;
    const double f = h - (double)(long long)h;
    // A remainder under 0.0001 of a hundredth counts as none. For 1.0009765625, h is 100.09765625
    // and the product is cut to 976, so the value is refused; 1.5 gives h = 150 and remainder 0.
    return (long long)(10000.0 * f) == 0;
}

// The header declares the unit array without a bound, so other files cannot take its size and need
// this count to index it.
uint32_t MPCLI_GetCapacityUnitNum(void)
{
    return kUnitCount;
}
