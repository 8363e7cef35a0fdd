// The working-mode forms of "set twinsite": priority or balance with the primary array (checked to
// exist and, for a vlun, to hold one of the pair's members), and auto with no primary array.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_twinsite.h"
#include "mpcli_usage.h"
#include "mpi_usr.h"
#include "uil_aggre_query.h"
#include "uil_cfg_handler.h"
#include "uil_cfg_setter.h"
#include "uil_object_query.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Sets the twinsite working mode, either for chosen vluns or without a vlun scope.
// MPCLI_SetTwWorkingmode reads the mode and splits the command: priority and balance go to
// MPCLI_SetTwMode, which requires a primary array, while auto goes to MPCLI_SetTwAutoWorkingmode,
// which discards one. Both ways end in the same two writes per object, first the primary array and
// then the mode, and the second is made only if the first succeeded. The outcome is logged per
// object, and result codes travel back to the functions that print.
constexpr uint32_t kEventTwMode = 0x5341513f;
constexpr uint32_t kEventTwAuto = 0x53415166;
// Type flag a vlun must carry to be treated as twinsite.
constexpr char kTwVlunMarker = 0x26;
// Written in place of an array SN when auto mode leaves no primary array.
constexpr const char *kNotConfigured = "Not configured";
constexpr uint32_t kAutoWordSlots = 8;

/* Of one id: the mode and the primary array it names. */
struct TwModeCtx {
    const MPCLI_TW_MODE_PARAM_T *param;
    const char *userInput;
};

// Reaches AutoStep through MPCLI_TwRunEach as a void pointer. Its members point into locals of
// MPCLI_SetTwAutoWorkingmodeExecute, so they are valid only during that call.
struct TwAutoCtx {
    const char *mode;
    const char *scopeKey;
    const char *userInput;
};

void LogTw(const char *userInput, uint32_t eventId, uint8_t result, const UIL_OPER_LOG_PARA_T *para)
{
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, eventId, result, para);
}

// Checks the key before the value, then the number against the array id range, and writes arrayId
// only on success. An id out of range gets its own message here, and the caller's usage text
// follows it.
bool MPCLI_GetMasterArrayID(const char *word, uint32_t *arrayId)
{
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    char acValue[MPCLI_TW_PRIMARY_VALUE_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey)) ||
        !MPCLI_IsPrimaryArrayIdKey(acKey) ||
        !MPCLI_GetStringFromEqual(word, acValue, MPCLI_PART_VALUE, sizeof(acValue)) ||
        !MPCLI_IsNum(acValue)) {
        return false;
    }
    const auto id = (int32_t)strtol(acValue, nullptr, 10);
    if (!MPCLI_ValueCheckByType(id, MPCLI_ID_KIND_ARRAY)) {
        (void)printf("Error: %s is out of range\n", acValue);
        (void)fflush(stdout);
        return false;
    }
    *arrayId = (uint32_t)id;
    return true;
}

// Expects the mode in argv[1], the primary array in argv[2] and, with exactly four words, a vlun
// scope in argv[3]. param must arrive zeroed and with ids allocated: with three words the scope
// key stays empty and idCount stays 0. The caller frees ids, on failure too.
bool MPCLI_ParseTwModeArgs(uint32_t argc, char **argv, MPCLI_TW_MODE_PARAM_T *param)
{
    if (argc < 3 || argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return false;
    }
    if (!MPCLI_ParseTwWorkingMode(argv[1], param->mode) ||
        !MPCLI_GetMasterArrayID(argv[2], &param->primaryArrayId)) {
        MPCLI_PrintTwWorkingModeUsage();
        MPCLI_PrintText("\n");
        return false;
    }
    // A scope that parses under another key is refused as well. The comparison has to come second,
    // since the parse fills the key.
    if (argc == 4 &&
        (MPCLI_ParseScopeIds(argv[3], param->scopeKey, sizeof(param->scopeKey), param->ids,
                             MPCLI_SCOPE_ID_CAP, &param->idCount) != MPI_RET_OK ||
         strcmp(param->scopeKey, MPCLI_KEY_VLUN_ID) != 0)) {
        MPCLI_PrintTwWorkingModeUsage();
        return false;
    }
    return true;
}

