// "set remote_controller": marks controllers of a QGW array remote (the driver then prefers the
// other controllers' paths) or local again, kept in the array's item "qgw_remote".
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_state_cmds.h"
#include "mpi_usr.h"
#include "uil_array_switch.h"
#include "uil_object_query.h"
#include "uil_tpg_query.h"
#include "uil_util.h"
#include "util_bounded.h"

namespace {

constexpr uint32_t kEventRemote = 0x53415132;
// A single bit of the array's uiCapability; the other bits play no part in the test.
constexpr uint32_t kQgwFlag = 0x2000000;
// Limits the joined id list to 63 characters plus the terminator, counting the separator after the
// last id.
constexpr uint32_t kIdTextLen = 64;

constexpr const char *kUsage =
    MPCLI_MSG_INVALID_USAGE
    "    -- set remote_controller array_id=<ID> tpg_id=<ID1,ID2,...> [local|remote]\n";
constexpr const char *kQuestion =
    "The node is set as a remote node. Under this configuration, the Varnex does not first select "
    "paths on this node by default.\nAre you sure you want to continue? [y,n]: ";

// Expects argv[1] and argv[2] to be present and ids to have room for MPCLI_ID_LIST_MAX entries.
// The same count serves both parses: it must be 1 after the array word and is then overwritten
// with the number of controller ids.
bool MPCLI_ParseRemoteControllerArgs(char **argv, uint32_t *ids, uint32_t *arrayId, uint32_t *count)
{
    if (!MPCLI_ParseIdList(argv[1], MPCLI_KEY_ARRAY_ID, arrayId, 1, count, MPCLI_ID_KIND_ARRAY) ||
        *count != 1) {
        return false;
    }
    return MPCLI_ParseIdList(argv[2], "tpg_id", ids, MPCLI_ID_LIST_MAX, count, MPCLI_ID_KIND_TPG) &&
           *count >= 1;
}

/* The ids joined by ";" into the record's value. */
bool JoinIds(UIL_OPER_LOG_PARA_T *para, uint32_t count, const uint32_t *ids)
{
    // Ids 1, 2 and 3 build "1;2;3;" and the last separator is cut afterwards, giving "1;2;3".
    // Two-digit ids take three characters each, so 21 of them fill the 63 exactly and a 22nd makes
    // strncat_s fail.
    char acList[kIdTextLen] = {0};
    for (uint32_t i = 0; i < count; ++i) {
        char acId[kIdTextLen] = {0};
        if (snprintf_s(acId, sizeof(acId), sizeof(acId) - 1, "%u", ids[i]) == -1) {
            UIL_LOG_CONDITION("(iErrno == -1)");
            return false;
        }
        if (strncat_s(acList, sizeof(acList), acId, strlen(acId)) != EOK ||
            strncat_s(acList, sizeof(acList), ";", 1) != EOK) {
            UIL_LOG_CONDITION("(iErrno != EOK)");
            return false;
        }
    }
    // Relies on at least one id, which MPCLI_ParseRemoteControllerArgs guarantees. With an empty
    // list the index would fall before the start of the buffer.
    acList[strlen(acList) - 1] = '\0';
    // Asks for at most the field size minus one characters, so a list longer than szValue is
    // shortened in the record and not refused.
    if (strncpy_s(para->szValue, sizeof(para->szValue), acList, sizeof(para->szValue) - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    return true;
}

}  // namespace

// Succeeds only if the array exists, has the QGW capability and owns each listed controller. Once
// the array info has been fetched, every way out calls INTF_UIL_GetArrayInfoEnd exactly once; a
// new return must do the same.
bool MPCLI_CheckQgwTpgIds(uint32_t arrayId, uint32_t count, const uint32_t *ids)
{
    UIL_ARRAY_INFO_T array = {};
    if (INTF_UIL_GetArrayInfoStart(arrayId, &array) != MPI_RET_OK) {
        (void)printf("The disk array whose ID is %u does not exist.\n", arrayId);
        (void)fflush(stdout);
        return false;
    }
    if ((array.uiCapability & kQgwFlag) == 0) {
        (void)printf("The disk array whose ID is %u is not QGW, you can't excute the operation.\n",
                     arrayId);
        (void)fflush(stdout);
        INTF_UIL_GetArrayInfoEnd(&array);
        return false;
    }
    for (uint32_t i = 0; i < count; ++i) {
        bool found = false;
        // The list is circular with its head inside the array info, so reaching the head again
        // means the end. An empty list therefore finds nothing and the first id is reported as
        // missing.
        for (const UIL_LIST_HEAD_T *n = array.stTpgList.next; n != nullptr && n != &array.stTpgList;
             n = n->next) {
            // The cast from list node to controller is valid only while the link is the first
            // member of UIL_TPG_INFO_T.
            if (reinterpret_cast<const UIL_TPG_INFO_T *>(n)->uiTpgId == ids[i]) {
                found = true;
                break;
            }
        }
        // Stops at the first unknown id, so one wrong id rejects the whole list before anything is
        // set.
        if (!found) {
            (void)printf("The array tpg whose ID is %u does not exist.\n", ids[i]);
            (void)fflush(stdout);
            INTF_UIL_GetArrayInfoEnd(&array);
            return false;
        }
    }
    INTF_UIL_GetArrayInfoEnd(&array);
    return true;
}

// Parses and checks everything before asking the user, and hands the complete id list to the
// driver interface in one call. Hence there is one result and one log record for the list, not one
// per controller.
uint8_t MPCLI_SetRemoteController(uint32_t argc, char **argv)
{
    uint32_t ids[MPCLI_ID_LIST_MAX] = {0};
    uint32_t arrayId = 0;
    uint32_t count = 0;
    // Remote is the default: with three words and no direction given, the controllers are marked
    // remote.
    uint8_t remote = 1;
    if (!MPCLI_HasFirstWord(argc, argv)) {
        return 0;
    }
    // The count includes the command word itself, so 3 is the form without a direction and 4 the
    // form with one.
    if (argc < 3 || argc > 4) {
        MPCLI_PrintText(kUsage);
        return 0;
    }
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    // Taken before the id words are parsed, because MPCLI_ParseIdList cuts them in place.
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    if (argc == 4) {
        if (argv[3] == nullptr || (strcmp(argv[3], "local") != 0 && strcmp(argv[3], "remote") != 0)) {
            MPCLI_PrintText(kUsage);
            return 0;
        }
        remote = strcmp(argv[3], "local") == 0 ? 0 : 1;
    }
    if (argv[1] == nullptr || argv[2] == nullptr ||
        !MPCLI_ParseRemoteControllerArgs(argv, ids, &arrayId, &count)) {
        MPCLI_PrintText(kUsage);
        return 0;
    }
    // Filled ahead of the array check so that a rejected request is logged with its array,
    // direction and controller ids.
    para.uiObjType = UIL_OPER_OBJ_ARRAY;
    para.uiObjId = arrayId;
    para.uiParam = remote;
    if (!JoinIds(&para, count, ids)) {
        return 0;
    }
    if (!MPCLI_CheckQgwTpgIds(arrayId, count, ids)) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventRemote, 0, &para);
        return 0;
    }
    // Declining returns 1 and writes no operation-log record, because nothing was tried.
    if (!MPCLI_GetUserConfirm(kQuestion)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        return 1;
    }
    const int32_t code = INTF_UIL_SetRemoteController(MPCLI_ORIGIN, arrayId, remote == 1, count, ids);
    if (code == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventRemote, 1, &para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    MPCLI_PrintText("Failed to set qgw controller.\n");
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, acInput, kEventRemote, 0, &para);
    return 0;
}
