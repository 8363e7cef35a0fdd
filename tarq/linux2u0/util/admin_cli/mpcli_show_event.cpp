// "show event [count=<number>]": the newest key events with a running number, the array, the
// type, the time, the severity and the description, and a marker row where the events' own serial
// numbers jump forward (lines of the log may be lost there). The column widths belong to the
// process and only grow, so a later table in the interactive mode keeps an earlier one's widths.
#include "mpcli_show_event.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_log_open.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

#define MPCLI_SHOW_EVENT_USAGE "Error: Invalid input!\nUsage:\n    -- show event [count=<number>]\n"
#define MPCLI_EVENT_GAP_TEXT "Here the event log may be lost.\n"
// The padding counts a line feed inside the text. The gap text has 32 characters with its own line
// feed, so 96 blanks and a second line feed follow it.
#define MPCLI_EVENT_LINE_FORMAT "%-128s\n"
#define MPCLI_EVENT_KEY "count"
#define MPCLI_EVENT_TITLE_LEN 50
#define MPCLI_EVENT_CELL_LEN 513

// Indexes kTitles and g_mpcliEventWidth, and is the order in which a row's cells are printed;
// kColumns has to stay last to be their count.
enum EventColumn { kSn, kArray, kType, kTime, kLevel, kDsc, kColumns };

const char *const kTitles[kColumns] = {"SN", "Array", "Type", "Time", "Serverity", "Description"};
constexpr uint32_t kSnWidth = 8;
constexpr uint32_t kDscWidth = 108;
constexpr uint32_t kArrayMin = 20;
constexpr uint32_t kTypeMin = 25;
constexpr uint32_t kTimeMin = 20;
constexpr uint32_t kLevelMin = 5;
/* Two blanks around each of the six cells, two more for the row's end. */
constexpr uint32_t kRuleExtra = 26;

uint32_t g_mpcliEventWidth[kColumns] = {};
// Set by MPCLI_PrintEventHead and kept so that the closing rule gets the same length as the
// opening one.
uint32_t g_mpcliEventRuleLen = 0;
char g_mpcliLevelText[MPCLI_EVENT_LEVEL_TEXT_LEN];

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// Lifts a column to the larger of its minimum and length, and never lowers it. For the type
// column, "Physical path becomes degraded" has 30 characters against a minimum of 25, so the width
// becomes 30 and stays there for later tables with shorter texts.
void Raise(EventColumn column, uint32_t minimum, size_t length)
{
    uint32_t wanted = minimum;
    if (length > wanted) {
        wanted = static_cast<uint32_t>(length);
    }
    if (wanted > g_mpcliEventWidth[column]) {
        g_mpcliEventWidth[column] = wanted;
    }
}

// The 2 extra characters leave a blank on each side of a text that fills its column.
void Centre(const char *text, EventColumn column)
{
    MPCLI_CoutStrInMiddleSpace(text, g_mpcliEventWidth[column] + 2);
}

/* Formats one cell into a cleared buffer; false (traced) when clearing or formatting fails. */
__attribute__((format(printf, 3, 4))) bool Cell(char *buf, uint32_t size, const char *format, ...)
{
    if (memset_s(buf, size, 0, size) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    va_list args;
    va_start(args, format);
    // The count of size - 1 keeps a place for the terminator. The argument list is closed before
    // the result is tested, so the failure path leaves it closed too.
    const int written = vsnprintf_s(buf, size, size - 1, format, args);
    va_end(args);
    if (written == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return false;
    }
    return true;
}

// Valid only while the list link is the first member of UIL_EVENT_INFO_T, because the node's
// address is taken as the record's.
UIL_EVENT_INFO_T *EventOf(UIL_LIST_HEAD_T *node)
{
    return reinterpret_cast<UIL_EVENT_INFO_T *>(node);
}

// Puts "-" where the running number would stand: a gap row takes no number, so the events on both
// sides of it are numbered without a break.
void PrintGapRow()
{
    MPCLI_CoutStrInMiddleSpace("-", g_mpcliEventWidth[kSn] + 2);
    (void)fprintf(stdout, MPCLI_EVENT_LINE_FORMAT, MPCLI_EVENT_GAP_TEXT);
    (void)fflush(stdout);
}

}  // namespace

