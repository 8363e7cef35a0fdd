// "show path": the physical path table of each array (its widths measured over that array's
// paths alone) and the detail block of one physical path.
#include "mpcli_show_path.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_ctrl_name.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_table_width.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpi_usr.h"
#include "uil_id_list.h"
#include "uil_phypath_query.h"
#include "uil_tpg_query.h"
#include "util_bounded.h"

namespace {

// Holds the error line and the usage for words refused by this file's own checks;
// MPCLI_SHOW_PATH_USAGE has no error line and is for an id list that fails to parse.
#define MPCLI_SHOW_PATH_INVALID \
    "Error: Invalid input!\nUsage:\n   -- show path [id=<ID1,ID2,...>|array_id=<ID>]\n"
#define MPCLI_SHOW_PATH_USAGE "Usage:\n      -- show path [id=<ID1,ID2,...>|array_id=<ID>]\n"

// Gives the printed order and the index into kTitles, kMinimum and g_mpcliPathWidth; kColCount has
// to stay last.
enum PathColumn {
    kColId,
    kColInitiator,
    kColArray,
    kColCtrl,
    kColTarget,
    kColState,
    kColCheck,
    kColPortType,
    kColPortId,
    kColCount
};

const char *const kTitles[kColCount] = {"Path ID",    "Initiator Port", "Array Name",
                                        "Controller", "Target Port",    "Path State",
                                        "Check State", "Port Type",     "Port ID"};
// Each minimum is exactly the length of its title, for example 14 for "Initiator Port", so a table
// of short values is as narrow as its titles allow.
const uint32_t kMinimum[kColCount] = {7, 14, 10, 10, 11, 10, 11, 9, 7};
// Nine cells take 2 blanks each, 18 in all, and the rule runs 4 characters further. At minimum
// widths that is 89 + 22 = 111.
constexpr uint32_t kRuleExtra = 22;
constexpr uint32_t kDetailWidth = 40;
constexpr uint32_t kArrayIdsMax = 128;
constexpr uint32_t kPortTypeLen = 128;
// Room for "array_id", the longer of the two keys, with its terminator and some to spare.
constexpr uint32_t kShowPathKeyLen = 12;

// Holds the widths of the table being printed; MPCLI_PrintPhyPathHead clears them for each array.
uint32_t g_mpcliPathWidth[kColCount] = {};

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// Turns a missing state text into an empty one, since both strlen and "%s" need a real string.
const char *Text(const char *text)
{
    return text != nullptr ? text : "";
}

/* The texts the table and the detail show for "Init" and an empty port id. */
const char *CheckText(const UIL_PATH_INFO_T *path)
{
    return strcmp(path->szCheckState, "Init") == 0 ? "--" : path->szCheckState;
}

const char *PortIdText(const UIL_PATH_INFO_T *path)
{
    return path->szPortLocationDesc[0] == '\0' ? "--" : path->szPortLocationDesc;
}

// The buffer behind out must have MPCLI_CTRL_NAME_LEN bytes, as the size is not passed. A path on
// a shared card shows "--" in place of a controller name.
void ControllerText(const UIL_PATH_INFO_T *path, char *out)
{
    if (path->uiSharedCard == 1) {
        (void)strcpy_s(out, MPCLI_CTRL_NAME_LEN, "--");
        return;
    }
    MPCLI_strFormatControllerId(path->uiArrayId, path->uiTpgId, path->uiCapability, out,
                                MPCLI_CTRL_NAME_LEN);
}

/* Prints one array's table: head before its first node, the rows, the closing rule. */
bool PrintTable(UIL_LIST_HEAD_T *head)
{
    bool printed = false;
    for (UIL_LIST_HEAD_T *p = head->next; p != head; p = p->next) {
        // Printing the head only on reaching a node means that an empty list leaves no trace on
        // the screen. The head gets the whole list, because it measures every path before the
        // first row.
        if (!printed) {
            MPCLI_PrintPhyPathHead(head);
        }
        MPCLI_PrintPhyPathInfo(reinterpret_cast<UIL_PATH_INFO_T *>(p));
        printed = true;
    }
    // The list is released here, so callers must not touch its nodes after PrintTable. The closing
    // rule needs only the table width that the head has stored.
    INTF_UIL_EnumeratePhyPathEnd(head);
    if (printed) {
        MPCLI_PrintDashLine(MPCLI_GetTableWidth());
        Print("\n");
    }
    return printed;
}

void CentreCell(uint32_t column, const char *text)
{
    MPCLI_CoutStrInMiddleSpace(text, g_mpcliPathWidth[column] + 2);
}

}  // namespace

