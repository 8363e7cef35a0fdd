// "set twinsite": the dispatch by the setting word, the usage and result texts, the per-id loop of
// the forms, and the split size and load-balance mode between the arrays of a pair.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_dispatch.h"
#include "mpcli_result.h"
#include "mpcli_shell.h"
#include "mpcli_twinsite.h"
#include "mpcli_usage.h"
#include "mpcli_usage_text.h"
#include "mpi_usr.h"
#include "uil_aggre_query.h"
#include "uil_cfg_setter.h"
#include "uil_usercfg_items.h"
#include "uil_util.h"
#include "util_bounded.h"
#include "vx_escape.h"

namespace {

// Routes the "set twinsite" command by the key in argv[1] and carries out two of its settings,
// split size and load-balance mode. Each of these checks its value, takes an optional vlun scope
// and packs both into a TwItemCtx. MPCLI_TwRunEach then calls TwItemStep for the ids, and the step
// runs the setter stored in the context and logs the outcome. The loop, the scope reader and the
// result texts also serve the working-mode commands. A command that obtained a scope has to
// release it after the loop.
constexpr uint32_t kEventSplitSize = 0x5341514d;
constexpr uint32_t kEventLbMode = 0x53415167;

constexpr const char *kUsageSplit =
    MPCLI_MSG_INVALID_USAGE
    "    -- set twinsite split_size=<size> [vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n"
    "    -- size is in the range 512Byte-1GB,unit can be B,K,M,G.\n"
    "    -- size must be power of 2.\n";
constexpr const char *kUsageLb =
    MPCLI_MSG_INVALID_USAGE
    "    -- set twinsite loadbalancemode={split-size|round-robin} "
    "[vlun_id={<ID>|<ID1,ID2,...>|<ID1-ID2>}]\n";

// Both setters have this shape, which lets one step function serve both commands.
typedef uint32_t (*TW_ITEM_SETTER_FN)(const char *origin, const char *value, const char *objKey,
                                     const char *idText, UIL_OPER_LOG_PARA_T *para);

/* What the split-size and load-balance steps share: the item's setter, event and failure trace,
 * the value, the scope and the record the setter refills for each id. */
struct TwItemCtx {
    TW_ITEM_SETTER_FN setter;
    uint32_t eventId;
    const char *itemName; /* in the failure trace */
    // This pointer and the two after it refer to locals of the command function, so the context
    // must not outlive that call.
    const char *value;
    const char *scopeKey;
    const char *userInput;
    UIL_OPER_LOG_PARA_T para;
};

// Logs success and failure alike, using the record just passed to the setter, and leaves the
// message for the user to MPCLI_TwRunEach.
int32_t TwItemStep(const char *idText, void *ctx)
{
    auto *c = static_cast<TwItemCtx *>(ctx);
    const auto code = (int32_t)c->setter(MPCLI_ORIGIN, c->value, c->scopeKey, idText, &c->para);
    if (code != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Set twinsite %s to {%s} fail. ret {%d}.", VX_ESC(c->itemName),
                VX_ESC(c->value), code);
    }
    INTF_UIL_WriteOperLog(MPCLI_ORIGIN, MPCLI_VERB_SET, c->userInput, c->eventId, code == MPI_RET_OK ? 1 : 0,
                          &c->para);
    return code;
}

}  // namespace

void MPCLI_PrintTwUsage(void)
{
    MPCLI_PrintText("Error: Invalid input!\n Usage:\n    -- " MPCLI_USAGE_E64 MPCLI_USAGE_E65
                    "\n    -- " MPCLI_USAGE_E69 "\n    -- " MPCLI_USAGE_E66);
}

void MPCLI_PrintTwWorkingModeUsage(void)
{
    MPCLI_PrintText(MPCLI_TW_MODE_USAGE);
}

