// Whole-file push of the user configuration: the sections in table order, the blocks of the
// array and lun sections, the checks of each item and the request of each section or block.
#include "uil_usercfg_parse.h"

#include "mpi_usr.h"
#include "uil_usercfg_file.h"
#include "uil_usercfg_items.h"
#include "uil_usercfg_node.h"
#include "uil_usercfg_section.h"
#include "uil_xml_diag.h"
#include "util_bounded.h"
#include "util_uia_ioctl.h"
#include "../../inc/vxioc_common.h"
#include "vx_escape.h"

#include <cstdlib>
#include <cstring>

namespace {

// The words that tell the two kinds of block apart.
struct CfgBlockKind {
    // Serves both as the scope that checks the block names and as the type sent in the request.
    uint32_t type;
    uint32_t maxBlocks;
    const char *word;   /* "array" / "lun" */
    const char *Word;   /* "Array" / "Lun" */
};

const CfgBlockKind kArrayBlocks = {UIL_CFG_OBJ_TYPE_ARRAY, UIL_CFG_ARRAY_BLOCK_MAX, "array", "Array"};
const CfgBlockKind kLunBlocks = {UIL_CFG_OBJ_TYPE_LUN, UIL_CFG_LUN_BLOCK_MAX, "lun", "Lun"};

const char *NodeName(xmlNodePtr node)
{
    return node->name != nullptr ? reinterpret_cast<const char *>(node->name) : "";
}

// Walks the section in document order and pushes the well-named blocks within the limit through
// UIL_CfgParseSection. The first block that fails ends the walk, so those after it are neither
// checked nor sent, while those before it have already gone to the driver.
int ParseBlocks(xmlNodePtr section, const CfgBlockKind &kind)
{
    uint32_t count = 0;
    xmlNodePtr child = section->children;
    while (child != nullptr) {
        // Only a plain serial number or WWN names a block: an empty one is refused by the driver
        // on every run, and one longer than the record holds would be cut onto another object.
        // Such a block is not sent but stays what the user wrote: nothing leaves the file
        // without a command. It takes none of the places below the limit either.
        const char *objName = child->type == XML_ELEMENT_NODE
                                  ? UIL_CfgGetBlockObjName(kind.type, NodeName(child))
                                  : nullptr;
        if (objName == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "%s node name (%s) invalid, delete it", VX_ESC(kind.Word),
                    VX_ESC(NodeName(child)));
            child = child->next;
            continue;
        }
        ++count;
        // The count keeps rising past the limit: with maxBlocks at 128 the 129th well-named block
        // is removed, and so is each well-named one after it.
        if (count > kind.maxBlocks) {
            UIL_LOG(KLS_LOG_ERROR, "The %s instance count exceed limit, delete exceeded instance",
                    VX_ESC(kind.word));
            child = UIL_CfgUnlinkXmlNode(child);
            continue;
        }
        // This removes children of the block but not the block itself, so objName, which points
        // into the block's name, can still be logged below and child->next still be followed.
        int ret = UIL_CfgParseSection(child, kind.type, objName);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Parse instance(%s) of %s cfg failed", VX_ESC(objName),
                    VX_ESC(kind.word));
            return ret;
        }
        UIL_LOG(KLS_LOG_INFO, "Instance(%s) of %s cfg notified to driver", VX_ESC(objName),
                VX_ESC(kind.word));
        child = child->next;
    }
    UIL_LOG(KLS_LOG_INFO, "All instances of %s cfg have been notified to driver", VX_ESC(kind.word));
    return MPI_RET_OK;
}

}  // namespace

// The next sibling is read before the node is freed, which lets a loop drop its current node and
// go on from the result.
xmlNodePtr UIL_CfgUnlinkXmlNode(xmlNodePtr node)
{
    if (node == nullptr) {
        return nullptr;
    }
    xmlNodePtr next = node->next;
    xmlUnlinkNode(node);
    xmlFreeNode(node);
    return next;
}