// Sends the command on: no further word shows all arrays, "id" shows the detail blocks of the
// paths, "array_id" shows the table of one array. The helpers' true and false become the command's
// 1 and 0.
uint8_t MPCLI_ShowPath(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        Print(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    if (argc > 2) {
        Print(MPCLI_SHOW_PATH_INVALID);
        return 0;
    }
    if (argc == 1) {
        return MPCLI_ShowPathAll() ? 1 : 0;
    }
    char acKey[kShowPathKeyLen] = {0};
    char acValue[MPCLI_KEY_BUF_LEN] = {0};
    if (!MPCLI_CheckShowPathPara(argv[1], acKey, sizeof(acKey), acValue, sizeof(acValue))) {
        Print(MPCLI_SHOW_PATH_INVALID);
        return 0;
    }
    if (strcmp(acKey, "id") == 0) {
        // Passes the whole word and not acValue, because the list parser splits off the key
        // itself.
        return MPICLI_ShowPathByID(argv[1]) ? 1 : 0;
    }
    // Only "array_id" with a numeric value gets this far, as MPCLI_CheckShowPathPara refuses other
    // keys and values; atoi could not report a bad number itself.
    return MPICLI_ShowPathByArray(atoi(acValue)) ? 1 : 0;
}

// Splits the word at its equal sign into key and value and accepts two keys. Both buffers are the
// caller's, and they are filled before the key is judged.
bool MPCLI_CheckShowPathPara(const char *word, char *key, uint32_t keySize, char *value,
                             uint32_t valueSize)
{
    if (word == nullptr || key == nullptr || value == nullptr ||
        !MPCLI_GetStringFromEqual(word, key, MPCLI_PART_KEY, keySize) ||
        !MPCLI_GetStringFromEqual(word, value, MPCLI_PART_VALUE, valueSize)) {
        return false;
    }
    // The value of "id" is not tested for being a number, since it may be a list such as 1,2,3;
    // MPCLI_ParseIdList judges it later.
    if (strcmp(key, "id") == 0) {
        return true;
    }
    return strcmp(key, MPCLI_KEY_ARRAY_ID) == 0 && MPCLI_IsNum(value);
}

// Returns false only for a bad or empty list. An id without a path gets its own message, the loop
// goes on and the result is still true.
bool MPICLI_ShowPathByID(char *word)
{
    uint32_t ids[MPCLI_ID_LIST_MAX] = {0};
    uint32_t count = 0;
    if (!MPCLI_ParseIdList(word, "id", ids, MPCLI_ID_LIST_MAX, &count, MPCLI_ID_KIND_PATH) ||
        count == 0 || count > MPCLI_ID_LIST_MAX) {
        Print(MPCLI_SHOW_PATH_USAGE);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // Declared and cleared inside the loop, so that nothing of one path is left in the
        // structure when the next is looked up.
        UIL_PATH_INFO_T stPath;
        (void)memset_s(&stPath, sizeof(stPath), 0, sizeof(stPath));
        if (INTF_UIL_GetPhyPathInfo(ids[i], &stPath) == MPI_RET_OK) {
            MPCLI_PrintPhyPathForDetail(&stPath);
        } else {
            (void)printf("The path whose ID is %u does not exist.\n", ids[i]);
            (void)fflush(stdout);
        }
    }
    return true;
}

// Tells three outcomes apart: a table, an array without paths, which has its own message, and any
// other failure, which is logged with its code and shown as an internal error. The last two return
// false.
bool MPICLI_ShowPathByArray(int32_t arrayId)
{
    UIL_LIST_HEAD_T stHead;
    UIL_ListInit(&stHead);
    const int32_t ret = INTF_UIL_EnumeratePhyPathStart((uint32_t)arrayId, &stHead);
    if (ret == MPI_RET_OK) {
        (void)PrintTable(&stHead);
        return true;
    }
    if (ret == UIL_PHYPATH_LIST_EMPTY) {
        (void)printf("There is no path or vlun on the disk array whose ID is %u.\n",
                     (uint32_t)arrayId);
        (void)fflush(stdout);
        return false;
    }
    UIL_LOG(KLS_LOG_ERROR, "Enumerate ArrayId {%u} Phy path info fail. ret {%d}.",
            (uint32_t)arrayId, ret);
    MPCLI_PrintInternalError();
    return false;
}

// Prints one table per array, each with its own head and widths. Finding no path at all is still a
// success; only a failed enumeration of the ids returns false.
bool MPCLI_ShowPathAll(void)
{
    uint32_t ids[kArrayIdsMax] = {0};
    uint32_t count = 0;
    if (INTF_UIL_EnumerateArrayIds(ids, kArrayIdsMax, &count) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate array ids fail");
        return false;
    }
    // The upper bound guards the loop below, which would otherwise read past the end of ids.
    if (count == 0 || count > kArrayIdsMax) {
        Print("Can't find any path.\n");
        return true;
    }
    bool any = false;
    for (uint32_t i = 0; i < count; ++i) {
        UIL_LIST_HEAD_T stHead;
        UIL_ListInit(&stHead);
        // An array whose paths cannot be listed is passed over without a message, so the other
        // arrays still get their tables.
        if (INTF_UIL_EnumeratePhyPathStart(ids[i], &stHead) == MPI_RET_OK) {
            // PrintTable has to stand on the left of the "||": with any first, the short circuit
            // would skip every table after the first one printed.
            any = PrintTable(&stHead) || any;
        }
    }
    if (!any) {
        Print("Can't find any pathes.\n");
    }
    return true;
}

// Types 1 to 6 map to entries 0 to 5, so 3 gives "iSCSI"; 0 and numbers above 6 give "--". Returns
// false, with a log entry, when there is no buffer or formatting fails.
bool MPCLI_GetFcPortType(uint32_t portType, char *out, uint32_t size)
{
    static const char *const kPortTypes[] = {"FC", "SAS", "iSCSI", "FCOE", "IB", "RoCE"};
    const char *text = portType >= 1 && portType <= 6 ? kPortTypes[portType - 1] : "--";
    // Testing size for 0 first keeps size - 1 from wrapping. The count is the smaller of size - 1
    // and 127: a buffer of 16 allows 15 characters, one of 128 allows 127.
    if (out == nullptr || size == 0 ||
        snprintf_s(out, size, size - 1 < kPortTypeLen - 1 ? size - 1 : kPortTypeLen - 1, "%s",
                   text) == -1) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Running snprintf_s failed");
        return false;
    }
    return true;
}

