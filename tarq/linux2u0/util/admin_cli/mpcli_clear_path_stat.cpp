// "clear path_statistic": the driver's statistics of chosen physical paths, of every path of
// chosen arrays, or of every path, reset one path at a time with an operation-log line each.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_io_stat_cmds.h"
#include "mpcli_result.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_array_switch.h"
#include "uil_id_list.h"
#include "uil_oper_log.h"
#include "uil_path_info.h"
#include "uil_phypath_query.h"
#include "util_bounded.h"

namespace {

// Resets path statistics with one library call per path, whatever scope the user chose. The entry
// point rebuilds the command text for the log, reads the scope from the key of its single argument
// and calls one of three workers. Each worker prepares a Pass with StartPass, runs ClearPath or
// ClearArray on it for each id, and picks the closing message from allCleared. A failure on one
// object does not stop the others, and the command still returns 1 after a partly failed pass.
const char kUsageLine[] = "   -- clear path_statistic [path_id=<ID1,ID2,...>|array_id=<ID1,ID2,...>]\n";
constexpr uint32_t kArrayIdCapacity = 128;

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

/* One clearing pass: the command text, the log record and whether everything succeeded. */
struct Pass {
    // Borrowed, not copied: the text lives in the caller's buffer and must outlast the pass,
    // because every log line reads it.
    const char *input;
    // One record is reused for all log lines of the pass, so the object type and id must be set
    // before each call of Log.
    UIL_OPER_LOG_PARA_T para;
    // Starts as true and is only ever lowered, so one failure anywhere decides the closing
    // message.
    bool allCleared;

    void Log(uint8_t result) { INTF_UIL_WriteOperLog("CLI", "clear", input, MPCLI_IO_EVENT_CLEAR_PATH_STAT, result, &para); }

    // Clears one path and writes one log line, with result 1 or 0. It leaves the record pointing
    // at the path, so code that next wants to log an array has to name the array again.
    void ClearPath(uint32_t pathId)
    {
        para.uiObjType = UIL_OPER_OBJ_PATH;
        para.uiObjId = pathId;
        if (INTF_UIL_ClearPhyPathStatistic(pathId) == MPI_RET_OK) {
            Log(1);
            return;
        }
        (void)printf("The path whose ID is %u does not exist.\n", pathId);
        (void)fflush(stdout);
        Log(0);
        allCleared = false;
    }

    /* The record already names the array. */
    void ClearArray(uint32_t arrayId)
    {
        UIL_LIST_HEAD_T stHead;
        UIL_ListInit(&stHead);
        const int32_t ret = INTF_UIL_EnumeratePhyPathStart(arrayId, &stHead);
        if (ret == MPI_RET_OK) {
            // The link is the first part of each path record, which is why a node can be cast to
            // it. The ids are read while the enumeration is still open; the call after the loop
            // ends it.
            for (UIL_LIST_HEAD_T *pos = stHead.next; pos != nullptr && pos != &stHead; pos = pos->next) {
                ClearPath(reinterpret_cast<const UIL_PATH_INFO_T *>(pos)->uiPathId);
            }
            INTF_UIL_EnumeratePhyPathEnd(&stHead);
            return;
        }
        // The enumeration is ended on failure as well, so both ways out of this function end it
        // exactly once.
        INTF_UIL_EnumeratePhyPathEnd(&stHead);
        // An array without paths counts as a failure. With array 0 holding four clearable paths
        // and array 1 holding none, the log gets four lines with result 1 and one with result 0,
        // and the closing message speaks of some arrays.
        if (ret == UIL_PHYPATH_LIST_EMPTY) {
            (void)printf("There is no path on the disk array whose ID is %u.\n", arrayId);
            (void)fflush(stdout);
        } else {
            UIL_LOG(KLS_LOG_ERROR, "Enumerate ArrayId {%u} Phy path info fail. ret {%d}.", arrayId, ret);
            MPCLI_PrintInternalError();
        }
        allCleared = false;
        para.uiObjType = UIL_OPER_OBJ_ARRAY;
        para.uiObjId = arrayId;
        Log(0);
    }

