// The frame of the configuration "set" commands: scope word, array question, the per-object setter
// loop with its operation-log and result lines, and the result of a host-wide setter.
#include "mpcli_set_frame.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_util.h"
#include "util_bounded.h"

// The steps that configuration commands share are gathered here: preparing a log record, resolving
// which objects a command acts on, calling a setter and reporting the result. A scoped command
// enters through MPCLI_RunScoped, which takes the scope, collects the typed words, runs
// MPCLI_CommonSetByKey and frees the id buffer. A host-wide command calls its setter itself and
// passes the code to MPCLI_HostWideResult. Both paths write the operation log before printing the
// outcome, for success and for failure.
bool MPCLI_ZeroOperPara(UIL_OPER_LOG_PARA_T *para)
{
    if (memset_s(para, sizeof(*para), 0, sizeof(*para)) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return true;
}

// The length includes the terminator, so "30" copies 3 bytes. A text that does not fit makes
// memcpy_s fail, and callers then stop before their setter.
bool MPCLI_SetOperValue(UIL_OPER_LOG_PARA_T *para, const char *text)
{
    if (memcpy_s(para->szValue, sizeof(para->szValue), text, strlen(text) + 1) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    return true;
}

// fputs adds no newline and does not interpret "%", so each text must bring its own line ends.
void MPCLI_PrintText(const char *text)
{
    (void)fputs(text, stdout);
    (void)fflush(stdout);
}

// On false the messages are already printed, so the caller only returns 0.
bool MPCLI_HasFirstWord(uint32_t argc, char **argv)
{
    if (argc == 0 || argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return false;
    }
    return true;
}

// out carries no size of its own; it must have MPCLI_VALUE_LEN bytes.
bool MPCLI_TakeValue(const char *word, char *out)
{
    return MPCLI_GetStringFromEqual(word, out, MPCLI_PART_VALUE, MPCLI_VALUE_LEN);
}

// Clearing the pointer makes a repeated call harmless, since free accepts null.
void MPCLI_FreeScope(MPCLI_SCOPE_T *scope)
{
    free(scope->puiIds);
    scope->puiIds = nullptr;
}

MPCLI_SCOPE_RESULT_E MPCLI_TakeScope(uint32_t argc, char **argv, MPCLI_SCOPE_T *scope,
                                     const char *usage)
{
    (void)memset_s(scope, sizeof(*scope), 0, sizeof(*scope));
    // Room for 16384 ids of 4 bytes, 65536 bytes, is taken even when no scope word follows,
    // because the common scope still reads ids[0].
    scope->puiIds =
        static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_SCOPE_ID_CAP * (int32_t)sizeof(uint32_t)));
    if (scope->puiIds == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "puiId");
        return MPCLI_SCOPE_STOP_FAIL;
    }
    // With any other argc the scope stays zeroed: count 0 and an empty key.
    if (argc == 2 && MPCLI_ParseScopeIds(argv[1], scope->acKey, sizeof(scope->acKey), scope->puiIds,
                                         MPCLI_SCOPE_ID_CAP, &scope->uiCount) != MPI_RET_OK) {
        MPCLI_PrintText(usage);
        MPCLI_FreeScope(scope);
        return MPCLI_SCOPE_STOP_FAIL;
    }
    // Asked only for an array scope and before any setter runs. An "n" counts as a completed
    // command, so it ends as STOP_DONE and not as a failure.
    if (strcmp(scope->acKey, MPCLI_KEY_ARRAY_ID) == 0 && !MPCLI_GetUserConfirm(MPCLI_ARRAY_QUESTION)) {
        UIL_LOG(KLS_LOG_INFO, "%s", MPCLI_MSG_USER_NO);
        MPCLI_FreeScope(scope);
        return MPCLI_SCOPE_STOP_DONE;
    }
    return MPCLI_SCOPE_GO;
}

uint8_t MPCLI_CommonSetByKey(uint32_t count, const uint32_t *ids, const char *objKey,
                             const char *value, uint32_t eventId, const char *userInput,
                             MPCLI_OBJ_SETTER_FN setter)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    char acId[MPCLI_ID_TEXT_LEN] = {0};
    // Count 0 is the common scope: ids[0] is still read, so ids must hold at least one element.
    if (count <= 1) {
        if (UIL_itoa((int32_t)ids[0], acId, 10, sizeof(acId)) == nullptr) {
            UIL_LOG_CONDITION("(NULL == pcRet)");
            return 0;
        }
        const uint32_t code = setter(MPCLI_ORIGIN, value, objKey, acId, &para);
        if (code == MPI_RET_OK) {
            INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 1, &para);
            MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
            return 1;
        }
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 0, &para);
        MPCLI_PrintResultByCode((int32_t)code, acId, 0);
        return 0;
    }
    // Only the printed name changes to "vlun"; the setter still gets objKey.
    const char *kind = strcmp(objKey, MPCLI_KEY_VLUN_ID) == 0 ? "vlun" : objKey;
    for (uint32_t i = 0; i < count; ++i) {
        if (UIL_itoa((int32_t)ids[i], acId, 10, sizeof(acId)) == nullptr) {
            UIL_LOG_CONDITION("(NULL == pcRet)");
            return 0;
        }
        // A failed id does not end the loop. With ids 3, 4 and 5 and a failure on 4, id 5 is still
        // set, each gets its own log and result line, and the result is 1.
        const uint32_t code = setter(MPCLI_ORIGIN, value, objKey, acId, &para);
        if (code == MPI_RET_OK) {
            INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 1, &para);
            (void)printf("Succeeded in executing the command for %s %s.\n", kind, acId);
            (void)fflush(stdout);
        } else {
            INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 0, &para);
            MPCLI_PrintResultByCode((int32_t)code, acId, 1);
        }
    }
    return 1;
}

uint8_t MPCLI_RunScoped(uint32_t argc, char **argv, const char *value, uint32_t eventId,
                        MPCLI_OBJ_SETTER_FN setter, const char *usage)
{
    MPCLI_SCOPE_T scope;
    const MPCLI_SCOPE_RESULT_E taken = MPCLI_TakeScope(argc, argv, &scope, usage);
    // MPCLI_TakeScope has already freed the buffer on both stops, so there is nothing to release
    // here.
    if (taken != MPCLI_SCOPE_GO) {
        return taken == MPCLI_SCOPE_STOP_DONE ? 1 : 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    const uint8_t result = MPCLI_CommonSetByKey(scope.uiCount, scope.puiIds, scope.acKey, value,
                                                eventId, acInput, setter);
    MPCLI_FreeScope(&scope);
    return result;
}

// The code itself is not shown to the user: any value other than MPI_RET_OK gives the internal
// error message.
uint8_t MPCLI_HostWideResult(int32_t code, uint32_t eventId, const char *userInput,
                             const UIL_OPER_LOG_PARA_T *para)
{
    if (code == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 1, para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, 0, para);
    MPCLI_PrintInternalError();
    return 0;
}