// Measures all paths of the list, then prints the top rule and the titles. It must run before
// MPCLI_PrintPhyPathInfo, which centres its cells by these widths.
void MPCLI_PrintPhyPathHead(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr || UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Physical path list is empty");
        return;
    }
    uint32_t *w = g_mpcliPathWidth;
    (void)memset_s(w, sizeof(g_mpcliPathWidth), 0, sizeof(g_mpcliPathWidth));
    // Clearing the widths and the total first keeps a long name in one array from widening the
    // next array's table.
    MPCLI_SetTableWidth(0);
    for (UIL_LIST_HEAD_T *p = head->next; p != head; p = p->next) {
        const auto *path = reinterpret_cast<const UIL_PATH_INFO_T *>(p);
        char acCtrl[2] = {0};
        (void)UIL_ConvertControllerIdToPrintName(path->uiTpgId, acCtrl, sizeof(acCtrl));
        MPCLI_UpdateColumnWidth(&w[kColId], MPCLI_GetDigit((int32_t)path->uiPathId), kMinimum[kColId]);
        MPCLI_UpdateColumnWidth(&w[kColInitiator], (uint32_t)strlen(path->szInitiatorWwn),
                                kMinimum[kColInitiator]);
        MPCLI_UpdateColumnWidth(&w[kColArray], (uint32_t)strlen(path->szArrayName), kMinimum[kColArray]);
        MPCLI_UpdateColumnWidth(&w[kColCtrl], (uint32_t)strlen(acCtrl), kMinimum[kColCtrl]);
        MPCLI_UpdateColumnWidth(&w[kColTarget], (uint32_t)strlen(path->szTargetWwn),
                                kMinimum[kColTarget]);
        MPCLI_UpdateColumnWidth(&w[kColState], (uint32_t)strlen(Text(path->pcStateText)),
                                kMinimum[kColState]);
        // Measured on the stored text and not on what CheckText shows; the "--" that replaces
        // "Init" is shorter, so it fits as well.
        MPCLI_UpdateColumnWidth(&w[kColCheck], (uint32_t)strlen(path->szCheckState),
                                kMinimum[kColCheck]);
        // Fixed without measuring: the longest port type text, "iSCSI", has 5 characters, well
        // under the 9 of the title.
        w[kColPortType] = kMinimum[kColPortType];
        MPCLI_UpdateColumnWidth(&w[kColPortId], (uint32_t)strlen(path->szPortLocationDesc),
                                kMinimum[kColPortId]);
    }
    uint32_t total = kRuleExtra;
    for (uint32_t c = 0; c < kColCount; ++c) {
        total += w[c];
    }
    // Stored so that PrintTable can draw the closing rule after the list is gone.
    MPCLI_SetTableWidth(total);
    MPCLI_PrintDashLine(total);
    Print("\n");
    for (uint32_t c = 0; c < kColCount; ++c) {
        CentreCell(c, kTitles[c]);
    }
    Print("\n");
}

