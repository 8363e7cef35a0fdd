// Records of the shortest-I/O-path views an array reports: the shard view of a disk domain
// (shard -> vnode index) and the vnode view of the array (vnode -> TPG id and CPU id). The
// tables sit right after their heads; the table pointer is kept so that readers on the I/O road
// index it without knowing the allocation.
#ifndef LPM_VIEW_REC_H
#define LPM_VIEW_REC_H

#include <cstdint>

#include "usi.h"

struct LPM_SHARD_VIEW_T {
    USI_LIST_T stList;     // the array's cached or attached list, or linked to itself
    uint16_t usDomainId;
    uint16_t usCurNum;     // entries filled so far
    uint16_t usTotalNum;   // entries of the view (never 0)
    uint16_t *ausShard;    // vnode index of each shard
};

struct LPM_VNODE_VIEW_T {
    uint16_t usCurNum;     // items received so far
    uint16_t usTotalNum;   // entries of the view (never 0)
    uint32_t *auiVnode;    // TPG id << 16 | CPU id, or all ones while unknown
};

// One item of a vnode answer.
struct LPM_VNODE_ITEM_T {
    uint16_t usVnodeIndex;
    uint16_t usTpgId;
    uint16_t usCpuId;
};

#endif