/* The primary array (its SN) then the mode of one object; 1057 once its message is printed. */
int32_t MPCLI_SetTwModeEach(const char *scopeKey, const char *idText, uint32_t primaryArrayId,
                            const char *mode, const char *userInput)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return MPI_RET_FAIL;
    }
    para.uiParam = primaryArrayId;
    INTF_UIL_TransOperLogPara(scopeKey, idText, mode, &para);
    // The user gives the array as a number, but the member check and INTF_UIL_SetTwMaster work
    // with its SN, so the array is looked up first.
    UIL_ARRAY_INFO_T array = {};
    if (INTF_UIL_GetArrayInfoStart(primaryArrayId, &array) != MPI_RET_OK) {
        (void)printf("The disk array whose ID is %u does not exist.\n", primaryArrayId);
        (void)fflush(stdout);
        // The message is already out, so the code returned next is the one for which
        // MPCLI_SetTwModeForId prints nothing more.
        LogTw(userInput, kEventTwMode, 0, &para);
        return MPI_RET_ARRAY_NOT_EXIST;
    }
    int32_t fail = MPI_RET_OK;
    // Only a vlun scope is checked. Without one there is no vlun to test and the code goes
    // straight to the two writes.
    if (strcmp(scopeKey, MPCLI_KEY_VLUN_ID) == 0) {
        char marker = 0;
        // The codes set by this test and the next print nothing here; MPCLI_PrintTwResult words
        // them later.
        if (UIL_GetVLunTypeFlag(idText, &marker) != MPI_RET_OK) {
            fail = MPI_RET_NOT_EXIST;
        } else if (marker != kTwVlunMarker) {
            fail = MPI_RET_NOT_TW_VLUN;
        } else {
            // Both failures of this check are printed on the spot, one of them with the array id,
            // and then folded into MPI_RET_ARRAY_NOT_EXIST to keep the caller from printing a
            // second message.
            const int32_t pair = MPCLI_CheckTWMasterSN(idText, array.szArraySn, primaryArrayId);
            if (pair == MPI_RET_NOT_EXIST) {
                (void)printf("The VLUN whose ID is %s does not exist or is not twinsite.\n", idText);
            } else if (pair != MPI_RET_OK) {
                (void)printf("The VLUN whose ID is %s does not have path attached to array%u.\n",
                             idText, primaryArrayId);
            }
            (void)fflush(stdout);
            fail = pair == MPI_RET_OK ? MPI_RET_OK : MPI_RET_ARRAY_NOT_EXIST;
        }
    }
    // Uses the SN held in array, so it has to run before INTF_UIL_GetArrayInfoEnd.
    if (fail == MPI_RET_OK &&
        INTF_UIL_SetTwMaster(MPCLI_ORIGIN, array.szArraySn, scopeKey, idText) != MPI_RET_OK) {
        fail = MPI_RET_FAIL;
    }
    // All paths after the successful start meet here, with fail carrying the outcome, so the array
    // data is released exactly once.
    INTF_UIL_GetArrayInfoEnd(&array);
    if (fail != MPI_RET_OK) {
        LogTw(userInput, kEventTwMode, 0, &para);
        return fail;
    }
    const bool set = INTF_UIL_SetTwMode(MPCLI_ORIGIN, mode, scopeKey, idText) == MPI_RET_OK;
    LogTw(userInput, kEventTwMode, set ? 1 : 0, &para);
    return set ? MPI_RET_OK : MPI_RET_FAIL;
}

// Handles one id and words its outcome: with list 1 the success line names the vlun, otherwise the
// general success text is used. The id is turned into text because the setters and checks take it
// in that form.
bool MPCLI_SetTwModeForId(uint32_t id, const MPCLI_TW_MODE_PARAM_T *param, uint8_t list,
                          const char *userInput)
{
    char acId[MPCLI_ID_TEXT_LEN] = {0};
    if (UIL_itoa((int32_t)id, acId, 10, sizeof(acId)) == nullptr) {
        UIL_LOG_CONDITION("(NULL == pcRet)");
        return false;
    }
    const int32_t code =
        MPCLI_SetTwModeEach(param->scopeKey, acId, param->primaryArrayId, param->mode, userInput);
    if (code == MPI_RET_OK) {
        if (list == 1) {
            (void)printf("Succeeded in executing the command for vlun %s.\n", acId);
            (void)fflush(stdout);
        } else {
            MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        }
        return true;
    }
    if (code != MPI_RET_ARRAY_NOT_EXIST) {
        MPCLI_PrintTwResult(code, list, acId);
    }
    return false;
}

