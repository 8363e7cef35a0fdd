// "start rebalancelun", "restore vlun" and "del vlun": a LUN trespass of all LUNs, an array or a
// vlun, and removing or bringing back the block devices of vluns (the vluns themselves stay).
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_object_cmds.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_util.h"
#include "uil_array_switch.h"
#include "uil_oper_log.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"

namespace {

// Runs the commands that rebalance LUNs and that delete or restore the block devices of vluns.
// Restore and delete share one path: the argument count is checked, the key of the word picks an
// operation by id, WWN or disk name, and a control call does the work and prints its result.
// Without a word the operation covers all vluns. Commands that get as far as the operation are
// written to the operation log whether or not they succeed, while those refused for their
// arguments are not.
constexpr uint32_t kEventRebalance = 0x53415123;
constexpr uint32_t kEventRestore = 0x53415172;
constexpr uint32_t kEventDelete = 0x53415173;
// An exact length, unlike the disk name limit below, which is a maximum.
constexpr uint32_t kWwnLen = 32;
constexpr uint32_t kDiskNameMax = 32;

constexpr char kRebalanceUsage[] =
    "Error: Invalid input!\nUsage:\n    -- start rebalancelun [array_id=<ID>|vlun_id=<ID>]\n";
constexpr char kRestoreUsage[] = "           --restore vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>]\n";
constexpr char kDelUsage[] =
    "           --del vlun [id={<ID>|<ID1,ID2,...>}|wwn=<WWN>|disk=<diskname>]\n";

void PrintUsageLine(const char *prefix, const char *usage)
{
    (void)printf("%s%s", prefix, usage);
    (void)fflush(stdout);
}

/* Messages of one operation by its result: done, no such vlun, and anything else. */
struct DEV_MESSAGES_T {
    // All three are used as printf formats with one string argument, so a text may hold a single
    // %s or none, and a literal percent sign must be doubled.
    const char *pcDone;
    const char *pcMissing;
    const char *pcFailed;
};

bool Report(int32_t code, const DEV_MESSAGES_T &msg, const char *arg)
{
    // Any code other than the two tested falls to pcFailed, so that text has to suit every
    // remaining error.
    const char *text = code == MPI_RET_OK ? msg.pcDone
                       : code == MPI_RET_NOT_EXIST ? msg.pcMissing
                                                        : msg.pcFailed;
    (void)printf(text, arg);
    (void)fflush(stdout);
    return code == MPI_RET_OK;
}

/* The vlun control operation by the key of the word; restore knows no "disk=". */
int32_t RunByParam(char *word, bool *ok, bool restore)
{
    const char *usage = restore ? kRestoreUsage : kDelUsage;
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    // Two results leave this function. The return value says whether the word was understood and
    // an operation was run; *ok says whether that operation succeeded. *ok is written only when
    // MPI_RET_OK is returned, so a vlun that doesn't exist gives MPI_RET_OK with *ok false.
    if (strchr(word, '=') == nullptr ||
        !MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey))) {
        PrintUsageLine(MPCLI_MSG_INVALID_USAGE, usage);
        return MPI_RET_FAIL;
    }
    char acValue[MPCLI_KEY_BUF_LEN] = {0};
    if (strcmp(acKey, "id") == 0) {
        uint32_t ids[MPCLI_ID_LIST_MAX] = {0};
        uint32_t count = 0;
        // A list that can't be parsed is refused as a whole, before any vlun is touched.
        if (!MPCLI_ParseVlunIds(ids, &count, MPCLI_ID_LIST_MAX, word)) {
            PrintUsageLine("Usage:\n", usage);
            return MPI_RET_FAIL;
        }
        *ok = restore ? MPCLI_RestoreVlunById(ids, count) : MPCLI_DelVlunById(ids, count);
        return MPI_RET_OK;
    }
    if (strcmp(acKey, "wwn") == 0) {
        if (!MPCLI_GetWwnParam(acValue, sizeof(acValue), word)) {
            PrintUsageLine("Usage:\n", usage);
            return MPI_RET_FAIL;
        }
        *ok = restore ? MPCLI_RestoreVlunByWwn(acValue) : MPCLI_DelVlunByWwn(acValue);
        return MPI_RET_OK;
    }
    // With restore set, "disk=" fails this test and ends at the usage text like an unknown key.
    if (!restore && strcmp(acKey, "disk") == 0) {
        if (!MPCLI_GetDiskNameParam(acValue, sizeof(acValue), word)) {
            PrintUsageLine("Usage:\n", usage);
            return MPI_RET_FAIL;
        }
        *ok = MPCLI_DelVlunByName(acValue);
        return MPI_RET_OK;
    }
    PrintUsageLine(MPCLI_MSG_INVALID_USAGE, usage);
    return MPI_RET_FAIL;
}

