// User side of the misc device: one descriptor per process, the record framing around a text, the
// five requests and the device-number list read with a record that grows until the list fits.
#include "util_misc_ioctl.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>

#include "mpi_usr.h"
#include "util_bounded.h"
#include "util_dev_ops.h"
#include "util_uia_ioctl.h"
#include "vx_escape.h"

// Talks to the misc device through one process-wide descriptor, which INTF_UTIL_MiscIoctlInit must
// open before a request can succeed. Device events and the list request travel in a heap record
// that is answered in place: iResult holds the status, and for the list the length fields and
// acData hold the answer. The bind refresh sends no record. Opening, closing and requests all go
// through the operations table of UTIL_GetDevOps.
int g_utilMiscFd = -1;

namespace {

// Does not look at the descriptor itself; the callers check that it is open first.
int MiscIoctl(unsigned long code, void *arg)
{
    return UTIL_GetDevOps()->pfnIoctl(g_utilMiscFd, code, arg);
}

}  // namespace

int INTF_UTIL_MiscIoctlInit(void)
{
    /* Descriptor 0 is a real descriptor: a daemon that closed its standard input gets it. */
    if (g_utilMiscFd >= 0) {
        UIA_LOG(KLS_LOG_WARN, "already open /dev/%s.\n", UTIL_MISC_DEV_NAME);
        return MPI_RET_OK;
    }
    /* Not handed to the programs a daemon may start. */
    g_utilMiscFd = UTIL_GetDevOps()->pfnOpen(UTIL_MISC_DEV_PATH, O_RDWR | O_CLOEXEC);
    // The descriptor stays negative after a failed open, so requests still see the device as
    // closed and a later call may try again.
    if (g_utilMiscFd < 0) {
        UIA_LOG(KLS_LOG_ERROR, "Failed to open /dev/%s.\n", UTIL_MISC_DEV_NAME);
        return MPI_RET_FAIL;
    }
    return MPI_RET_OK;
}

void INTF_UTIL_MiscIoctlFini(void)
{
    if (g_utilMiscFd >= 0) {
        (void)UTIL_GetDevOps()->pfnClose(g_utilMiscFd);
        // Makes a second call do nothing and lets the device be opened again; the old number may
        // soon belong to another file.
        g_utilMiscFd = -1;
    }
}

// A given text sets the length and len is ignored. The capacity counts the terminator: "8:16"
// gives n 4 and capacity 5, and no text with len 1023 gives capacity 1024. The caller frees the
// record.
MISC_IOCTL_DEV_NUMER_ST *UTIL_MiscAllocCtrlNode(const char *text, uint32_t len)
{
    size_t n = (text != nullptr) ? strlen(text) : len;
    /* The capacity word is 32 bits wide and must hold n + 1. */
    MISC_IOCTL_DEV_NUMER_ST *node = nullptr;
    if (n < UINT32_MAX) {
        node = (MISC_IOCTL_DEV_NUMER_ST *)malloc(n + VX_MISC_REC_HEAD_SIZE);
    }
    // Also taken when n was too large for the capacity word, as node is then still null.
    if (node == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "malloc ctrlParam failed.\n");
        return nullptr;
    }
    /* The kernel does not read these on input; zeroed so no stale heap bytes are mistaken for
     * an answer. */
    node->iResult = 0;
    node->uiRetLen = 0;
    node->uiNeedLen = 0;
    node->uiDataLen = (uint32_t)n + 1;
    if (text != nullptr) {
        if (memcpy_s(node->acData, node->uiDataLen, text, n) != EOK) {
            UIA_LOG(KLS_LOG_ERROR, "memcpy_s device number failed.\n");
            free(node);
            return nullptr;
        }
        // The copy above brings n bytes without their terminator.
        node->acData[n] = '\0';
    } else if (memset_s(node->acData, node->uiDataLen, 0, node->uiDataLen) != EOK) {
        UIA_LOG(KLS_LOG_ERROR, "Condition \"%s\" take place.\n", "iErrno != EOK");
        free(node);
        return nullptr;
    }
    return node;
}

// Failure shows at two levels: a negative ioctl return means the request itself failed, otherwise
// iResult carries the status, which is returned unchanged even when it is an error.
int UTIL_MiscIoctlUdevEvent(int32_t code, const char *text, const char *action)
{
    if (g_utilMiscFd < 0) {
        UIA_LOG(KLS_LOG_WARN, "%s{%s} not open /dev/%s.\n", VX_ESC(action),
                VX_ESC(text != nullptr ? text : ""), UTIL_MISC_DEV_NAME);
        return MPI_RET_FAIL;
    }
    if (text == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "Pointer \"%s\" is NULL.\n", "text");
        return MPI_RET_FAIL;
    }
    MISC_IOCTL_DEV_NUMER_ST *node = UTIL_MiscAllocCtrlNode(text, 0);
    if (node == nullptr) {
        return MPI_RET_NO_MEMORY;
    }
    // Widened by way of uint32_t: a code with its top bit set is negative as int32_t, and
    // 0x80000001 would otherwise reach a 64-bit unsigned long as 0xFFFFFFFF80000001.
    int ret = MiscIoctl((unsigned long)(uint32_t)code, node);
    if (ret < 0) {
        // Saved before logging and free, either of which may change errno.
        int err = errno;
        UIA_LOG(KLS_LOG_ERROR, "%s{%s}  fail with ret{%d}.\n", VX_ESC(action), VX_ESC(text), ret);
        free(node);
        return err == EPERM ? UIA_ReportRefusal((unsigned long)(uint32_t)code) : MPI_RET_FAIL;
    }
    int status = node->iResult;
    UIA_LOG(KLS_LOG_INFO, "device{%s} action{%s} with ret{%d}.\n", VX_ESC(text), VX_ESC(action),
            status);
    free(node);
    return status;
}

