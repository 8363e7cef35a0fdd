// Nodes of the command tree: allocation, lookup by full name, attributes, release, and the
// readers of the attribute texts.
#include <cstdlib>
#include <cstring>

#include "uil_cmd_tree.h"
#include "util_bounded.h"

// Each head starts linked to itself, which is the empty list, so a lookup or release made before
// INTF_UIL_CmdTreeInit ends at once instead of following a null pointer.
UIL_LIST_HEAD_T g_cmdTreeList = {&g_cmdTreeList, &g_cmdTreeList};
UIL_LIST_HEAD_T g_prefixMatchNodeList = {&g_prefixMatchNodeList, &g_prefixMatchNodeList};
UIL_LIST_HEAD_T g_matchAllNodeList = {&g_matchAllNodeList, &g_matchAllNodeList};

namespace {

// The node is unlinked first, so the list stays whole and the release loops, which take list->next
// again each time, move forward. Children are not released here: a node that still has some must
// have them freed beforehand.
void FreeNode(UIL_CMD_TREE_NODE_T *node)
{
    UIL_ListDel(&node->stList);
    free(node->name);
    free(node);
}

/* A bounded copy of an attribute value into its field; the field is kept when the copy fails. */
void CopyAttr(char *field, size_t size, const char *value)
{
    // Copying at most size - 1 characters keeps the last byte of the field for the terminator.
    if (strncpy_s(field, size, value, size - 1) != EOK) {
        UIL_LOG_CONDITION("(iErrno != EOK)");
    }
}

}  // namespace

// Returns zeroed memory that the caller releases with free. Size 0 is refused because calloc may
// answer it with either NULL or a pointer that must not be used.
void *MPUIL_ZMalloc(uint32_t size)
{
    if (size == 0 || size > MPUIL_ZMALLOC_MAX) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    void *mem = calloc(1, size);
    if (mem == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Malloc fail");
    }
    return mem;
}

// The zeroed memory gives a node with no name and empty attribute texts. The node is not yet in
// any list.
UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeAlloc(void)
{
    auto *node = static_cast<UIL_CMD_TREE_NODE_T *>(MPUIL_ZMalloc(sizeof(UIL_CMD_TREE_NODE_T)));
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Alloc UIL_CMD_TREE_NODE_T failed");
        return nullptr;
    }
    UIL_ListInit(&node->stList);
    // Zeroed links are not an empty list: a walk over the children ends only when it comes back to
    // the head, so the head must point to itself.
    UIL_ListInit(&node->children);
    return node;
}

UIL_MATCHED_NODE_T *UIL_MatchedNodeAlloc(void)
{
    auto *node = static_cast<UIL_MATCHED_NODE_T *>(MPUIL_ZMalloc(sizeof(UIL_MATCHED_NODE_T)));
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Alloc UIL_MATCHED_NODE_T failed");
        return nullptr;
    }
    UIL_ListInit(&node->stList);
    return node;
}

