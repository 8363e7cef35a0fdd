// "start migration": the device a migration vlun sends its I/O to, and whether a later rollback
// to the source device stays allowed.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_object_cmds.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_usage.h"
#include "uil_aggre_query.h"
#include "uil_oper_log.h"
#include "uil_util.h"
#include "uil_vlun_ctrl.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Switches a migration vlun to its source or target device after two rounds of checks. The words
// come first, and an error there prints the usage text without an operation log entry. Then the
// vlun must exist, be of the migrate type and have more than one disk. From the lookup on,
// refusals go through Refuse, which logs a result of 0 with the record, so the record's object and
// value must be complete before the lookup.
constexpr uint32_t kEventMigration = 0x53415144;
constexpr uint32_t kObjVlun = 102;

constexpr char kMigrationUsage[] =
    "Error: Invalid input!\n Usage:\n        start migration vlun_id=<ID> "
    "direction={source|target} rollback={enable|disable}\n"
    "                                       --  Start io migration to the specific device.\n"
    "                                       --  direction:\n"
    "                                       --  \"source\" migrate io to source device.\n"
    "                                       --  \"target\" migrate io to target device.\n"
    "                                       --  rollback:\n"
    "                                       --  \"disable\" not support io to rollback to source "
    "device.\n"
    "                                       --  \"enable\" support io to rollback to source "
    "device,\n"
    "                                           if direction is not set \"target\", rollback can "
    "not be set \"enable\".\n";

/* A refusal after the checks: its log line first, then the message between two empty lines. */
uint8_t Refuse(const char *input, const UIL_OPER_LOG_PARA_T *para, const char *message)
{
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, "start", input, kEventMigration, 0, para);
    (void)printf("\n%s\n", message);
    (void)fflush(stdout);
    // The fixed 0 lets a caller log, print and leave with one return statement.
    return 0;
}

/* A refusal message that names the vlun. */
uint8_t RefuseVlun(const char *input, const UIL_OPER_LOG_PARA_T *para, bool missing,
                   uint32_t vlunId)
{
    // The longer of the two texts takes 54 characters with a ten-digit id, so 128 bytes leave
    // ample room.
    char acText[128] = {0};
    const int32_t len =
        missing ? snprintf_s(acText, sizeof(acText), sizeof(acText) - 1,
                             "The VLUN whose ID is %u does not exist.\n", vlunId)
                : snprintf_s(acText, sizeof(acText), sizeof(acText) - 1,
                             "The VLUN whose ID is %u is not a migrate lun.\n", vlunId);
    // A formatting failure is only noted; the refusal still has to be logged and returned.
    if (len == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
    }
    return Refuse(input, para, acText);
}

}  // namespace

// The words are taken by position: vlun, direction, rollback. The parameter size applies to both
// text buffers. On false some outputs may already be filled, so the caller must not use them.
bool MPCLI_CheckMigrationPara(uint32_t argc, char **argv, uint32_t *vlunId, char *direction,
                              char *rollback, uint32_t size)
{
    uint32_t count = 0;
    // Four words are the keyword and its three parameters; this test comes first because argv[1]
    // to argv[3] are read below. Words after the fourth are not looked at.
    if (argc < 4 ||
        !MPCLI_ParseIdList(argv[1], MPCLI_KEY_VLUN_ID, vlunId, 1, &count, MPCLI_ID_KIND_VLUN) ||
        count == 0) {
        return false;
    }
    // The value must match one of the two words exactly, in lower case, because the later flag
    // conversion does not report an unknown word.
    if (!MPCLI_GetValueByKeyFromCmdline(argv[2], "direction", direction, size) ||
        (strcmp(direction, "target") != 0 && strcmp(direction, "source") != 0)) {
        return false;
    }
    if (!MPCLI_GetValueByKeyFromCmdline(argv[3], "rollback", rollback, size) ||
        (strcmp(rollback, "enable") != 0 && strcmp(rollback, "disable") != 0)) {
        return false;
    }
    // Rollback "enable" passes only with direction "target"; "disable" passes with either
    // direction. So source with enable is refused, and source with disable is accepted.
    return strcmp(rollback, "enable") != 0 || strcmp(direction, "target") == 0;
}

