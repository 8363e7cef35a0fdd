// The vlun device control request 0x80304D73: delete or restore the block devices of virtual
// disks, by all, VLM vlun id, serial number or block device name.
#ifndef VXIOC_VLUN_DEV_CTL_H
#define VXIOC_VLUN_DEV_CTL_H

#include <cstddef>
#include <cstdint>
#include <type_traits>

#define VXIOC_CMD_VLUN_DEV_CTL 0x80304D73u

enum VXIOC_VLUN_DEV_CTL_OP_E : int32_t {
    VXIOC_VLUN_DEV_DELETE_ALL = 1,
    VXIOC_VLUN_DEV_DELETE_BY_ID = 2,
    VXIOC_VLUN_DEV_DELETE_BY_SN = 3,
    VXIOC_VLUN_DEV_DELETE_BY_NAME = 4,
    VXIOC_VLUN_DEV_RESTORE_ALL = 5,
    VXIOC_VLUN_DEV_RESTORE_BY_ID = 6,
    VXIOC_VLUN_DEV_RESTORE_BY_SN = 7,
};

#define VXIOC_VLUN_DEV_TEXT_LEN 33u

typedef struct {
    int32_t iResult;                        /* written by the handler for a known operation */
    int32_t iOp;
    uint32_t uiVLunId;                      /* operations 2 and 6 */
    char acText[VXIOC_VLUN_DEV_TEXT_LEN];   /* serial number (3, 7) or block device name (4) */
    uint8_t aucReserved[3];
} VXIOC_DATA_VLUN_DEV_CTL_ST;

static_assert(std::is_standard_layout_v<VXIOC_DATA_VLUN_DEV_CTL_ST> && sizeof(VXIOC_DATA_VLUN_DEV_CTL_ST) == 48);
static_assert(offsetof(VXIOC_DATA_VLUN_DEV_CTL_ST, uiVLunId) == 8 &&
              offsetof(VXIOC_DATA_VLUN_DEV_CTL_ST, acText) == 12 &&
              offsetof(VXIOC_DATA_VLUN_DEV_CTL_ST, aucReserved) == 45);

#endif
