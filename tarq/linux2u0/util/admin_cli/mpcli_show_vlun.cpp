// "show vlun": the dispatch among its three forms (by array, by vlun id, by disk name), their word
// checks and the detail of one vlun by its kind.
#include "mpcli_show_vlun.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_aggre_detail.h"
#include "mpcli_args.h"
#include "mpcli_cfg_lines.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_show_version.h"
#include "mpcli_usage.h"
#include "mpcli_util.h"
#include "mpcli_vlun_detail.h"
#include "mpcli_vlun_table.h"
#include "mpcli_vlun_type.h"
#include "mpi_usr.h"
#include "uil_disk_query.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

#define MPCLI_SHOW_VLUN_USAGE                                                                      \
    "Error: Invalid input!\nUsage:\n"                                                              \
    "            -- show vlun id=<0,1,2,...> [type=<all|twinsite|migration>] [verbose]\n"          \
    "            -- show vlun disk=<diskname> [type=<all|twinsite|migration>] [verbose]\n"         \
    "            -- show vlun array_id=<0,1,2,...> [type=<all|twinsite|migration>]\n"              \
    "            -- show vlun type=<all|twinsite|migration>\n"

/* The other kind byte the TwinSite detail answers for. */
constexpr uint8_t kVlunKindTwinSiteOther = 40;
// The static_assert below stops the build when the record is no longer 736 bytes long, so a change
// of its layout cannot pass unnoticed.
constexpr uint32_t kDiskRecordSize = 736;
// Longest disk name accepted. With its terminator it fills the 33 bytes of MPCLI_DISK_NAME_BUF_LEN
// exactly, so the two have to change together.
constexpr uint32_t kDiskNameMax = 32;
static_assert(sizeof(VXIOC_DATA_DISK_INFO_ST) == kDiskRecordSize, "disk record of the name query");

void Print(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

void PrintShowVlunUsage()
{
    Print(MPCLI_SHOW_VLUN_USAGE);
}

void NeedMore()
{
    Print(MPCLI_MSG_NEED_MORE);
    MPCLI_PrintUsage();
}

void DashRule()
{
    MPCLI_PrintDashLine(MPCLI_VLUN_DETAIL_WIDTH);
    Print("\n");
}

/* The key of a word ("" when none can be read). */
bool KeyOf(const char *word, char *key)
{
    // The search for '=' comes first, so a bare word such as "verbose" has no key and yields
    // false.
    return word != nullptr && strchr(word, '=') != nullptr &&
           MPCLI_GetStringFromEqual(word, key, MPCLI_PART_KEY, MPCLI_KEY_BUF_LEN);
}

// Returns room for MPCLI_ID_LIST_MAX ids, which the caller has to free. A failure is logged under
// the given name and returned as null.
uint32_t *AllocIds(const char *name)
{
    auto *ids = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_ID_LIST_MAX * sizeof(uint32_t)));
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", VX_ESC(name));
    }
    return ids;
}

void ShowArrayTable(uint32_t arrayId, int32_t filter, bool allArrays)
{
    UIL_LIST_HEAD_T stHead;
    UIL_ListInit(&stHead);
    const int32_t ret = INTF_UIL_EnumerateVLunStart(arrayId, &stHead);
    // A type check that yields 0 is answered like a failed enumeration, with the message that
    // nothing was found. After a failed enumeration the check is not run at all.
    if (ret != MPI_RET_OK || MPCLI_CheckVLUNListByType(&stHead, filter) == 0) {
        if (allArrays) {
            Print("Can't find any vluns.\n");
        } else {
            (void)printf("The VLUN does not exist in disk array %u.\n", arrayId);
            (void)fflush(stdout);
        }
    } else {
        MPCLI_PrintVlunsTable(&stHead, arrayId);
    }
    // Reached from both branches, so the entries are given back after a table as well as after a
    // message. UIL_ListInit above is what makes this test valid when the enumeration added
    // nothing.
    if (!UIL_ListEmpty(&stHead)) {
        INTF_UIL_EnumerateVLunEnd(&stHead);
    }
}

