// Deleting the configuration of an array or a LUN, a whole block or one item, from the user
// configuration XML and from the driver's copy, in one locked pass.
#ifndef UIL_CFG_DELETE_H
#define UIL_CFG_DELETE_H

#include <stdint.h>

#include "uil_oper_log.h"

/* The 72-byte delete request: name cut to 32 characters, key to 31, no key for the whole block.
 * 1024; 1026 for an invalid name; 1030 absent name; 1037; the transport's result. */
int UIL_CfgDelFromDriver(uint32_t type, const char *objName, const char *key);

/* Both fill the record (101 or 102, the id, 0, "") before the file is opened. 1024 also when the
 * XML has no such block or item (nothing sent); 1030 for an absent SN or WWN, a failed query, a
 * refusal of the driver (the XML unchanged) or a failed save; 1026 for an invalid SN or WWN or an
 * absent record; the open's result. A block without items, which the driver never received, is
 * removed from the XML without a request. */
int INTF_UIL_DelArrayConfig(const char *origin, uint32_t arrayId, const char *sn, const char *key,
                            UIL_OPER_LOG_PARA_T *para);
/* The same for a LUN; its own lines after the first checks are written only with logFlag 1. */
int INTF_UIL_DelLunConfig(const char *origin, uint32_t vlunId, const char *wwn, const char *key,
                          UIL_OPER_LOG_PARA_T *para, uint8_t logFlag);

/* One item of a LUN block within an edit the caller holds open under the lock (no lines of its
 * own): the driver is asked first and the item leaves the document only when the driver took
 * it. 1024 removed; 1056 the XML holds no such item (nothing sent); 1026 invalid WWN or no key;
 * 1030 the query failed or the driver refused (the item stays). */
int UIL_CfgDelLunItemInEdit(const char *wwn, const char *key);

#endif
