// Reading and setting one item of the user configuration XML: getters of the common section and
// of array and LUN blocks, the setters that change the file and tell the driver in one locked
// pass, and the removal and existence tests that the delete operations use under their lock.
#ifndef UIL_USERCFG_ACCESS_H
#define UIL_USERCFG_ACCESS_H

#include <libxml/tree.h>

#include <stdbool.h>
#include <stdint.h>

/* Getters: 1024 with the value and its NUL in the buffer; 1056 when the item, its block or its
 * section is absent; 1030 when the buffer is too small; 1026 for an empty or invalid SN or WWN;
 * the open's result. With open false they read the document the caller holds open. The buffer
 * is written only on 1024. */
int UIL_GetCommonConfig(const char *item, char *buf, uint32_t size, bool open);
int UIL_GetArrayConfig(const char *sn, const char *item, char *buf, uint32_t size, bool open);
int UIL_GetLunConfig(const char *wwn, const char *item, char *buf, uint32_t size, bool open);
int UIL_QueryConfig(uint32_t type, const char *objName, const char *item, char *buf,
                    uint32_t size);

/* Setters, each one locked pass (open with backup, set in the document, tell the driver, save):
 * 1024; 1026 for a missing item or value or an invalid SN or WWN (nothing touched); the open's
 * result; 1030 for every later failure, after which file and lock are as before. */
int UIL_SetCommonConfig(const char *item, const char *value);
int UIL_SetArrayConfig(const char *sn, const char *item, const char *value);
int UIL_SetArrayConfigFile(const char *sn, const char *item, const char *value); /* file only */
int UIL_SetLunConfig(const char *wwn, const char *item, const char *value);
/* UIL_SetArrayConfig inside an edit the caller holds open under the lock, which it neither opens
 * nor saves: the same checks, lines and results; on a failure the document's array section is
 * put back as it was, so the caller's other changes can still be saved. */
int UIL_SetArrayConfigInEdit(const char *sn, const char *item, const char *value);

/* In the open document: checks item and value, creates the missing section, block and item
 * elements as last children and stores the value as literal text. 1024, 1026 or 1030. */
int UIL_SetConfig(uint32_t type, const char *objName, const char *item, const char *value);
int UIL_CfgNewXmlNodeRecursive(xmlNodePtr parent, const char *const *names, uint32_t count);
int UIL_CfgSetXmlItem(uint32_t type, const char *objName, const char *item, const char *value);

/* One item to the driver in a 140-byte record: 1024; 1026; 1037; 1030; the transport's result. */
int UIL_CfgNotifyItemToDriver(uint32_t type, const char *objName, const char *item,
                              const char *value);

/* The first item element (or, without an item, the array or LUN block) of the open document,
 * found by walking element names; its XPath text, for trace-log lines, in xpath. 1024; 1056
 * absent (logged); 1026 invalid type or name, or the common section without an item; 1030 no
 * open document. */
int UIL_CfgFindXmlNode(uint32_t type, const char *objName, const char *item, xmlNodePtr *node,
                       char *xpath, uint32_t xpathLen);

/* 1024 when the XPath matches a node of the open document, 1056 when not, 1030 when the query
 * fails. */
int UIL_CfgQueryXmlNodeIsEmpty(const char *xpath);
/* Removes every element of the item from its section or block (or, without an item, the array
 * or LUN block, which the open's fold keeps to one of a name) from the open document: 1024; 1056
 * absent; 1026 invalid type or name; 1030 no open document. */
int UIL_CfgDeleteXmlNode(uint32_t type, const char *objName, const char *item);
/* 1 when the user configuration file can be opened for reading, else 0. */
int UIL_CfgXmlFileExists(void);

#endif
