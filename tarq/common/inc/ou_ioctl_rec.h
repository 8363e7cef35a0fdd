// Online-upgrade request on the control device "/dev/tarq_plus": the request code and its
// 88-byte record, which the header's record address points to. Answered by the base module.
#ifndef OU_IOCTL_REC_H
#define OU_IOCTL_REC_H

#include <stddef.h>
#include <stdint.h>

#define OU_IOCTL_CMD 0xC0584D08u /* _IOWR('M', 8, 88) */

/* Sub-commands. */
#define OU_IOC_GET_EXT_MOD_NAME 0x20u
#define OU_IOC_START 0x21u
#define OU_IOC_REBUILD_PATH 0x22u
#define OU_IOC_CHECK_PATH_INFO 0x23u
#define OU_IOC_CLEAR_PATH 0x24u
#define OU_IOC_SYNC_DATA 0x25u
#define OU_IOC_SET_STATE 0x26u
#define OU_IOC_GET_STATE 0x27u
#define OU_IOC_CHECK_PATH_REMOVE 0x28u
#define OU_IOC_RESUME_BLOCKED_PATH 0x29u
#define OU_IOC_GET_BASE_VERSION 0x2Au
#define OU_IOC_SET_IOCTL_MOD 0x2Bu
#define OU_IOC_DFT_WAIT 0x3Cu
#define OU_IOC_DFT_POST 0x3Du
#define OU_IOC_DFT_CLEAR 0x3Eu

/* Status words of the record. */
#define OU_IOC_STATUS_DONE 42u
#define OU_IOC_STATUS_PATH_REMOVED 45u
#define OU_IOC_STATUS_TRY_AGAIN 46u

#define OU_IOC_MOD_NAME_LEN 11u

typedef struct {
    uint32_t uiSubCmd;
    uint32_t uiStatus;   /* out: OU_IOC_STATUS_* */
    uint32_t uiSelector; /* 0x6543 pre, 0x7689 post, 0x6589 current */
    uint32_t uiState;    /* in (set state), out (get state) */
    union {
        char acModName[OU_IOC_MOD_NAME_LEN]; /* get ext mod name */
        uint64_t aullPathInfo[9];            /* check path info */
        struct {
            uint32_t uiVlunExistCount;
            uint32_t uiVlunRemovedCount;
            uint8_t ucIoZero;
        } stPathRemove;                      /* check all path remove */
        uint32_t auiVersion[3];              /* get base mod version */
    } u;
} OU_IOC_DATA_T;

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_standard_layout_v<OU_IOC_DATA_T>, "OU_IOC_DATA_T layout");
#endif
static_assert(sizeof(OU_IOC_DATA_T) == 88, "OU_IOC_DATA_T size");
static_assert(offsetof(OU_IOC_DATA_T, uiStatus) == 4, "OU_IOC_DATA_T status");
static_assert(offsetof(OU_IOC_DATA_T, uiSelector) == 8, "OU_IOC_DATA_T selector");
static_assert(offsetof(OU_IOC_DATA_T, uiState) == 12, "OU_IOC_DATA_T state");
static_assert(offsetof(OU_IOC_DATA_T, u) == 16, "OU_IOC_DATA_T data");
static_assert(((OU_IOCTL_CMD >> 16) & 0x3FFFu) == sizeof(OU_IOC_DATA_T), "OU code size");

#endif
