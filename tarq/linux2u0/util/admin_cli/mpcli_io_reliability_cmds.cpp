// "show io_count" and "show io_latency": the driver's I/O counters or latencies of every vlun, or
// of each path of the named vluns, as tables.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_io_tables.h"
#include "mpcli_table_width.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_id_list.h"
#include "uil_io_reliability.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Prints I/O counters or latencies as tables, with both commands sharing one path and differing
// only in the kind they pass and their usage text. Without a further word, the rows of all
// enumerated vluns are gathered into one list and one table; with vlun_id=, each named vlun gets
// its own list and table of paths. Either way the list is filled, sorted, printed and only then
// released. The value below is the array id that asks the enumeration for the vluns of all arrays.
#define MPCLI_ALL_ARRAYS 0x7FFFFFFFu

// A head and a row printer that belong together: both must come from the same kind and view, or
// the columns would not match their titles.
struct Printers {
    void (*head)(UIL_LIST_HEAD_T *);
    void (*row)(UIL_IO_RELIABILITY_INFO_T *);
};

Printers ByPath(uint32_t kind)
{
    return kind == UIL_IO_INFO_COUNT ? Printers{MPCLI_PrintIoCountByVlunHead, MPCLI_PrintIoCountByVlun}
                                     : Printers{MPCLI_PrintIoLatencyByVlunHead, MPCLI_PrintIoLatencyByVlun};
}

Printers ByVlun(uint32_t kind)
{
    return kind == UIL_IO_INFO_COUNT ? Printers{MPCLI_PrintIoCountHead, MPCLI_PrintIoCount}
                                     : Printers{MPCLI_PrintIoLatencyHead, MPCLI_PrintIoLatency};
}

/* The head before the first row, a row per node, and the closing rule after a head. */
void PrintTable(UIL_LIST_HEAD_T *head, const Printers &printers)
{
    // Stays false for an empty list, which therefore prints nothing at all, neither head nor
    // closing rule.
    bool headed = false;
    for (UIL_LIST_HEAD_T *pos = head->next; pos != nullptr && pos != head; pos = pos->next) {
        if (!headed) {
            printers.head(head);
            headed = true;
        }
        // The cast needs the list link to be the first member of UIL_IO_RELIABILITY_INFO_T; moving
        // it there would make each row read from a wrong address.
        printers.row(reinterpret_cast<UIL_IO_RELIABILITY_INFO_T *>(pos));
    }
    if (headed) {
        MPCLI_PrintDashLine(MPCLI_GetTableWidth());
        (void)printf("\n");
        (void)fflush(stdout);
    }
}

// argv[0] is the sub-command word itself, so argc 1 means no filter and argc 2 a single key=value
// word. A failure of the unfiltered view returns 0 without the usage text, since the input was not
// at fault.
uint8_t ShowIoReliability(uint32_t argc, char **argv, uint32_t kind, const char *usage)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        (void)fputs(MPCLI_MSG_NEED_MORE, stdout);
        (void)fflush(stdout);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc == 1) {
        return MPCLI_ShowIoReliabilityAll(kind) ? 1 : 0;
    }
    if (argc == 2) {
        char acKey[MPCLI_SCOPE_KEY_LEN] = {0};
        char acValue[MPCLI_KEY_BUF_LEN] = {0};
        // The key is compared before the value is taken, and the whole word, not acValue, goes on
        // to the id parser. A failure at any step falls through to the usage text.
        if (MPCLI_GetStringFromEqual(argv[1], acKey, MPCLI_PART_KEY, sizeof(acKey)) &&
            strcmp(acKey, MPCLI_KEY_VLUN_ID) == 0 &&
            MPCLI_GetStringFromEqual(argv[1], acValue, MPCLI_PART_VALUE, sizeof(acValue)) &&
            MPCLI_ShowIoReliabilityByVlunId(argv[1], kind)) {
            return 1;
        }
    }
    (void)fputs(usage, stdout);
    (void)fflush(stdout);
    return 0;
}

}  // namespace