// Rows are found by their uiType, not by position, so their order is free. A row beyond
// MPCLI_EVENT_TYPE_ROWS does not compile, so the constant has to grow with the table.
const MPCLI_EVENT_TYPE_T g_mpcliEventTypeTable[MPCLI_EVENT_TYPE_ROWS] = {
    {1, "Register host to array"},
    {2, "Create virtual disk"},
    {3, "Remove virtual disk"},
    {4, "All paths for LUN are failed"},
    {5, "Physical path becomes degraded"},
    {6, "Physical path becomes normal"},
    {7, "Physical path becomes failed"},
    {8, "Add path to disk"},
    {9, "Delete path from disk"},
    {10, "Path becomes normal"},
    {11, "Path becomes failed"},
    {12, "I/O high latency"},
};

const char *MPCLI_ConvertEventType(uint32_t type)
{
    for (const MPCLI_EVENT_TYPE_T &row : g_mpcliEventTypeTable) {
        if (row.uiType == type) {
            return row.pcText;
        }
    }
    return nullptr;
}

// The row printer uses this form because its cell is formatted with "%s", while the width
// measurement needs the null of MPCLI_ConvertEventType to tell that a type has no row.
const char *MPCLI_EventTypeText(uint32_t type)
{
    /* Spelled out rather than left to how a formatter prints a null text. */
    static const char kNoText[] = "(null)";
    const char *text = MPCLI_ConvertEventType(type);
    return text != nullptr ? text : kNoText;
}

// Levels 1 to 3 index the table, so 2 gives "error" and 3 gives "warn"; 0 and anything above 3
// fall back to "--". The result lies in one shared buffer, so it has to be used or copied before
// the next call, as both callers here do.
const char *MPCLI_ConvertLevel(uint32_t level)
{
    static const char *const kLevels[] = {"--", "info", "error", "warn"};
    const char *text = level >= 1 && level <= 3 ? kLevels[level] : kLevels[0];
    if (memcpy_s(g_mpcliLevelText, sizeof(g_mpcliLevelText), text, strlen(text) + 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "memcpy_s failed");
        g_mpcliLevelText[0] = '\0';
    }
    return g_mpcliLevelText;
}

// Measures first, then prints the rule and the titles. The whole list is measured, including older
// records that the count will keep out of the table.
void MPCLI_PrintEventHead(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. event is NULL");
        return;
    }
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        const UIL_EVENT_INFO_T *event = EventOf(node);
        Raise(kArray, kArrayMin, strlen(event->acArraySn));
        const char *type = MPCLI_ConvertEventType(event->uiType);
        if (type != nullptr) {
            Raise(kType, kTypeMin, strlen(type));
            Raise(kTime, kTimeMin, strlen(event->acTime));
            Raise(kLevel, kLevelMin, strlen(MPCLI_ConvertLevel(event->uiLevel)));
        }
    }
    // These two columns have fixed widths and are set here, without Raise. This must precede the
    // sum below, or the first table's rule would come out too short.
    g_mpcliEventWidth[kDsc] = kDscWidth;
    g_mpcliEventWidth[kSn] = kSnWidth;
    // Starts again from the constant on each call, because the widths are kept between tables.
    // With all columns at their minimum the sum is 8 + 20 + 25 + 20 + 5 + 108 = 186, plus 26, so
    // 212.
    g_mpcliEventRuleLen = kRuleExtra;
    for (uint32_t width : g_mpcliEventWidth) {
        g_mpcliEventRuleLen += width;
    }
    MPCLI_PrintDashLine(g_mpcliEventRuleLen);
    Print("\n");
    char acTitle[MPCLI_EVENT_TITLE_LEN];
    for (int column = kSn; column < kColumns; ++column) {
        if (!Cell(acTitle, sizeof(acTitle), "%s", kTitles[column])) {
            return;
        }
        Centre(acTitle, static_cast<EventColumn>(column));
    }
    Print("\n");
}

// One buffer serves all cells in turn, since each is printed before the next is formatted. The
// first five are centred by the stored widths, so MPCLI_PrintEventHead has to run before; the
// description is left-aligned instead.
void MPCLI_PrintEventDetail(uint32_t number, const UIL_EVENT_INFO_T *event)
{
    if (event == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter. event is NULL");
        return;
    }
    char acCell[MPCLI_EVENT_CELL_LEN];
    if (!Cell(acCell, sizeof(acCell), "%u", number)) {
        return;
    }
    Centre(acCell, kSn);
    if (!Cell(acCell, sizeof(acCell), "%s", event->acArraySn)) {
        return;
    }
    Centre(acCell, kArray);
    if (!Cell(acCell, sizeof(acCell), "%s", MPCLI_EventTypeText(event->uiType))) {
        return;
    }
    Centre(acCell, kType);
    if (!Cell(acCell, sizeof(acCell), "%s", event->acTime)) {
        return;
    }
    Centre(acCell, kTime);
    if (!Cell(acCell, sizeof(acCell), "%s", MPCLI_ConvertLevel(event->uiLevel))) {
        return;
    }
    Centre(acCell, kLevel);
    if (!Cell(acCell, sizeof(acCell), "%s", event->acDescription)) {
        return;
    }
    /* The description keeps its line's end, so a line of blanks follows every row. */
    (void)fprintf(stdout, MPCLI_EVENT_LINE_FORMAT, acCell);
    (void)fflush(stdout);
}

