// Tab on a parameter word ("key=" or "key=value"): without a value the parameter's prompt is
// shown; a value is checked against the parameter's type and range, an accepted one leads on to
// the next words, a rejected one shows the prompt again, and an enum value is completed from its
// options. Bad input is never answered with an error message: the prompt is the answer.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "mpcli_args.h"
#include "mpcli_shell.h"
#include "mpcli_tab.h"
#include "mpcli_term.h"
#include "util_bounded.h"

namespace {

// Takes a parameter word from its value to the check that fits its type.
// MPCLI_ProcessParamForMatchAll extracts the value, MPCLI_ProcessParamValue picks the type, and
// integers branch further into interval, single and list forms, whose numbers are tested here
// against bounds that are both inclusive. An accepted value goes to MPCLI_PrintForValueIsRight,
// with the candidates and the executable flag passed down untouched; a refused one goes to
// MPCLI_PrintParamPromptAndRedraw. An unfinished enum value is extended in the line buffers
// instead, and that must happen after the shown line is erased.
bool InRange(uint32_t value, uint32_t min, uint32_t max)
{
    return value >= min && value <= max;
}

/* The number of "."-separated pieces of an enum range: room for every option it can give. */
int32_t OptionSlots(const char *range)
{
    // Starts at one because n dots separate n + 1 pieces: "on.off.auto" has two dots and gets
    // three slots. Empty pieces are counted too, although strtok_s skips them later, so the result
    // is an upper bound and is never zero.
    int32_t slots = 1;
    for (const char *c = range; *c != '\0'; ++c) {
        slots += *c == '.' ? 1 : 0;
    }
    return slots;
}

}  // namespace

void MPCLI_PrintMatchedParamPromt(const char *name, const char *help)
{
    if (name == nullptr || help == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is null");
        return;
    }
    MPCLI_PutString("\n");
    (void)printf("[%-s?]            %-s", name, help);
    (void)fflush(stdout);
}

void MPCLI_PrintParamPromptAndRedraw(const UIL_CMD_TREE_NODE_T *node)
{
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is null");
        return;
    }
    MPCLI_PrintMatchedParamPromt(node->name, node->help);
    // The buffers are normalised before the new prompt line is printed, the same order as after an
    // enum listing, so both paths leave the line in the same state for the next key.
    MPCLI_NormalizeCmdLine();
    MPCLI_PrintNewPromptLine();
}

bool MPCLI_ProcessParamForMatchAll(const char *line, UIL_CMD_TREE_NODE_T *node,
                                   UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (line == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is null");
        return false;
    }
    char acValue[MPCLI_PARAM_VALUE_LEN] = {0};
    // Only a result of 1 means that acValue holds something to check; any other result leads to
    // the prompt.
    if (INTF_UIL_HaveValueAfterEqual(line, acValue, sizeof(acValue)) == 1) {
        return MPCLI_ProcessParamValue(acValue, node, candidates, executable);
    }
    MPCLI_PrintParamPromptAndRedraw(node);
    return true;
}

bool MPCLI_ProcessParamValue(const char *value, UIL_CMD_TREE_NODE_T *node,
                             UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is null");
        return false;
    }
    // The type decides how much of the input is needed: a string takes no value argument because
    // nothing about it is checked, while integers and enums need the node for its range. An
    // unknown type returns false with nothing printed.
    switch (INTF_UIL_GetParamType(node->ptype)) {
        case UIL_PARAM_TYPE_STRING:
            return MPCLI_ProcessParamTypeString(candidates, executable);
        case UIL_PARAM_TYPE_INT:
            return MPCLI_ProcessParamTypeInt(value, node, candidates, executable);
        case UIL_PARAM_TYPE_ENUM:
            return MPCLI_ProcessParamTypeEnum(value, node, candidates, executable);
        default:
            return false;
    }
}

bool MPCLI_ProcessParamTypeString(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    return MPCLI_PrintForValueIsRight(candidates, executable);
}

bool MPCLI_ProcessParamTypeInt(const char *value, UIL_CMD_TREE_NODE_T *node,
                               UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pstCurrentCmdTreeNode");
        return false;
    }
    uint32_t min = 0;
    uint32_t max = 0;
    /* A range that gives no bounds can accept no value. */
    if (!INTF_UIL_NormalizeValueRange(node->range, &min, &max)) {
        MPCLI_PrintParamPromptAndRedraw(node);
        return true;
    }
    // The interval test comes before the single and list forms, so where the node allows
    // intervals, a value with "-" never reaches them. Without interval mode the same value is
    // handled as an ordinary number or list.
    if (strchr(value, '-') != nullptr && INTF_UIL_GetIntervalMode(node->intervalmode)) {
        return MPCLI_ProcessValueforIntervalMode(value, min, max, node, candidates, executable);
    }
    switch (INTF_UIL_CheckParamValNumOnly(node->valonly)) {
        case UIL_PARAM_VAL_ONLY:
            return MPCLI_ProcessIntParamValOnly(value, node, candidates, min, max, executable);
        case UIL_PARAM_VAL_LIST:
            return MPCLI_ProcessIntParamValNotOnly(value, node, candidates, min, max, executable);
        default:
            return false;
    }
}