/* The word checks and the filter of the by-id and by-name forms; false after its message. */
bool CheckDetailWords(uint32_t argc, char **argv, int32_t *filter)
{
    if (argc < 2 || argv == nullptr || argv[0] == nullptr) {
        NeedMore();
        return false;
    }
    *filter = MPCLI_GetVlunTypeFromArgv(argc, argv);
    // Four words are the longest form: the keyword, the id= or disk= word, type= and verbose.
    if (*filter == MPCLI_VLUN_TYPE_INVALID || argc > 4) {
        PrintShowVlunUsage();
        return false;
    }
    return true;
}

void DiskMissing(const char *name)
{
    DashRule();
    (void)printf("The DISK whose name is %s does not exist.\n", name);
    (void)fflush(stdout);
    DashRule();
}

}  // namespace

// Picks the form by the key of the second word and turns the handler's bool into 1 or 0. For
// example, "disk=sda verbose" after the keyword makes argc 3, passes the word check and goes to
// MPCLI_ShowVLunByName.
uint8_t MPCLI_ShowVLun(uint32_t argc, char **argv)
{
    if (argv == nullptr || argc == 0) {
        NeedMore();
        return 0;
    }
    // The keyword alone has no key to read. The by-array form then falls back to its default of
    // all arrays.
    if (argc == 1) {
        return MPCLI_ShowVLunByArrayId(argc, argv) ? 1 : 0;
    }
    // Only the words from the third on are checked here. With two words the key of the second one
    // decides alone.
    if (argc > 2 && !MPCLI_CheckShowVLunPara(argc, argv)) {
        PrintShowVlunUsage();
        return 0;
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    if (!KeyOf(argv[1], acKey)) {
        PrintShowVlunUsage();
        return 0;
    }
    bool done = false;
    if (strcmp(acKey, "disk") == 0) {
        done = MPCLI_ShowVLunByName(argc, argv);
    } else if (strcmp(acKey, "id") == 0) {
        // These two keys share a handler, because a type= word without an array list is a table
        // over all arrays.
        done = MPCLI_ShowVLunById(argc, argv);
    } else if (strcmp(acKey, MPCLI_KEY_ARRAY_ID) == 0 || strcmp(acKey, "type") == 0) {
        done = MPCLI_ShowVLunByArrayId(argc, argv);
    } else {
        PrintShowVlunUsage();
    }
    return done ? 1 : 0;
}

bool MPCLI_CheckShowVLunPara(uint32_t argc, char **argv)
{
    if (argc <= 2 || argc > 4 || argv == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.", "(ulArgc <= 2 || ulArgc > 4)");
        return false;
    }
    // Starts at the third word, since argv[1] is the selector that MPCLI_ShowVLun judges by its
    // key. Each later word must be "verbose" or carry the key "type", in either order.
    for (uint32_t i = 2; i < argc; ++i) {
        char acKey[MPCLI_KEY_BUF_LEN] = {0};
        if (argv[i] != nullptr && strcmp(argv[i], MPCLI_VERBOSE_WORD) == 0) {
            continue;
        }
        if (!KeyOf(argv[i], acKey) || strcmp(acKey, "type") != 0) {
            return false;
        }
    }
    return true;
}

bool MPCLI_CheckShowVLunByArrayPara(uint32_t argc, char **argv, int32_t *filter)
{
    if (argc > 3 || argv == nullptr || filter == nullptr) {
        return false;
    }
    // With the keyword alone the filter keeps the value the caller set beforehand.
    if (argc < 2) {
        return true;
    }
    *filter = MPCLI_GetVlunTypeFromArgv(argc, argv);
    if (*filter == MPCLI_VLUN_TYPE_INVALID) {
        return false;
    }
    // With three words the last one must contain "type". So "array_id=0 type=all" gets through
    // this test, while "type=all array_id=0" and "array_id=0 verbose" are refused.
    return argc != 3 || (argv[2] != nullptr && strstr(argv[2], "type") != nullptr);
}

bool MPCLI_ShowVLunByArrayId(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        NeedMore();
        return false;
    }
    int32_t filter = MPCLI_VLUN_TYPE_COMMON;
    if (!MPCLI_CheckShowVLunByArrayPara(argc, argv, &filter)) {
        PrintShowVlunUsage();
        return false;
    }
    uint32_t *ids = AllocIds("puiArrayId");
    if (ids == nullptr) {
        return false;
    }
    // Default for the forms that name no array: a single entry holding the all-arrays value, which
    // the loop below passes on like an ordinary id.
    ids[0] = MPCLI_ALL_ARRAYS;
    uint32_t count = 1;
    /* A type= word alone shows every array; beside a third word the second is the id list. */
    if ((filter == MPCLI_VLUN_TYPE_COMMON && argc >= 2) || argc == 3) {
        // A list that parses but yields no id is refused just like a malformed one, and the buffer
        // is freed before leaving.
        if (!MPCLI_ParseIdList(argv[1], MPCLI_KEY_ARRAY_ID, ids, MPCLI_ID_LIST_MAX, &count,
                               MPCLI_ID_KIND_ARRAY) ||
            count == 0) {
            PrintShowVlunUsage();
            free(ids);
            return false;
        }
    }
    const bool allArrays = ids[0] == MPCLI_ALL_ARRAYS;
    for (uint32_t i = 0; i < count; ++i) {
        ShowArrayTable(ids[i], filter, allArrays);
    }
    free(ids);
    return true;
}