void UIL_CfgFreeItemList(UIL_LIST_HEAD_T *head)
{
    if (head == nullptr) {
        return;
    }
    // Takes off the first node until none is left. The cast from link to node relies on stList
    // being the first member. The head belongs to the caller and is not freed.
    while (!UIL_ListEmpty(head)) {
        UIL_LIST_HEAD_T *node = head->next;
        UIL_ListDel(node);
        free(reinterpret_cast<UIL_CFG_ITEM_NODE_T *>(node));
    }
}

// Adds the length of the list to what *count already holds, so a caller wanting the plain length
// starts at 0. An empty list returns MPI_RET_OK and a total above KCF_USER_CFG_MAX_ITEMS returns
// MPI_RET_FAIL; both leave *count as it was.
int UIL_GetItemCount(UIL_LIST_HEAD_T *head, uint32_t *count)
{
    if (UIL_ListEmpty(head)) {
        UIL_LOG(KLS_LOG_WARN, "The cfg to notify driver is empty");
        return MPI_RET_OK;
    }
    uint32_t total = *count;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next) {
        ++total;
    }
    if (total > KCF_USER_CFG_MAX_ITEMS) {
        UIL_LOG(KLS_LOG_WARN, "Count for VXIOC_DATA_USER_CFG_ST count{%u} is invalid.\n\n", total);
        return MPI_RET_FAIL;
    }
    *count = total;
    return MPI_RET_OK;
}

// Builds one contiguous record, the head followed by the items in list order, and hands it over in
// a single ioctl. The list stays with the caller.
int UIL_CfgNotifySectionToDriver(UIL_LIST_HEAD_T *head, uint32_t type, const char *objName)
{
    uint32_t count = 0;
    int ret = UIL_GetItemCount(head, &count);
    if (ret != MPI_RET_OK || count == 0) {
        return ret;
    }
    // Three items take the head length plus three times sizeof(USER_CFG_ITEM_ST). The limit
    // enforced by UIL_GetItemCount also bounds this product.
    const uint32_t size = VXIOC_USER_CFG_HEAD_LEN + count * sizeof(USER_CFG_ITEM_ST);
    auto *rec = static_cast<VXIOC_DATA_USER_CFG_ST *>(UIL_ZMalloc(static_cast<int32_t>(size)));
    if (rec == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "Alloc for VXIOC_DATA_USER_CFG_ST failed");
        return MPI_RET_NO_MEMORY;
    }
    rec->uiType = type;
    if (objName != nullptr) {
        if (strncpy_s(rec->acObjectName, sizeof(rec->acObjectName), objName,
                      sizeof(rec->acObjectName) - 1) != EOK) {
            UIL_LOG_CONDITION("iErrno != EOK");
            free(rec);
            return MPI_RET_FAIL;
        }
        rec->acObjectName[sizeof(rec->acObjectName) - 1] = '\0';
    }
    rec->uiCount = count;
    auto *items = reinterpret_cast<USER_CFG_ITEM_ST *>(reinterpret_cast<uint8_t *>(rec) +
                                                       VXIOC_USER_CFG_HEAD_LEN);
    uint32_t i = 0;
    for (UIL_LIST_HEAD_T *node = head->next; node != head; node = node->next, ++i) {
        const USER_CFG_ITEM_ST &src = reinterpret_cast<UIL_CFG_ITEM_NODE_T *>(node)->stItem;
        if (memcpy_s(&items[i], sizeof(USER_CFG_ITEM_ST), &src, sizeof(src)) != EOK) {
            UIL_LOG_CONDITION("iErrno != EOK");
            free(rec);
            return MPI_RET_FAIL;
        }
    }
    ret = INTF_UIA_Ioctl(VXIOC_CMD_SET_USER_CFG, rec, static_cast<int32_t>(size));
    if (ret == MPI_RET_OK) {
        UIL_LOG(KLS_LOG_INFO, "Send cfg type(%u, %s) to driver succ", type,
                VX_ESC(rec->acObjectName));
    } else {
        UIL_LOG(KLS_LOG_ERROR, "Send cfg type(%u, %s) to driver failed", type,
                VX_ESC(rec->acObjectName));
    }
    // Freed only after the logs above, which read acObjectName from the record.
    free(rec);
    return ret;
}

