// Requests and record of the misc device "/dev/misc_tarq": arrivals, departures and changes of
// physical block devices, the device-number list and the alias binding refresh.
#ifndef MISC_IOCTL_REC_H
#define MISC_IOCTL_REC_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h> /* static_assert in C11 and C17 */
#endif

/* _IOWR(0xAC, number, 20): read-write, type byte 0xAC, size of the record header. */
#define VX_MISC_IOC_TYPE 0xACu
#define VX_MISC_ATTACH_CMD 0xC014AC0Au      /* text: "major:minor" a blank, device information */
#define VX_MISC_DETACH_CMD 0xC014AC0Bu      /* text: "major:minor" */
#define VX_MISC_GET_CMD 0xC014AC0Cu         /* empty data area; answer: the device-number list */
#define VX_MISC_UPDATE_BIND_CMD 0xC014AC0Du /* argument 0, no record */
#define VX_MISC_CHANGE_CMD 0xC014AC0Eu      /* text: "major:minor" */

#define VX_MISC_MAX_DATA_LEN 0x40000u /* largest data length the kernel accepts */
#define VX_MISC_DEVNUM_MAX_LEN 16u    /* characters of one device number */

typedef struct {
    int32_t iResult;     /* out: the request's result code */
    uint32_t uiDataLen;  /* in: bytes of the data area, counting the terminating NUL */
    uint32_t uiRetLen;   /* out (get): length of the returned list with its NUL, 0 when empty */
    uint32_t uiNeedLen;  /* out (get): data length the whole list needs */
    char acData[1];      /* the text; the record really holds uiDataLen characters */
} MISC_IOCTL_DEV_NUMER_ST;

#define VX_MISC_REC_HEAD_SIZE 20u
/* Bytes the kernel reads for a record of data length len: the 20-byte header, whose data array
 * already holds one character, plus len - 1. */
#define VX_MISC_REC_BYTES(len) ((size_t)(len) + VX_MISC_REC_HEAD_SIZE - 1u)

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_standard_layout_v<MISC_IOCTL_DEV_NUMER_ST>, "MISC_IOCTL_DEV_NUMER_ST layout");
#endif
static_assert(sizeof(MISC_IOCTL_DEV_NUMER_ST) == VX_MISC_REC_HEAD_SIZE, "MISC record size");
static_assert(offsetof(MISC_IOCTL_DEV_NUMER_ST, iResult) == 0, "MISC record result");
static_assert(offsetof(MISC_IOCTL_DEV_NUMER_ST, uiDataLen) == 4, "MISC record data length");
static_assert(offsetof(MISC_IOCTL_DEV_NUMER_ST, uiRetLen) == 8, "MISC record returned length");
static_assert(offsetof(MISC_IOCTL_DEV_NUMER_ST, uiNeedLen) == 12, "MISC record needed length");
static_assert(offsetof(MISC_IOCTL_DEV_NUMER_ST, acData) == 16, "MISC record data");
static_assert(((VX_MISC_ATTACH_CMD >> 16) & 0x3FFFu) == VX_MISC_REC_HEAD_SIZE, "MISC code size");
static_assert(((VX_MISC_ATTACH_CMD >> 8) & 0xFFu) == VX_MISC_IOC_TYPE, "MISC code type");

#endif
