// Controller state from the command line: "set tpgstate" enables or disables one controller
// (target port group) of an array, named the way the array names its controllers.
#include <cstdio>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_ctrl_name.h"
#include "mpcli_dispatch.h"
#include "mpcli_ids.h"
#include "mpcli_result.h"
#include "mpcli_set_frame.h"
#include "mpcli_state_cmds.h"
#include "mpi_usr.h"
#include "uil_object_query.h"
#include "uil_tpg_query.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Runs the command that enables or disables one controller of a disk array. MPCLI_SetTpgState
// takes the state, the array id and the controller text from three words in fixed order.
// MPCLI_ResolveTpgId turns the text into a numeric id by a rule that depends on the array, and
// MPCLI_CanSetTpgState decides whether the change is allowed before MPCLI_SetTpgStateSuccess sends
// it. These steps share one text buffer for the controller, which the resolving step may rewrite.
// A refusal by either check also goes to the operation log, with the record that FillTpgPara
// builds.
constexpr uint32_t kEventTpgEnable = 0x5341510D;
constexpr uint32_t kEventTpgDisable = 0x5341510E;
constexpr uint32_t kArrayIdLimit = 256;  /* the command names arrays below this id only */
constexpr uint32_t kTpgIdLimit = 256;
// Result for a controller name that cannot be read. Well-formed names give 0 to 15, so 255 cannot
// be mistaken for one of them.
constexpr uint32_t kNoTpg = 255;
constexpr uint32_t kIdKindAny = 4;       /* an id list without a range test */
constexpr uint32_t kTpgWordLen = 256;

constexpr const char *kTpgSyntax =
    "-- set tpgstate={enable|disable} array_id=<ID> tpg_id=<A|B|ID>\n";
constexpr const char *kUsageHead = "Error: Invalid input!\n Usage:\n";

void PrintUsage12()
{
    (void)printf("%s            %s", MPCLI_MSG_INVALID_USAGE, kTpgSyntax);
    (void)fflush(stdout);
}

void PrintUsage11()
{
    (void)printf("%s           %s", kUsageHead, kTpgSyntax);
    (void)fflush(stdout);
}

void PrintNoController(const char *text)
{
    (void)printf("The controller whose ID is %s does not exist.\n", text);
    (void)fflush(stdout);
}

void PrintNoArray(uint32_t arrayId)
{
    (void)printf("The disk array whose ID is %u does not exist.\n", arrayId);
    (void)fflush(stdout);
}

// Any value other than 1 selects the disable event.
uint32_t TpgEvent(uint8_t enable) { return enable == 1 ? kEventTpgEnable : kEventTpgDisable; }

/* The pieces of "key=ID1,ID2,..." on a copy of the word: the key must match, at most max pieces,
 * and with digits set each piece must be a number. */
