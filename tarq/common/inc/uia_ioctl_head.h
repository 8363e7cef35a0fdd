// Header of every management request on the control device "/dev/tarq_plus": the ioctl argument
// points to it, and it carries the user address of the request's own record.
#ifndef UIA_IOCTL_HEAD_H
#define UIA_IOCTL_HEAD_H

#include <stddef.h>
#include <stdint.h>
#ifndef __cplusplus
#include <assert.h> /* static_assert in C11 and C17 */
#endif

typedef struct {
    int32_t iResult;     /* written by the kernel: the request's result code; senders preset -1 */
    uint32_t uiReserved; /* neither read nor written by the kernel */
    uint64_t ullRecord;  /* user address of the request record */
} UIA_IOCTL_HEAD_ST;

/* Request codes use the Linux ioctl encoding: the record size sits in bits 16 to 29. */
#define UIA_IOCTL_RECORD_SIZE(code) ((uint32_t)(((uint64_t)(code) >> 16) & 0x3FFFu))

#ifdef __cplusplus
#include <type_traits>
static_assert(std::is_standard_layout_v<UIA_IOCTL_HEAD_ST>, "UIA_IOCTL_HEAD_ST layout");
#endif
static_assert(sizeof(UIA_IOCTL_HEAD_ST) == 16, "UIA_IOCTL_HEAD_ST size");
static_assert(offsetof(UIA_IOCTL_HEAD_ST, iResult) == 0, "UIA_IOCTL_HEAD_ST result");
static_assert(offsetof(UIA_IOCTL_HEAD_ST, uiReserved) == 4, "UIA_IOCTL_HEAD_ST reserved");
static_assert(offsetof(UIA_IOCTL_HEAD_ST, ullRecord) == 8, "UIA_IOCTL_HEAD_ST record");

#endif