/* restore or del vlun: the argument word (or all vluns) and one operation-log line. */
uint8_t RunVlunDev(uint32_t argc, char **argv, bool restore)
{
    const char *usage = restore ? kRestoreUsage : kDelUsage;
    // argv[0] is the command's own word, so at most one argument, argv[1], is accepted.
    if (argc > 2 || argv == nullptr) {
        PrintUsageLine(MPCLI_MSG_INVALID_USAGE, usage);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    UIL_OPER_LOG_PARA_T para;
    // The record is zeroed before any operation runs, as it is handed to the log call at the end.
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    bool ok = false;
    if (argc <= 1) {
        ok = restore ? MPCLI_RestoreAllVlun() : MPCLI_DelAllVlun();
    } else if ((restore ? MPCLI_RestoreVlunByParam(argv[1], &ok)
                        : MPCLI_DelVlunByParam(argv[1], &ok)) != MPI_RET_OK) {
        // The word was refused and its usage text already printed, so nothing is logged.
        return 0;
    }
    // Failures are logged as well, with result 0. For an id list this is one entry for the whole
    // command, and a single failed id makes it 0.
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, restore ? "restore" : "del", acInput,
                          restore ? kEventRestore : kEventDelete, ok ? 1 : 0, &para);
    return ok ? 1 : 0;
}

/* The text after the first "=" of word, when it fits size bytes. */
bool ValueOf(const char *word, char *value, uint32_t size)
{
    return MPCLI_GetStringFromEqual(word, value, MPCLI_PART_VALUE, size);
}

}  // namespace

uint8_t MPCLI_StartRebalancelun(uint32_t argc, char **argv)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    if ((argc != 1 && argc != 2) || argv == nullptr) {
        MPCLI_PrintText(kRebalanceUsage);
        return 0;
    }
    char acKey[MPCLI_SCOPE_KEY_LEN] = {0};
    char acId[MPCLI_SCOPE_KEY_LEN] = {0};
    // The argument count is tested first, so argv[1] is not read when the command has no word; the
    // scope key and id then stay zeroed.
    if (argc == 2 && MPCLI_ParseArrayOrVlunId(argv[1], acKey, sizeof(acKey), acId, sizeof(acId)) !=
                         MPI_RET_OK) {
        MPCLI_PrintText(kRebalanceUsage);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // The same record goes to the operation and then to the log call, so the log has to come
    // second. It also needs the result, and is written before the user sees success or failure.
    const int32_t ret = INTF_UIL_StartRebalancelun(MPCLI_ORIGIN, acKey, acId, &para);
    const uint8_t ok = ret == MPI_RET_OK ? 1 : 0;
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, "start", acInput, kEventRebalance, ok, &para);
    if (ok == 0) {
        MPCLI_PrintInternalError();
        return 0;
    }
    MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
    return 1;
}

uint8_t MPCLI_RestoreVlun(uint32_t argc, char **argv)
{
    return RunVlunDev(argc, argv, true);
}

uint8_t MPCLI_DelVlun(uint32_t argc, char **argv)
{
    return RunVlunDev(argc, argv, false);
}

int32_t MPCLI_RestoreVlunByParam(char *word, bool *ok)
{
    return RunByParam(word, ok, true);
}

int32_t MPCLI_DelVlunByParam(char *word, bool *ok)
{
    return RunByParam(word, ok, false);
}

bool MPCLI_RestoreAllVlun(void)
{
    const int32_t ret = INTF_UIL_VlunDevCtl(nullptr, 0, VXIOC_VLUN_DEV_RESTORE_ALL);
    // A partial failure gets its own text because some vluns were restored. The missing and
    // general messages are the same here, as no single vlun was named.
    const char *failed = ret == MPI_RET_PARTIAL_FAIL ? "Some VLUNs fail to be restored.\n"
                                            : "Failed in executing the command.\n";
    return Report(ret, {MPCLI_MSG_SUCCEEDED, "Failed in executing the command.\n", failed}, "");
}

bool MPCLI_DelAllVlun(void)
{
    const int32_t ret = INTF_UIL_VlunDevCtl(nullptr, 0, VXIOC_VLUN_DEV_DELETE_ALL);
    // Only a partial failure is told apart; any other error is reported as all vluns being in use.
    const char *failed = ret == MPI_RET_PARTIAL_FAIL ? "Some VLUNs are in use and cannot be deleted.\n"
                                            : "All VLUNs are in use and cannot be deleted.\n";
    return Report(ret, {MPCLI_MSG_SUCCEEDED, "All VLUNs are in use and cannot be deleted.\n", failed},
                  "");
}

