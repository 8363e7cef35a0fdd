// Building the command tree from its XML file: elements are known by their "name" attribute only,
// nesting gives the dotted full names, and the tree is either complete or empty.
#include <fcntl.h>
#include <libxml/parser.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "uil_cmd_tree.h"
#include "uil_file_exist.h"
#include "util_bounded.h"
#include "util_fixed_open.h"
#include "vx_escape.h"
#include "vx_root.h"

namespace {

// Blank text is already dropped by XML_PARSE_NOBLANKS, but comments stay in the sibling lists as
// nodes of their own, so both parse loops need this filter before they ask for attributes.
bool IsElement(xmlNodePtr node)
{
    return node->type == XML_ELEMENT_NODE;
}

/* The "name" attribute of an element, read for the lower levels; NULL when it has none. The
 * caller frees the value with xmlFree. */
xmlChar *UIL_CheckAndGetXmlAttrName(xmlNodePtr element)
{
    // The separate test tells an attribute that is absent from one whose value could not be read,
    // and each case gets its own log text. Both end in NULL, which makes UIL_CfgFilePerCmdParse
    // pass over the element together with everything nested in it.
    if (xmlHasProp(element, BAD_CAST "name") == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Check attar name fail");
        return nullptr;
    }
    xmlChar *name = xmlGetProp(element, BAD_CAST "name");
    if (name == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Get xml node attr value failed");
    }
    return name;
}

const char *Text(const xmlChar *text)
{
    return reinterpret_cast<const char *>(text);
}

/* The node of an element in its level's list, then the words nested in the element. */
MPI_RESULT_E AddElement(xmlNodePtr element, const char *fullName, UIL_LIST_HEAD_T *list)
{
    // The node is linked into the list before its children are parsed. A failure further down
    // therefore leaves a partial tree behind, which INTF_UIL_CmdTreeInit releases.
    UIL_CMD_TREE_NODE_T *node = UIL_CreateCmdTreeNode(element, fullName, list);
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Create cmd tree node failed");
        return MPI_RET_FAIL;
    }
    // Recursion goes AddElement, UIL_CfgFilePerCmdParse, AddElement, one round for each nesting
    // level of the file. An element without children is a leaf and succeeds at once.
    if (element->children != nullptr &&
        UIL_CfgFilePerCmdParse(element->children, node) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Parse one xml cfg cmd fail");
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

}  // namespace

// The heads are reset without releasing what they hold, so a second call needs
// INTF_UIL_CmdTreeFini before it or the nodes of the first are lost. Failure is not reported to
// the caller: it shows only in the log and in an empty tree.
void INTF_UIL_CmdTreeInit(void)
{
    UIL_ListInit(&g_cmdTreeList);
    UIL_ListInit(&g_prefixMatchNodeList);
    UIL_ListInit(&g_matchAllNodeList);
    if (INTF_UIL_CmdTreeBuild() == MPI_RET_OK) {
        return;
    }
    UIL_LOG(KLS_LOG_INFO, "%s.", "Create Varnex cmd tree failed");
    // The parse stops at its first error with the earlier nodes still linked, and this call turns
    // that partial tree into an empty one. The two match lists need no release here because the
    // build adds nodes to g_cmdTreeList only.
    INTF_UIL_FreeCmdTree(&g_cmdTreeList);
}

void INTF_UIL_CmdTreeFini(void)
{
    // The tree is released with its nested levels, while the two match lists are released as flat
    // lists. All three heads end up empty, so a repeated call finds nothing to free.
    INTF_UIL_FreeCmdTree(&g_cmdTreeList);
    UIL_FreeCmdTreeNodeList(&g_prefixMatchNodeList);
    UIL_FreeCmdTreeNodeList(&g_matchAllNodeList);
}

MPI_RESULT_E INTF_UIL_CmdTreeBuild(void)
{
    auto *path = static_cast<char *>(malloc(UIL_CMD_TREE_PATH_BUF_LEN));
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Alloc cfg file path buffer failed");
        return MPI_RET_FAIL;
    }
    // The result starts as failure and only the last branch of the chain changes it, so each
    // failing step shares the one free below.
    MPI_RESULT_E ret = MPI_RET_FAIL;
    if (strcpy_s(path, UIL_CMD_TREE_PATH_BUF_LEN, UIL_CMD_TREE_CFG_FILE) != EOK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Get cfg file path failed");
    } else if (!INTF_UIL_FileIsExisted(path)) {
        UIL_LOG(KLS_LOG_INFO, "The file {%s} is not existed.", VX_ESC(path));
    } else if (UIL_CmdTreeCfgFileParseEntrance(path) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Create cmd tree failed");
    } else {
        ret = MPI_RET_OK;
    }
    free(path);
    return ret;
}