bool MPCLI_ProcessIntParamValOnly(const char *value, UIL_CMD_TREE_NODE_T *node,
                                  UIL_LIST_HEAD_T *candidates, uint32_t min, uint32_t max,
                                  uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcParamValue");
        return false;
    }
    // Digits are checked before atoi, which gives 0 for text without a number; a range starting at
    // 0 would otherwise accept such text.
    if (!MPCLI_IsNum(value)) {
        MPCLI_PrintParamPromptAndRedraw(node);
        return false;
    }
    if (!InRange((uint32_t)atoi(value), min, max)) {
        MPCLI_PrintParamPromptAndRedraw(node);
        return true;
    }
    return MPCLI_PrintForValueIsRight(candidates, executable);
}

bool MPCLI_ProcessIntParamValNotOnly(const char *value, UIL_CMD_TREE_NODE_T *node,
                                     UIL_LIST_HEAD_T *candidates, uint32_t min, uint32_t max,
                                     uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pcParamValue");
        return false;
    }
    char acValue[MPCLI_PARAM_VALUE_LEN] = {0};
    // strtok_s writes terminators into the text it splits, so the list is cut in a copy and the
    // caller's value stays whole. A value coming from MPCLI_ProcessParamForMatchAll was held in a
    // buffer of the same size and therefore fits.
    if (strncpy_s(acValue, sizeof(acValue), value, sizeof(acValue) - 1) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s", "Running strncpy_s failed.");
        return false;
    }
    int32_t pieces = 0;
    char *context = nullptr;
    for (char *piece = strtok_s(acValue, ",", &context); piece != nullptr;
         piece = strtok_s(nullptr, ",", &context)) {
        // One bad piece refuses the whole list: with the range 1 to 8, "1,5,9" fails at 9 and the
        // prompt is shown once. The count is raised first, so a list with more than
        // MPCLI_LIST_VALUE_MAX pieces stops here as well. Adjacent commas act as one separator, so
        // "1,,3" counts as two pieces.
        if (++pieces > MPCLI_LIST_VALUE_MAX || !MPCLI_IsNum(piece) ||
            !InRange((uint32_t)atoi(piece), min, max)) {
            MPCLI_PrintParamPromptAndRedraw(node);
            return true;
        }
    }
    return MPCLI_PrintForValueIsRight(candidates, executable);
}

bool MPCLI_ProcessValueforIntervalMode(const char *value, uint32_t min, uint32_t max,
                                       UIL_CMD_TREE_NODE_T *node, UIL_LIST_HEAD_T *candidates,
                                       uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "pstMatchListEntry");
        return false;
    }
    // Heap memory owned by this function; both outcomes below meet at the single free, so a new
    // early return after this point would have to release it too.
    auto *ids = static_cast<uint32_t *>(MPCLI_ZMalloc(MPCLI_INTERVAL_MAX * sizeof(uint32_t)));
    if (ids == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.", "puiId");
        return false;
    }
    uint32_t count = 0;
    bool ret = false;
    // The order of the tests matters: ids is looked at only once the split has succeeded with
    // exactly two numbers. The start must be below the end, so with the range 1 to 10 "3-7" is
    // accepted, while "7-3" and "5-5" bring the prompt back.
    if (!MPCLI_StringSplit(value, "-", ids, MPCLI_INTERVAL_MAX, &count) || count != 2 ||
        ids[0] >= ids[1] || !InRange(ids[0], min, max) || !InRange(ids[1], min, max)) {
        MPCLI_PrintParamPromptAndRedraw(node);
    } else {
        ret = MPCLI_PrintForValueIsRight(candidates, executable);
    }
    free(ids);
    return ret;
}