// An item must be known for this type, not yet accepted, have content and hold an allowed value.
// Its bit enters the mask only at the end, so a rejected element does not use up the name: of two
// elements for one item, the first with a bad value and the second with a good one, the second is
// accepted.
int UIL_CfgParseOneItem(xmlNodePtr element, uint32_t type, USER_CFG_ITEM_ST *item,
                        uint64_t *dupMask)
{
    // Comments, text and processing instructions are no items, whatever their names.
    const UIL_CFG_ITEM_T *row = element->type == XML_ELEMENT_NODE
                                    ? UIL_CfgGetItemByName(NodeName(element), type)
                                    : nullptr;
    if (row == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "Cfg node %s isn't the valid item, or not belong to type %u",
                VX_ESC(NodeName(element)), type);
        return MPI_RET_OVER_MAX;
    }
    if ((*dupMask & row->ullDupBit) != 0) {
        UIL_LOG(KLS_LOG_WARN, "Cfg node %s duplicate", VX_ESC(NodeName(element)));
        return MPI_RET_OVER_MAX;
    }
    // libxml2 returns a newly allocated string with the text of everything below the element; each
    // way out from here has to release it with xmlFree.
    xmlChar *content = xmlNodeGetContent(element);
    if (content == nullptr) {
        UIL_LOG(KLS_LOG_WARN, "Cfg node %s no content", VX_ESC(NodeName(element)));
        return MPI_RET_OVER_MAX;
    }
    const char *value = reinterpret_cast<const char *>(content);
    if (!UIL_CfgCheckItemValue(value, row)) {
        UIL_LOG(KLS_LOG_WARN, "The value %s of cfg node %s isn't valid", VX_ESC(value),
                VX_ESC(NodeName(element)));
        xmlFree(content);
        return MPI_RET_OVER_MAX;
    }
    // The key is taken from the table row, not from the element.
    if (strncpy_s(item->acKey, sizeof(item->acKey), row->pcName, sizeof(item->acKey) - 1) != EOK ||
        strncpy_s(item->acValue, sizeof(item->acValue), value, sizeof(item->acValue) - 1) != EOK) {
        UIL_LOG_CONDITION("iErrno != EOK");
        xmlFree(content);
        return MPI_RET_FAIL;
    }
    item->acKey[sizeof(item->acKey) - 1] = '\0';
    item->acValue[sizeof(item->acValue) - 1] = '\0';
    xmlFree(content);
    *dupMask |= row->ullDupBit;
    return MPI_RET_OK;
}

// Edits the document while it collects the accepted items, then sends them together. Removals made
// on the way stay even when the request fails.
int UIL_CfgParseSection(xmlNodePtr element, uint32_t type, const char *objName)
{
    UIL_LIST_HEAD_T list;
    UIL_ListInit(&list);
    uint64_t dupMask = 0;
    xmlNodePtr child = element->children;
    while (child != nullptr) {
        // Allocated before the check because UIL_CfgParseOneItem writes straight into stItem.
        auto *node = static_cast<UIL_CFG_ITEM_NODE_T *>(UIL_ZMalloc(sizeof(UIL_CFG_ITEM_NODE_T)));
        if (node == nullptr) {
            UIL_CfgFreeItemList(&list);
            return MPI_RET_FAIL;
        }
        // On success the list takes over the node; otherwise it is freed here and the child leaves
        // the document. Whitespace text between items goes the same way, since it is no element.
        if (UIL_CfgParseOneItem(child, type, &node->stItem, &dupMask) == MPI_RET_OK) {
            UIL_ListAddTail(&node->stList, &list);
            child = child->next;
        } else {
            child = UIL_CfgUnlinkXmlNode(child);
            free(node);
        }
    }
    int ret = UIL_CfgNotifySectionToDriver(&list, type, objName);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Notify user cfgs to driver failed");
    }
    // The request carried copies of the items, so the list can go whatever the driver answered.
    UIL_CfgFreeItemList(&list);
    return ret;
}