bool CheckTpgIdPieces(const char *word, const char *key, uint32_t max, bool digits)
{
    // strtok_r writes into the string it splits, so it gets a copy and the argv word stays whole
    // for the parse that follows. At most 255 characters are copied, which leaves room for the
    // terminator.
    char acCopy[kTpgWordLen] = {0};
    if (strncpy_s(acCopy, sizeof(acCopy), word, sizeof(acCopy) - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
        return false;
    }
    char *save = nullptr;
    // The delimiter changes after the first call: "=" cuts off the key, then "," cuts the rest.
    // With max 1, "tpg_id=0A,0B" accepts 0A and fails on 0B. strtok_r skips empty pieces, so
    // "tpg_id=" passes with nothing accepted; a missing value is not detected here.
    const char *first = strtok_r(acCopy, "=", &save);
    if (first == nullptr || strcmp(first, key) != 0) {
        (void)printf("Error: Invalid input --- %s!\n", first != nullptr ? first : "");
        PrintUsage11();
        return false;
    }
    uint32_t accepted = 0;
    for (const char *piece = strtok_r(nullptr, ",", &save); piece != nullptr;
         piece = strtok_r(nullptr, ",", &save)) {
        if (accepted >= max) {
            (void)printf("Error: You can't input more than %u ids\n", max);
            (void)fflush(stdout);
            return false;
        }
        if (digits && !MPCLI_IsNum(piece)) {
            (void)printf("Error: The disk array whose ID is %s does not exist.\n", piece);
            (void)fflush(stdout);
            return false;
        }
        ++accepted;
    }
    return true;
}

// Fills text, which must have room for MPCLI_VALUE_LEN bytes, and allows a single piece only.
// Digits are not demanded yet, because whether a name or a number is expected is known only once
// MPCLI_ResolveTpgId has queried the array.
bool MPCLI_SetTpgState_GetID(char *text, char **argv)
{
    if (memset_s(text, MPCLI_VALUE_LEN, 0, MPCLI_VALUE_LEN) != EOK) {
        UIL_LOG_CONDITION("(EOK != iErrno)");
        return false;
    }
    if (!MPCLI_GetValueByKeyFromCmdline(argv[2], "tpg_id", text, MPCLI_VALUE_LEN)) {
        PrintUsage11();
        return false;
    }
    return CheckTpgIdPieces(argv[2], "tpg_id", 1, false);
}

// Strictly above 2.2: versions 2.3 and 3.0 pass, 2.2 and 1.9 do not.
bool IntfAbove22(const UIL_ARRAY_INFO_T &array)
{
    return (array.ucIntfVersionMajor == 2 && array.ucIntfVersionMinor > 2) ||
           array.ucIntfVersionMajor > 2;
}

/* The TPG id the controller text names on this array; the text becomes the id for a number. */
bool MPCLI_ResolveTpgId(char *word, char *text, uint32_t size, uint32_t *tpgId, uint32_t arrayId)
{
    // After a successful start, each way out has to call INTF_UIL_GetArrayInfoEnd once; a failed
    // start returns without it.
    UIL_ARRAY_INFO_T array = {};
    if (INTF_UIL_GetArrayInfoStart(arrayId, &array) != MPI_RET_OK) {
        PrintNoArray(arrayId);
        return false;
    }
    // Above 2.2 the name is looked up by a query. Its return code and found are tested separately,
    // since the query can succeed without a match.
    if (IntfAbove22(array)) {
        uint8_t found = 0;
        if (INTF_UIL_CheckTpgNameIfExist(arrayId, text, &found, tpgId) != MPI_RET_OK) {
            (void)printf("Failed to query the tpg name for disk array whose ID is %u.\n", arrayId);
            (void)fflush(stdout);
            INTF_UIL_GetArrayInfoEnd(&array);
            return false;
        }
        INTF_UIL_GetArrayInfoEnd(&array);
        if (found != 1) {
            PrintNoController(text);
            return false;
        }
        return true;
    }
    // The id is calculated from the name alone. The result is true even for a malformed name:
    // tpgId is then 255, and MPCLI_CanSetTpgState refuses it unless the array lists a controller
    // with that id.
    if ((array.uiCapability & MPCLI_ARRAY_FLAG_TPG_PAIRS) != 0) {
        MPCLI_TpgNameStr2TpgId(text, tpgId);
        INTF_UIL_GetArrayInfoEnd(&array);
        return true;
    }
    INTF_UIL_GetArrayInfoEnd(&array);
    // The remaining arrays take only a number, so the word is checked a second time, now for
    // digits.
    if (!CheckTpgIdPieces(word, "tpg_id", 1, true)) {
        return false;
    }
    uint32_t count = 0;
    if (!MPCLI_ParseIdList(word, "tpg_id", tpgId, 1, &count, kIdKindAny) || count == 0) {
        PrintUsage12();
        return false;
    }
    if (*tpgId >= kTpgIdLimit) {
        (void)printf("The controller whose ID is %u does not exist.\n", *tpgId);
        (void)fflush(stdout);
        return false;
    }
    // Rewrites the text from the parsed number, so that later messages and the record show the id
    // in plain decimal.
    return sprintf_s(text, size, "%u", *tpgId) != -1;
}

/* A controller can change state when one of its paths is not on a shared card and it has LUNs. */
bool MPCLI_CanSetTpgState(uint32_t arrayId, uint32_t tpgId, const char *text)
{
    UIL_ARRAY_INFO_T array = {};
    if (INTF_UIL_GetArrayInfoStart(arrayId, &array) != MPI_RET_OK) {
        PrintNoArray(arrayId);
        return false;
    }
    // Both flags start at the refusing value. A controller that is not on the list, or that has no
    // paths, leaves allShared true and gets the same message as an unknown one.
    bool allShared = true;
    bool withLuns = false;
    for (UIL_LIST_HEAD_T *n = array.stTpgList.next; n != nullptr && n != &array.stTpgList; n = n->next) {
        // Casting the list node to the record works only while the node is the first member of
        // UIL_TPG_INFO_T. The path cast below depends on the same layout.
        const auto *tpg = reinterpret_cast<const UIL_TPG_INFO_T *>(n);
        if (tpg->uiTpgId != tpgId) {
            continue;
        }
        withLuns = withLuns || tpg->uiLunNum != 0;
        for (const UIL_LIST_HEAD_T *p = tpg->stPhyPathList.next;
             p != nullptr && p != &tpg->stPhyPathList; p = p->next) {
            // One path off a shared card is enough: with uiSharedCard values 1, 0, 1 the second
            // path clears allShared and the scan stops. The break leaves only the path loop, so a
            // later entry with the same id still counts towards both flags.
            if (reinterpret_cast<const UIL_PATH_INFO_T *>(p)->uiSharedCard != 1) {
                allShared = false;
                break;
            }
        }
    }
    // The answers are already in local flags, so the array data can be given back before they are
    // tested.
    INTF_UIL_GetArrayInfoEnd(&array);
    if (allShared) {
        UIL_LOG(KLS_LOG_ERROR,
                "Can't enable or disable a tpg whose all paths are linked shared card, tpg id {%u}.",
                tpgId);
        PrintNoController(text);
        return false;
    }
    if (!withLuns) {
        UIL_LOG(KLS_LOG_ERROR, "Can't find the tpg by id {%u}.", tpgId);
        PrintNoController(text);
        return false;
    }
    return true;
}

// para is a copy of the caller's record, and the 0 passed before it marks the operation as failed.
void MPCLI_SetTpgStateFail(uint8_t enable, const char *userInput, UIL_OPER_LOG_PARA_T para)
{
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, TpgEvent(enable), 0, &para);
}

