// Merge of the items new in this release, with their defaults, into the common section of a user
// configuration XML written by an older release, the merge of the array and LUN blocks of one
// document into another, and the fold of an opened document's repeated sections and blocks.
#ifndef UIL_USERCFG_MERGE_H
#define UIL_USERCFG_MERGE_H

#include <libxml/tree.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One locked pass: open, append the missing common items, save. 1024, or 1030. */
int INTF_UIL_MergeUserCfgXml(void);

/* Appends every table item missing from the common section of the open document. */
int UIL_MergeCfg(void);

/* Merges the array or LUN section src of another document into the section dst, so that each
 * block (an element, known by its name: "array" + SN, "lun" + WWN) stands in dst once: a block
 * dst lacks is copied whole to its end; into the first block of that name dst holds go the items
 * of src's block it lacks, in their order, while an item both hold keeps dst's value. Merging
 * the same section again changes nothing. 1024, or 1030 when a copy cannot be made (dst keeps
 * what was merged before). */
int UIL_CfgMergeSectionBlocks(xmlNodePtr dst, xmlNodePtr src);

/* Brings a loaded document into the one form that every reader, every edit and the whole-file
 * push work on: a repeated section is removed unseen (the first is the configuration), and a
 * well-named array or LUN block that stands more than once in its section is merged into the
 * first of its name, which keeps its own items and gains those of the later ones that it lacks,
 * in their order; the later blocks are removed. So the value of an item is that of the first
 * block holding it, wherever it is read, set, deleted or sent. */
void UIL_CfgFoldDocument(xmlNodePtr root);

/* The first element "name" directly below the root "vxcfg" of the document, or none. */
xmlNodePtr UIL_CfgGetNode(xmlDocPtr doc, const char *name);

/* A new free-standing element holding the text, or none. */
xmlNodePtr UIL_CfgNewTextNode(xmlNsPtr ns, const char *name, const char *text);

#ifdef __cplusplus
}
#endif

#endif