// Handles each id on its own. A vlun that is missing or fails the type filter gets its message and
// the loop goes on, so the result is true even when no detail was printed.
bool MPCLI_ShowVLunById(uint32_t argc, char **argv)
{
    int32_t filter = MPCLI_VLUN_TYPE_COMMON;
    if (!CheckDetailWords(argc, argv, &filter)) {
        return false;
    }
    const uint8_t verbose = MPCLI_IsVerbose(argc, argv) ? 1 : 0;
    uint32_t *ids = AllocIds("puiId");
    if (ids == nullptr) {
        return false;
    }
    uint32_t count = 0;
    if (!MPCLI_ParseIdList(argv[1], "id", ids, MPCLI_ID_LIST_MAX, &count, MPCLI_ID_KIND_VLUN) ||
        count == 0) {
        PrintShowVlunUsage();
        free(ids);
        return false;
    }
    // Checked once ahead of the loop, so that a verbose request stops before the first detail and
    // not in the middle of the list.
    if (verbose == 1 && !MPCLI_VerboseConfigReadable()) {
        free(ids);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        UIL_VLUN_INFO_T stInfo;
        (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
        if (INTF_UIL_GetVLunInfoStart(ids[i], &stInfo) != MPI_RET_OK) {
            DashRule();
            (void)printf("The VLUN whose ID is %u does not exist.\n", ids[i]);
            (void)fflush(stdout);
            // Skips INTF_UIL_GetVLunInfoEnd, which is paired here with a successful start only.
            continue;
        }
        if (MPCLI_VlunPassesType(filter, stInfo.ucVlunType, stInfo.bIsPeLun)) {
            MPCLI_PrintVlunDetailByType(verbose, stInfo);
        } else {
            MPCLI_WarnVlunTypeById(ids[i], filter);
        }
        // Closes each successful start, whether the vlun was shown or filtered out, and comes
        // after the last use of stInfo.
        INTF_UIL_GetVLunInfoEnd(&stInfo);
    }
    free(ids);
    DashRule();
    return true;
}

// Resolves the disk name to a vlun id and then shows that one vlun as the by-id form does. Unlike
// there, a missing vlun or one that fails the type filter makes the result false.
bool MPCLI_ShowVLunByName(uint32_t argc, char **argv)
{
    int32_t filter = MPCLI_VLUN_TYPE_COMMON;
    if (!CheckDetailWords(argc, argv, &filter)) {
        return false;
    }
    const uint8_t verbose = MPCLI_IsVerbose(argc, argv) ? 1 : 0;
    auto *name = static_cast<char *>(MPCLI_ZMalloc(MPCLI_DISK_NAME_BUF_LEN));
    if (name == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcDiskName");
        return false;
    }
    uint32_t vlunId = 0;
    // The name has to resolve first; the configuration is looked at only for a verbose request
    // whose disk was found.
    if (!MPCLI_GetVlunIdByName(argv[1], "disk", &vlunId, name) ||
        (verbose == 1 && !MPCLI_VerboseConfigReadable())) {
        free(name);
        return false;
    }
    UIL_VLUN_INFO_T stInfo;
    (void)memset_s(&stInfo, sizeof(stInfo), 0, sizeof(stInfo));
    if (INTF_UIL_GetVLunInfoStart(vlunId, &stInfo) != MPI_RET_OK) {
        DashRule();
        (void)printf("The DISK whose name is %s does not exist.\n", name);
        (void)fflush(stdout);
        free(name);
        return false;
    }
    const bool passes = MPCLI_VlunPassesType(filter, stInfo.ucVlunType, stInfo.bIsPeLun);
    if (passes) {
        MPCLI_PrintVlunDetailByType(verbose, stInfo);
    } else {
        MPCLI_WarnVlunType(stInfo.ucVlunType, name, filter);
    }
    INTF_UIL_GetVLunInfoEnd(&stInfo);
    // Not freed earlier, because the type warning above still prints the name.
    free(name);
    if (passes) {
        DashRule();
    }
    return passes;
}

// Looks at every word from argv[0] on, so the position of "verbose" does not matter, but the match
// must be exact.
bool MPCLI_IsVerbose(uint32_t argc, char **argv)
{
    if (argv == nullptr) {
        return false;
    }
    for (uint32_t i = 0; i < argc; ++i) {
        if (argv[i] != nullptr && strcmp(argv[i], MPCLI_VERBOSE_WORD) == 0) {
            return true;
        }
    }
    return false;
}

// Splits a word such as "disk=sda", compares its key with the expected one and asks the library
// for the vlun behind the name. The caller's name buffer must hold MPCLI_DISK_NAME_BUF_LEN bytes;
// it and *vlunId are written only after a successful lookup.
bool MPCLI_GetVlunIdByName(const char *word, const char *key, uint32_t *vlunId, char *name)
{
    VXIOC_DATA_DISK_INFO_ST stRec;
    if (memset_s(&stRec, sizeof(stRec), 0, sizeof(stRec)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    if (word == nullptr || key == nullptr || vlunId == nullptr || name == nullptr) {
        PrintShowVlunUsage();
        return false;
    }
    char acWord[MPCLI_WORD_LEN] = {0};
    // strtok_s writes terminators into the text it splits, so it works on a copy and the caller's
    // argument stays whole.
    if (strncpy_s(acWord, sizeof(acWord), word, sizeof(acWord) - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    char *context = nullptr;
    // strtok_s skips leading separators. "disk=" leaves no name, and "=sda" takes "sda" as the key
    // and again leaves no name, so both end in the usage text.
    const char *givenKey = strtok_s(acWord, "=", &context);
    const char *diskName = givenKey != nullptr ? strtok_s(nullptr, "=", &context) : nullptr;
    if (givenKey == nullptr || givenKey[0] == '\0' || diskName == nullptr || diskName[0] == '\0') {
        PrintShowVlunUsage();
        return false;
    }
    if (strcmp(givenKey, key) != 0) {
        (void)printf("Error: Invalid input --- %s!\n", givenKey);
        (void)fflush(stdout);
        return false;
    }
    // These two words stand for a state and not for one disk, so they are answered before any
    // lookup.
    if (strcmp(diskName, "deleted") == 0 || strcmp(diskName, "unknown") == 0) {
        DashRule();
        (void)printf("The DISK in %s status cannot display by this command.\n", diskName);
        (void)fflush(stdout);
        DashRule();
        return false;
    }
    const size_t len = strlen(diskName);
    // The length is tested first, so a name of 33 or more characters is reported as missing
    // without a query.
    if (len > kDiskNameMax || INTF_UIL_GetVlunIdByDiskName(diskName, &stRec) != MPI_RET_OK) {
        DiskMissing(diskName);
        return false;
    }
    *vlunId = stRec.uiVlunId;
    // len + 1 takes the terminator along, at most 33 bytes after the length test above.
    if (memcpy_s(name, MPCLI_DISK_NAME_BUF_LEN, diskName, len + 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return true;
}

// Chooses the detail view by the kind byte alone; the type filter has to be applied by the caller
// beforehand.
void MPCLI_PrintVlunDetailByType(uint8_t verbose, UIL_VLUN_INFO_T vlun)
{
    switch (vlun.ucVlunType) {
        case UIL_VLUN_TYPE_TW:
        case kVlunKindTwinSiteOther:
            MPCLI_ShowTwVlunDetail(vlun, verbose);
            break;
        case UIL_VLUN_TYPE_MIGRATE:
            MPCLI_ShowMigrateVlunDetail(vlun, verbose);
            break;
        default:
            // Each kind without a case of its own lands here, and the first entry of uiDiskId is
            // the disk the common detail is given.
            MPCLI_PrintCommonVlunDetailInfo((int32_t)vlun.uiDiskId[0], vlun, verbose);
            break;
    }
}