// Sends the change and reports either outcome, not only success. It zeroes a record of its own and
// passes it to INTF_UIL_SetTpgState and then to the log; the record from FillTpgPara is used for
// refusals only.
uint8_t MPCLI_SetTpgStateSuccess(uint32_t arrayId, uint32_t tpgId, uint8_t enable, const char *text,
                                 const char *userInput)
{
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    const int32_t code = INTF_UIL_SetTpgState(MPCLI_ORIGIN, arrayId, tpgId, enable, &para);
    if (code == MPI_RET_OK) {
        INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, TpgEvent(enable), 1, &para);
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return 1;
    }
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, userInput, TpgEvent(enable), 0, &para);
    (void)printf(enable == 1 ? "Enable controller {%s} of array {%u} failed.\n"
                             : "Disable controller {%s} of array {%u} failed.\n",
                 text, arrayId);
    // These two codes get an explanation after the general failure line; other failures get the
    // general line alone.
    if (code == MPI_RET_NOT_ALLOWED) {
        (void)fputs("The target controller of the disabled operation is the last, remaining "
                    "controller connected to the device and therefore, cannot be placed in the "
                    "disabled status.\n",
                    stdout);
    } else if (code == MPI_RET_WRONG_STATE) {
        (void)fputs("The controller cannot be disabled or enable when there is any hba in "
                    "disabled status.\n",
                    stdout);
    }
    (void)fflush(stdout);
    return 0;
}