// Prints one row, its cells in the order of PathColumn. The titles line up with it only while this
// order and the enum agree.
void MPCLI_PrintPhyPathInfo(const UIL_PATH_INFO_T *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    // Wide enough for any 32-bit id, which has at most 10 digits.
    char acId[16] = {0};
    char acCtrl[MPCLI_CTRL_NAME_LEN] = {0};
    char acPortType[kPortTypeLen] = {0};
    if (snprintf_s(acId, sizeof(acId), sizeof(acId) - 1, "%u", path->uiPathId) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return;
    }
    ControllerText(path, acCtrl);
    CentreCell(kColId, acId);
    CentreCell(kColInitiator, path->szInitiatorWwn);
    CentreCell(kColArray, path->szArrayName);
    CentreCell(kColCtrl, acCtrl);
    CentreCell(kColTarget, path->szTargetWwn);
    CentreCell(kColState, Text(path->pcStateText));
    CentreCell(kColCheck, CheckText(path));
    if (!MPCLI_GetFcPortType(path->uiPortType, acPortType, sizeof(acPortType))) {
        return;
    }
    CentreCell(kColPortType, acPortType);
    CentreCell(kColPortId, PortIdText(path));
    Print("\n");
}

// Frames the detail lines with three rules, two around the title and one at the end. The lines are
// in a function of their own, which checks its argument again because it can also be called alone.
void MPCLI_PrintPhyPathForDetail(const UIL_PATH_INFO_T *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    MPCLI_PrintEqualLine(kDetailWidth);
    Print("\n");
    char acTitle[256] = {0};
    if (snprintf_s(acTitle, sizeof(acTitle), sizeof(acTitle) - 1, "Path#%u Information",
                   path->uiPathId) == -1) {
        UIL_LOG_CONDITION("(-1 == iErrno)");
        return;
    }
    MPCLI_CoutStrInMiddleSpace(acTitle, kDetailWidth);
    Print("\n");
    MPCLI_PrintEqualLine(kDetailWidth);
    Print("\n");
    MPCLI_PrintPhyPathDetailLines(path);
    MPCLI_PrintEqualLine(kDetailWidth);
    Print("\n");
}

// Labels are padded to 16 characters, the length of the longest ones such as "Latency-High(ms)",
// so the colons stand in one column. The shared card, "Init" and empty port id rules are the
// table's, through the same helpers.
void MPCLI_PrintPhyPathDetailLines(const UIL_PATH_INFO_T *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Invalid parameter");
        return;
    }
    char acCtrl[MPCLI_CTRL_NAME_LEN] = {0};
    ControllerText(path, acCtrl);
    (void)printf("%-16s:  %s\n", "Initiator Port", path->szInitiatorWwn);
    (void)printf("%-16s:  %s\n", "Array Name", path->szArrayName);
    (void)printf("%-16s:  %s\n", "Controller", acCtrl);
    (void)printf("%-16s:  %s\n", "Target Port", path->szTargetWwn);
    (void)printf("%-16s:  %s\n", "Path State", Text(path->pcStateText));
    (void)printf("%-16s:  %s\n", "Check State", CheckText(path));
    char acPortType[kPortTypeLen] = {0};
    // On failure the block stops after the check state. The lines above were written with plain
    // printf, so they are flushed before leaving.
    if (!MPCLI_GetFcPortType(path->uiPortType, acPortType, sizeof(acPortType))) {
        (void)fflush(stdout);
        return;
    }
    (void)printf("%-16s:  %s\n", "Port Type", acPortType);
    (void)printf("%-16s:  %llu\n", "I/O Retry count", (unsigned long long)path->ullIoRetryCount);
    (void)printf("%-16s:  %s\n", "Path Fault count", "--");
    (void)printf("%-16s:  %llu\n", "Latency-Low(ms)", (unsigned long long)path->ullLatencyLow);
    (void)printf("%-16s:  %llu\n", "Latency-High(ms)", (unsigned long long)path->ullLatencyHigh);
    (void)printf("%-16s:  %llu\n", "Latency-avg(ms) ", (unsigned long long)path->ullLatencyAvg);
    (void)printf("%-16s:  %s\n", "Port ID", PortIdText(path));
    (void)fflush(stdout);
}