// Cuts range in place and fills options with pointers into it, so range must be writable and must
// outlive every use of options. With "on.off.auto", the value "o" gives MPCLI_ENUM_SEVERAL with a
// count of 2, "a" gives MPCLI_ENUM_ONE, "on" gives MPCLI_ENUM_EXACT and "x" gives MPCLI_ENUM_NONE.
int32_t MPCLI_MatchEnumValue(const char *value, char *range, char **options, int32_t capacity,
                             int32_t *count)
{
    if (value == nullptr || range == nullptr || options == nullptr || count == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return MPCLI_ENUM_NONE;
    }
    *count = 0;
    const size_t len = strlen(value);
    char *context = nullptr;
    for (char *option = strtok_s(range, ".", &context); option != nullptr;
         option = strtok_s(nullptr, ".", &context)) {
        // An exact match wins over earlier or later options that merely begin with the value: "on"
        // is complete even if "once" is also an option. The count goes back to 0, so options must
        // not be read after an exact result.
        if (strcmp(option, value) == 0) {
            *count = 0;
            return MPCLI_ENUM_EXACT;
        }
        // Comparing only the typed length makes this a prefix test, and an empty value matches
        // every option. The capacity check drops surplus matches rather than writing past the
        // table.
        if (strncmp(option, value, len) == 0 && *count < capacity) {
            options[(*count)++] = option;
        }
    }
    if (*count == 0) {
        return MPCLI_ENUM_NONE;
    }
    return *count == 1 ? MPCLI_ENUM_ONE : MPCLI_ENUM_SEVERAL;
}

bool MPCLI_ProcessParamTypeEnum(const char *value, UIL_CMD_TREE_NODE_T *node,
                                UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    if (value == nullptr || node == nullptr || candidates == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    /* The options point into a copy of the range: cutting it leaves the node as it is. */
    char acRange[UIL_CMD_ATTR_LONG_LEN] = {0};
    (void)strncpy_s(acRange, sizeof(acRange), node->range, sizeof(acRange) - 1);
    const int32_t slots = OptionSlots(acRange);
    // One pointer per possible option, so MPCLI_MatchEnumValue cannot run out of slots for this
    // range.
    auto **options = static_cast<char **>(MPCLI_ZMalloc(slots * (int32_t)sizeof(char *)));
    if (options == nullptr) {
        return false;
    }
    int32_t count = 0;
    bool ret = true;
    switch (MPCLI_MatchEnumValue(value, acRange, options, slots, &count)) {
        case MPCLI_ENUM_EXACT:
            ret = MPCLI_ProcessEnumParamMatchAll(candidates, executable);
            break;
        case MPCLI_ENUM_ONE:
            ret = MPCLI_ProcessOneMatchedEnum(value, options);
            break;
        case MPCLI_ENUM_SEVERAL:
            MPCLI_ProcessMoreMatchedEnum(value, options, count);
            break;
        default:
            MPCLI_PrintParamPromptAndRedraw(node);
            break;
    }
    // Releases only the pointer table; the option strings lie in acRange and end with this call,
    // which is why the handlers above have to finish with them first.
    free(options);
    return ret;
}

bool MPCLI_ProcessEnumParamMatchAll(UIL_LIST_HEAD_T *candidates, uint8_t executable)
{
    return MPCLI_PrintForValueIsRight(candidates, executable);
}

bool MPCLI_ProcessOneMatchedEnum(const char *value, char **options)
{
    if (value == nullptr || options == nullptr || options[0] == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return false;
    }
    // Just the missing end of the option: "of" against "off" yields "f". The result is heap memory
    // to free here, and NULL means there is nothing to add or memory is short.
    char *fill = MPCLI_PrintFillCmd(value, options[0]);
    if (fill == nullptr) {
        return false;
    }
    // The erase measures the line by the buffers, so it has to run while they still describe what
    // is on the screen; only then may normalising and inserting change them.
    MPCLI_ClearDisplayLine();
    MPCLI_NormalizeCmdLine();
    INTF_UIL_UpdateCmdForNewStr(fill);
    MPCLI_RedrawCmdLine();
    free(fill);
    return true;
}

void MPCLI_ProcessMoreMatchedEnum(const char *value, char **options, int32_t count)
{
    if (value == nullptr || options == nullptr || count < 1) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Input is NULL");
        return;
    }
    // Extends the line as far as all matches agree before listing them: "a" with "auto" and
    // "autumn" shares "aut", so "ut" is added. MPCLI_FillSamePrefix accepts a NULL prefix and
    // frees the one it gets, so nothing is released here.
    MPCLI_FillSamePrefix(value, MPCLI_GetSamePrefix(options, count));
    MPCLI_PutString("\n");
    for (int32_t i = 0; i < count; ++i) {
        (void)printf("%s\t", options[i]);
    }
    (void)fflush(stdout);
    MPCLI_NormalizeCmdLine();
    MPCLI_PrintNewPromptLine();
}
