// The object handlers of the configuration setters: the table from an object key (the common
// scope, "array_id" or "vlun_id") to the set routine of its scope, the three set routines, and
// the operation-log record that the setters fill from object key, id text and value.
#ifndef UIL_CFG_HANDLER_H
#define UIL_CFG_HANDLER_H

#include <stdint.h>

#include "uil_oper_log.h"

#define UIL_OBJ_KEY_COMMON ""
#define UIL_OBJ_KEY_ARRAY "array_id"
#define UIL_OBJ_KEY_VLUN "vlun_id"
#define UIL_OBJECT_HANDLER_NUM 3

/* Stores one item for the scope: (configuration key, value, id text) -> result code. */
typedef int (*UIL_SET_HANDLER_PF)(const char *key, const char *value, const char *idText);

struct UIL_OBJECT_HANDLER_T {
    const char *pcObjKey;
    UIL_SET_HANDLER_PF pfSetHandler;
};

extern const UIL_OBJECT_HANDLER_T g_UIL_objectHandlerTable[UIL_OBJECT_HANDLER_NUM];

/* The row whose key equals the object key as a whole text, or none. */
const UIL_OBJECT_HANDLER_T *UIL_GetObjectHandler(const char *objKey);

/* The set routines: 1024; 1026 for a missing key, value or id text; the store's code. The array
 * and vlun routines give 1030 for an id that reads negative or above 2147483647, and the code of
 * the SN or WWN lookup (1057, 1039, 1030); the array routine 1030 when the array's vluns cannot
 * be listed. Before the array item is stored, the item is removed from every vlun of the array,
 * in the file and in the driver, within the same locked edit of the file. */
int INTF_UIL_SetCommonHandler(const char *key, const char *value, const char *idText);
int INTF_UIL_SetArrayHandler(const char *key, const char *value, const char *idText);
int INTF_UIL_SetLunHandler(const char *key, const char *value, const char *idText);

/* Object type (101 for a key beginning with "array_id", 102 with "vlun_id", else 100), the id
 * and the value (emptied when it does not fit); the numeric parameter is not touched. An id that
 * reads negative or above 2147483647, or a missing argument, leaves the record as it was. */
void INTF_UIL_TransOperLogPara(const char *objKey, const char *idText, const char *value,
                               UIL_OPER_LOG_PARA_T *para);

#endif