// On success the caller owns the document and must call xmlFreeDoc; the root belongs to the
// document and is valid only until then. On failure the result is NULL, *root is left as it was,
// and nothing remains to be freed.
xmlDocPtr UIL_OpenCmdTreeCfgFile(const char *path, xmlNodePtr *root)
{
    if (path == nullptr || root == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    const std::string real = vxroot::path(path);
    /* A broken file only disables completion: libxml2 must not write to the terminal. Nor may
     * anything but a regular file in its place hold the prompt: the parser reads the descriptor
     * judged by the open, not the name again. */
    const int fd = real.empty() ? -1 : UTIL_FixedOpen(real.c_str(), O_RDONLY, 0, 0);
    xmlDocPtr doc = fd < 0 ? nullptr
                           : xmlReadFd(fd, real.c_str(), nullptr,
                                       XML_PARSE_NOBLANKS | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    // xmlReadFd leaves the descriptor open, and the parsed document is held wholly in memory, so
    // the descriptor can go whether or not the parse succeeded.
    if (fd >= 0) {
        (void)close(fd);
    }
    if (doc == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Load XML cfg file failed");
        return nullptr;
    }
    xmlNodePtr top = xmlDocGetRootElement(doc);
    if (top == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Get root node of cfg file failed");
        xmlFreeDoc(doc);
        return nullptr;
    }
    // Another XML file that happens to parse is refused here by its root tag, before any of its
    // elements can become commands.
    if (!xmlStrEqual(top->name, BAD_CAST UIL_CMD_TREE_ROOT_TAG)) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Root node isn't right");
        xmlFreeDoc(doc);
        return nullptr;
    }
    *root = top;
    return doc;
}

MPI_RESULT_E UIL_CmdTreeCfgFileParseEntrance(const char *path)
{
    if (path == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    xmlNodePtr root = nullptr;
    xmlDocPtr doc = UIL_OpenCmdTreeCfgFile(path, &root);
    if (doc == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Open XML cfg file{%s} failed", VX_ESC(path));
        return MPI_RET_FAIL;
    }
    MPI_RESULT_E ret = MPI_RET_OK;
    if (UIL_CfgFileAllCmdParse(root->children) != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "%s.", "Parse cmd tree xml cfg file failed");
        ret = MPI_RET_FAIL;
    }
    // The document can go although the tree stays, because the nodes hold their own copies of
    // names and attribute values and no pointers into the XML.
    xmlFreeDoc(doc);
    return ret;
}

// First-level names go into the tree as they are, with no prefix. Elements without a readable name
// are passed over with their content, while a failure in AddElement ends the whole parse. A root
// without elements gives an empty tree and still counts as success.
MPI_RESULT_E UIL_CfgFileAllCmdParse(xmlNodePtr firstChild)
{
    for (xmlNodePtr cur = firstChild; cur != nullptr; cur = cur->next) {
        if (!IsElement(cur)) {
            continue;
        }
        if (xmlHasProp(cur, BAD_CAST "name") == nullptr) {
            UIL_LOG(KLS_LOG_INFO, "%s.", "Do not have attr name");
            continue;
        }
        xmlChar *name = xmlGetProp(cur, BAD_CAST "name");
        if (name == nullptr) {
            UIL_LOG(KLS_LOG_INFO, "%s.", "Get xml node value of attr name failed");
            continue;
        }
        // Only this one element and its nested words are left out; the siblings after it are still
        // read. This differs from UIL_CMD_TREE_END_OF_LEVEL in the lower levels, which ends its
        // level.
        if (strcmp(Text(name), UIL_CMD_TREE_SKIP_FIRST_LEVEL) == 0) {
            xmlFree(name);
            continue;
        }
        const MPI_RESULT_E ret = AddElement(cur, Text(name), &g_cmdTreeList);
        xmlFree(name);
        if (ret != MPI_RET_OK) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

// The parent's name is already the full dotted name, so adding one word is enough at any depth:
// "disk" with "show" gives "disk.show", and "all" below that gives "disk.show.all".
MPI_RESULT_E UIL_CfgFilePerCmdParse(xmlNodePtr firstChild, UIL_CMD_TREE_NODE_T *parent)
{
    if (parent == nullptr || parent->name == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return MPI_RET_FAIL;
    }
    for (xmlNodePtr cur = firstChild; cur != nullptr; cur = cur->next) {
        if (!IsElement(cur)) {
            continue;
        }
        xmlChar *name = UIL_CheckAndGetXmlAttrName(cur);
        if (name == nullptr) {
            continue;
        }
        // The marker gets no node, and the siblings after it are not read. Returning success lets
        // the level above carry on with its next element.
        if (strcmp(Text(name), UIL_CMD_TREE_END_OF_LEVEL) == 0) {
            xmlFree(name);
            return MPI_RET_OK;
        }
        // The 3 covers the dot, the terminator and one spare byte: "disk" and "show" give 4 + 4 +
        // 3 = 11, while "disk.show" with its terminator takes 10.
        const size_t size = strlen(parent->name) + strlen(Text(name)) + 3;
        // The limit is tested on the size_t before the cast, since a larger length could be cut to
        // a small uint32_t and the buffer would be too short.
        auto *full = size <= MPUIL_ZMALLOC_MAX ? static_cast<char *>(MPUIL_ZMalloc((uint32_t)size))
                                               : nullptr;
        if (full == nullptr) {
            xmlFree(name);
            return MPI_RET_FAIL;
        }
        const int written = snprintf_s(full, size, size - 1, "%s.%s", parent->name, Text(name));
        xmlFree(name);
        if (written == -1) {
            UIL_LOG_CONDITION("(iErrno == -1)");
            free(full);
            return MPI_RET_FAIL;
        }
        const MPI_RESULT_E ret = AddElement(cur, full, &parent->children);
        // The node keeps its own copy of the full name, so the buffer is released on success and
        // on failure alike.
        free(full);
        if (ret != MPI_RET_OK) {
            return ret;
        }
    }
    return MPI_RET_OK;
}

UIL_CMD_TREE_NODE_T *UIL_CreateCmdTreeNode(xmlNodePtr element, const char *fullName,
                                           UIL_LIST_HEAD_T *list)
{
    if (element == nullptr || fullName == nullptr || list == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "%s.", "Invalid parameter");
        return nullptr;
    }
    // Two elements with the same full name in one level share a node: their children gather in one
    // list, and a later attribute replaces the earlier value if it fits its field.
    UIL_CMD_TREE_NODE_T *node = UIL_CmdTreeNodeLookUpCreateAndInsertToList(fullName, list);
    if (node == nullptr) {
        UIL_LOG(KLS_LOG_INFO, "Look up or create cmd tree node {%s} failed.", VX_ESC(fullName));
        return nullptr;
    }
    // Each attribute is passed on, "name" included; UIL_CmdTreeNodeSetAttr ignores the names it
    // has no field for.
    for (xmlAttrPtr attr = element->properties; attr != nullptr; attr = attr->next) {
        xmlChar *value = xmlGetProp(element, attr->name);
        if (value != nullptr) {
            UIL_CmdTreeNodeSetAttr(Text(attr->name), Text(value), node);
            xmlFree(value);
        }
    }
    return node;
}
