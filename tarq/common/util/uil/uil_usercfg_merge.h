// Merge of the items new in this release, with their defaults, into the common section of a user
// configuration XML written by an older release.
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

/* The first element "name" directly below the root "vxcfg" of the document, or none. */
xmlNodePtr UIL_CfgGetNode(xmlDocPtr doc, const char *name);

/* A new free-standing element holding the text, or none. */
xmlNodePtr UIL_CfgNewTextNode(xmlNsPtr ns, const char *name, const char *text);

#ifdef __cplusplus
}
#endif

#endif