// Searches one level only and does not descend, so the caller must pass the list that would hold
// the name: "disk.show" is found among the children of "disk", not in the top list. The match is
// exact and case-sensitive, and the node stays owned by the list.
UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeLookUp(const char *name, UIL_LIST_HEAD_T *list)
{
    if (name == nullptr || list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    for (UIL_LIST_HEAD_T *pos = list->next; pos != list; pos = pos->next) {
        // The cast from link to node holds only while stList is the first member of the structure.
        auto *node = reinterpret_cast<UIL_CMD_TREE_NODE_T *>(pos);
        if (node->name != nullptr && strcmp(node->name, name) == 0) {
            return node;
        }
    }
    return nullptr;
}

// Keeps full names unique within a list: an existing node is returned unchanged, and a new one is
// appended, so the nodes stand in the order in which their names first appeared. The name is
// copied, and the caller may free its own text.
UIL_CMD_TREE_NODE_T *UIL_CmdTreeNodeLookUpCreateAndInsertToList(const char *name,
                                                                UIL_LIST_HEAD_T *list)
{
    if (name == nullptr || list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    UIL_CMD_TREE_NODE_T *node = UIL_CmdTreeNodeLookUp(name, list);
    if (node != nullptr) {
        return node;
    }
    node = UIL_CmdTreeNodeAlloc();
    if (node == nullptr) {
        return nullptr;
    }
    const size_t len = strlen(name) + 1;
    node->name = len <= MPUIL_ZMALLOC_MAX ? static_cast<char *>(MPUIL_ZMalloc((uint32_t)len)) : nullptr;
    if (node->name == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Cmd tree node member name create failed");
        // The node is linked only after its name is complete, so the failure paths can free it
        // directly without touching the list.
        free(node);
        return nullptr;
    }
    if (strcpy_s(node->name, len, name) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Run strcpy_s failed");
        free(node->name);
        free(node);
        return nullptr;
    }
    UIL_ListAddTail(&node->stList, list);
    return node;
}

void UIL_CmdTreeNodeSetAttr(const char *attrName, const char *value, UIL_CMD_TREE_NODE_T *node)
{
    if (attrName == nullptr || value == nullptr || node == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    /* A value longer than its field is ignored: the field keeps what it held. */
    const size_t len = strlen(value);
    // The two long fields are tried first under their own limit. A "help" text too long for the
    // short fields is stored here and then leaves at the short limit below.
    if (len < UIL_CMD_ATTR_LONG_LEN) {
        if (strcmp(attrName, "help") == 0) {
            CopyAttr(node->help, sizeof(node->help), value);
        } else if (strcmp(attrName, "range") == 0) {
            CopyAttr(node->range, sizeof(node->range), value);
        }
    }
    if (len >= UIL_CMD_ATTR_SHORT_LEN) {
        return;
    }
    // Maps an attribute name to the place of its field. Each field listed must be a char array of
    // UIL_CMD_ATTR_SHORT_LEN bytes, since the copy below uses that length for all of them; a field
    // of another size needs its own branch.
    static const struct {
        const char *attr;
        size_t offset;
    } kShort[] = {
        {"ptype", offsetof(UIL_CMD_TREE_NODE_T, ptype)},
        {"exec", offsetof(UIL_CMD_TREE_NODE_T, exec)},
        {"haveval", offsetof(UIL_CMD_TREE_NODE_T, haveval)},
        {"valonly", offsetof(UIL_CMD_TREE_NODE_T, valonly)},
        {"intervalmode", offsetof(UIL_CMD_TREE_NODE_T, intervalmode)},
    };
    for (const auto &row : kShort) {
        if (strcmp(attrName, row.attr) == 0) {
            CopyAttr(reinterpret_cast<char *>(node) + row.offset, UIL_CMD_ATTR_SHORT_LEN, value);
        }
    }
}

// Releases depth first: the children of a node go before the node, because their list head lies
// inside it. The recursion is as deep as the nesting of the commands. The head itself is kept and
// can be filled again.
void INTF_UIL_FreeCmdTree(UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    while (list->next != list) {
        auto *node = reinterpret_cast<UIL_CMD_TREE_NODE_T *>(list->next);
        INTF_UIL_FreeCmdTree(&node->children);
        FreeNode(node);
    }
    UIL_ListInit(list);
}

// Does not descend into children, so it fits only flat lists; nodes that carry children need
// INTF_UIL_FreeCmdTree.
void UIL_FreeCmdTreeNodeList(UIL_LIST_HEAD_T *list)
{
    if (list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return;
    }
    while (list->next != list) {
        FreeNode(reinterpret_cast<UIL_CMD_TREE_NODE_T *>(list->next));
    }
    UIL_ListInit(list);
}

void UIL_ClearCmdTreeNodeList(UIL_LIST_HEAD_T *list)
{
    UIL_FreeCmdTreeNodeList(list);
}

int32_t INTF_UIL_GetParamType(const char *ptype)
{
    if (ptype == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return UIL_PARAM_TYPE_NONE;
    }
    if (strcmp(ptype, "int") == 0) {
        return UIL_PARAM_TYPE_INT;
    }
    if (strcmp(ptype, "string") == 0) {
        return UIL_PARAM_TYPE_STRING;
    }
    if (strcmp(ptype, "enum") == 0) {
        return UIL_PARAM_TYPE_ENUM;
    }
    // An unknown type gives the same result as a null pointer, but without a log line.
    return UIL_PARAM_TYPE_NONE;
}

bool INTF_UIL_GetIntervalMode(const char *intervalmode)
{
    if (intervalmode == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return false;
    }
    return strcmp(intervalmode, "true") == 0;
}

// Has three outcomes: "true" gives UIL_PARAM_VAL_ONLY, "false" gives UIL_PARAM_VAL_LIST, and any
// other text gives 0. An attribute the file never set is an empty text and so gives 0 too.
int32_t INTF_UIL_CheckParamValNumOnly(const char *valonly)
{
    if (valonly == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return 0;
    }
    if (strcmp(valonly, "true") == 0) {
        return UIL_PARAM_VAL_ONLY;
    }
    return strcmp(valonly, "false") == 0 ? UIL_PARAM_VAL_LIST : 0;
}

// Accepts exactly "true" and "false"; "True" or "1" fails. *value is written only on success, so a
// caller's preset default survives a failure.
MPI_RESULT_E UIL_StrConvertToBool(const char *text, uint8_t *value)
{
    if (text == nullptr || value == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    if (strcmp(text, "true") == 0) {
        *value = 1;
        return MPI_RET_OK;
    }
    if (strcmp(text, "false") == 0) {
        *value = 0;
        return MPI_RET_OK;
    }
    return MPI_RET_FAIL;
}
