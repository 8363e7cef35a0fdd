// The three sections of the user configuration XML (common, array, lun): their table with the
// parse routine of each, the element names down to an item, and the XPath texts that name an
// item or block in trace-log lines.
#ifndef UIL_USERCFG_SECTION_H
#define UIL_USERCFG_SECTION_H

#include <libxml/tree.h>

#include <stdint.h>

#define UIL_CFG_SECTION_NUM 3
#define UIL_CFG_XPATH_LEN 128 /* an item's or block's XPath text, with its NUL */
#define UIL_CFG_NODE_PATH_MAX 3

#ifdef __cplusplus
extern "C" {
#endif

/* Element names from the root's child down to an item: {"common", key} or {"array", "array" +
 * SN, key} / {"lun", "lun" + WWN, key}. The block name is allocated by the builder and freed by
 * the matching release routine; the other names are constants or the caller's key. */
typedef struct {
    const char *apcNames[UIL_CFG_NODE_PATH_MAX];
    uint32_t uiDepth;
} UIL_CFG_NODE_PATH_T;

typedef struct {
    uint32_t uiType;
    const char *pcXPath; /* the section element */
    int (*pfnParse)(xmlNodePtr section);
    int (*pfnBuildNodePath)(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key);
    void (*pfnFreeNodePath)(UIL_CFG_NODE_PATH_T *path);
    /* The item's XPath, or the block's without a key; empty when it does not fit. */
    void (*pfnBuildXPath)(char *buf, uint32_t len, const char *objName, const char *key);
} UIL_USER_CFG_SECTION_T;

/* In parse order: 100 common, 101 array, 102 lun. */
extern const UIL_USER_CFG_SECTION_T g_uilUserCfgSectionTable[UIL_CFG_SECTION_NUM];

const UIL_USER_CFG_SECTION_T *UIL_CfgGetSectionByType(uint32_t type);

int UIL_CfgBuildCommonNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key);
int UIL_CfgBuildArrayNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key);
int UIL_CfgBuildLunNodePath(UIL_CFG_NODE_PATH_T *path, const char *objName, const char *key);
void UIL_CfgFreeCommonNodePath(UIL_CFG_NODE_PATH_T *path);
void UIL_CfgFreeArrayNodePath(UIL_CFG_NODE_PATH_T *path);
void UIL_CfgFreeLunNodePath(UIL_CFG_NODE_PATH_T *path);

void UIL_CfgBuildCommonXPath(char *buf, uint32_t len, const char *objName, const char *key);
void UIL_CfgBuildArrayXPath(char *buf, uint32_t len, const char *objName, const char *key);
void UIL_CfgBuildLunXPath(char *buf, uint32_t len, const char *objName, const char *key);

#ifdef __cplusplus
}
#endif

#endif
