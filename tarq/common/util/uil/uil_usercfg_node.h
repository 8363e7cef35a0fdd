// Finding sections, array and LUN blocks and items in the open user configuration document by
// walking element children, and the check of the serial numbers and WWNs that name the blocks.
#ifndef UIL_USERCFG_NODE_H
#define UIL_USERCFG_NODE_H

#include <libxml/tree.h>

#include <stdbool.h>
#include <stdint.h>

#define UIL_CFG_OBJ_NAME_MAX_LEN 32 /* characters of an array SN or LUN WWN */

#ifdef __cplusplus
extern "C" {
#endif

/* True for 1 to 32 characters of [0-9A-Za-z]: only such a name may become part of an element
 * name, so that it can neither climb to another section nor break the file. */
bool UIL_CfgIsValidObjName(const char *name);

/* The SN or WWN of a block element named "array"/"lun" + name, for scope 101/102; none when the
 * prefix differs or the rest is not a valid object name (also when it is empty). */
const char *UIL_CfgGetBlockObjName(uint32_t scopeType, const char *blockName);

/* First element child of the parent with exactly this name, or none. */
xmlNodePtr UIL_CfgFindChildElement(xmlNodePtr parent, const char *name);

/* The common section (scope 100) or the block of an array (101) or LUN (102) in the open
 * document, created with its section as the last child when asked. 1024 with the node; 1026 for
 * an invalid scope or object name; 1056 absent; 1030 no open document or creation failed. */
int UIL_CfgGetBlockNode(uint32_t scopeType, const char *objName, bool create, xmlNodePtr *node);

/* The item element of the key in that section or block: 1024 with the node; 1026; 1056; 1030. */
int UIL_CfgGetItemNode(uint32_t scopeType, const char *objName, const char *key, xmlNodePtr *node);

#ifdef __cplusplus
}
#endif

#endif
