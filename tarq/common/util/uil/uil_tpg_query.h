// Target port group (controller) queries of the management library: the TPG list of an array
// record, one node per TPG with the records of its physical paths and a LUN count; a TPG's enable
// state and name, the lookup of a TPG by name, the request that enables or disables a TPG, and
// the printed name of a controller id.
#ifndef UIL_TPG_QUERY_H
#define UIL_TPG_QUERY_H

#include <stddef.h>
#include <stdint.h>

#include "mpi_usr.h"
#include "uil_object_query.h"
#include "uil_oper_log.h"
#include "uil_util.h"

#define UIL_TPG_NAME_LEN 17 /* a name of at most 16 characters and its terminator */
#define UIL_TPG_NAME_QUERY_FAIL 1
#define UIL_TPG_LIST_EMPTY 2 /* no TPG of the array could be read */

/* Object types of the operation-log record of a controller state change. */
#define UIL_TPG_OPER_BY_ID 1u
#define UIL_TPG_OPER_BY_NAME 2u

/* The name of one controller of an array; the caller zero-fills it before asking. */
struct UIL_TPG_NAME_T {
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    char szTpgName[UIL_TPG_NAME_LEN]; /* empty when the array reports no name */
};
static_assert(sizeof(UIL_TPG_NAME_T) == 28, "TPG name record");

/* One TPG of an array record's TPG list. */
struct UIL_TPG_INFO_T {
    UIL_LIST_HEAD_T stList;
    UIL_LIST_HEAD_T stPhyPathList; /* UIL_PATH_INFO_T, ascending physical path id */
    uint32_t uiTpgState;           /* 1 enabled, 0 disabled */
    uint32_t uiLunNum;
    uint32_t uiTpgId;
    uint8_t bIsRemote;             /* a remote controller of the array ("qgw_remote") */
};
static_assert(offsetof(UIL_TPG_INFO_T, stList) == 0, "TPG nodes are found from their links");

/* The controller record INTF_UIL_GetTpgInfo fills; only uiTpgState is written. */
struct UIL_CTRL_INFO_T {
    uint32_t uiArrayId;
    uint32_t uiTpgId;
    uint32_t uiTpgState; /* 1 enabled, 0 disabled */
};

/* Appends the records of the TPG record's physical paths to the node's stPhyPathList (emptied
 * first) and sets uiLunNum: the largest LUN count of the non-faulty paths, else the LUN count of
 * the last path when that one is "Fault", else what the node held. A path that cannot be read
 * is left out. */
void UIL_EnumeratePhyPathForTpg(UIL_TPG_INFO_T *node, const VXIOC_DATA_TPG_INFO_ST *tpg);
/* Raises *sharedMax to the LUN counts of the node's paths on a shared card and *otherMax to those
 * of the others; neither is reset here. */
void INTF_UIL_GetLunNumForTpg(const UIL_TPG_INFO_T *node, uint32_t *sharedMax, uint32_t *otherMax);

/* Builds the array record's TPG list from its uiArrayId in ascending TPG id: 1024; 2 when no TPG
 * was read; 1030 without a record; 1037 (nothing left attached); the TPG id list's failure
 * (stTpgList untouched). */
int32_t INTF_UIL_GetPhyTpgInfoStart(UIL_ARRAY_INFO_T *array);
/* Releases every TPG node and its path records; stTpgList is left empty. */
void INTF_UIL_GetPhyTpgInfoEnd(UIL_ARRAY_INFO_T *array);

/* The TPG's enable state into ctrl->uiTpgState: 1024; 1030 without a record; the TPG record's
 * failure (1031 for an array or TPG the driver does not have). */
int32_t INTF_UIL_GetTpgInfo(uint32_t arrayId, uint32_t tpgId, UIL_CTRL_INFO_T *ctrl);

/* 1024 with the ids and the name filled; 1 when the driver refuses (an unknown array, a TPG id of
 * 32 or more), the record then untouched; 1030 when a fill or copy fails. */
int32_t INTF_UIL_GetTpgName(uint32_t arrayId, uint32_t tpgId, UIL_TPG_NAME_T *name);

/* The first TPG, in ascending id, whose name is exactly the given one: *found set to 1 and its
 * id in *tpgId; both untouched when none is. 1024; 1030 for a missing argument; the failure of
 * the TPG id list or of a name query. */
int32_t INTF_UIL_CheckTpgNameIfExist(uint32_t arrayId, const char *name, uint8_t *found,
                                     uint32_t *tpgId);

/* Enables (state 1) or disables (0) a TPG. The operation-log record is filled before the request
 * is sent (type 2 and the name, or type 1 and the id as text; the array id; the state). 1024;
 * 1029 when the driver refuses to disable the last usable controller; 1047 when it refuses
 * while an HBA is disabled; 1030; the request's result (1031). */
int32_t INTF_UIL_SetTpgState(const char *origin, uint32_t arrayId, uint32_t tpgId, uint8_t state,
                             UIL_OPER_LOG_PARA_T *para);

/* "A" for controller 0, "B" for any other; false, nothing written, for a buffer below 2 bytes. */
bool UIL_ConvertControllerIdToPrintName(uint32_t ctrlId, char *buf, uint32_t size);

#endif
