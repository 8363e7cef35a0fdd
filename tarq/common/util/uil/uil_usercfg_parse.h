// Push of the whole user configuration XML to the driver: every section and block is checked
// against the item table, what does not belong there is removed from the file (a block whose
// name the driver cannot take stays, unsent), the rest is sent as one request per section or
// block, and the cleaned file is saved.
#ifndef UIL_USERCFG_PARSE_H
#define UIL_USERCFG_PARSE_H

#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <stdint.h>

#include "../../base/kcf/kcf_user_cfg_rec.h"
#include "uil_util.h"

#define UIL_CFG_ARRAY_BLOCK_MAX 128U  /* well-named array blocks sent; later ones are removed */
#define UIL_CFG_LUN_BLOCK_MAX 16384U  /* well-named LUN blocks sent; later ones are removed */

/* One accepted item on its way to the driver; lives only during the parse of its block. */
struct UIL_CFG_ITEM_NODE_T {
    UIL_LIST_HEAD_T stList;
    USER_CFG_ITEM_ST stItem;
};
static_assert(offsetof(UIL_CFG_ITEM_NODE_T, stList) == 0, "list nodes are found from their links");

/* Daemon start: 1024 when every section present was pushed; else the open's result, 1030, or
 * the result of the first section or block that failed (1031 when the driver refused it). */
int INTF_UIL_CfgParse(void);
int MPI_INTF_UIL_CfgParseConfiguration(xmlXPathContextPtr ctx);

int UIL_CfgParseCommon(xmlNodePtr section);
int UIL_CfgParseArray(xmlNodePtr section);
int UIL_CfgParseLun(xmlNodePtr section);
/* Checks the children of a section or block, removes the rejected ones from the document and
 * sends the rest; objName is the SN or WWN of a block, none for the common section. */
int UIL_CfgParseSection(xmlNodePtr element, uint32_t type, const char *objName);
/* 1024 accepted (the item filled, its bit added to the mask); 1025 rejected; 1030 copy failed. */
int UIL_CfgParseOneItem(xmlNodePtr element, uint32_t type, USER_CFG_ITEM_ST *item,
                        uint64_t *dupMask);

int UIL_GetItemCount(UIL_LIST_HEAD_T *head, uint32_t *count);
/* One request with the items of the list; 1024 without a request when the list is empty. */
int UIL_CfgNotifySectionToDriver(UIL_LIST_HEAD_T *head, uint32_t type, const char *objName);
void UIL_CfgFreeItemList(UIL_LIST_HEAD_T *head);

/* Unlinks and frees the node with everything below it; its former next sibling. */
xmlNodePtr UIL_CfgUnlinkXmlNode(xmlNodePtr node);

#endif