bool MPCLI_RestoreVlunById(const uint32_t *ids, uint32_t count)
{
    // One failure doesn't stop the loop. For ids 3, 4 and 5 with 4 missing, three lines are
    // printed, 3 and 5 are still restored, and the result is false. An empty list would return
    // true, but MPCLI_ParseVlunIds refuses one.
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t ret = INTF_UIL_VlunDevCtl(nullptr, ids[i], VXIOC_VLUN_DEV_RESTORE_BY_ID);
        const char *text = ret == MPI_RET_OK ? "Succeeded in executing the command for VLUN %u.\n"
                           : ret == MPI_RET_NOT_EXIST ? "The VLUN whose ID is %u does not exist.\n"
                                                           : "The VLUN whose ID is %u fails to be restored.\n";
        (void)printf(text, ids[i]);
        (void)fflush(stdout);
        // The call has already been made above, so the short circuit after an earlier failure
        // skips only the comparison.
        all = all && ret == MPI_RET_OK;
    }
    return all;
}

bool MPCLI_DelVlunById(const uint32_t *ids, uint32_t count)
{
    bool all = true;
    for (uint32_t i = 0; i < count; ++i) {
        const int32_t ret = INTF_UIL_VlunDevCtl(nullptr, ids[i], VXIOC_VLUN_DEV_DELETE_BY_ID);
        // Deletion tells a failed control call from a vlun in use; every error not tested here is
        // reported as in use. Each text takes the id as its one %u.
        const char *text =
            ret == MPI_RET_OK               ? "Succeeded in executing the command for VLUN %u.\n"
            : ret == MPI_RET_NOT_EXIST ? "The VLUN whose ID is %u does not exist.\n"
            : ret == MPI_RET_IOCTL_FAIL     ? "The VLUN whose ID is %u fails to be deleted..\n"
                                            : "The VLUN whose ID is %u is in use and cannot be deleted.\n";
        (void)printf(text, ids[i]);
        (void)fflush(stdout);
        all = all && ret == MPI_RET_OK;
    }
    return all;
}

bool MPCLI_RestoreVlunByWwn(const char *wwn)
{
    // The WWN travels in the first argument, and the operation code says how it is to be read. The
    // by-name deletion uses the same argument for a disk name.
    return Report(INTF_UIL_VlunDevCtl(wwn, 0, VXIOC_VLUN_DEV_RESTORE_BY_SN),
                  {MPCLI_MSG_SUCCEEDED, "The VLUN whose WWN is %s does not exist.\n",
                   "Failed in executing the command.\n"},
                  wwn);
}

bool MPCLI_DelVlunByWwn(const char *wwn)
{
    return Report(INTF_UIL_VlunDevCtl(wwn, 0, VXIOC_VLUN_DEV_DELETE_BY_SN),
                  {MPCLI_MSG_SUCCEEDED, "The VLUN whose WWN is %s does not exist.\n",
                   "The VLUN whose WWN is %s is in use and cannot be deleted.\n"},
                  wwn);
}

bool MPCLI_DelVlunByName(const char *name)
{
    return Report(INTF_UIL_VlunDevCtl(name, 0, VXIOC_VLUN_DEV_DELETE_BY_NAME),
                  {MPCLI_MSG_SUCCEEDED, "The VLUN whose name is %s does not exist.\n",
                   "The VLUN whose name is %s is in use and cannot be deleted.\n"},
                  name);
}

bool MPCLI_ParseVlunIds(uint32_t *ids, uint32_t *count, uint32_t capacity, char *word)
{
    // The count is read only after the list has parsed; an empty list is refused, so the callers'
    // loops run at least once.
    return MPCLI_ParseIdList(word, "id", ids, capacity, count, MPCLI_ID_KIND_VLUN) && *count != 0;
}

bool MPCLI_GetWwnParam(char *value, uint32_t size, const char *word)
{
    if (!ValueOf(word, value, size)) {
        return false;
    }
    // Each failed check prints its own error, and the caller adds the usage text after it.
    if (strlen(value) != kWwnLen) {
        MPCLI_PrintText("Error: Invalid WWN length\n");
        return false;
    }
    if (!MPCLI_IsAlnumStr(value)) {
        MPCLI_PrintText("Error: WWN contains invalid character\n");
        return false;
    }
    // Done last, on a value known to have 32 alphanumeric characters, so a WWN typed in capitals
    // reaches the control call in lower case.
    MPCLI_StrToLower(value, (uint32_t)strlen(value));
    return true;
}

bool MPCLI_GetDiskNameParam(char *value, uint32_t size, const char *word)
{
    if (!ValueOf(word, value, size)) {
        return false;
    }
    // A name of 32 characters passes and one of 33 is refused. Unlike a WWN, the name keeps its
    // case and its characters are not checked.
    if (strlen(value) > kDiskNameMax) {
        MPCLI_PrintText("Error: Invalid disk name length\n");
        return false;
    }
    return true;
}