// False means the word gave no usable ids. Once the ids are parsed the result is true even if none
// of the vluns exists, so the caller does not add its usage text to the messages printed here.
bool MPCLI_ShowIoReliabilityByVlunId(char *word, uint32_t kind)
{
    uint32_t auiIds[MPCLI_ID_LIST_MAX] = {0};
    uint32_t count = 0;
    if (!MPCLI_ParseIdList(word, MPCLI_KEY_VLUN_ID, auiIds, MPCLI_ID_LIST_MAX, &count,
                           MPCLI_ID_KIND_VLUN) ||
        count == 0) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        UIL_VLUN_INFO_T stVlun;
        (void)memset_s(&stVlun, sizeof(stVlun), 0, sizeof(stVlun));
        if (INTF_UIL_GetVLunInfoStart(auiIds[i], &stVlun) != MPI_RET_OK) {
            (void)printf("The VLUN whose ID is %u does not exist.\n", auiIds[i]);
            (void)fflush(stdout);
            // A missing vlun does not stop the rest: for ids 3 and 9 with 3 missing, the message
            // for 3 is followed by the table of 9.
            continue;
        }
        UIL_LIST_HEAD_T stHead;
        // A fresh list for each id keeps the paths of one vlun out of the next one's table.
        UIL_ListInit(&stHead);
        UIL_IO_RELIABILITY_INFO_T stTemplate;
        (void)memset_s(&stTemplate, sizeof(stTemplate), 0, sizeof(stTemplate));
        stTemplate.uiInfoType = kind;
        stTemplate.uiVlunId = stVlun.uiVlunId;
        INTF_UIL_GetIoReliabilityByVlun(1, &stTemplate, &stHead, stVlun);
        INTF_UIL_SortIoReliabilityByPathId(&stHead);
        PrintTable(&stHead, ByPath(kind));
        INTF_UIL_GetVLunInfoEnd(&stVlun);
        INTF_UIL_GetIoReliabilityEnd(&stHead);
    }
    return true;
}

bool MPCLI_ShowIoReliabilityAll(uint32_t kind)
{
    VXIOC_DATA_VLUN_IDS_ST *ids = nullptr;
    if (INTF_UIL_EnumerateArrayVlunIdsStart(MPCLI_ALL_ARRAYS, &ids) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "enumerate vlun ids fail");
        return false;
    }
    // One list is shared by all vluns and set up before the loop, so their rows end up in a single
    // table.
    UIL_LIST_HEAD_T stHead;
    UIL_ListInit(&stHead);
    UIL_VLUN_INFO_T stVlun;
    (void)memset_s(&stVlun, sizeof(stVlun), 0, sizeof(stVlun));
    for (uint32_t i = 0; i < ids->uiCount; ++i) {
        UIL_IO_RELIABILITY_INFO_T stTemplate;
        (void)memset_s(&stTemplate, sizeof(stTemplate), 0, sizeof(stTemplate));
        if (INTF_UIL_GetVLunInfoStart(ids->auiIds[i], &stVlun) != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Get vlun info of ID(%u) failed.", ids->auiIds[i]);
            // Here a vlun that cannot be read is only logged and left out of the table, since the
            // user did not name it.
            continue;
        }
        stTemplate.uiInfoType = kind;
        stTemplate.uiVlunId = stVlun.uiVlunId;
        INTF_UIL_GetIoReliabilityByVlun(0, &stTemplate, &stHead, stVlun);
    }
    // Sorting waits until the loop has added all rows, so the table does not depend on the order
    // of the enumeration.
    INTF_UIL_SortIoReliabilityByVlunId(&stHead);
    PrintTable(&stHead, ByVlun(kind));
    INTF_UIL_GetVLunInfoEnd(&stVlun);
    INTF_UIL_EnumerateVlunIdsEnd(ids);
    INTF_UIL_GetIoReliabilityEnd(&stHead);
    return true;
}

uint8_t MPCLI_ShowIoCount(uint32_t argc, char **argv)
{
    return ShowIoReliability(argc, argv, UIL_IO_INFO_COUNT,
                             "Error: Invalid input!\nUsage:\n    -- show io_count [vlun_id={<ID>|<ID1,ID2,...>}]\n");
}

uint8_t MPCLI_ShowIoLatency(uint32_t argc, char **argv)
{
    return ShowIoReliability(argc, argv, UIL_IO_INFO_LATENCY,
                             "Error: Invalid input!\nUsage:\n    -- show io_latency [vlun_id={<ID>|<ID1,ID2,...>}]\n");
}