// The two specific codes are tested before list, so they read the same for one id or many. Only
// other codes depend on list, and without it the text names no vlun.
void MPCLI_PrintTwResult(int32_t code, uint8_t list, const char *idText)
{
    if (code == MPI_RET_NOT_EXIST) {
        (void)printf("The VLUN whose ID is %s does not exist.\n", idText);
    } else if (code == MPI_RET_NOT_TW_VLUN) {
        (void)printf("VLUN %s is not twinsite.\n", idText);
    } else if (list == 1) {
        (void)printf("Failed in executing the command for vlun %s.\n", idText);
    } else {
        (void)fputs(MPCLI_MSG_INTERNAL_ERROR, stdout);
    }
    (void)fflush(stdout);
}

// A failing id does not stop a list: with 7, 8 and 9 where 8 fails, 9 is still tried, each id gets
// its line and the result is true. In a list only a failed number conversion gives false. For one
// id or none the result follows the step.
bool MPCLI_TwRunEach(uint32_t count, const uint32_t *ids, MPCLI_TW_STEP_FN step, void *ctx)
{
    char acId[MPCLI_ID_TEXT_LEN] = {0};
    if (count > 1) {
        for (uint32_t i = 0; i < count; ++i) {
            if (UIL_itoa((int32_t)ids[i], acId, 10, sizeof(acId)) == nullptr) {
                UIL_LOG(KLS_LOG_ERROR, "%s", "Running UIL_itoa failed.");
                return false;
            }
            const int32_t code = step(acId, ctx);
            if (code == MPI_RET_OK) {
                (void)printf("Succeeded in executing the command for vlun %s.\n", acId);
                (void)fflush(stdout);
            } else {
                MPCLI_PrintTwResult(code, 1, acId);
            }
        }
        return true;
    }
    // Also reached with count 0, when no scope was typed, so ids must have at least one readable
    // entry.
    if (UIL_itoa((int32_t)ids[0], acId, 10, sizeof(acId)) == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running UIL_itoa failed.");
        return false;
    }
    const int32_t code = step(acId, ctx);
    if (code == MPI_RET_OK) {
        MPCLI_PrintText(MPCLI_MSG_SUCCEEDED);
        return true;
    }
    MPCLI_PrintTwResult(code, 0, acId);
    return false;
}

// On true the caller owns the id buffer and must call MPCLI_FreeScope; on false nothing is left to
// free. usage is printed when the word does not parse or has a key other than the vlun one, and
// allocName only names the pointer in the trace.
bool MPCLI_TwTakeVlunScope(char *word, MPCLI_SCOPE_T *scope, const char *usage, const char *allocName)
{
    (void)memset_s(scope, sizeof(*scope), 0, sizeof(*scope));
    scope->puiIds =
        static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_SCOPE_ID_CAP * (int32_t)sizeof(uint32_t)));
    if (scope->puiIds == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", VX_ESC(allocName));
        return false;
    }
    // Leaving out the scope is valid. The buffer is allocated before this test because
    // MPCLI_TwRunEach reads ids[0] even when uiCount is 0.
    if (word == nullptr) {
        return true;
    }
    if (MPCLI_ParseScopeIds(word, scope->acKey, sizeof(scope->acKey), scope->puiIds,
                            MPCLI_SCOPE_ID_CAP, &scope->uiCount) != MPI_RET_OK ||
        strcmp(scope->acKey, MPCLI_KEY_VLUN_ID) != 0) {
        MPCLI_PrintText(usage);
        MPCLI_FreeScope(scope);
        return false;
    }
    return true;
}