int UIL_CfgParseCommon(xmlNodePtr section)
{
    return UIL_CfgParseSection(section, UIL_CFG_OBJ_TYPE_COMMON, nullptr);
}

int UIL_CfgParseArray(xmlNodePtr section)
{
    return ParseBlocks(section, kArrayBlocks);
}

int UIL_CfgParseLun(xmlNodePtr section)
{
    return ParseBlocks(section, kLunBlocks);
}

// Handles the sections in table order. A row whose expression fails or matches nothing is skipped
// and does not change the result, but a failing parse function ends the run and the later sections
// are not pushed.
int MPI_INTF_UIL_CfgParseConfiguration(xmlXPathContextPtr ctx)
{
    UIL_XmlDiagScope diag;
    for (const UIL_USER_CFG_SECTION_T &row : g_uilUserCfgSectionTable) {
        xmlXPathObjectPtr obj = xmlXPathEvalExpression(BAD_CAST row.pcXPath, ctx);
        if (obj == nullptr) {
            UIL_LOG(KLS_LOG_ERROR, "Search %s in XML failed", VX_ESC(row.pcXPath));
            continue;
        }
        xmlNodeSetPtr set = obj->nodesetval;
        if (set == nullptr || set->nodeNr == 0) {
            UIL_LOG(KLS_LOG_WARN, "There is no %s in XML", VX_ESC(row.pcXPath));
            xmlXPathFreeObject(obj);
            continue;
        }
        // A repeated section is removed unseen: the first one is the configuration.
        for (int i = 1; i < set->nodeNr; ++i) {
            (void)UIL_CfgUnlinkXmlNode(set->nodeTab[i]);
            // xmlXPathFreeObject looks at the entries of the node set, so no pointer to a freed
            // node may stay in it.
            set->nodeTab[i] = nullptr;
        }
        int ret = row.pfnParse(set->nodeTab[0]);
        // Releases only the search result; the section element still belongs to the document.
        xmlXPathFreeObject(obj);
        if (ret != MPI_RET_OK) {
            UIL_LOG(KLS_LOG_ERROR, "Parse XML file abort at step %s", VX_ESC(row.pcXPath));
            return ret;
        }
    }
    return MPI_RET_OK;
}

// The result is that of the open or the push; the outcome of closing and saving is not reported.
int INTF_UIL_CfgParse(void)
{
    // A broken file gets no fresh backup: the backup is the one good copy left.
    const bool intact = CheckCfgContentExsist(true) == MPI_RET_OK;
    if (!intact) {
        UIL_LOG(KLS_LOG_ERROR, "The XML cfg file is broken");
    }
    int ret = UIL_CfgOpenFile(intact);
    if (ret != MPI_RET_OK) {
        UIL_LOG(KLS_LOG_ERROR, "Init XML cfg file failed");
        return ret;
    }
    xmlXPathContextPtr ctx = xmlXPathNewContext(g_uilCfgXmlDoc);
    if (ctx == nullptr) {
        UIL_LOG(KLS_LOG_ERROR, "New XPath context failed");
        (void)UIL_CfgCloseFile(false);
        if (intact) {
            (void)UIL_CfgUnlockFile();
        }
        return MPI_RET_FAIL;
    }
    ret = MPI_INTF_UIL_CfgParseConfiguration(ctx);
    // The context refers to g_uilCfgXmlDoc, so it is released before the file is closed.
    xmlXPathFreeContext(ctx);
    // What the parse removed is saved also when it stopped early.
    (void)UIL_CfgCloseFile(true);
    return ret;
}