// This wrapper and the two below differ in the request code and in the action word, which serves
// the log lines only.
int INTF_UTIL_MiscIoctlAdd(const char *text)
{
    return UTIL_MiscIoctlUdevEvent((int32_t)VX_MISC_ATTACH_CMD, text, "add");
}

int INTF_UTIL_MiscIoctlRemove(const char *text)
{
    return UTIL_MiscIoctlUdevEvent((int32_t)VX_MISC_DETACH_CMD, text, "remove");
}

int INTF_UTIL_MiscIoctlChange(const char *text)
{
    return UTIL_MiscIoctlUdevEvent((int32_t)VX_MISC_CHANGE_CMD, text, "change");
}

// Copies the list out of the record, which stays the caller's to free.
char *UTIL_MiscAllocDeviceNums(const MISC_IOCTL_DEV_NUMER_ST *node)
{
    if (node->iResult != MPI_RET_OK) {
        UIA_LOG(KLS_LOG_ERROR, "alloc devnums fail with ret{%d}.\n", node->iResult);
        return nullptr;
    }
    /* Never read past the record, whatever length came back. */
    if (node->uiRetLen > node->uiDataLen) {
        UIA_LOG(KLS_LOG_ERROR, "returned len{%u} above capacity{%u}.\n", node->uiRetLen,
                node->uiDataLen);
        return nullptr;
    }
    // One byte more than the list, zeroed below, so the copy ends in a terminator: 9 returned
    // bytes get a buffer of 10.
    size_t size = (size_t)node->uiRetLen + 1;
    char *list = (char *)malloc(size);
    if (list == nullptr) {
        UIA_LOG(KLS_LOG_ERROR, "malloc memery len{%u} failed.\n", (uint32_t)size);
        return nullptr;
    }
    (void)memset_s(list, size, 0, size);
    // An empty list is a success: the caller gets "" and can tell it from the null of a failure.
    if (node->uiRetLen == 0) {
        return list;
    }
    if (memcpy_s(list, size, node->acData, node->uiRetLen) != EOK) {
        UIA_LOG(KLS_LOG_ERROR, "memcpy_s failed.\n");
        free(list);
        return nullptr;
    }
    return list;
}

// Asks with a record of the first length and, while the answer is MPI_RET_BUFFER_TOO_SMALL, again
// with the length it names. With 5000 needed, the first request has capacity 1024 and the second
// 5001.
char *INTF_UTIL_MiscIoctlGet(void)
{
    if (g_utilMiscFd < 0) {
        UIA_LOG(KLS_LOG_ERROR, "misc ioctl device not open.\n");
        return nullptr;
    }
    uint32_t len = UTIL_MISC_GET_FIRST_LEN;
    MISC_IOCTL_DEV_NUMER_ST *node = nullptr;
    for (uint32_t round = 1;; ++round) {
        // Lets go of the record of the round before; in the first round node is null and this does
        // nothing.
        free(node);
        node = UTIL_MiscAllocCtrlNode(nullptr, len);
        if (node == nullptr) {
            UIA_LOG(KLS_LOG_ERROR, "malloc memery len{%u} failed.\n", len);
            return nullptr;
        }
        int ret = MiscIoctl(VX_MISC_GET_CMD, node);
        if (ret < 0) {
            free(node);
            UIA_LOG(KLS_LOG_ERROR, "get device numbers fail with ret=%d.\n", ret);
            return nullptr;
        }
        // Other errors leave the loop here too; UTIL_MiscAllocDeviceNums turns them into null.
        if (node->iResult != MPI_RET_BUFFER_TOO_SMALL) {
            break;
        }
        /* A needed length that does not grow, or a list that keeps growing, would never end. */
        uint32_t need = node->uiNeedLen;
        if (need <= len) {
            UIA_LOG(KLS_LOG_ERROR, "device numbers need len{%u} not above len{%u}.\n", need, len);
            free(node);
            return nullptr;
        }
        // Checked after the answer, so a list that fits in the last permitted round is still
        // returned.
        if (round >= UTIL_MISC_GET_MAX_ROUNDS) {
            UIA_LOG(KLS_LOG_ERROR, "device numbers still need len{%u} after %u requests.\n", need,
                    round);
            free(node);
            return nullptr;
        }
        len = need;
    }
    char *list = UTIL_MiscAllocDeviceNums(node);
    free(node);
    return list;
}

int INTF_UTIL_MiscIoctlStart(void)
{
    if (g_utilMiscFd < 0) {
        UIA_LOG(KLS_LOG_ERROR, "misc ioctl device not open.\n");
        return MPI_RET_FAIL;
    }
    // With no record there is no iResult to read: the return value and errno are the whole answer.
    int ret = MiscIoctl(VX_MISC_UPDATE_BIND_CMD, nullptr);
    if (ret < 0) {
        int err = errno;
        UIA_LOG(KLS_LOG_ERROR, "misc ioctl start fail with ret=%d.\n", ret);
        return err == EPERM ? UIA_ReportRefusal(VX_MISC_UPDATE_BIND_CMD) : MPI_RET_FAIL;
    }
    UIA_LOG(KLS_LOG_INFO, "misc ioctl start success.\n");
    return MPI_RET_OK;
}