uint8_t MPCLI_SetTwinSite(uint32_t argc, char **argv)
{
    if (argv == nullptr || argv[0] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    char acKey[MPCLI_KEY_BUF_LEN] = {0};
    // Four words are allowed because the working mode can take both a primary array and a vlun
    // scope; the other two settings refuse more than three themselves.
    if (argc < 2 || argc > 4 || argv[1] == nullptr ||
        !MPCLI_GetStringFromEqual(argv[1], acKey, MPCLI_PART_KEY, sizeof(acKey))) {
        MPCLI_PrintTwUsage();
        return 0;
    }
    if (strcmp(acKey, "workingmode") == 0) {
        return MPCLI_SetTwWorkingmode(argc, argv);
    }
    if (strcmp(acKey, "split_size") == 0) {
        return MPCLI_SetTwSplitSize(argc, argv);
    }
    if (strcmp(acKey, "loadbalancemode") == 0) {
        return MPCLI_SetTwLBMode(argc, argv);
    }
    MPCLI_PrintTwUsage();
    return 0;
}

uint8_t MPCLI_SetTwSplitSize(uint32_t argc, char **argv)
{
    TwItemCtx ctx = {};
    if (!MPCLI_ZeroOperPara(&ctx.para)) {
        return 0;
    }
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    // The order matters: INTF_UIL_TranseSpliteSize is given the value buffer with its size and
    // reports failure as 0, and the validity check then reads that same buffer.
    if (argc > 3 || !MPCLI_TakeValue(argv[1], acValue) ||
        INTF_UIL_TranseSpliteSize(acValue, sizeof(acValue)) == 0 ||
        !INTF_UIL_CheckCfgValid("tw_split_size", acValue)) {
        MPCLI_PrintText(kUsageSplit);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    MPCLI_SCOPE_T scope;
    if (!MPCLI_TwTakeVlunScope(argc == 3 ? argv[2] : nullptr, &scope, kUsageSplit, "puiId")) {
        return 0;
    }
    ctx.setter = INTF_UIL_SetTwSpliteSize;
    ctx.eventId = kEventSplitSize;
    ctx.itemName = "split size";
    ctx.value = acValue;
    ctx.scopeKey = scope.acKey;
    ctx.userInput = acInput;
    const bool done = MPCLI_TwRunEach(scope.uiCount, scope.puiIds, TwItemStep, &ctx);
    // Has to wait until the loop is done, as ctx.scopeKey points into scope and the loop reads its
    // ids.
    MPCLI_FreeScope(&scope);
    return done ? 1 : 0;
}

uint8_t MPCLI_SetTwLBMode(uint32_t argc, char **argv)
{
    if (argc < 2 || argv == nullptr || argv[1] == nullptr) {
        MPCLI_PrintText(MPCLI_MSG_NEED_MORE);
        MPCLI_PrintUsage();
        return 0;
    }
    char acValue[MPCLI_VALUE_LEN] = {0};
    // Unlike the split size, the value goes to the validity check without a conversion step.
    if (argc > 3 || !MPCLI_TakeValue(argv[1], acValue) || !INTF_UIL_CheckCfgValid("tw_lb_mode", acValue)) {
        MPCLI_PrintText(kUsageLb);
        return 0;
    }
    char acInput[MPCLI_CMD_TEXT_LEN];
    MPCLI_GetUserInput((int32_t)argc, argv, acInput, sizeof(acInput));
    MPCLI_SCOPE_T scope;
    if (!MPCLI_TwTakeVlunScope(argc == 3 ? argv[2] : nullptr, &scope, kUsageLb, "vlunIds")) {
        return 0;
    }
    // The values follow the field order of TwItemCtx, so a field inserted or moved there has to be
    // matched here.
    TwItemCtx ctx = {INTF_UIL_SetTwLBMode, kEventLbMode, "loadbalancemode", acValue, scope.acKey, acInput, {}};
    bool done = false;
    // A failed clear skips the loop but still reaches the release of the scope, and done stays
    // false.
    if (memset_s(&ctx.para, sizeof(ctx.para), 0, sizeof(ctx.para)) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running memset_s failed.");
    } else {
        done = MPCLI_TwRunEach(scope.uiCount, scope.puiIds, TwItemStep, &ctx);
    }
    MPCLI_FreeScope(&scope);
    return done ? 1 : 0;
}
