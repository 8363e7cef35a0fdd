// HBA queries: the ids of the host's initiator ports as the driver numbers them, the record of one
// HBA by its initiator WWN or by its id, and the physical paths that start at one HBA. The driver
// of this system answers none of these requests, so each ends in its failure branch there.
#ifndef UIL_HBA_QUERY_H
#define UIL_HBA_QUERY_H

#include <stdint.h>

#include "../../inc/vxioc_topology.h"
#include "mpi_usr.h"

#define UIL_HBA_IDS_MAX 1024u
#define UIL_HBA_IDS_HEADER_WORDS 2u        /* capacity, count */
#define UIL_HBA_PHYPATH_IDS_HEADER_WORDS 4u /* -, -, count, HBA id */
#define UIL_HBA_PHYPATH_IDS_FAIL 21

/* One HBA; the caller owns it. */
struct UIL_HBA_INFO_T {
    uint32_t uiHbaId;
    uint32_t uiHbaWord; /* a further word of the driver's answer, passed on */
    char szInitiatorWwn[VXIOC_HBA_WWN_LEN];
    uint8_t ucHbaState; /* 1 enabled, 0 disabled */
};

/* The caller's id list (capacity in word 0, count in word 1, ids from word 2) of length bytes:
 * 1024 with the ids sorted; 1030 without a buffer, for a capacity the length cannot hold (nothing
 * sent), a failed request, no HBA, or a count above 1024 or above what the buffer holds. */
int32_t INTF_UIL_GetAllHbaIds(uint32_t *ids, uint32_t length);
/* By szInitiatorWwn (at most 241 characters sent) or by uiHbaId: 1024 with the record filled;
 * 1030 without a record or when a copy fails; 1037; the request's result (1031). */
int32_t INTF_UIL_GetHbaInfoByWwn(UIL_HBA_INFO_T *info);
int32_t INTF_UIL_GetHbaInfoById(UIL_HBA_INFO_T *info);
/* The caller's prepared record of length bytes (count in word 2, HBA id in word 3, ids from word
 * 4): 1024 with the ids sorted; 21 when the request fails; 1025 for a count above 4096 or above
 * what the record holds; 1026 without a record or for one shorter than its header. */
int32_t INTF_UIL_GetPhyPathIdsByHbaId(uint32_t length, uint32_t **record);

#endif