/* The record of the controller: its reported name when it has one, else the typed text. */
bool FillTpgPara(UIL_OPER_LOG_PARA_T *para, uint32_t arrayId, uint32_t tpgId, uint8_t enable,
                 const char *text)
{
    para->uiObjId = arrayId;
    para->uiParam = enable;
    UIL_TPG_NAME_T name = {};
    (void)INTF_UIL_GetTpgName(arrayId, tpgId, &name);
    // The return code of the name query is ignored and an empty name decides instead. name starts
    // zeroed, so a query that writes nothing leads to the typed text.
    if (name.szTpgName[0] != '\0') {
        para->uiObjType = UIL_TPG_OPER_BY_NAME;
        // Copies the whole name buffer, so szValue must be at least as large as szTpgName or
        // memcpy_s fails.
        if (memcpy_s(para->szValue, sizeof(para->szValue), name.szTpgName, sizeof(name.szTpgName)) != EOK) {
            UIL_LOG_CONDITION("(EOK != iErrno)");
            return false;
        }
        return true;
    }
    para->uiObjType = UIL_TPG_OPER_BY_ID;
    // Text too long for szValue makes snprintf_s return -1, which fails the call instead of
    // recording a shortened id.
    if (snprintf_s(para->szValue, sizeof(para->szValue), sizeof(para->szValue) - 1, "%s", text) == -1) {
        UIL_LOG_CONDITION("(iErrno == -1)");
        return false;
    }
    return true;
}

}  // namespace

// The id is the digit times 2, plus 0 for A or 1 for B: "0A" gives 0, "3B" gives 7 and "7B" gives
// 15. The result is set to 255 first, so each early return leaves that value. Lowercase letters
// are refused.
void MPCLI_TpgNameStr2TpgId(const char *text, uint32_t *tpgId)
{
    *tpgId = kNoTpg;
    const size_t len = strlen(text);
    if (len != 2) {
        UIL_LOG(KLS_LOG_ERROR, "uiNameLen {%u} is invalid.", (uint32_t)len);
        return;
    }
    if (text[0] < '0' || text[0] > '7' || (text[1] != 'A' && text[1] != 'B')) {
        UIL_LOG(KLS_LOG_ERROR, "pszTpgName {%s} is invalid.", VX_ESC(text));
        return;
    }
    *tpgId = (uint32_t)(text[0] - '0') * 2 + (uint32_t)(text[1] - 'A');
}

// argv holds exactly the state, the array id and the controller, in that order. Returns 1 only
// when INTF_UIL_SetTpgState accepted the change.
uint8_t MPCLI_SetTpgState(uint32_t argc, char **argv)
{
    // Both ids start out of range. 0 is a valid id, so it could not stand for "not set" when the
    // controller cannot be resolved.
    uint32_t arrayId = 0xFFFFFFFF;
    uint32_t tpgId = 0xFFFFFFFF;
    uint32_t count = 0;
    uint8_t enable = 1;
    char acText[MPCLI_VALUE_LEN] = {0};
    UIL_OPER_LOG_PARA_T para;
    if (!MPCLI_ZeroOperPara(&para)) {
        return 0;
    }
    if (argc != 3 || argv == nullptr || argv[0] == nullptr || argv[1] == nullptr || argv[2] == nullptr) {
        PrintUsage12();
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    char acValue[MPCLI_VALUE_LEN] = {0};
    if (!MPCLI_TakeValue(argv[0], acValue) || !UIL_ConvertStateStrToBool(acValue, &enable) ||
        !MPCLI_ParseIdList(argv[1], MPCLI_KEY_ARRAY_ID, &arrayId, 1, &count, MPCLI_ID_KIND_ARRAY) ||
        count != 1) {
        PrintUsage12();
        return 0;
    }
    // Ids 0 to 255 pass. 256 is refused as an array that does not exist, not as bad syntax.
    if (arrayId >= kArrayIdLimit) {
        PrintNoArray(arrayId);
        return 0;
    }
    if (!MPCLI_SetTpgState_GetID(acText, argv)) {
        return 0;
    }
    // The result is kept and not acted on at once: a refusal is logged too, and the log entry
    // needs the record that FillTpgPara fills next.
    const bool resolved = MPCLI_ResolveTpgId(argv[2], acText, sizeof(acText), &tpgId, arrayId);
    if (!FillTpgPara(&para, arrayId, tpgId, enable, acText)) {
        return 0;
    }
    // The permission check runs only with a resolved id. User messages are left to the two checks,
    // so this branch only writes the log entry.
    if (!resolved || !MPCLI_CanSetTpgState(arrayId, tpgId, acText)) {
        MPCLI_SetTpgStateFail(enable, acInput, para);
        return 0;
    }
    return MPCLI_SetTpgStateSuccess(arrayId, tpgId, enable, acText, acInput);
}