// The step MPCLI_TwRunEach calls for auto mode; ctx must point to a TwAutoCtx. It prints nothing
// itself and returns a code, which the loop turns into a message.
int32_t AutoStep(const char *idText, void *ctx)
{
    const auto *c = static_cast<const TwAutoCtx *>(ctx);
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return MPI_RET_FAIL;
    }
    INTF_UIL_TransOperLogPara(c->scopeKey, idText, c->mode, &para);
    // With no primary array involved, the type check is enough; the member check made by
    // MPCLI_SetTwModeEach is not needed.
    if (strcmp(c->scopeKey, MPCLI_KEY_VLUN_ID) == 0) {
        const int32_t kind = MPCLI_CheckTwVlun(idText);
        if (kind != MPI_RET_OK) {
            LogTw(c->userInput, kEventTwAuto, 0, &para);
            return kind;
        }
    }
    // The primary array is replaced first. If that fails the mode is left alone, so auto is not
    // set over a primary array that could not be replaced.
    if (INTF_UIL_SetTwMaster(MPCLI_ORIGIN, kNotConfigured, c->scopeKey, idText) != MPI_RET_OK) {
        LogTw(c->userInput, kEventTwAuto, 0, &para);
        return MPI_RET_FAIL;
    }
    const bool set = INTF_UIL_SetTwMode(MPCLI_ORIGIN, c->mode, c->scopeKey, idText) == MPI_RET_OK;
    LogTw(c->userInput, kEventTwAuto, set ? 1 : 0, &para);
    return set ? MPI_RET_OK : MPI_RET_FAIL;
}

// Takes the words as they are once a primary array has been dropped: the mode in argv[1] and at
// most a vlun scope in argv[2].
uint8_t MPCLI_SetTwAutoWorkingmodeExecute(uint32_t argc, char **argv)
{
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acMode[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_ParseTwWorkingMode(argv[1], acMode)) {
        MPCLI_PrintTwWorkingModeUsage();
        return 0;
    }
    if (argc > 3) {
        MPCLI_PrintTwWorkingModeUsage();
        return 0;
    }
    MPCLI_SCOPE_T scope;
    // On failure the scope has already been released, so only the path below has to free it.
    if (!MPCLI_TwTakeVlunScope(argc == 3 ? argv[2] : nullptr, &scope, MPCLI_TW_MODE_USAGE, "puiId")) {
        return 0;
    }
    TwAutoCtx ctx = {acMode, scope.acKey, acInput};
    const bool done = MPCLI_TwRunEach(scope.uiCount, scope.puiIds, AutoStep, &ctx);
    MPCLI_FreeScope(&scope);
    return done ? 1 : 0;
}

}  // namespace

// Exact, case-sensitive match; null is refused.
bool MPCLI_IsTwWorkingModeValue(const char *text)
{
    return text != nullptr &&
           (strcmp(text, "priority") == 0 || strcmp(text, "balance") == 0 || strcmp(text, "auto") == 0);
}

bool MPCLI_IsPrimaryArrayIdKey(const char *key)
{
    return key != nullptr && strcmp(key, "primary_array_id") == 0;
}

// The value is copied before it is compared, so mode may hold refused text when this returns
// false. No size is passed, so the buffer must be as large as MPCLI_TakeValue expects.
bool MPCLI_ParseTwWorkingMode(const char *word, char *mode)
{
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    return MPCLI_GetStringFromEqual(word, acKey, MPCLI_PART_KEY, sizeof(acKey)) &&
           strcmp(acKey, "workingmode") == 0 && MPCLI_TakeValue(word, mode) &&
           MPCLI_IsTwWorkingModeValue(mode);
}

