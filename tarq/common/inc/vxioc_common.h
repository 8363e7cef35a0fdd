// Management requests of the path manager on the control device "/dev/tarq_plus": request codes,
// the common request with its sub-commands, and the records of the general requests.
#ifndef VXIOC_COMMON_H
#define VXIOC_COMMON_H

#include <stddef.h>
#include <stdint.h>

/* _IOR('M', nr, size): the record size sits in bits 16 to 29 of each code. */
#define VXIOC_IOC_TYPE 0x4Du
#define VXIOC_CMD_GET_VERSION 0x800C4D01u       /* VXIOC_DATA_VERSION_ST, out */
#define VXIOC_CMD_TAKEOVER_SWITCH 0x80084D0Fu   /* VXIOC_DATA_TAKEOVER_SWITCH_ST */
#define VXIOC_CMD_COMMON 0x82604D32u            /* VXIOC_DATA_COMMON_ST */
#define VXIOC_CMD_SET_BASE_VERSION 0x800C4D71u  /* VXIOC_DATA_VERSION_ST, in */

/* Sub-commands of the common request (word 0 of its record). */
#define VXIOC_COMMON_PHYPATH_IOSTATE_SET 24u
#define VXIOC_COMMON_SET_PHYPATH_STATE 26u
#define VXIOC_COMMON_START_PHYPATH_CHECK 28u
#define VXIOC_COMMON_SET_ALARM_INFO 30u
#define VXIOC_COMMON_SET_TIMEZONE_OFFSET 32u
#define VXIOC_COMMON_SET_TPG_ENABLE_STATE 34u
#define VXIOC_COMMON_ADD_VENDOR_INFO 38u
#define VXIOC_COMMON_DEL_VENDOR_INFO 39u
#define VXIOC_COMMON_UPDATE_HOST_INFO 40u
#define VXIOC_COMMON_CLEAR_OBSOLETE_PHYPATH 41u
#define VXIOC_COMMON_RESERVED 44u /* answered like an unknown sub-command */
#define VXIOC_COMMON_SET_LOG_SWITCH 47u
#define VXIOC_COMMON_PRINT_STARTED 48u

#define VXIOC_COMMON_DATA_LEN 600u

/* The common request: a sub-command, an additional result some sub-commands write, and data
 * laid out by sub-command. Bytes a sub-command does not name come back as sent. */
typedef struct {
    uint32_t uiSubCmd;
    int32_t iResult;
    union {
        uint8_t aucData[VXIOC_COMMON_DATA_LEN];
        /* 32: hours when within -24..24, minutes otherwise */
        int32_t iTimeZoneOffset;
    } unData;
} VXIOC_DATA_COMMON_ST;

/* Driver version (out) or base module version (in). */
typedef struct {
    uint32_t uiMajor;
    uint32_t uiMinor;
    uint32_t uiBuild;
} VXIOC_DATA_VERSION_ST;

#define VXIOC_TAKEOVER_SWITCH_GET 1u /* any other operation sets the switch */

typedef struct {
    uint32_t uiOperation;
    uint8_t ucRequested;    /* out (get): a takeover check was requested and not yet reported */
    uint8_t aucReserved[3]; /* returned as sent */
} VXIOC_DATA_TAKEOVER_SWITCH_ST;

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_standard_layout_v<VXIOC_DATA_COMMON_ST>, "VXIOC_DATA_COMMON_ST layout");
static_assert(std::is_standard_layout_v<VXIOC_DATA_VERSION_ST>, "VXIOC_DATA_VERSION_ST layout");
static_assert(std::is_standard_layout_v<VXIOC_DATA_TAKEOVER_SWITCH_ST>,
              "VXIOC_DATA_TAKEOVER_SWITCH_ST layout");
#endif
static_assert(sizeof(VXIOC_DATA_COMMON_ST) == 608, "VXIOC_DATA_COMMON_ST size");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, uiSubCmd) == 0, "common sub-command");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, iResult) == 4, "common result");
static_assert(offsetof(VXIOC_DATA_COMMON_ST, unData) == 8, "common data");
static_assert(sizeof(VXIOC_DATA_VERSION_ST) == 12, "VXIOC_DATA_VERSION_ST size");
static_assert(offsetof(VXIOC_DATA_VERSION_ST, uiMinor) == 4, "version minor");
static_assert(offsetof(VXIOC_DATA_VERSION_ST, uiBuild) == 8, "version build");
static_assert(sizeof(VXIOC_DATA_TAKEOVER_SWITCH_ST) == 8, "VXIOC_DATA_TAKEOVER_SWITCH_ST size");
static_assert(offsetof(VXIOC_DATA_TAKEOVER_SWITCH_ST, ucRequested) == 4, "takeover flag");

/* Every code carries its record's size and the type 'M'. */
#define VXIOC_CODE_SIZE(code) (((code) >> 16) & 0x3FFFu)
#define VXIOC_CODE_TYPE(code) (((code) >> 8) & 0xFFu)
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_GET_VERSION) == sizeof(VXIOC_DATA_VERSION_ST), "0x01 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_TAKEOVER_SWITCH) == sizeof(VXIOC_DATA_TAKEOVER_SWITCH_ST),
              "0x0F size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_COMMON) == sizeof(VXIOC_DATA_COMMON_ST), "0x32 size");
static_assert(VXIOC_CODE_SIZE(VXIOC_CMD_SET_BASE_VERSION) == sizeof(VXIOC_DATA_VERSION_ST),
              "0x71 size");
static_assert(VXIOC_CODE_TYPE(VXIOC_CMD_COMMON) == VXIOC_IOC_TYPE, "request type");

#endif
