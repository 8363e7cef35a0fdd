// Vocabulary of the user configuration XML: the 47 items with kind, default, range or words and
// scopes, their lookup and the value checks. The defaults are the built-in ones every part of the
// system shares (vx_usercfg_defaults.h).
#ifndef UIL_USERCFG_ITEMS_H
#define UIL_USERCFG_ITEMS_H

#include <stdbool.h>
#include <stdint.h>

#include "../../inc/vx_usercfg_defaults.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
    UIL_PARAM_KIND_DIGITAL = 121,
    UIL_PARAM_KIND_STRING = 122,
} UIL_PARAM_KIND_E;

/* Scope of a section or block; the same numbers as the driver's user configuration types. */
typedef enum {
    UIL_CFG_OBJ_TYPE_COMMON = 100,
    UIL_CFG_OBJ_TYPE_ARRAY = 101,
    UIL_CFG_OBJ_TYPE_LUN = 102,
} UIL_CFG_OBJ_TYPE_E;

#define UIL_CFG_SCOPE_COMMON 0x1U
#define UIL_CFG_SCOPE_ARRAY 0x2U
#define UIL_CFG_SCOPE_LUN 0x4U

#define UIL_CFG_ITEM_NUM 47
#define UIL_CFG_ITEM_WORD_NUM 4
#define UIL_CFG_VALUE_MAX_LEN 63 /* characters of a value, without the NUL */

typedef struct {
    const char *pcName;
    UIL_PARAM_KIND_E enKind;
    const char *pcDefault;
    uint32_t uiMin;
    uint32_t uiMax;
    const char *apcWords[UIL_CFG_ITEM_WORD_NUM]; /* ends at the first null; none: any text */
    uint32_t uiScopeMask;
    uint64_t ullDupBit;
} UIL_CFG_ITEM_T;

extern const UIL_CFG_ITEM_T g_uilUserCfgItemTable[UIL_CFG_ITEM_NUM];

const UIL_CFG_ITEM_T *UIL_CfgGetItemByName(const char *name, uint32_t scopeType);
/* The built-in default of the item in whatever scope it stands, or null for no item. */
const char *UIL_CfgGetItemDefault(const char *name);
bool UIL_CfgIsValidDigital(const char *value, const UIL_CFG_ITEM_T *item);
bool UIL_CfgIsValidString(const char *value, const UIL_CFG_ITEM_T *item);
bool UIL_CfgCheckItemValue(const char *value, const UIL_CFG_ITEM_T *item);

/* True when the item is a common item and the value is valid for it. */
bool INTF_UIL_CheckCfgValid(const char *name, const char *value);

#ifdef __cplusplus
}
#endif

#endif
