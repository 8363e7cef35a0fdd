// The command tree of the interactive terminal: the words of the command line, their nesting and
// the rules of parameter values, read once from "/etc/vx_cmd_cfg_plus.xml" when the terminal starts.
#ifndef UIL_CMD_TREE_H
#define UIL_CMD_TREE_H

#include <libxml/tree.h>
#include <stdbool.h>
#include <stdint.h>

#include "mpi_usr.h"
#include "uil_util.h"

#define UIL_CMD_TREE_CFG_FILE "/etc/vx_cmd_cfg_plus.xml"
#define UIL_CMD_TREE_PATH_BUF_LEN 128
#define UIL_CMD_TREE_ROOT_TAG "ROOT"
#define UIL_CMD_TREE_SKIP_FIRST_LEVEL "rollback"
#define UIL_CMD_TREE_END_OF_LEVEL "third_party_migration"
#define UIL_CMD_ATTR_SHORT_LEN 33  /* at most 32 characters */
#define UIL_CMD_ATTR_LONG_LEN 256  /* at most 255 characters */
#define UIL_MATCHED_TEXT_LEN 65
#define UIL_MATCHED_WORD_MAX 32    /* a candidate word */
#define UIL_FIRST_LEVEL_WORD_MAX 31
#define MPUIL_ZMALLOC_MAX 67108864u

/* Parameter types of "ptype". */
#define UIL_PARAM_TYPE_NONE 0
#define UIL_PARAM_TYPE_STRING 1
#define UIL_PARAM_TYPE_INT 2
#define UIL_PARAM_TYPE_ENUM 3
/* "valonly": one number or a comma-separated list. */
#define UIL_PARAM_VAL_ONLY 1
#define UIL_PARAM_VAL_LIST 2

/* One command word. The name is the full dotted path ("show.vlun"), or only the last word in the
 * copies that matching hands out. */
struct UIL_CMD_TREE_NODE_T {
    UIL_LIST_HEAD_T stList;
    char *name;
    char ptype[UIL_CMD_ATTR_SHORT_LEN];
    char exec[UIL_CMD_ATTR_SHORT_LEN];
    char haveval[UIL_CMD_ATTR_SHORT_LEN];
    char valonly[UIL_CMD_ATTR_SHORT_LEN];
    char intervalmode[UIL_CMD_ATTR_SHORT_LEN];
    char help[UIL_CMD_ATTR_LONG_LEN];
    char range[UIL_CMD_ATTR_LONG_LEN];
    UIL_LIST_HEAD_T children;
};

/* One candidate word of a Tab. */
struct UIL_MATCHED_NODE_T {
    UIL_LIST_HEAD_T stList;
    char text[UIL_MATCHED_TEXT_LEN];
};

/* The tree (first-level words) and the node copies of the latest Tab. */
extern UIL_LIST_HEAD_T g_cmdTreeList;
extern UIL_LIST_HEAD_T g_prefixMatchNodeList;
extern UIL_LIST_HEAD_T g_matchAllNodeList;

/* Empties the three lists and builds the tree: complete, or empty after any failure. */
void INTF_UIL_CmdTreeInit(void);
/* Frees the tree and both node-copy lists. */
void INTF_UIL_CmdTreeFini(void);
MPI_RESULT_E INTF_UIL_CmdTreeBuild(void); /* 1024 or 1030 */

/* The build's steps; exposed so each rule of the file can be tried on its own. */
MPI_RESULT_E UIL_CmdTreeCfgFileParseEntrance(const char *path);
/* The parsed document with its root element in *root, or NULL (nothing left open). */
xmlDocPtr UIL_OpenCmdTreeCfgFile(const char *path, xmlNodePtr *root);
MPI_RESULT_E UIL_CfgFileAllCmdParse(xmlNodePtr firstChild);
MPI_RESULT_E UIL_CfgFilePerCmdParse(xmlNodePtr firstChild, UIL_CMD_TREE_NODE_T *parent);
/* The node of that full name in the list (found or appended) with the element's attributes
 * applied, or NULL. */
UIL_CMD_TREE_NODE_T *UIL_CreateCmdTreeNode(xmlNodePtr element, const char *fullName,
                                           UIL_LIST_HEAD_T *list);

UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeLookUp(const char *name, UIL_LIST_HEAD_T *list);
UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeLookUpCreateAndInsertToList(const char *name,
                                                                UIL_LIST_HEAD_T *list);
void UIL_CmdTreeNodeSetAttr(const char *attrName, const char *value, UIL_CMD_TREE_NODE_T *node);
UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeAlloc(void);
UIL_MATCHED_NODE_T *UIL_MatchedNodeAlloc(void);
/* Frees a tree list, children before their parent; the head is left empty. */
void INTF_UIL_FreeCmdTree(UIL_LIST_HEAD_T *list);
/* Free every node of a flat list with its name; children are not visited. */
void UIL_FreeCmdTreeNodeList(UIL_LIST_HEAD_T *list);
void UIL_ClearCmdTreeNodeList(UIL_LIST_HEAD_T *list);

/* Readers of the attribute texts. */
int32_t INTF_UIL_GetParamType(const char *ptype);           /* UIL_PARAM_TYPE_* */
bool INTF_UIL_GetIntervalMode(const char *intervalmode);     /* only "true" */
int32_t INTF_UIL_CheckParamValNumOnly(const char *valonly);  /* 1 "true", 2 "false", else 0 */
/* "true" stores 1 and "false" 0 (1024); any other text leaves the byte (1030). */
MPI_RESULT_E UIL_StrConvertToBool(const char *text, uint8_t *value);

/* Zero-filled memory of 1 to 64 MiB, released with free; NULL otherwise. */
void *MPUIL_ZMalloc(uint32_t size);

#endif