// Goes through the list three times: to count it, to measure it in MPCLI_PrintEventHead, and to
// print its tail. The list stays the caller's to release.
void MPCLI_PrintEventList(UIL_LIST_HEAD_T *head, uint32_t count)
{
    uint32_t total = 0;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        ++total;
    }
    MPCLI_PrintEventHead(head);
    // The 1-based position of the first record shown. With 10 records and a count of 3 it is 8, so
    // 8, 9 and 10 are printed; a count of 10 or more gives 1, the whole list. Comparing first
    // keeps the unsigned subtraction from wrapping.
    const uint32_t first = count < total ? total - count + 1 : 1;
    // The value -1 stands for "no serial number yet", the same mark a record without one carries.
    int64_t lastSn = -1;
    uint32_t number = 0;
    uint32_t position = 0;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        // Skipped records do not touch lastSn, so the table cannot open with a gap row.
        if (++position < first) {
            continue;
        }
        const UIL_EVENT_INFO_T *event = EventOf(node);
        ++number;
        // A record without a serial number is printed but leaves lastSn alone, so the comparison
        // reaches across it: 5, -1, 6 shows no gap, 5, -1, 9 shows one before the 9. After 9, 1
        // there is no gap row and counting goes on from 1.
        if (event->llEventSn != -1) {
            /* Only a jump forward marks lost lines; a smaller number means the counter restarted. */
            if (lastSn != -1 && event->llEventSn > lastSn && event->llEventSn != lastSn + 1) {
                PrintGapRow();
            }
            lastSn = event->llEventSn;
        }
        MPCLI_PrintEventDetail(number, event);
    }
    MPCLI_PrintDashLine(g_mpcliEventRuleLen);
    Print("\n");
}

// Settles the count before the log is read, so bad input costs no read. Without a second word the
// default of MPCLI_EVENT_COUNT_DEFAULT applies.
uint8_t MPCLI_ShowEvent(uint32_t argc, char **argv)
{
    uint32_t count = MPCLI_EVENT_COUNT_DEFAULT;
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        Print(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc > 2) {
        Print(MPCLI_SHOW_EVENT_USAGE);
        return 0;
    }
    if (argc == 2) {
        char acValue[MPCLI_KEY_BUF_LEN] = {};
        if (argv[1] == nullptr || !MPCLI_GetValueByKeyFromCmdline(argv[1], MPCLI_EVENT_KEY, acValue, sizeof(acValue))) {
            Print(MPCLI_SHOW_EVENT_USAGE);
            return 0;
        }
        // A value that is not a number becomes 0, which lies below the range, so both kinds of bad
        // value end in the same message.
        const int32_t value = MPCLI_IsNum(acValue) ? UIL_DecimalValue(acValue) : 0;
        if (value < 1 || value > static_cast<int32_t>(MPCLI_EVENT_COUNT_MAX)) {
            (void)printf("Error input: Count is in the range 1-%d.\n", static_cast<int>(MPCLI_EVENT_COUNT_MAX));
            (void)fflush(stdout);
            return 0;
        }
        count = static_cast<uint32_t>(value);
    }
    UIL_LIST_HEAD_T stHead;
    UIL_ListInit(&stHead);
    const MPI_RESULT_E read = INTF_UIL_ShowEvent(&stHead);
    if (read != MPI_RET_OK) {
        /* An event log that cannot be opened is named with its cause on standard error when the
         * command ends; that is the whole message. */
        if (read != static_cast<MPI_RESULT_E>(UIL_RET_LOG_FILE_FAIL)) {
            Print("Failed to check status due to internal errors.\n");
        }
        return 0;
    }
    // Having no events counts as success and returns 1, unlike a failed read above.
    if (UIL_ListEmpty(&stHead)) {
        Print("There is no event information.\n");
        return 1;
    }
    // The rows read straight from the list nodes, so the release has to wait until the table is
    // complete.
    MPCLI_PrintEventList(&stHead, count);
    INTF_UIL_ShowEventEnd(&stHead);
    return 1;
}