    void NameArray(uint32_t arrayId)
    {
        para.uiObjType = UIL_OPER_OBJ_ARRAY;
        para.uiObjId = arrayId;
    }
};

// Must succeed before a Pass is used, since its members have no initial values. Zeroing the record
// keeps stray memory out of the fields that are not set later.
bool StartPass(Pass *pass, const char *input)
{
    if (input == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcUserInput");
        return false;
    }
    pass->input = input;
    pass->allCleared = true;
    if (memset_s(&pass->para, sizeof(pass->para), 0, sizeof(pass->para)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return true;
}

// An id list that parses but holds no id is treated as wrong usage too, so after a true result
// count is at least 1.
bool ParseIds(char *word, const char *key, uint32_t kind, uint32_t *ids, uint32_t *count)
{
    if (MPCLI_ParseIdList(word, key, ids, MPCLI_ID_LIST_MAX, count, kind) && *count != 0) {
        return true;
    }
    Print("Usage:\n");
    Print(kUsageLine);
    return false;
}

}  // namespace

int32_t MPICLI_ClearPathStatisticByPathID(char *word, const char *input)
{
    Pass pass;
    uint32_t auiIds[MPCLI_ID_LIST_MAX] = {0};
    uint32_t count = 0;
    if (!StartPass(&pass, input) || !ParseIds(word, "path_id", MPCLI_ID_KIND_PATH, auiIds, &count)) {
        return 0;
    }
    for (uint32_t i = 0; i < count; ++i) {
        pass.ClearPath(auiIds[i]);
    }
    Print(pass.allCleared ? "Statistics of all specified paths cleared successfully.\n"
                          : "Statistics of some specified paths cleared unsuccessfully.\n");
    return 1;
}

bool MPICLI_ClearPathStatisticByArrayID(char *word, const char *input)
{
    Pass pass;
    uint32_t auiIds[MPCLI_ID_LIST_MAX] = {0};
    uint32_t count = 0;
    if (!StartPass(&pass, input) ||
        !ParseIds(word, MPCLI_KEY_ARRAY_ID, MPCLI_ID_KIND_ARRAY, auiIds, &count)) {
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        // The record has to name the array before the existence test, because the failure branch
        // logs it without setting it.
        pass.NameArray(auiIds[i]);
        if (INTF_UIL_ArrayIDIsExist(auiIds[i]) != MPI_RET_OK) {
            (void)printf("The disk array whose ID is %u does not exist.\n", auiIds[i]);
            (void)fflush(stdout);
            pass.allCleared = false;
            pass.Log(0);
            continue;
        }
        pass.ClearArray(auiIds[i]);
    }
    Print(pass.allCleared ? "Statistics of all specified arrays cleared successfully.\n"
                          : "Statistics of some specified arrays cleared unsuccessfully.\n");
    return true;
}

bool MPICLI_ClearAllPathStatistic(const char *input)
{
    Pass pass;
    uint32_t auiIds[kArrayIdCapacity] = {0};
    uint32_t count = 0;
    if (!StartPass(&pass, input)) {
        return false;
    }
    if (INTF_UIL_EnumerateArrayIds(auiIds, kArrayIdCapacity, &count) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Enumerate array ids fail");
        return false;
    }
    // Having no array is logged with result 0 but still returns true, so the command ends with 1.
    // There is no id to name, hence the common object type.
    if (count == 0) {
        pass.para.uiObjType = UIL_OPER_OBJ_COMMON;
        Print("Can't find any array.\n");
        pass.Log(0);
        return true;
    }
    for (uint32_t i = 0; i < count; ++i) {
        pass.NameArray(auiIds[i]);
        pass.ClearArray(auiIds[i]);
    }
    Print(pass.allCleared ? "Statistics of all paths cleared successfully.\n"
                          : "Statistics of some paths cleared unsuccessfully.\n");
    return true;
}

uint8_t MPCLI_ClearPathStatistic(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        Print(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_MAX + 1] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // The command's own word is counted, so 1 means that no scope was given and the paths of all
    // enumerated arrays are cleared.
    if (argc == 1) {
        return MPICLI_ClearAllPathStatistic(acInput) ? 1 : 0;
    }
    char acKey[MPCLI_SCOPE_KEY_LEN] = {0};
    // A single "path_id=1,2" yields the key "path_id". An unknown key, a word that cannot be split
    // or a further word falls through to the usage text below.
    if (argc == 2 && MPCLI_GetStringFromEqual(argv[1], acKey, MPCLI_PART_KEY, sizeof(acKey))) {
        if (strcmp(acKey, "path_id") == 0) {
            return MPICLI_ClearPathStatisticByPathID(argv[1], acInput) != 0 ? 1 : 0;
        }
        if (strcmp(acKey, MPCLI_KEY_ARRAY_ID) == 0) {
            return MPICLI_ClearPathStatisticByArrayID(argv[1], acInput) ? 1 : 0;
        }
    }
    Print("Error: Invalid input!\nUsage:\n");
    Print(kUsageLine);
    return 0;
}