// Searches the members of the vlun for the array's SN. The failures have separate codes because
// the caller prints a different text for each: MPI_RET_NOT_EXIST when the vlun data cannot be
// read, MPI_RET_INVALID_PARAM when no member matches. arrayId serves the trace line only.
int32_t MPCLI_CheckTWMasterSN(const char *idText, const char *sn, uint32_t arrayId)
{
    UIL_AGGRE_INFO_T info = {};
    if (INTF_UIL_GetAggreInfoStart((uint32_t)strtoul(idText, nullptr, 10), &info) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "The VLUN whose ID is %s does not exist or is not twinsite.", VX_ESC(idText));
        return MPI_RET_NOT_EXIST;
    }
    // The reported count is capped to keep the loop inside astDiskInfo. A count of 0 compares
    // nothing and ends as no match.
    const uint32_t members = info.ucDiskCount < UIL_AGGRE_MAX_MEMBERS ? info.ucDiskCount : UIL_AGGRE_MAX_MEMBERS;
    for (uint32_t i = 0; i < members; ++i) {
        if (strcmp(info.astDiskInfo[i].szArraySn, sn) == 0) {
            INTF_UIL_GetAggreInfoEnd(&info);
            return MPI_RET_OK;
        }
    }
    UIL_LOG(KLS_LOG_ERROR, "The VLUN whose ID is %s does not have path attached to array %u.", VX_ESC(idText),
            arrayId);
    INTF_UIL_GetAggreInfoEnd(&info);
    return MPI_RET_INVALID_PARAM;
}

// Hands on the code of a failed query unchanged, whereas MPCLI_SetTwModeEach turns any such
// failure into MPI_RET_NOT_EXIST.
int32_t MPCLI_CheckTwVlun(const char *idText)
{
    char marker = 0;
    const int32_t code = UIL_GetVLunTypeFlag(idText, &marker);
    if (code != MPI_RET_OK) {
        return code;
    }
    return marker == kTwVlunMarker ? MPI_RET_OK : MPI_RET_NOT_TW_VLUN;
}

uint8_t MPCLI_SetTwWorkingmode(uint32_t argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr || argc < 2) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    // The mode is read here only to choose the branch; both branches parse argv[1] again.
    char acMode[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_ParseTwWorkingMode(argv[1], acMode)) {
        MPCLI_PrintTwWorkingModeUsage();
        return 0;
    }
    return strcmp(acMode, "auto") == 0 ? MPCLI_SetTwAutoWorkingmode(argc, argv) : MPCLI_SetTwMode(argc, argv);
}

uint8_t MPCLI_SetTwMode(uint32_t argc, char **argv)
{
    MPCLI_TW_MODE_PARAM_T param = {};
    // Room for the largest scope is reserved because the number of ids is not known before
    // parsing. Each return after this allocation has to free it.
    param.ids = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_SCOPE_ID_CAP * (int32_t)sizeof(uint32_t)));
    if (param.ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "malloc memory failed");
        return 0;
    }
    if (!MPCLI_ParseTwModeArgs(argc, argv, &param)) {
        free(param.ids);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    // For a list the result stays 1 whatever happens to single ids, as each reports its own
    // outcome. In the other branch it follows the outcome.
    uint8_t result = 1;
    if (param.idCount > 1) {
        for (uint32_t i = 0; i < param.idCount; ++i) {
            (void)MPCLI_SetTwModeForId(param.ids[i], &param, 1, acInput);
        }
    } else {
        // Also taken when no scope was typed and idCount is 0. ids[0] is still passed on, and the
        // empty scope key makes MPCLI_SetTwModeEach skip the vlun checks.
        result = MPCLI_SetTwModeForId(param.ids[0], &param, 0, acInput) ? 1 : 0;
    }
    free(param.ids);
    return result;
}

// With workingmode=auto, primary_array_id=1 and vlun_id=5 in argv[1] to argv[3], the execute step
// gets argc 3 and vlun_id=5 in argv[2]. With the last two swapped nothing is dropped, and the four
// words are refused with the usage text.
uint8_t MPCLI_SetTwAutoWorkingmode(uint32_t argc, char **argv)
{
    if (argc <= 2) {
        return MPCLI_SetTwAutoWorkingmodeExecute(argc, argv);
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    if (!MPCLI_GetStringFromEqual(argv[2], acKey, MPCLI_PART_KEY, sizeof(acKey))) {
        MPCLI_PrintTwWorkingModeUsage();
        return 0;
    }
    if (!MPCLI_IsPrimaryArrayIdKey(acKey)) {
        return MPCLI_SetTwAutoWorkingmodeExecute(argc, argv);
    }
    /* A primary array means nothing to auto: its word is dropped, only in third place. */
    char *words[kAutoWordSlots] = {argv[0], argv[1], argc > 3 ? argv[3] : nullptr, nullptr};
    // argc shrinks with the dropped word. If the primary array was the last word, the third slot
    // is null and argc 2 keeps it from being taken as a scope.
    return MPCLI_SetTwAutoWorkingmodeExecute(argc - 1, words);
}