// Expects texts that MPCLI_CheckMigrationPara has accepted, since any other word silently becomes
// 0. For example, target with enable gives 1 and 1, target with disable gives 1 and 0.
void MPCLI_GetMigrationFlags(const char *direction, const char *rollback, uint8_t *dstIsPrior,
                             uint8_t *rollBack)
{
    *dstIsPrior = strcmp(direction, "target") == 0 ? 1 : 0;
    *rollBack = strcmp(rollback, "enable") == 0 ? 1 : 0;
}

uint8_t MPCLI_StartMigration(uint32_t argc, char **argv)
{
    UIL_OPER_LOG_PARA_T para;
    // The refusals and the success entry all log this one record, so it starts from zero.
    if (memset_s(&para, sizeof(para), 0, sizeof(para)) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return 0;
    }
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN] = {0};
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    uint32_t vlunId = 0;
    char acDirection[MPCLI_VALUE_LEN] = {0};
    char acRollback[MPCLI_VALUE_LEN] = {0};
    if (argc < 4 || !MPCLI_CheckMigrationPara(argc, argv, &vlunId, acDirection, acRollback,
                                              MPCLI_VALUE_LEN)) {
        MPCLI_PrintText(kMigrationUsage);
        return 0;
    }
    para.uiObjType = kObjVlun;
    para.uiObjId = vlunId;
    // The logged value reads, for example, "direction: target, rollback: enable". If it does not
    // fit, the command ends here, before the vlun is touched.
    if (snprintf_s(para.szValue, sizeof(para.szValue), sizeof(para.szValue) - 1,
                   "direction: %s, rollback: %s", acDirection, acRollback) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return 0;
    }
    UIL_VLUN_INFO_T info = {};
    // A failed lookup returns without the matching end call, which is made only after a successful
    // start.
    if (INTF_UIL_GetVLunInfoStart(vlunId, &info) != MPI_RET_OK) {
        return RefuseVlun(acInput, &para, true, vlunId);
    }
    // Type and disk count are copied out so that the info can be released before they are judged;
    // none of the returns below then needs a release.
    const uint8_t type = info.ucVlunType;
    const uint32_t disks = info.uiDiskCount;
    INTF_UIL_GetVLunInfoEnd(&info);
    // Tested before the disk count, so that a vlun of another type is reported as such and not as
    // short of disks.
    if (type != UIL_VLUN_TYPE_MIGRATE) {
        return RefuseVlun(acInput, &para, false, vlunId);
    }
    // Migration needs a source and a target, so a count of 0 or 1 is refused and 2 is the smallest
    // that passes.
    if (disks <= 1) {
        return Refuse(acInput, &para, "The disk number of migrate lun is not enough.\n");
    }
    uint8_t dstIsPrior = 0;
    uint8_t rollBack = 0;
    MPCLI_GetMigrationFlags(acDirection, acRollback, &dstIsPrior, &rollBack);
    const int32_t ret = INTF_UIL_StartMigration(vlunId, dstIsPrior, rollBack);
    if (ret == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, "start", acInput, kEventMigration, 1, &para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    // The return code is recorded here because neither the operation log call nor the printed
    // message carries it.
    UIL_LOG(KLS_LOG_ERROR,
            "Start migration fail, vlun id {%u}, direction {%s}, rollback {%s}. ret {%d}.", vlunId,
            VX_ESC(acDirection), VX_ESC(acRollback), ret);
    // Only the missing usable path gets a message of its own, which names the vlun; other failure
    // codes share the general text.
    if (ret != MPI_RET_NO_USABLE_PATH) {
        return Refuse(acInput, &para, "Failed to execute the command due to internel errors.\n");
    }
    char acText[128] = {0};
    if (snprintf_s(acText, sizeof(acText), sizeof(acText) - 1,
                   "The direction device has no active path for The VLUN whose ID is %u.\n",
                   vlunId) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
    }
    return Refuse(acInput, &para, acText);
}
